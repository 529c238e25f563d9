// Backups: the program's version (copied with a click), whether the journal's schema is behind the program,
// whether copies are encrypted, when copies are taken and how many are kept, and a copy taken by hand with its
// receipt.
import { useState } from 'preact/hooks';
import * as api from '../../api';
import { SITE } from '../../brand';
import { fillNamed } from '../../i18n';
import { useFlash, useMounted } from './hooks';
import { formatSize, KEEP_CHOICES, type PanelProps, type WorkProps } from './model';

interface BackupCardProps extends PanelProps, Pick<WorkProps, 'busy' | 'busyWhile' | 'reload'> {
  settings: api.AppSettings;
  location: api.StorageLocation | null;
  /** The program's version; null while unknown, with `versionFailed` when it could not be read. */
  version: string | null;
  versionFailed: boolean;
}

export function BackupCard({ t, save, busy, busyWhile, reload, settings, location, version, versionFailed }: BackupCardProps) {
  const [outcome, setOutcome] = useState<api.BackupOutcome | null>(null);
  const [versionCopied, flashVersionCopied] = useFlash();
  const mounted = useMounted();
  const encrypted = location?.encrypted === true;
  const schemaBehind = location !== null && location.schema_version !== location.schema_expected;

  const copyVersion = () => {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard || version === null) return;
    clipboard.writeText(version).then(
      () => mounted.current && flashVersionCopied(),
      () => {},
    );
  };

  const takeBackup = () =>
    busyWhile(async () => {
      const made = await api.createBackup('manual');
      if (mounted.current) setOutcome(made);
      await reload();
    });

  return (
    <div class="card" data-card="backup">
      <h2>{t('settings.backup')}</h2>
      <p class="hint-line">{t('settings.backupWhy')}</p>
      {version !== null ? (
        <p class="version-line">
          {t('settings.version')}{' '}
          <button type="button" class="link" title={t('settings.versionCopy')} onClick={copyVersion}>
            {version}
          </button>
          {versionCopied && <span class="ok-inline"> {t('settings.versionCopied')}</span>}
          {' · '}
          <button type="button" class="link" onClick={() => void api.openExternal(SITE).catch(() => {})}>
            {t('settings.newerVersion')}
          </button>
        </p>
      ) : (
        versionFailed && (
          <p class="version-line warn-line">
            {t('settings.version')} {t('settings.versionUnavailable')}
          </p>
        )
      )}
      {schemaBehind && (
        <p class="warn-line">
          {fillNamed(t('settings.schemaBehind'), {
            have: location!.schema_version,
            want: location!.schema_expected,
          })}
        </p>
      )}
      {location !== null &&
        (encrypted ? <p class="hint-line">{t('backup.encrypted')}</p> : <p class="warn-line">{t('backup.notEncrypted')}</p>)}
      <label class="check-row">
        <input
          type="checkbox"
          checked={settings.backup_on_start}
          onChange={(e) => void save('backup_on_start', e.currentTarget.checked ? '1' : '0')}
        />
        <span>{t('settings.onStart')}</span>
      </label>
      <label class="check-row">
        <input
          type="checkbox"
          checked={settings.backup_after_entry}
          onChange={(e) => void save('backup_after_entry', e.currentTarget.checked ? '1' : '0')}
        />
        <span>{t('settings.afterEntry')}</span>
      </label>
      <p class="hint-line">{t('settings.afterEntryHint')}</p>
      <label class="setting-row">
        <span class="setting-label">{t('settings.keep')}</span>
        <select value={String(settings.backup_keep)} onChange={(e) => void save('backup_keep', e.currentTarget.value)}>
          {KEEP_CHOICES.map((n) => (
            <option key={n} value={String(n)}>
              {n}
            </option>
          ))}
        </select>
      </label>
      <p class="hint-line">{t('settings.keepHint')}</p>
      <div class="row">
        <button type="button" class="primary" disabled={busy} onClick={() => void takeBackup()}>
          {busy ? t('backup.working') : t('backup.take')}
        </button>
      </div>
      <p class="hint-line">{t('backup.byHandHint')}</p>
      {outcome !== null && (
        <div class="receipt" data-testid="backup-receipt">
          <p>
            {t('backup.done')} <span class="path">{outcome.path}</span>
          </p>
          <ul>
            <li>
              trevla.db <span class="dim">{formatSize(outcome.database_bytes)}</span>
            </li>
            {outcome.files.map((f) => (
              <li key={f.name}>
                {f.name}{' '}
                <span class="dim">
                  {f.rows} {t('backup.rows')}
                </span>
              </li>
            ))}
          </ul>
          {outcome.pruned.length > 0 && (
            <p class="hint-line">{fillNamed(t('settings.pruned'), { n: outcome.pruned.length })}</p>
          )}
        </div>
      )}
    </div>
  );
}

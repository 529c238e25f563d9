// The Settings tab: preferences, price sources and their keys, backups and restore, the password, the
// recovery code and its reminder, clearing the records and where the journal lives. It keeps no preference of
// its own: every change is a command, after which everything is read again, so the screen shows what the core
// holds and nothing it merely hoped to write.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { SITE } from '../brand';
import { LanguagePicker } from '../components/LanguagePicker';
import { GroupCheck, RecoveryKeyPanel, normalizeGroup, randomGroupIndex, recoveryGroups } from '../components/RecoveryKey';
import { TwoPress } from '../components/TwoPress';
import { formatTimestamp } from '../format';
import { fill, fillNamed, translateCode, type Locale, type T } from '../i18n';
import './settings.css';

/** How many start-up copies may be kept. */
export const KEEP_CHOICES = [5, 10, 20] as const;
/** Idle minutes before the window locks; 0 never locks. */
export const LOCK_CHOICES = [0, 1, 5, 15, 30, 60] as const;
/** The sources' own names; not translated. */
export const SOURCE_NAMES: Readonly<Record<string, string>> = {
  coingecko: 'CoinGecko',
  binance: 'Binance',
  kraken: 'Kraken',
};
/** How long a short confirmation ("Copied", "Saved") stays. */
export const FLASH_MS = 1500;

const KIB = 1024;
const MIB = 1024 * 1024;

export function sourceName(id: string): string {
  return Object.prototype.hasOwnProperty.call(SOURCE_NAMES, id) ? SOURCE_NAMES[id]! : id;
}

/** A file size as the receipt and the backup list write it: B, whole KB, or MB with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/** What `price_sources` stores for a list: the enabled ids in their order. */
export function sourcesValue(list: readonly api.PriceSourceChoice[]): string {
  return list
    .filter((s) => s.enabled)
    .map((s) => s.id)
    .join(',');
}

export function toggledSources(list: readonly api.PriceSourceChoice[], index: number): api.PriceSourceChoice[] {
  return list.map((s, i) => (i === index ? { ...s, enabled: !s.enabled } : s));
}

export function movedSources(
  list: readonly api.PriceSourceChoice[],
  index: number,
  by: -1 | 1,
): api.PriceSourceChoice[] {
  const other = index + by;
  const next = [...list];
  if (other < 0 || other >= next.length) return next;
  [next[index], next[other]] = [next[other]!, next[index]!];
  return next;
}

/** A flag that is true while the component is on screen: answers arriving later change nothing. */
function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** A flag set for FLASH_MS, then cleared; a timer still running when the screen goes is dropped. */
function useFlash(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const flash = () => {
    if (timer.current) clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOn(false);
    }, FLASH_MS);
  };
  return [on, flash];
}

export interface SettingsProps {
  t: T;
  locale: Locale;
  onLocale: (code: Locale) => void;
  onError: (failure: unknown) => void;
  /** Records changed wholesale (a restore or a clear-out): every screen fetches again. */
  onRestored: () => void;
  /** A setting was written: the shell reads the settings again. */
  onSettingsChanged: () => void;
  /** The store turned out to be locked (a restore failed after closing it): the shell shows the locked screen. */
  onLockedOut?: () => void;
}

export function Settings({ t, locale, onLocale, onError, onRestored, onSettingsChanged, onLockedOut }: SettingsProps) {
  const [settings, setSettings] = useState<api.AppSettings | null>(null);
  const [location, setLocation] = useState<api.StorageLocation | null>(null);
  const [backups, setBackups] = useState<api.BackupEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const [datesLag, setDatesLag] = useState(false);
  const [clearArmed, setClearArmed] = useState(false);
  const [cleared, setCleared] = useState<api.ClearedRecords | null>(null);
  const [outcome, setOutcome] = useState<api.BackupOutcome | null>(null);
  const [restored, setRestored] = useState<api.RestoreOutcome | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [deleting, setDeleting] = useState<string | null>(null);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [passwordDone, setPasswordDone] = useState(false);
  const [typedKeys, setTypedKeys] = useState<Record<string, string>>({});
  const [advanced, setAdvanced] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [versionFailed, setVersionFailed] = useState(false);
  const [versionCopied, flashVersionCopied] = useFlash();
  const [, redraw] = useState(0);
  const mounted = useMounted();
  const confirmBox = useRef<HTMLInputElement>(null);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const report = (failure: unknown) => {
    if (mounted.current) onErrorRef.current(failure);
  };

  /** Settings, location and backups together; what answered is kept, the first failure is reported. */
  const reload = async () => {
    const [s, l, b] = await Promise.allSettled([api.appSettings(), api.storageLocation(), api.listBackups()]);
    if (!mounted.current) return;
    if (s.status === 'fulfilled') setSettings(s.value);
    if (l.status === 'fulfilled') setLocation(l.value);
    if (b.status === 'fulfilled') setBackups(Array.isArray(b.value) ? b.value : []);
    const failed = [s, l, b].find((r) => r.status === 'rejected');
    if (failed && failed.status === 'rejected') report(failed.reason);
  };

  useEffect(() => {
    void reload();
    api.appVersion().then(
      (v) => mounted.current && setVersion(v),
      () => mounted.current && setVersionFailed(true),
    );
  }, []);

  useEffect(() => {
    if (confirming !== null) confirmBox.current?.focus();
  }, [confirming]);

  /** Writes one setting; on success reads everything again and tells the shell. */
  const save = async (key: string, value: string): Promise<boolean> => {
    try {
      await api.setAppSetting(key, value);
    } catch (e) {
      report(e);
      // The control the user touched already shows the refused value; drawing again puts it back.
      if (mounted.current) redraw((n) => n + 1);
      return false;
    }
    await reload();
    onSettingsChanged();
    return true;
  };

  if (settings === null) return null;

  const encrypted = location?.encrypted === true;

  // --- General -------------------------------------------------------------------------------------------
  const chooseLanguage = async (code: Locale) => {
    onLocale(code);
    await save('language', code);
    try {
      const lag = await api.datesNeedRestart(code);
      if (mounted.current) setDatesLag(lag === true);
    } catch (e) {
      report(e);
    }
  };

  const lockLabel = (minutes: number) =>
    minutes === 0
      ? t('settings.lockNever')
      : minutes === 1
        ? t('settings.lockOneMinute')
        : fill(t('settings.lockMinutes'), minutes);

  // --- Price sources ---------------------------------------------------------------------------------------
  const sources = settings.price_sources;
  const enabledCount = sources.filter((s) => s.enabled).length;
  const saveSources = (list: api.PriceSourceChoice[]) => {
    const value = sourcesValue(list);
    // Moving a source that is switched off, or past one, leaves the asked order as it was: nothing to write.
    if (value === sourcesValue(sources)) return;
    void save('price_sources', value);
  };

  const saveKey = async (id: string, value: string) => {
    await save(`price_source_key.${id}`, value);
    // The box is for writing only: what was typed goes, whether or not it was stored.
    if (mounted.current) setTypedKeys((k) => ({ ...k, [id]: '' }));
  };

  // --- Backups ---------------------------------------------------------------------------------------------
  const copyVersion = () => {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard;
    if (!clipboard || version === null) return;
    clipboard.writeText(version).then(
      () => mounted.current && flashVersionCopied(),
      () => {},
    );
  };

  const takeBackup = async () => {
    setBusy(true);
    try {
      const made = await api.createBackup('manual');
      if (mounted.current) setOutcome(made);
      await reload();
    } catch (e) {
      report(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  // --- Password --------------------------------------------------------------------------------------------
  const mismatch = repeat !== '' && repeat !== next;
  const canChange = !busy && current !== '' && next !== '' && next === repeat;
  const changePassword = async () => {
    if (!canChange) return;
    setBusy(true);
    setPasswordDone(false);
    try {
      await api.changePassword({ current, recovery: null, next });
      if (!mounted.current) return;
      setCurrent('');
      setNext('');
      setRepeat('');
      setPasswordDone(true);
    } catch (e) {
      report(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  const typePassword = (set: (v: string) => void) => (e: Event) => {
    set((e.currentTarget as HTMLInputElement).value);
    setPasswordDone(false);
  };

  // --- Saved copies ----------------------------------------------------------------------------------------
  const openConfirm = (path: string) => {
    setConfirming(path);
    setPassword('');
  };

  const confirmRestore = async () => {
    if (confirming === null || busy || password === '') return;
    setBusy(true);
    try {
      const done = await api.restoreBackup(confirming, password);
      if (!mounted.current) return;
      setRestored(done);
      setConfirming(null);
      setPassword('');
      await reload();
      onRestored();
      // The copy brought its own settings, and the shell acts on some of them (the idle lock, entry copies).
      onSettingsChanged();
    } catch (e) {
      report(e);
      // A restore that failed after the store was closed leaves it locked; the page must not go on as if open.
      try {
        const open = await api.isUnlocked();
        if (open === false && mounted.current) onLockedOut?.();
      } catch {
        // Unknown: leave the page as it is; the banner already says what went wrong.
      }
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const pressDelete = async (path: string) => {
    if (deleting !== path) {
      setDeleting(path);
      return;
    }
    setBusy(true);
    try {
      await api.deleteBackup(path);
      if (!mounted.current) return;
      setDeleting(null);
      await reload();
    } catch (e) {
      report(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  // --- Start over ------------------------------------------------------------------------------------------
  const pressClear = async () => {
    if (!clearArmed) {
      setClearArmed(true);
      return;
    }
    setClearArmed(false);
    setBusy(true);
    try {
      const receipt = await api.clearRecords();
      if (!mounted.current) return;
      setCleared(receipt);
      onRestored();
      await reload();
    } catch (e) {
      report(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  // --- Location --------------------------------------------------------------------------------------------
  const chooseFolder = async () => {
    let folder: string | null;
    try {
      folder = await api.pickBackupFolder();
    } catch (e) {
      report(e);
      return;
    }
    if (folder !== null && folder !== undefined) await save('backup_root', folder);
  };

  const schemaBehind = location !== null && location.schema_version !== location.schema_expected;

  return (
    <section class="tab-view settings-view" data-tab="settings">
      <div class="card" data-card="general">
        <h2>{t('settings.general')}</h2>
        <div class="setting-row">
          <LanguagePicker value={locale} onChange={(code) => void chooseLanguage(code)} label={t('app.language')} />
        </div>
        {datesLag && <p class="hint-line">{t('settings.datesAfterRestart')}</p>}
        {encrypted && (
          <>
            <label class="setting-row">
              <span class="setting-label">{t('settings.lockAfter')}</span>
              <select
                value={String(settings.lock_after)}
                onChange={(e) => void save('lock_after', e.currentTarget.value)}
              >
                {LOCK_CHOICES.map((m) => (
                  <option key={m} value={String(m)}>
                    {lockLabel(m)}
                  </option>
                ))}
              </select>
            </label>
            <p class="hint-line">{t('settings.lockAfterHint')}</p>
          </>
        )}
      </div>

      <div class="card" data-card="network">
        <h2>{t('settings.network')}</h2>
        <label class="check-row">
          <input
            type="checkbox"
            checked={settings.refresh_on_start}
            onChange={(e) => void save('refresh_on_start', e.currentTarget.checked ? '1' : '0')}
          />
          <span>{t('settings.refreshOnStart')}</span>
        </label>
        <p class="hint-line">{t('settings.refreshOnStartWhy')}</p>
        <label class="check-row">
          <input
            type="checkbox"
            checked={settings.update_check === true}
            onChange={(e) => void save('update_check', e.currentTarget.checked ? '1' : '0')}
          />
          <span>{t('settings.updateCheck')}</span>
        </label>
        <p class="hint-line">{t('settings.updateCheckWhy')}</p>
      </div>

      <div class="card" data-card="sources">
        <h2>{t('settings.sources')}</h2>
        <p class="hint-line">{t('settings.sourcesWhy')}</p>
        <ol class="source-list">
          {sources.map((s, i) => {
            const name = sourceName(s.id);
            const onlyOne = s.enabled && enabledCount === 1;
            return (
              <li key={s.id} class={s.enabled ? 'source-row' : 'source-row is-off'} data-source={s.id}>
                {/* The row is laid out as a flex box, which draws no list marker: the place is written out. */}
                <span class="source-rank">{i + 1}.</span>
                <label class="check-row">
                  <input
                    type="checkbox"
                    checked={s.enabled}
                    disabled={onlyOne}
                    onChange={() => saveSources(toggledSources(sources, i))}
                  />
                  <span>{name}</span>
                </label>
                {s.quote_currency !== 'USD' && (
                  <span class="tag" title={t('settings.sourceUsdtWhy')}>
                    {t('settings.sourceQuotes')} {s.quote_currency}
                  </span>
                )}
                <span class="source-moves">
                  <button
                    type="button"
                    class="icon-button"
                    aria-label={`${t('settings.sourceUp')}: ${name}`}
                    title={`${t('settings.sourceUp')}: ${name}`}
                    disabled={i === 0}
                    onClick={() => saveSources(movedSources(sources, i, -1))}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    class="icon-button"
                    aria-label={`${t('settings.sourceDown')}: ${name}`}
                    title={`${t('settings.sourceDown')}: ${name}`}
                    disabled={i === sources.length - 1}
                    onClick={() => saveSources(movedSources(sources, i, 1))}
                  >
                    ↓
                  </button>
                </span>
              </li>
            );
          })}
        </ol>
        {enabledCount === 1 && <p class="hint-line">{t('settings.sourceLast')}</p>}
        <button
          type="button"
          class="link disclosure"
          aria-expanded={advanced}
          onClick={() => setAdvanced((a) => !a)}
        >
          {advanced ? '▾' : '▸'} {t('settings.advanced')}
        </button>
        {advanced && (
          <div class="api-keys">
            <p class="hint-line">{t('settings.advancedWhy')}</p>
            {sources
              .filter((s) => s.accepts_key)
              .map((s) => {
                const typed = typedKeys[s.id] ?? '';
                const inputId = `api-key-${s.id}`;
                return (
                  <div class="api-key" key={s.id} data-key-source={s.id}>
                    <label for={inputId} class="setting-label">
                      {sourceName(s.id)} — {t('settings.apiKey')}
                    </label>
                    <p class="hint-line">{t('settings.apiKeyNotExchange')}</p>
                    {s.id === 'coingecko' && <p class="hint-line">{t('settings.apiKeyHow.coingecko')}</p>}
                    <form
                      class="row"
                      onSubmit={(e) => {
                        e.preventDefault();
                        if (typed.trim() !== '') void saveKey(s.id, typed.trim());
                      }}
                    >
                      <input
                        id={inputId}
                        type="password"
                        autoComplete="off"
                        spellcheck={false}
                        value={typed}
                        onInput={(e) => {
                          const v = e.currentTarget.value;
                          setTypedKeys((k) => ({ ...k, [s.id]: v }));
                        }}
                      />
                      <button type="submit" disabled={typed.trim() === ''}>
                        {t('settings.apiKeySave')}
                      </button>
                      {s.has_key && (
                        <button type="button" onClick={() => void saveKey(s.id, '')}>
                          {t('settings.apiKeyClear')}
                        </button>
                      )}
                    </form>
                    <p class="hint-line" data-key-status={s.has_key ? 'saved' : 'none'}>
                      {s.has_key ? t('settings.apiKeySaved') : t('settings.apiKeyNone')} {t('settings.apiKeyStored')}
                    </p>
                  </div>
                );
              })}
          </div>
        )}
      </div>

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
          (encrypted ? (
            <p class="hint-line">{t('backup.encrypted')}</p>
          ) : (
            <p class="warn-line">{t('backup.notEncrypted')}</p>
          ))}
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

      {encrypted && (
        <form
          class="card"
          data-card="password"
          onSubmit={(e) => {
            e.preventDefault();
            void changePassword();
          }}
        >
          <h2>{t('password.title')}</h2>
          <p class="hint-line">{t('password.why')}</p>
          <label class="field-stack">
            <span class="setting-label">{t('password.current')}</span>
            <input
              type="password"
              autoComplete="current-password"
              value={current}
              onInput={typePassword(setCurrent)}
            />
          </label>
          <label class="field-stack">
            <span class="setting-label">{t('password.new')}</span>
            <input type="password" autoComplete="new-password" value={next} onInput={typePassword(setNext)} />
          </label>
          <label class="field-stack">
            <span class="setting-label">{t('password.repeat')}</span>
            <input type="password" autoComplete="new-password" value={repeat} onInput={typePassword(setRepeat)} />
          </label>
          {mismatch && <p class="warn-line">{t('password.mismatch')}</p>}
          <p class="hint-line">{t('password.noRecovery')}</p>
          <p class="hint-line">{t('password.oldBackups')}</p>
          <div class="row">
            <button type="submit" class="primary" disabled={!canChange}>
              {busy ? t('password.working') : t('password.change')}
            </button>
            {passwordDone && <span class="ok-inline">{t('password.done')}</span>}
          </div>
        </form>
      )}

      {encrypted && <RecoveryCard t={t} onError={report} />}

      <div class="card" data-card="copies">
        <h2>{t('settings.copies')}</h2>
        {restored !== null && (
          <p class="ok-line">
            {t('settings.restored')}{' '}
            <button
              type="button"
              class="link"
              onClick={() => {
                const previous = restored.previous_state;
                setRestored(null);
                openConfirm(previous);
              }}
            >
              {t('settings.undoRestore')}
            </button>
          </p>
        )}
        {backups.length === 0 ? (
          <p class="dim">{t('settings.noCopies')}</p>
        ) : (
          <table class="list backup-table">
            <thead>
              <tr>
                <th>{t('settings.taken')}</th>
                <th>{t('settings.reason')}</th>
                <th>{t('backup.database')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {backups.map((b) => (
                <tr key={b.path} class={b.restorable ? undefined : 'is-dim'} data-backup={b.path}>
                  <td class="taken">{formatTimestamp(b.taken_at)}</td>
                  <td class="reason">{translateCode(t, 'settings.kind.', b.kind)}</td>
                  <td class="size">{formatSize(b.database_bytes)}</td>
                  <td class="actions">
                    {b.restorable && (
                      <button type="button" class="link" onClick={() => openConfirm(b.path)}>
                        {t('settings.restore')}
                      </button>
                    )}
                    <TwoPress
                      armed={deleting === b.path}
                      label={t('common.delete')}
                      armedLabel={t('common.confirmDelete')}
                      class="link danger"
                      disabled={busy}
                      onPress={() => void pressDelete(b.path)}
                      onDisarm={() => setDeleting((d) => (d === b.path ? null : d))}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {confirming !== null && (
          <form
            class="restore-confirm"
            data-testid="restore-confirm"
            onSubmit={(e) => {
              e.preventDefault();
              void confirmRestore();
            }}
          >
            <p class="warn-line">{t('settings.restoreWarning')}</p>
            <p class="path">{confirming}</p>
            <label class="field-stack">
              <span class="setting-label">{t('app.password')}</span>
              <input
                ref={confirmBox}
                type="password"
                autoComplete="current-password"
                value={password}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </label>
            <div class="row">
              <button type="submit" class="primary" disabled={busy || password === ''}>
                {t('settings.restoreConfirm')}
              </button>
              <button
                type="button"
                onClick={() => {
                  setConfirming(null);
                  setPassword('');
                }}
              >
                {t('common.cancel')}
              </button>
            </div>
          </form>
        )}
      </div>

      <div class="card" data-card="start-over">
        <h2>{t('settings.startOver')}</h2>
        <p class="hint-line">{t('settings.startOverWhat')}</p>
        <p class="hint-line">{t('settings.startOverKeeps')}</p>
        {cleared === null ? (
          <div class="row">
            <TwoPress
              armed={clearArmed}
              label={t('settings.clearRecords')}
              armedLabel={t('settings.clearConfirm')}
              class="danger"
              disabled={busy}
              onPress={() => void pressClear()}
              onDisarm={() => setClearArmed(false)}
            />
            {clearArmed && <span class="warn-line">{t('settings.clearWarning')}</span>}
          </div>
        ) : (
          <div class="receipt" data-testid="clear-receipt">
            <p>{fillNamed(t('settings.cleared'), { n: cleared.records, a: cleared.assets_kept })}</p>
            {cleared.backup_path !== null && (
              <p>
                {t('settings.clearedCopy')} <span class="path">{cleared.backup_path}</span>
              </p>
            )}
          </div>
        )}
      </div>

      {location !== null && (
        <div class="card" data-card="location">
          <h2>{t('backup.location')}</h2>
          <p class="path" data-testid="database-path">
            {location.database_path}
          </p>
          <p>
            {t('settings.backupsLiveIn')} <span class="path">{location.backup_root}</span>
          </p>
          {location.backup_root_synced && <p class="warn-line">{t('settings.backupRootSynced')}</p>}
          <div class="row">
            <button type="button" onClick={() => void chooseFolder()}>
              {t('settings.backupRootChoose')}
            </button>
            {!location.backup_root_is_default && (
              <button type="button" onClick={() => void save('backup_root', '')}>
                {t('settings.backupRootDefault')}
              </button>
            )}
          </div>
          {!location.backup_root_is_default && <p class="hint-line">{t('settings.backupRootMoved')}</p>}
          <p class="hint-line">{t('backup.restore')}</p>
          <p class="hint-line">{t('backup.csvNote')}</p>
        </div>
      )}
    </section>
  );
}

interface RecoveryCardProps {
  t: T;
  onError: (failure: unknown) => void;
}

/** The recovery code and the password reminder, with state of their own. */
function RecoveryCard({ t, onError }: RecoveryCardProps) {
  const [status, setStatus] = useState<api.KeyStatus | null>(null);
  const [making, setMaking] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const [askGroup] = useState(randomGroupIndex);
  const [typed, setTyped] = useState('');
  const [password, setPassword] = useState('');
  const [replaced, setReplaced] = useState<'first' | 'replaced' | null>(null);
  const [hint, setHint] = useState('');
  const [hintSaved, flashHintSaved] = useFlash();
  const [busy, setBusy] = useState(false);
  const mounted = useMounted();

  const readStatus = () =>
    api.keyStatus().then(
      (s) => {
        if (!mounted.current) return;
        setStatus(s);
        setHint(s.hint ?? '');
      },
      (e) => mounted.current && onError(e),
    );

  useEffect(() => {
    void readStatus();
  }, []);

  if (status === null) return null;

  const wanted = code ? (recoveryGroups(code)[askGroup] ?? '') : '';
  const typedOk = wanted !== '' && normalizeGroup(typed) === wanted;
  const typedWrong = typed.length >= 5 && !typedOk;

  const drop = () => {
    setCode(null);
    setPassword('');
    setTyped('');
  };

  const make = async () => {
    setMaking(true);
    try {
      const fresh = await api.newRecoveryKey();
      if (!mounted.current) return;
      setTyped('');
      setPassword('');
      setCode(fresh);
    } catch (e) {
      if (mounted.current) onError(e);
    } finally {
      if (mounted.current) setMaking(false);
    }
  };

  const saveCode = async () => {
    if (code === null || busy || !typedOk || password === '') return;
    const hadOne = status.has_recovery;
    setBusy(true);
    try {
      await api.setRecoveryKey(password, code);
      if (!mounted.current) return;
      drop();
      setReplaced(hadOne ? 'replaced' : 'first');
      await readStatus();
    } catch (e) {
      if (mounted.current) onError(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const saveHint = async () => {
    try {
      await api.setPasswordHint(hint);
      if (!mounted.current) return;
      flashHintSaved();
      await readStatus();
    } catch (e) {
      if (mounted.current) onError(e);
    }
  };

  return (
    <div class="card" data-card="recovery">
      <h2>{t('settings.recovery')}</h2>
      {status.has_recovery ? (
        <p class="hint-line">{t('settings.recoveryHave')}</p>
      ) : (
        <p class="warn-line">{t('settings.recoveryNone')}</p>
      )}
      {code === null ? (
        <>
          <div class="row">
            <button
              type="button"
              class={status.has_recovery ? undefined : 'primary'}
              disabled={making}
              onClick={() => void make()}
            >
              {status.has_recovery ? t('settings.recoveryReplace') : t('settings.recoveryMake')}
            </button>
          </div>
          {replaced !== null && (
            <p class="ok-line">
              {replaced === 'replaced' ? t('settings.recoverySaved') : t('settings.recoverySavedFirst')}
            </p>
          )}
        </>
      ) : (
        <form
          class="recovery-save"
          onSubmit={(e) => {
            e.preventDefault();
            void saveCode();
          }}
        >
          <RecoveryKeyPanel t={t} code={code}>
            <GroupCheck t={t} id="settings-typed-back" askGroup={askGroup} value={typed} onInput={setTyped} wrong={typedWrong} />
            <label for="settings-recovery-password">{t('settings.recoveryPassword')}</label>
            <input
              id="settings-recovery-password"
              type="password"
              autoComplete="current-password"
              value={password}
              onInput={(e) => setPassword(e.currentTarget.value)}
            />
            <div class="row">
              <button type="submit" class="primary" disabled={busy || !typedOk || password === ''}>
                {t('settings.recoverySave')}
              </button>
              <button type="button" onClick={drop}>
                {t('settings.recoveryCancel')}
              </button>
            </div>
          </RecoveryKeyPanel>
        </form>
      )}
      <form
        class="hint-form"
        onSubmit={(e) => {
          e.preventDefault();
          void saveHint();
        }}
      >
        <label class="field-stack">
          <span class="setting-label">{t('settings.hint')}</span>
          <input
            type="text"
            autoComplete="off"
            placeholder={t('app.hint')}
            value={hint}
            onInput={(e) => setHint(e.currentTarget.value)}
          />
        </label>
        <p class="hint-line">{t('app.hintWhy')}</p>
        <div class="row">
          <button type="submit">{t('settings.hintSave')}</button>
          {hintSaved && <span class="ok-inline">{t('settings.hintSaved')}</span>}
        </div>
      </form>
    </div>
  );
}

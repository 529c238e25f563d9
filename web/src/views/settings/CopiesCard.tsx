// The saved copies: each one's time, reason and size, restored after the password is typed again (and the
// restore undone from the copy it left), or deleted with a second press.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../../api';
import { TwoPress } from '../../components/TwoPress';
import { formatTimestamp } from '../../format';
import { translateCode, type T } from '../../i18n';
import { useMounted } from './hooks';
import { formatSize, type WorkProps } from './model';

interface CopiesCardProps extends WorkProps {
  t: T;
  backups: api.BackupEntry[];
  onRestored: () => void;
  onSettingsChanged: () => void;
  onLockedOut?: () => void;
}

export function CopiesCard({
  t,
  busy,
  busyWhile,
  report,
  reload,
  backups,
  onRestored,
  onSettingsChanged,
  onLockedOut,
}: CopiesCardProps) {
  const [restored, setRestored] = useState<api.RestoreOutcome | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [deleting, setDeleting] = useState<string | null>(null);
  const mounted = useMounted();
  const confirmBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (confirming !== null) confirmBox.current?.focus();
  }, [confirming]);

  const openConfirm = (path: string) => {
    setConfirming(path);
    setPassword('');
  };

  const confirmRestore = async () => {
    if (confirming === null || busy || password === '') return;
    await busyWhile(async () => {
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
      }
    });
  };

  const pressDelete = async (path: string) => {
    if (deleting !== path) {
      setDeleting(path);
      return;
    }
    await busyWhile(async () => {
      await api.deleteBackup(path);
      if (!mounted.current) return;
      setDeleting(null);
      await reload();
    });
  };

  return (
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
  );
}

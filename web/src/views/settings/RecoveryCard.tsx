// The recovery code (made, checked by typing one group back, and saved under the password) and the password
// reminder, with state of their own.
import { useEffect, useState } from 'preact/hooks';
import * as api from '../../api';
import { GroupCheck, RecoveryKeyPanel, normalizeGroup, randomGroupIndex, recoveryGroups } from '../../components/RecoveryKey';
import type { T } from '../../i18n';
import { useFlash, useMounted } from './hooks';

interface RecoveryCardProps {
  t: T;
  onError: (failure: unknown) => void;
}

/** The recovery code and the password reminder, with state of their own. */
export function RecoveryCard({ t, onError }: RecoveryCardProps) {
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

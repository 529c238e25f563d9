// The door to the journal: the first-run screen that creates it with a password and a recovery code, the
// password prompt of every later start, the way in with the recovery code, and the new-password form that
// follows a recovery unlock.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { GroupCheck, RecoveryKeyPanel, normalizeGroup, randomGroupIndex, recoveryGroups } from '../components/RecoveryKey';
import type { T } from '../i18n';

/** How the journal was opened: whether an older journal was converted, and the recovery text if used. */
export interface UnlockHow {
  converted: boolean;
  recovery: string | null;
}

export interface UnlockFormProps {
  t: T;
  onUnlocked: (how: UnlockHow) => void;
  onError: (error: unknown) => void;
}

function kindOf(error: unknown): string | null {
  return api.isApiError(error) ? error.kind : null;
}

export function UnlockForm({ t, onUnlocked, onError }: UnlockFormProps) {
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [hint, setHint] = useState('');
  const [busy, setBusy] = useState(false);
  const [exists, setExists] = useState<boolean | null>(null);
  const [status, setStatus] = useState<api.KeyStatus | null>(null);
  const [wrongTries, setWrongTries] = useState(0);
  const [forgot, setForgot] = useState(false);
  const [recoveryInput, setRecoveryInput] = useState('');
  const [recoveryWrong, setRecoveryWrong] = useState(false);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [askGroup] = useState(randomGroupIndex);
  const [typedBack, setTypedBack] = useState('');
  // The first box of whichever screen is showing.
  const firstBox = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  // Read inside the async start-up without making it depend on a prop that may change identity.
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  useEffect(() => {
    mounted.current = true;
    api.databaseExists().then(
      (found) => {
        if (!mounted.current) return;
        setExists(found);
        if (found) {
          api.keyStatus().then(
            (s) => mounted.current && setStatus(s),
            () => {},
          );
        } else {
          api.newRecoveryKey().then(
            (code) => mounted.current && setRecoveryKey(code),
            (e) => mounted.current && onErrorRef.current(e),
          );
        }
      },
      () => mounted.current && setExists(true),
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const first = exists === false;
  const screenName = forgot ? 'recovery' : first ? 'create' : 'unlock';

  // Every screen opens with its first box ready for typing: at start, after Lock or the idle lock, and when the
  // user moves between the password and the recovery code. The autofocus attribute alone does not do it: the
  // page takes it once per load, and a redrawn form would keep the focus on whatever button was pressed.
  useEffect(() => {
    firstBox.current?.focus();
  }, [screenName]);

  const wanted = recoveryKey ? (recoveryGroups(recoveryKey)[askGroup] ?? '') : '';
  const typedOk = wanted !== '' && normalizeGroup(typedBack) === wanted;
  const typedWrong = typedBack.length >= 5 && !typedOk;
  const mismatch = first && confirm !== '' && confirm !== password;
  const ready =
    password !== '' && !busy && (!first || (confirm === password && typedOk && recoveryKey !== null));

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!ready) return;
    setBusy(true);
    try {
      if (first) {
        const trimmed = hint.trim();
        await api.createDatabase(password, recoveryKey!, trimmed === '' ? null : trimmed);
        if (!mounted.current) return;
        setPassword('');
        setConfirm('');
        onUnlocked({ converted: false, recovery: null });
      } else {
        const outcome = await api.unlock(password);
        if (!mounted.current) return;
        setPassword('');
        onUnlocked({ converted: outcome?.converted === true, recovery: null });
      }
    } catch (err) {
      if (!mounted.current) return;
      if (!first && kindOf(err) === 'bad_password') {
        setWrongTries((n) => n + 1);
        // Typing again replaces the wrong entry instead of adding to it.
        firstBox.current?.select();
      }
      onError(err);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const submitRecovery = async (e: Event) => {
    e.preventDefault();
    if (busy || recoveryInput.trim() === '') return;
    setRecoveryWrong(false);
    setBusy(true);
    const typed = recoveryInput;
    try {
      await api.unlockWithRecovery(typed);
      if (!mounted.current) return;
      setRecoveryInput('');
      onUnlocked({ converted: false, recovery: typed });
    } catch (err) {
      if (!mounted.current) return;
      const kind = kindOf(err);
      if (kind === 'bad_password' || kind === 'validation') setRecoveryWrong(true);
      else onError(err);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  if (forgot) {
    const blank = recoveryInput.trim() === '';
    return (
      <form key="recovery" class="lock-form" onSubmit={submitRecovery} data-screen="recovery">
        <label for="recovery-input">{t('app.recoveryPrompt')}</label>
        <p class="dim">{t('app.recoveryPromptBody')}</p>
        {status?.has_key_file && !status.has_recovery && <p class="warn-line">{t('app.noRecoveryYet')}</p>}
        <input
          id="recovery-input"
          ref={firstBox}
          class="mono"
          type="text"
          autoComplete="off"
          spellcheck={false}
          autoCapitalize="off"
          placeholder="RECOVERY-"
          value={recoveryInput}
          onInput={(e) => setRecoveryInput(e.currentTarget.value)}
        />
        {recoveryWrong && <p class="warn-line">{t('app.recoveryWrong')}</p>}
        <div class="row">
          <button type="submit" class="primary" disabled={busy || blank}>
            {t('app.openWithRecovery')}
          </button>
          <button type="button" class="link" onClick={() => setForgot(false)}>
            {t('app.backToPassword')}
          </button>
        </div>
      </form>
    );
  }

  if (first) {
    return (
      <form key="create" class="lock-form" onSubmit={submit} data-screen="create">
        <div class="note">
          <strong>{t('app.firstRunTitle')}</strong>
          <p>{t('app.firstRunBody')}</p>
        </div>
        <label for="new-password">{t('app.choosePassword')}</label>
        <input
          id="new-password"
          ref={firstBox}
          type="password"
          autoComplete="new-password"
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <label for="confirm-password">{t('app.confirmPassword')}</label>
        <input
          id="confirm-password"
          type="password"
          autoComplete="new-password"
          value={confirm}
          onInput={(e) => setConfirm(e.currentTarget.value)}
        />
        {mismatch && <p class="warn-line">{t('app.passwordMismatch')}</p>}
        <label for="password-hint">{t('app.hint')}</label>
        <input
          id="password-hint"
          type="text"
          autoComplete="off"
          value={hint}
          onInput={(e) => setHint(e.currentTarget.value)}
        />
        <p class="dim">{t('app.hintWhy')}</p>
        {recoveryKey && (
          <RecoveryKeyPanel t={t} code={recoveryKey}>
            <GroupCheck t={t} id="typed-back" askGroup={askGroup} value={typedBack} onInput={setTypedBack} wrong={typedWrong} />
          </RecoveryKeyPanel>
        )}
        <div class="row">
          <button type="submit" class="primary" disabled={!ready}>
            {t('app.createVault')}
          </button>
        </div>
      </form>
    );
  }

  return (
    <form key="unlock" class="lock-form" onSubmit={submit} data-screen="unlock">
      <label for="password">{t('app.password')}</label>
      <input
        id="password"
        ref={firstBox}
        type="password"
        autoComplete="current-password"
        value={password}
        onInput={(e) => setPassword(e.currentTarget.value)}
      />
      {wrongTries >= 2 && status?.hint && (
        <p class="hint-line">
          {t('app.hintLabel')} <span class="hint-text">{status.hint}</span>
        </p>
      )}
      <div class="row">
        <button type="submit" class="primary" disabled={!ready}>
          {t('app.unlock')}
        </button>
        <button type="button" class="link" onClick={() => setForgot(true)}>
          {t('app.forgot')}
        </button>
      </div>
    </form>
  );
}

export interface NewPasswordFormProps {
  t: T;
  recovery: string;
  onDone: () => void;
  onError: (error: unknown) => void;
}

/** After a recovery unlock: a new password before anything else; the recovery code stays valid. */
export function NewPasswordForm({ t, recovery, onDone, onError }: NewPasswordFormProps) {
  const [next, setNext] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  const nextBox = useRef<HTMLInputElement>(null);
  useEffect(() => {
    nextBox.current?.focus();
    return () => {
      mounted.current = false;
    };
  }, []);

  const mismatch = again !== '' && again !== next;
  const ready = next !== '' && next === again && !busy;

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!ready) return;
    setBusy(true);
    try {
      await api.changePassword({ current: null, recovery, next });
      if (!mounted.current) return;
      onDone();
    } catch (err) {
      if (mounted.current) onError(err);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <form class="lock-form" onSubmit={submit} data-screen="new-password">
      <div class="note">
        <strong>{t('app.setNewPasswordTitle')}</strong>
        <p>{t('app.setNewPasswordBody')}</p>
      </div>
      <label for="next-password">{t('password.new')}</label>
      <input
        id="next-password"
        ref={nextBox}
        type="password"
        autoComplete="new-password"
        value={next}
        onInput={(e) => setNext(e.currentTarget.value)}
      />
      <label for="again-password">{t('password.repeat')}</label>
      <input
        id="again-password"
        type="password"
        autoComplete="new-password"
        value={again}
        onInput={(e) => setAgain(e.currentTarget.value)}
      />
      {mismatch && <p class="warn-line">{t('password.mismatch')}</p>}
      <div class="row">
        <button type="submit" class="primary" disabled={!ready}>
          {t('app.setNewPassword')}
        </button>
      </div>
    </form>
  );
}

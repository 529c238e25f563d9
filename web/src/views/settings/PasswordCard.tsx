// A new password for an encrypted journal: the current one, the new one twice.
import { useState } from 'preact/hooks';
import * as api from '../../api';
import type { T } from '../../i18n';
import { useMounted } from './hooks';
import type { WorkProps } from './model';

export function PasswordCard({ t, busy, busyWhile }: { t: T } & Pick<WorkProps, 'busy' | 'busyWhile'>) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [passwordDone, setPasswordDone] = useState(false);
  const mounted = useMounted();

  const mismatch = repeat !== '' && repeat !== next;
  const canChange = !busy && current !== '' && next !== '' && next === repeat;
  const changePassword = async () => {
    if (!canChange) return;
    await busyWhile(async () => {
      setPasswordDone(false);
      await api.changePassword({ current, recovery: null, next });
      if (!mounted.current) return;
      setCurrent('');
      setNext('');
      setRepeat('');
      setPasswordDone(true);
    });
  };
  const typePassword = (set: (v: string) => void) => (e: Event) => {
    set((e.currentTarget as HTMLInputElement).value);
    setPasswordDone(false);
  };

  return (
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
        <input type="password" autoComplete="current-password" value={current} onInput={typePassword(setCurrent)} />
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
  );
}

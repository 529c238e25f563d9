// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from '../api';
import { en, translator } from '../i18n';
import { normalizeGroup, RecoveryKeyPanel } from '../components/RecoveryKey';
import { apiError, deferred, installDefaults, mocked, RECOVERY } from '../testing/fakeApi';
import { UnlockForm } from './Unlock';

vi.mock('../api', async (importOriginal) => {
  const { mockFactory } = await import('../testing/fakeApi');
  return mockFactory(await importOriginal());
});

const t = translator('en');

function renderForm() {
  const onUnlocked = vi.fn();
  const onError = vi.fn();
  const view = render(<UnlockForm t={t} onUnlocked={onUnlocked} onError={onError} />);
  return { ...view, onUnlocked, onError };
}

const type = (el: Element, value: string) => fireEvent.input(el, { target: { value } });

function button(name: string): HTMLButtonElement {
  return screen.getByRole('button', { name }) as HTMLButtonElement;
}

beforeEach(() => installDefaults(api));
afterEach(cleanup);

describe('password prompt', () => {
  it('shows the prompt while database_exists is pending and keeps it when that fails', async () => {
    const exists = deferred<boolean>();
    mocked(api, 'databaseExists').mockReturnValue(exists.promise);
    const { container } = renderForm();
    expect(container.querySelector('[data-screen="unlock"]')).not.toBeNull();
    exists.reject('gone');
    await Promise.resolve();
    await Promise.resolve();
    expect(container.querySelector('[data-screen="unlock"]')).not.toBeNull();
    expect(mocked(api, 'keyStatus')).not.toHaveBeenCalled();
    expect(mocked(api, 'newRecoveryKey')).not.toHaveBeenCalled();
  });

  it('shows the reminder only after the second wrong password; a refusal to try is no wrong try', async () => {
    mocked(api, 'keyStatus').mockResolvedValue({ has_key_file: true, has_recovery: true, hint: '<b>cat</b>' });
    const { onError, container } = renderForm();
    await waitFor(() => expect(mocked(api, 'keyStatus')).toHaveBeenCalled());
    const box = screen.getByLabelText(en['app.password']);
    const unlock = mocked(api, 'unlock');

    const attempt = async (answer: unknown) => {
      unlock.mockRejectedValueOnce(answer);
      type(box, 'nope');
      fireEvent.submit(box.closest('form')!);
      await waitFor(() => expect(button(en['app.unlock']).disabled).toBe(false));
    };

    await attempt(apiError('bad_password', 'database is locked or the password is wrong'));
    await attempt(apiError('too_soon', 'wait 5 more seconds before trying again'));
    expect(container.textContent).not.toContain(en['app.hintLabel']);
    await attempt(apiError('bad_password', 'database is locked or the password is wrong'));
    expect(container.querySelector('.hint-line')?.textContent).toBe(`${en['app.hintLabel']} <b>cat</b>`);
    // The hint is the user's text: shown as text, never as markup.
    expect(container.querySelector('.hint-line b')).toBeNull();
    expect(onError).toHaveBeenCalledTimes(3);
    expect(onError.mock.calls[1]![0]).toMatchObject({ kind: 'too_soon' });
  });

  it('unlocks, clears the box and reports the conversion', async () => {
    mocked(api, 'unlock').mockResolvedValue({ converted: true });
    const { onUnlocked } = renderForm();
    const box = screen.getByLabelText(en['app.password']) as HTMLInputElement;
    expect(button(en['app.unlock']).disabled).toBe(true);
    type(box, '  ');
    fireEvent.submit(box.closest('form')!);
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledWith({ converted: true, recovery: null }));
    expect(mocked(api, 'unlock')).toHaveBeenCalledWith('  ');
    expect(box.value).toBe('');
  });
});

describe('recovery screen', () => {
  async function openRecovery(hasRecovery = true) {
    mocked(api, 'keyStatus').mockResolvedValue({ has_key_file: true, has_recovery: hasRecovery, hint: null });
    const view = renderForm();
    await waitFor(() => expect(mocked(api, 'keyStatus')).toHaveBeenCalled());
    fireEvent.click(button(en['app.forgot']));
    const box = screen.getByPlaceholderText('RECOVERY-') as HTMLInputElement;
    return { ...view, box };
  }

  it('refuses a blank code and sends the typed text as it stands', async () => {
    const { box, onUnlocked } = await openRecovery();
    type(box, '   ');
    expect(button(en['app.openWithRecovery']).disabled).toBe(true);
    fireEvent.submit(box.closest('form')!);
    expect(mocked(api, 'unlockWithRecovery')).not.toHaveBeenCalled();

    type(box, ` ${RECOVERY.toLowerCase()} `);
    fireEvent.submit(box.closest('form')!);
    await waitFor(() => expect(onUnlocked).toHaveBeenCalled());
    expect(mocked(api, 'unlockWithRecovery')).toHaveBeenCalledWith(` ${RECOVERY.toLowerCase()} `);
    expect(onUnlocked).toHaveBeenCalledWith({ converted: false, recovery: ` ${RECOVERY.toLowerCase()} ` });
  });

  it.each([
    ['a wrong code', apiError('bad_password', 'database is locked or the password is wrong'), true],
    ['a malformed code', apiError('validation', 'a recovery key has 30 characters, not 3'), true],
    ['a refusal to try yet', apiError('too_soon', 'wait 5 more seconds before trying again'), false],
    ['a missing key file', apiError('io', 'trevla.key: no such file'), false],
  ])('%s: the warning line or the banner', async (_, error, inLine) => {
    const { box, onError, container } = await openRecovery();
    mocked(api, 'unlockWithRecovery').mockRejectedValue(error);
    type(box, 'RECOVERY-Ü');
    fireEvent.submit(box.closest('form')!);
    await waitFor(() => expect(button(en['app.openWithRecovery']).disabled).toBe(false));
    expect(container.textContent?.includes(en['app.recoveryWrong'])).toBe(inLine);
    expect(onError).toHaveBeenCalledTimes(inLine ? 0 : 1);
  });

  it('warns when the journal never had a recovery code, and leads back to the password', async () => {
    const { container } = await openRecovery(false);
    expect(container.textContent).toContain(en['app.noRecoveryYet']);
    fireEvent.click(button(en['app.backToPassword']));
    expect(screen.getByLabelText(en['app.password'])).toBeTruthy();
  });
});

describe('first run', () => {
  async function firstRun() {
    mocked(api, 'databaseExists').mockResolvedValue(false);
    const view = renderForm();
    await waitFor(() => expect(screen.getByTestId('recovery-code')).toBeTruthy());
    const label = screen.getByText(/type group \d/);
    const n = Number.parseInt(/group (\d)/.exec(label.textContent!)![1]!, 10);
    const group = RECOVERY.split('-')[n]!;
    return { ...view, n, group };
  }

  it('keeps Create disabled until the passwords match and the asked group is typed back', async () => {
    const { n, group, onUnlocked, container } = await firstRun();
    const create = () => button(en['app.createVault']);
    type(screen.getByLabelText(en['app.choosePassword']), 'secret');
    type(screen.getByLabelText(en['app.confirmPassword']), 'secreT');
    expect(container.textContent).toContain(en['app.passwordMismatch']);
    expect(create().disabled).toBe(true);
    type(screen.getByLabelText(en['app.confirmPassword']), 'secret');
    expect(container.textContent).not.toContain(en['app.passwordMismatch']);
    expect(create().disabled).toBe(true);

    const typed = screen.getByLabelText(/type group/) as HTMLInputElement;
    expect(typed.maxLength).toBe(5);
    type(typed, 'XXXX');
    expect(container.textContent).not.toContain(`That is not group ${n}.`);
    type(typed, 'XXXXX');
    expect(container.textContent).toContain(`That is not group ${n}.`);
    expect(create().disabled).toBe(true);

    type(typed, group.toLowerCase());
    expect(container.textContent).not.toContain(`That is not group ${n}.`);
    expect(create().disabled).toBe(false);
    type(screen.getByLabelText(en['app.hint']), '   ');
    fireEvent.submit(typed.closest('form')!);
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledWith({ converted: false, recovery: null }));
    expect(mocked(api, 'createDatabase')).toHaveBeenCalledWith('secret', RECOVERY, null);
  });

  it('reads O as 0 and I or L as 1 in the typed-back group', () => {
    expect(normalizeGroup('o1-i l')).toBe('0111');
    expect(normalizeGroup('yz0l2')).toBe('YZ012');
  });

  it('sends a trimmed hint and gives a failed creation to the banner without counting it', async () => {
    const { group, onError, onUnlocked } = await firstRun();
    mocked(api, 'createDatabase').mockRejectedValue(apiError('bad_password', 'x'));
    type(screen.getByLabelText(en['app.choosePassword']), 'p');
    type(screen.getByLabelText(en['app.confirmPassword']), 'p');
    type(screen.getByLabelText(/type group/), group);
    type(screen.getByLabelText(en['app.hint']), '  the cat  ');
    fireEvent.submit(screen.getByLabelText(en['app.hint']).closest('form')!);
    await waitFor(() => expect(onError).toHaveBeenCalled());
    expect(mocked(api, 'createDatabase')).toHaveBeenCalledWith('p', RECOVERY, 'the cat');
    expect(onUnlocked).not.toHaveBeenCalled();
  });

  it('cannot create before the code has arrived; a failed code goes to the banner', async () => {
    mocked(api, 'databaseExists').mockResolvedValue(false);
    mocked(api, 'newRecoveryKey').mockRejectedValue(apiError('io', 'no randomness'));
    const { onError } = renderForm();
    await waitFor(() => expect(onError).toHaveBeenCalled());
    type(screen.getByLabelText(en['app.choosePassword']), 'p');
    type(screen.getByLabelText(en['app.confirmPassword']), 'p');
    expect(button(en['app.createVault']).disabled).toBe(true);
    expect(screen.queryByTestId('recovery-code')).toBeNull();
  });
});

describe('recovery code panel', () => {
  it('numbers the groups by style only and copies exactly the whole code', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { container } = render(<RecoveryKeyPanel t={t} code={RECOVERY} />);
    const code = screen.getByTestId('recovery-code');
    expect(code.textContent).toBe(RECOVERY);
    expect([...code.querySelectorAll('[data-group]')].map((g) => g.getAttribute('data-group'))).toEqual([
      '1', '2', '3', '4', '5', '6',
    ]);
    fireEvent.click(button(en['app.recoveryCopy']));
    await waitFor(() => expect(container.textContent).toContain(en['app.recoveryCopied']));
    expect(writeText).toHaveBeenCalledWith(RECOVERY);
    expect(RECOVERY).toHaveLength(44);
  });

  it('stays quiet when the clipboard refuses, and prints through the browser', async () => {
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const print = vi.spyOn(window, 'print').mockImplementation(() => {});
    const { container } = render(<RecoveryKeyPanel t={t} code={RECOVERY} />);
    fireEvent.click(button(en['app.recoveryCopy']));
    await Promise.resolve();
    await Promise.resolve();
    expect(container.textContent).not.toContain(en['app.recoveryCopied']);
    fireEvent.click(button(en['app.recoveryPrint']));
    expect(print).toHaveBeenCalledTimes(1);
    expect(container.querySelector('.print-sheet .print-only')?.textContent).toBe(en['app.recoverySheet']);
  });
});

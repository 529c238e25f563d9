// @vitest-environment happy-dom
// Where the keyboard lands when a screen appears: every screen that asks for something opens with its box
// ready for typing, whichever way the user got there.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import { App } from './App';
import { Backdrop } from './components/Backdrop';
import { EntryForm, FormActions } from './components/EntryForm';
import { PairCombo } from './components/PairCombo';
import { ToolsMenu } from './components/ToolsMenu';
import { en, translator } from './i18n';
import { deferred, installDefaults, locationOf, mocked, RECOVERY, settingsOf } from './testing/fakeApi';
import { Settings } from './views/Settings';

vi.mock('./api', async (importOriginal) => {
  const { mockFactory } = await import('./testing/fakeApi');
  return mockFactory(await importOriginal());
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** A press as the pointer makes it: the button takes the focus, then the click. */
async function press(name: string) {
  const button = screen.getByRole('button', { name });
  button.focus();
  fireEvent.click(button);
  await settle();
}

async function openApp(settings = settingsOf()) {
  mocked(api, 'isUnlocked').mockResolvedValue(true);
  mocked(api, 'appSettings').mockResolvedValue(settings);
  const view = render(<App />);
  await settle();
  return view;
}

async function lockedApp() {
  const view = render(<App />);
  await settle();
  return view;
}

const cases: { screen: string; focused: string; reach: () => Promise<unknown> }[] = [
  { screen: 'the password prompt at start', focused: '#password', reach: lockedApp },
  {
    screen: 'the first-run screen',
    focused: '#new-password',
    reach: async () => {
      mocked(api, 'databaseExists').mockResolvedValue(false);
      return lockedApp();
    },
  },
  {
    screen: 'the recovery screen',
    focused: '#recovery-input',
    reach: async () => {
      await lockedApp();
      await press(en['app.forgot']);
    },
  },
  {
    screen: 'the password prompt, back from the recovery screen',
    focused: '#password',
    reach: async () => {
      await lockedApp();
      await press(en['app.forgot']);
      await press(en['app.backToPassword']);
    },
  },
  {
    screen: 'the password prompt after Lock',
    focused: '#password',
    reach: async () => {
      await openApp();
      await press(en['app.lock']);
    },
  },
  {
    screen: 'the password prompt after the idle lock',
    focused: '#password',
    reach: async () => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
      await openApp(settingsOf({ lock_after: 1 }));
      screen.getByRole('tab', { name: en['nav.settings'] }).focus();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(60_000);
      });
      await settle();
    },
  },
  {
    screen: 'the new-password form after a recovery unlock',
    focused: '#next-password',
    reach: async () => {
      await lockedApp();
      await press(en['app.forgot']);
      const box = screen.getByPlaceholderText('RECOVERY-');
      fireEvent.input(box, { target: { value: RECOVERY } });
      screen.getByRole('button', { name: en['app.openWithRecovery'] }).focus();
      fireEvent.submit(box.closest('form')!);
      await settle();
    },
  },
  {
    screen: "Getting started's next step, once a new journal opens",
    focused: '[data-testid="start-step"] button[data-landing]',
    reach: async () => {
      mocked(api, 'databaseExists').mockResolvedValue(false);
      mocked(api, 'newRecoveryKey').mockResolvedValue(RECOVERY);
      await lockedApp();
      fireEvent.input(document.querySelector('#new-password')!, { target: { value: 'pw' } });
      fireEvent.input(document.querySelector('#confirm-password')!, { target: { value: 'pw' } });
      const asked = Number(/group (\d)/.exec(document.querySelector('label[for=typed-back]')!.textContent!)![1]);
      fireEvent.input(document.querySelector('#typed-back')!, { target: { value: RECOVERY.split('-')[asked] } });
      const create = document.querySelector<HTMLButtonElement>('[data-screen=create] button[type=submit]')!;
      create.focus();
      fireEvent.submit(create.closest('form')!);
      await settle();
      // The guide draws after its counts come back; the page's observer of new parts answers on a timer here.
      await act(() => new Promise((done) => setTimeout(done, 20)));
      await settle();
    },
  },
  {
    screen: 'Getting started, after "No, thanks" on the update question',
    focused: '[data-testid="start-step"] button[data-landing]',
    reach: async () => {
      await openApp(settingsOf({ update_check: null }));
      await press(en['update.deny']);
    },
  },
  {
    screen: 'the restore confirmation in Settings',
    focused: '[data-testid="restore-confirm"] input[type="password"]',
    reach: async () => {
      mocked(api, 'appSettings').mockResolvedValue(settingsOf());
      mocked(api, 'storageLocation').mockResolvedValue(locationOf());
      mocked(api, 'listBackups').mockResolvedValue([
        { path: '/b/one_manual', kind: 'manual', taken_at: 0, database_bytes: 10, restorable: true },
      ]);
      const noop = () => {};
      render(<Settings t={translator('en')} locale="en" onLocale={noop} onError={noop} onRestored={noop} onSettingsChanged={noop} />);
      await settle();
      await press(en['settings.restore']);
    },
  },
];

beforeEach(() => installDefaults(api));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the focus when a screen appears', () => {
  it.each(cases)('$screen → $focused', async ({ focused, reach }) => {
    await reach();
    const wanted = document.querySelector(focused);
    expect(wanted, `${focused} is on screen`).not.toBeNull();
    expect(document.activeElement).toBe(wanted);
  });
});

/** A page with a button that opens a floating panel over a form. */
function PanelHost() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <input aria-label="behind" />
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Backdrop class="notes-backdrop" onClose={() => setOpen(false)}>
          <div class="detail" role="dialog">
            <button type="button" onClick={() => setOpen(false)}>
              close
            </button>
            <input aria-label="first box" />
            <button type="button">last</button>
          </div>
        </Backdrop>
      )}
    </div>
  );
}

const tab = (shift = false) => fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: shift });

describe('a floating panel keeps the keyboard', () => {
  it('takes the focus on its first box, goes round on Tab, quiets the page behind and gives the focus back', async () => {
    render(<PanelHost />);
    await press('open');
    const box = screen.getByLabelText('first box');
    expect(document.activeElement).toBe(box);
    expect(screen.getByLabelText('behind').closest('[inert]')).not.toBeNull();
    expect(screen.getByRole('dialog').closest('[inert]')).toBeNull();

    screen.getByRole('button', { name: 'last' }).focus();
    tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'close' }));
    tab(true);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'last' }));
    // Something behind that takes the focus anyway sends it back in.
    screen.getByLabelText('behind').focus();
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);

    await press('close');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'open' }));
    expect(document.querySelector('[inert]')).toBeNull();
  });
});

describe('a closing list gives the keyboard back to its control', () => {
  const pairs = [
    { id: 1, base: { id: 1, symbol: 'BTC' }, quote: { id: 2, symbol: 'USDT' } },
    { id: 2, base: { id: 3, symbol: 'ETH' }, quote: { id: 2, symbol: 'USDT' } },
  ] as unknown as api.TradingPair[];

  function Combo() {
    const [value, setValue] = useState('');
    return <PairCombo t={translator('en')} pairs={pairs} value={value} onChange={setValue} id="pair" />;
  }

  it.each([
    [
      'an entry chosen',
      async () => {
        const option = screen.getByRole('option', { name: 'ETH/USDT' });
        option.focus();
        fireEvent.click(option);
        await settle();
      },
    ],
    ['Escape in its search', async () => {
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      await settle();
    }],
  ])('the pair list: %s', async (_, leave) => {
    render(<Combo />);
    await press(en['pair.choose']);
    expect(document.activeElement?.classList.contains('combo-search')).toBe(true);
    await leave();
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(document.querySelector('#pair'));
  });

  it('the Tools menu: the tool runs with the focus on the menu button', async () => {
    let seen: Element | null = null;
    render(<ToolsMenu label="Tools" items={[{ key: 'calc', label: 'Calc', action: () => (seen = document.activeElement) }]} />);
    await press('Tools');
    screen.getByRole('menuitem', { name: 'Calc' }).focus();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Calc' }));
    await settle();
    const button = screen.getByRole('button', { name: /Tools/ });
    expect(seen).toBe(button);
    expect(document.activeElement).toBe(button);
  });
});

/** An entry form whose first box, like the pair, is shut while its save runs; each save waits for `answer`. */
function SaveHost({ answer }: { answer: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    await answer();
    setBusy(false);
  };
  return (
    <EntryForm className="host-form" testid="host-form" title="entry" onSubmit={() => void save()}>
      <input id="first" aria-label="first" disabled={busy} />
      <FormActions t={translator('en')} label="Save" busy={busy} />
    </EntryForm>
  );
}

describe('a save gives the keyboard back to the start of its form', () => {
  // The engine takes the focus off a disabled button only at a later style pass; on a loaded machine the answer can
  // come back and free the button before that pass, and then no focus event is ever sent (the page tests' document
  // never sends one either).
  it('when the answer comes back before the engine takes the focus off the shut Save', async () => {
    const answer = deferred<void>();
    render(<SaveHost answer={() => answer.promise} />);
    const save = screen.getByRole('button', { name: 'Save' });
    save.focus();
    fireEvent.submit(save.closest('form')!);
    await settle();
    expect((save as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      answer.resolve();
      await new Promise((done) => setTimeout(done, 5));
    });
    await settle();
    expect((save as HTMLButtonElement).disabled).toBe(false);
    expect(document.activeElement).toBe(document.querySelector('#first'));
  });
});

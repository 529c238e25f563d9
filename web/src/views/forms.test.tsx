// @vitest-environment happy-dom
// Enter sends every form of the open journal, as it does on the locked screens, and sends nothing while the
// form is not ready.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import { en, translator } from '../i18n';
import { asset, fakeCore, type FakeCore } from '../testing/fakeCore';
import { locationOf, RECOVERY, settingsOf } from '../testing/fakeApi';
import { Assets } from './Assets';
import { Settings } from './Settings';

const t = translator('en');
const USD = asset(1, 'USD', { kind: 'Fiat' });
const BTC = asset(2, 'BTC', { coingecko_id: 'bitcoin', icon: 'data:image/png;base64,AA==' });

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

const type = (el: Element, value: string) => fireEvent.input(el, { target: { value } });
const choose = (el: Element, value: string) => fireEvent.change(el, { target: { value } });
const box = (css: string) => {
  const el = document.querySelector<HTMLElement>(css);
  if (!el) throw new Error(`nothing matches ${css}`);
  return el;
};

const TEXT_TYPES = new Set(['text', 'password', 'search', 'email', 'url', 'tel', 'number']);

/**
 * Enter as the web view treats it: the page's own key handlers see it first; when none took it and it was
 * typed in a text box, the box's form is sent through its default button (its first submit button), unless
 * that button is disabled. A box outside any form sends nothing.
 */
async function pressEnter(el: HTMLElement) {
  const untouched = fireEvent.keyDown(el, { key: 'Enter' });
  if (untouched && el instanceof HTMLInputElement && TEXT_TYPES.has(el.type) && el.form) {
    const form = el.form;
    const button = [...form.elements].find((e) => (e as HTMLButtonElement).type === 'submit') as
      | HTMLButtonElement
      | undefined;
    if (button && !button.disabled) form.requestSubmit(button);
  }
  await settle();
}

function assetsCore(): FakeCore {
  return fakeCore({
    list_assets: () => [USD, BTC],
    list_pairs: () => [],
    list_exchanges: () => [],
    app_settings: () => ({ assets_tour_seen: true }),
    create_asset: (args) => ({ ...asset(9, args.asset.symbol), kind: args.asset.kind }),
    create_pair: () => 9,
    create_exchange: () => 9,
    fetch_asset_icons: () => ({ fetched: 0, missing: [] }),
  });
}

async function mountAssets(): Promise<FakeCore> {
  const core = assetsCore();
  render(<Assets t={t} onError={vi.fn()} onChanged={vi.fn()} />);
  await settle();
  return core;
}

function settingsCore(): FakeCore {
  const coingecko = { id: 'coingecko', quote_currency: 'USD', enabled: true, accepts_key: true, has_key: false };
  return fakeCore({
    app_settings: () => settingsOf({ price_sources: [coingecko] }),
    storage_location: () => locationOf(),
    list_backups: () => [{ path: '/b/one_manual', kind: 'manual', taken_at: 0, database_bytes: 10, restorable: true }],
    app_version: () => '1.0.6',
    key_status: () => ({ has_key_file: true, has_recovery: true, hint: null }),
    set_app_setting: () => null,
    change_password: () => null,
    set_password_hint: () => null,
    new_recovery_key: () => RECOVERY,
    set_recovery_key: () => null,
    restore_backup: () => ({ restored_from: '/b/one_manual', previous_state: '/b/two_pre-restore' }),
  });
}

async function mountSettings(): Promise<FakeCore> {
  const core = settingsCore();
  const noop = () => {};
  render(<Settings t={t} locale="en" onLocale={noop} onError={noop} onRestored={noop} onSettingsChanged={noop} />);
  // The recovery card reads its own status after the settings have come.
  await waitFor(() => box('[data-card="recovery"]'));
  return core;
}

async function pressButton(name: string) {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
}

function fillPassword(current: string, next: string, repeat: string) {
  type(screen.getByLabelText(en['password.current']), current);
  type(screen.getByLabelText(en['password.new']), next);
  type(screen.getByLabelText(en['password.repeat']), repeat);
}

interface Case {
  form: string;
  view: 'assets' | 'settings';
  /** Fills the form; answers the element Enter is pressed in. */
  fill: () => Promise<HTMLElement> | HTMLElement;
  command: string;
  /** The arguments sent, or null when Enter must send nothing. */
  args: Record<string, unknown> | null;
}

const CASES: Case[] = [
  {
    form: 'new asset, Enter in the symbol box',
    view: 'assets',
    fill: () => {
      type(box('#asset-symbol'), 'eth');
      return box('#asset-symbol');
    },
    command: 'create_asset',
    args: {
      asset: {
        symbol: 'ETH',
        name: null,
        kind: 'Crypto',
        is_stablecoin: false,
        pegged_to_id: null,
        coingecko_id: null,
      },
    },
  },
  {
    form: 'new asset, Enter on the kind select',
    view: 'assets',
    fill: () => {
      type(box('#asset-symbol'), 'chf');
      choose(box('#asset-kind'), 'Fiat');
      return box('#asset-kind');
    },
    command: 'create_asset',
    args: {
      asset: { symbol: 'CHF', name: null, kind: 'Fiat', is_stablecoin: false, pegged_to_id: null, coingecko_id: null },
    },
  },
  {
    form: 'new asset without a symbol',
    view: 'assets',
    fill: () => box('#asset-name'),
    command: 'create_asset',
    args: null,
  },
  {
    form: 'new pair, Enter on the quote select',
    view: 'assets',
    fill: () => {
      choose(box('[data-guide="pair.base"]'), '2');
      choose(box('[data-guide="pair.quote"]'), '1');
      return box('[data-guide="pair.quote"]');
    },
    command: 'create_pair',
    args: { baseId: 2, quoteId: 1 },
  },
  {
    form: 'new pair of one asset with itself',
    view: 'assets',
    fill: () => {
      choose(box('[data-guide="pair.base"]'), '2');
      choose(box('[data-guide="pair.quote"]'), '2');
      return box('[data-guide="pair.quote"]');
    },
    command: 'create_pair',
    args: null,
  },
  {
    form: 'new venue, Enter in the name box',
    view: 'assets',
    fill: () => {
      type(box('[data-guide="venue.name"]'), '  Kraken ');
      return box('[data-guide="venue.name"]');
    },
    command: 'create_exchange',
    args: { name: 'Kraken', kind: 'CEX' },
  },
  {
    form: 'new venue, Enter on the kind select',
    view: 'assets',
    fill: () => {
      type(box('[data-guide="venue.name"]'), 'Ledger');
      choose(box('[data-guide="venue.kind"]'), 'WALLET');
      return box('[data-guide="venue.kind"]');
    },
    command: 'create_exchange',
    args: { name: 'Ledger', kind: 'WALLET' },
  },
  {
    form: 'change the password, Enter in the repeat box',
    view: 'settings',
    fill: () => {
      fillPassword('old', 'new', 'new');
      return screen.getByLabelText(en['password.repeat']);
    },
    command: 'change_password',
    args: { current: 'old', recovery: null, next: 'new' },
  },
  {
    form: 'change the password while the repeat differs',
    view: 'settings',
    fill: () => {
      fillPassword('old', 'new', 'neW');
      return screen.getByLabelText(en['password.repeat']);
    },
    command: 'change_password',
    args: null,
  },
  {
    form: 'password reminder',
    view: 'settings',
    fill: () => {
      type(screen.getByLabelText(en['settings.hint']), 'the cat');
      return screen.getByLabelText(en['settings.hint']);
    },
    command: 'set_password_hint',
    args: { hint: 'the cat' },
  },
  {
    form: 'API key',
    view: 'settings',
    fill: async () => {
      await pressButton(`▸ ${en['settings.advanced']}`);
      type(box('#api-key-coingecko'), ' CG-key ');
      return box('#api-key-coingecko');
    },
    command: 'set_app_setting',
    args: { key: 'price_source_key.coingecko', value: 'CG-key' },
  },
  {
    form: 'new recovery code, Enter in the password box',
    view: 'settings',
    fill: async () => {
      await pressButton(en['settings.recoveryReplace']);
      const n = Number.parseInt(/group (\d)/.exec(box('label[for="settings-typed-back"]').textContent!)![1]!, 10);
      type(box('#settings-typed-back'), RECOVERY.split('-')[n]!);
      type(box('#settings-recovery-password'), 'pw');
      return box('#settings-recovery-password');
    },
    command: 'set_recovery_key',
    args: { password: 'pw', recovery: RECOVERY },
  },
  {
    form: 'restore confirmation',
    view: 'settings',
    fill: async () => {
      await pressButton(en['settings.restore']);
      type(box('[data-testid="restore-confirm"] input'), 'pw');
      return box('[data-testid="restore-confirm"] input');
    },
    command: 'restore_backup',
    args: { path: '/b/one_manual', password: 'pw' },
  },
];

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('Enter in the forms of the open journal', () => {
  it.each(CASES)('$form: $command', async ({ view, fill, command, args }) => {
    const core = view === 'assets' ? await mountAssets() : await mountSettings();
    const target = await fill();
    await settle();
    expect(core.calls(command)).toEqual([]);
    await pressEnter(target);
    expect(core.calls(command)).toEqual(args === null ? [] : [args]);
  });
});

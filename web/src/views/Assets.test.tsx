// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Asset, Exchange, NewAsset, TradingPair } from '../api';
import { setTransport } from '../api-invoke';
import { en, fill, fillNamed, translator } from '../i18n';
import { asset, fakeCore, pair, venue, type FakeCore } from '../testing/fakeCore';
import { Assets } from './Assets';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

const USD = asset(1, 'USD', { kind: 'Fiat', name: 'US Dollar', precision: 2 });
const EUR = asset(2, 'EUR', { kind: 'Fiat' });
const BTC = asset(3, 'BTC', { name: 'Bitcoin', coingecko_id: 'bitcoin', icon: 'data:image/png;base64,AA==' });
const USDT = asset(4, 'USDT', { is_stablecoin: true, pegged_to_id: 1, coingecko_id: 'tether' });
const ETH = asset(5, 'ETH', { coingecko_id: 'ethereum' });

interface JournalState {
  assets: Asset[];
  pairs: TradingPair[];
  venues: Exchange[];
  tourSeen?: boolean;
}

/** A small journal behind the fake core: the list commands read it and the writes change it. */
function journal(state: JournalState): FakeCore {
  let nextId = 100;
  const stored = (a: NewAsset, id: number, old?: Asset): Asset => ({
    ...(old ?? asset(id, '')),
    symbol: a.symbol.trim().toUpperCase(),
    name: a.name ?? null,
    kind: a.kind,
    is_stablecoin: a.is_stablecoin,
    pegged_to_id: a.pegged_to_id ?? null,
    coingecko_id: a.coingecko_id ?? null,
  });
  return fakeCore({
    list_assets: (args) => state.assets.filter((a) => args.includeArchived || !a.is_archived),
    list_pairs: (args) => state.pairs.filter((p) => args.includeArchived || !p.is_archived),
    list_exchanges: () => state.venues,
    app_settings: () => ({ assets_tour_seen: state.tourSeen ?? false }),
    set_app_setting: () => null,
    create_asset: (args) => {
      const a = stored(args.asset, nextId++);
      state.assets = [...state.assets, a];
      return a;
    },
    update_asset: (args) => {
      const a = stored(args.asset, args.id, state.assets.find((x) => x.id === args.id));
      state.assets = state.assets.map((x) => (x.id === args.id ? a : x));
      return a;
    },
    archive_asset: (args) => {
      state.assets = state.assets.map((x) => (x.id === args.id ? { ...x, is_archived: args.archived } : x));
      return null;
    },
    delete_asset: (args) => {
      state.assets = state.assets.filter((x) => x.id !== args.id);
      return null;
    },
    create_pair: (args) => {
      const find = (id: number) => state.assets.find((a) => a.id === id)!;
      const id = nextId++;
      state.pairs = [...state.pairs, pair(id, find(args.baseId), find(args.quoteId))];
      return id;
    },
    archive_pair: (args) => {
      state.pairs = state.pairs.map((p) => (p.id === args.id ? { ...p, is_archived: args.archived } : p));
      return null;
    },
    delete_pair: (args) => {
      state.pairs = state.pairs.filter((p) => p.id !== args.id);
      return null;
    },
    create_exchange: (args) => {
      const id = nextId++;
      state.venues = [...state.venues, venue(id, args.name, args.kind)];
      return id;
    },
    delete_exchange: (args) => {
      state.venues = state.venues.filter((v) => v.id !== args.id);
      return null;
    },
    fetch_asset_icons: () => ({ fetched: 0, missing: [] }),
    search_coins: () => [],
  });
}

function fullJournal(): JournalState {
  return {
    assets: [BTC, ETH, USDT, EUR, USD],
    pairs: [
      pair(10, BTC, USDT, { uses: 3 }),
      pair(11, ETH, USDT, { uses: 1 }),
      pair(12, BTC, EUR),
      pair(13, USDT, USD),
    ],
    venues: [venue(20, 'Binance', 'CEX'), venue(21, 'Ledger', 'WALLET')],
    tourSeen: true,
  };
}

async function mount(state: JournalState) {
  const core = journal(state);
  const onError = vi.fn();
  const onChanged = vi.fn();
  const view = render(<Assets t={t} onError={onError} onChanged={onChanged} />);
  await settle();
  const q = view.container;
  const card = (name: string) => q.querySelector<HTMLElement>(`[data-testid="${name}"]`)!;
  const button = (scope: HTMLElement, name: string) => within(scope).getByRole('button', { name });
  const click = async (el: Element) => {
    fireEvent.click(el);
    await settle();
  };
  const type = async (el: Element, value: string) => {
    fireEvent.input(el, { target: { value } });
    await settle();
  };
  const choose = async (el: Element, value: string) => {
    fireEvent.change(el, { target: { value } });
    await settle();
  };
  const assetRows = () => [...q.querySelectorAll('[data-asset]')].map((r) => r.getAttribute('data-asset'));
  const pairPills = () => [...q.querySelectorAll('[data-pair]')].map((r) => r.getAttribute('data-pair'));
  const venuePills = () => [...q.querySelectorAll('[data-venue]')].map((r) => r.getAttribute('data-venue'));
  const balloon = () => q.querySelector<HTMLElement>('.tour-balloon');
  const field = (label: string) => within(card('asset-form')).getByLabelText(label) as HTMLInputElement;
  return { ...view, core, onError, onChanged, card, button, click, type, choose, assetRows, pairPills, venuePills, balloon, field };
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('the guide', () => {
  it('opens by itself on a fresh journal, walks the nine steps, and Done without a venue stores nothing', async () => {
    const v = await mount({ assets: [USD], pairs: [], venues: [] });
    expect(v.balloon()!.getAttribute('data-step')).toBe('1');
    expect(v.balloon()!.querySelector('.tour-head')!.textContent).toBe(
      `${en['tour.1.title']} · ${fill(en['tour.step'], 1, 9)}`,
    );
    expect(v.balloon()!.textContent).toContain(en['tour.s1']);
    expect(within(v.balloon()!).queryByRole('button', { name: en['tour.back'] })).toBeNull();
    // The step's field is outlined, and only that one.
    expect([...v.container.querySelectorAll('.tour-target')].map((e) => e.getAttribute('data-guide'))).toEqual([
      'asset.symbol',
    ]);
    for (let i = 0; i < 8; i++) await v.click(v.button(v.balloon()!, en['tour.next']));
    expect(v.balloon()!.getAttribute('data-step')).toBe('9');
    expect(v.balloon()!.textContent).toContain(en['tour.3.title']);
    expect(v.container.querySelector('.tour-target')!.getAttribute('data-guide')).toBe('venue.add');
    expect(within(v.balloon()!).queryByRole('button', { name: en['tour.skip'] })).toBeNull();
    await v.click(v.button(v.balloon()!, en['tour.back']));
    expect(v.balloon()!.getAttribute('data-step')).toBe('8');
    await v.click(v.button(v.balloon()!, en['tour.next']));
    await v.click(v.button(v.balloon()!, en['tour.done']));
    expect(v.balloon()).toBeNull();
    expect(v.core.calls('set_app_setting')).toEqual([]);
    // Closed but never finished: its button draws the eye and opens it again at the first step.
    const again = v.getByTestId('tour-again');
    expect(again.classList.contains('is-new')).toBe(true);
    await v.click(again);
    expect(v.balloon()!.getAttribute('data-step')).toBe('1');
  });

  it('Skip on any step stores tour.assets, and so does Done once a pair and a venue exist', async () => {
    const v = await mount({ assets: [USD], pairs: [], venues: [] });
    await v.click(v.button(v.balloon()!, en['tour.next']));
    await v.click(v.button(v.balloon()!, en['tour.skip']));
    expect(v.balloon()).toBeNull();
    expect(v.core.calls('set_app_setting')).toEqual([{ key: 'tour.assets', value: '1' }]);
    expect(v.getByTestId('tour-again').classList.contains('is-new')).toBe(false);
    cleanup();

    const w = await mount({ ...fullJournal(), tourSeen: false });
    expect(w.balloon()).toBeNull(); // a pair exists: never by itself
    expect(w.getByTestId('tour-again').classList.contains('is-new')).toBe(true);
    await w.click(w.getByTestId('tour-again'));
    for (let i = 0; i < 8; i++) await w.click(w.button(w.balloon()!, en['tour.next']));
    await w.click(w.button(w.balloon()!, en['tour.done']));
    expect(w.core.calls('set_app_setting')).toEqual([{ key: 'tour.assets', value: '1' }]);
  });

  it('stays closed when it was seen, and a failed settings read raises no banner', async () => {
    const seen = await mount({ assets: [USD], pairs: [], venues: [], tourSeen: true });
    expect(seen.balloon()).toBeNull();
    expect(seen.getByTestId('tour-again').classList.contains('is-new')).toBe(false);
    cleanup();
    const core = journal({ assets: [USD], pairs: [], venues: [] });
    core.on('app_settings', () => {
      throw { kind: 'database', message: 'database error: no', args: [] };
    });
    const onError = vi.fn();
    const r = render(<Assets t={t} onError={onError} onChanged={vi.fn()} />);
    await settle();
    expect(r.container.querySelector('.tour-balloon')).toBeNull();
    expect(onError).not.toHaveBeenCalled();
  });

  it('steps aside while the user works in the outlined field', async () => {
    const v = await mount({ assets: [USD], pairs: [], venues: [] });
    const symbol = v.field(en['assets.symbol']);
    fireEvent.focusIn(symbol);
    await settle();
    expect(v.balloon()!.classList.contains('is-faded')).toBe(true);
    fireEvent.focusOut(symbol, { relatedTarget: v.field(en['assets.name']) });
    await settle();
    expect(v.balloon()!.classList.contains('is-faded')).toBe(false);
    fireEvent.focusIn(v.field(en['assets.name']));
    await settle();
    expect(v.balloon()!.classList.contains('is-faded')).toBe(false);
  });

  it('stands loose at the top when its field is not on the page (Find for a fiat asset)', async () => {
    const v = await mount({ assets: [USD], pairs: [], venues: [] });
    await v.choose(v.field(en['assets.kind']), 'Fiat');
    await v.click(v.button(v.balloon()!, en['tour.next']));
    expect(v.container.querySelector('[data-guide="asset.find"]')).toBeNull();
    expect(v.balloon()!.getAttribute('data-tail')).toBe('none');
  });
});

describe('lists', () => {
  it.each([
    ['usdt', ['USDT'], ['BTC/USDT', 'ETH/USDT', 'USDT/USD'], []],
    ['  USDT ', ['USDT'], ['BTC/USDT', 'ETH/USDT', 'USDT/USD'], []],
    ['wallet', [], [], ['Ledger']],
    ['Exchange', [], [], ['Binance']],
    ['bitcoin', ['BTC'], [], []],
    ['btc/eur', [], ['BTC/EUR'], []],
  ])('the search %j filters all three lists', async (text, assets, pairs, venues) => {
    const v = await mount(fullJournal());
    await v.type(v.getByRole('searchbox'), text);
    expect(v.assetRows()).toEqual(assets);
    expect([...v.pairPills()].sort()).toEqual([...pairs].sort());
    expect(v.venuePills()).toEqual(venues);
  });

  it('says nothing matches, or that a list is empty, in their own words', async () => {
    const v = await mount(fullJournal());
    await v.type(v.getByRole('searchbox'), 'zzz');
    expect(v.card('asset-list').textContent).toContain(en['assets.noMatch']);
    expect(v.card('pair-list').textContent).toContain(en['assets.noMatch']);
    expect(v.card('venue-list').textContent).toContain(en['assets.noMatch']);
    cleanup();
    const w = await mount({ assets: [], pairs: [], venues: [], tourSeen: true });
    expect(w.card('asset-list').textContent).toContain(en['assets.empty']);
    expect(w.card('pair-list').textContent).toContain(en['assets.noPairs']);
    expect(w.card('venue-list').textContent).toContain(en['assets.noExchanges']);
  });

  it('draws the rows: USD as the base currency, pegs, CoinGecko ids and missing prices', async () => {
    const ORPHAN = asset(6, 'USDX', { is_stablecoin: true, pegged_to_id: 99 });
    const NOPEG = asset(7, 'DAI', { is_stablecoin: true });
    const v = await mount({ ...fullJournal(), assets: [BTC, NOPEG, ETH, USDT, ORPHAN, EUR, USD] });
    const row = (s: string) => v.container.querySelector<HTMLElement>(`[data-asset="${s}"]`)!;
    const cells = (s: string) => [...row(s).querySelectorAll('td')].map((c) => c.textContent);

    expect(within(row('USD')).getByText(en['assets.pivot']).getAttribute('title')).toBe(en['assets.pivotWhy']);
    expect(within(row('USD')).queryByRole('button', { name: en['assets.archive'] })).toBeNull();
    expect(within(row('USD')).queryByRole('button', { name: en['common.delete'] })).toBeNull();
    expect(within(row('USD')).getByRole('button', { name: en['common.edit'] })).toBeTruthy();

    expect(cells('USDT').slice(1, 5)).toEqual(['—', en['assets.crypto'], 'USD', 'tether']);
    expect(cells('EUR').slice(1, 5)).toEqual(['—', en['assets.fiat'], '—', '—']);
    for (const s of ['USDX', 'DAI']) {
      expect(row(s).querySelector('.tick-mark')!.getAttribute('title')).toBe(en['assets.peggedUnknown']);
      expect(cells(s)[4]).toBe(en['assets.noPrice']);
    }
  });

  it('hides archived assets behind a counted tick box; Archive and Restore go through the runner', async () => {
    const v = await mount({ ...fullJournal(), assets: [BTC, asset(8, 'OLD', { is_archived: true }), EUR, USD] });
    expect(v.assetRows()).toEqual(['BTC', 'EUR', 'USD']);
    const tick = within(v.card('asset-list')).getByLabelText(`${en['assets.showArchived']} (1)`);
    await v.click(tick);
    expect(v.assetRows()).toEqual(['BTC', 'OLD', 'EUR', 'USD']);
    const old = v.container.querySelector<HTMLElement>('[data-asset="OLD"]')!;
    expect(old.textContent).toContain(en['assets.archived']);
    await v.click(within(old).getByRole('button', { name: en['assets.restore'] }));
    expect(v.core.calls('archive_asset')).toEqual([{ id: 8, archived: false }]);
    expect(v.onChanged).toHaveBeenCalledTimes(1);
    // Nothing archived any more: the box goes.
    expect(within(v.card('asset-list')).queryByRole('checkbox')).toBeNull();
  });
});

describe('deleting takes two clicks', () => {
  it('arms on the first click, disarms on leaving or arming another, runs on the second', async () => {
    const v = await mount(fullJournal());
    const eth = () => v.container.querySelector<HTMLElement>('[data-asset="ETH"]')!;
    const del = () => eth().querySelector<HTMLButtonElement>('[data-delete="asset-5"]')!;
    await v.click(del());
    expect(del().textContent).toBe(en['common.confirmDelete']);
    fireEvent.blur(del());
    await settle();
    expect(del().textContent).toBe(en['common.delete']);

    await v.click(del());
    const pairX = v.container.querySelector<HTMLButtonElement>('[data-delete="pair-12"]')!;
    await v.click(pairX);
    expect(pairX.textContent).toBe('?');
    expect(del().textContent).toBe(en['common.delete']);
    await v.click(pairX);
    expect(v.core.calls('delete_pair')).toEqual([{ id: 12 }]);
    expect(v.pairPills()).not.toContain('BTC/EUR');

    await v.click(del());
    await v.click(del());
    expect(v.core.calls('delete_asset')).toEqual([{ id: 5 }]);
    expect(v.assetRows()).not.toContain('ETH');
    expect(v.onChanged).toHaveBeenCalledTimes(2);
  });

  it('hands a refusal to the banner and leaves the lists as they were', async () => {
    const v = await mount(fullJournal());
    const refusal = { kind: 'in_use', message: 'BTC is used by 4 recorded row(s)', args: ['BTC'] };
    v.core.on('delete_asset', () => {
      throw refusal;
    });
    const before = v.core.calls('list_assets').length;
    const del = v.container.querySelector<HTMLButtonElement>('[data-delete="asset-3"]')!;
    await v.click(del);
    await v.click(del);
    expect(v.onError).toHaveBeenCalledWith(refusal);
    expect(v.core.calls('list_assets').length).toBe(before);
    expect(v.onChanged).not.toHaveBeenCalled();
    expect(v.assetRows()).toContain('BTC');
  });

  it('offers no × on a pair with trades, and counts its uses', async () => {
    const v = await mount(fullJournal());
    const pill = (label: string) => v.container.querySelector<HTMLElement>(`[data-pair="${label}"]`)!;
    expect(pill('BTC/USDT').querySelector('[data-delete]')).toBeNull();
    expect(pill('ETH/USDT').textContent).toContain(fillNamed(en['assets.uses'], { n: 1 }));
    expect(pill('BTC/EUR').textContent).toContain(en['assets.unused']);
    expect(pill('BTC/EUR').querySelector('[data-delete]')).not.toBeNull();
  });
});

describe('pairs', () => {
  it('groups shown pairs by quote in the order the core sends them', async () => {
    const v = await mount(fullJournal());
    const groups = [...v.container.querySelectorAll('.pair-group')].map((g) => [
      g.getAttribute('data-quote'),
      [...g.querySelectorAll('[data-pair]')].map((p) => p.getAttribute('data-pair')),
    ]);
    expect(groups).toEqual([
      ['USDT', ['BTC/USDT', 'ETH/USDT']],
      ['EUR', ['BTC/EUR']],
      ['USD', ['USDT/USD']],
    ]);
  });

  it('hiding a pair shows an undo line; Undo shows it again; ticking Show hidden drops the line', async () => {
    const v = await mount(fullJournal());
    const hide = (label: string) =>
      within(v.container.querySelector<HTMLElement>(`[data-pair="${label}"]`)!).getByRole('button', {
        name: en['assets.hidePair'],
      });
    await v.click(hide('BTC/EUR'));
    expect(v.core.calls('archive_pair')).toEqual([{ id: 12, archived: true }]);
    expect(v.pairPills()).not.toContain('BTC/EUR');
    expect(v.getByTestId('pair-hidden').textContent).toContain(fillNamed(en['assets.pairHidden'], { pair: 'BTC/EUR' }));
    await v.click(within(v.getByTestId('pair-hidden')).getByRole('button', { name: en['common.undo'] }));
    expect(v.core.calls('archive_pair')).toEqual([
      { id: 12, archived: true },
      { id: 12, archived: false },
    ]);
    expect(v.queryByTestId('pair-hidden')).toBeNull();
    expect(v.pairPills()).toContain('BTC/EUR');

    await v.click(hide('ETH/USDT'));
    expect(v.queryByTestId('pair-hidden')).not.toBeNull();
    await v.click(within(v.card('pair-list')).getByLabelText(`${en['assets.showArchivedPairs']} (1)`));
    expect(v.queryByTestId('pair-hidden')).toBeNull();
    const shown = v.container.querySelector<HTMLElement>('[data-pair="ETH/USDT"]')!;
    expect(shown.classList.contains('is-hidden')).toBe(true);
    await v.click(within(shown).getByRole('button', { name: en['assets.showPair'] }));
    expect(v.core.calls('archive_pair').at(-1)).toEqual({ id: 11, archived: false });
  });

  it('refuses the same asset twice, and Add clears both choices at once', async () => {
    const v = await mount(fullJournal());
    const form = v.card('pair-form');
    const [baseBox, quoteBox] = within(form).getAllByRole('combobox');
    const add = v.button(form, en['common.add']) as HTMLButtonElement;
    // Archived assets are not offered.
    expect([...baseBox!.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['—', 'BTC', 'ETH', 'USDT', 'EUR', 'USD']);
    await v.choose(baseBox!, '5');
    await v.choose(quoteBox!, '5');
    expect(form.textContent).toContain(en['assets.samePair']);
    expect(add.disabled).toBe(true);
    await v.choose(quoteBox!, '2');
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    expect((baseBox as HTMLSelectElement).value).toBe('');
    await settle();
    expect(v.core.calls('create_pair')).toEqual([{ baseId: 5, quoteId: 2 }]);
    expect(v.pairPills()).toContain('ETH/EUR');
  });
});

describe('venues', () => {
  it('adds a venue with its trimmed name and chosen kind, clearing only the name', async () => {
    const v = await mount(fullJournal());
    const form = v.card('venue-form');
    const name = within(form).getByLabelText(en['assets.exchangeName']) as HTMLInputElement;
    const kind = within(form).getByLabelText(en['assets.kind']) as HTMLSelectElement;
    expect([...kind.options].map((o) => o.textContent)).toEqual(['Exchange', 'Decentralized', 'Wallet', 'Bank', 'Other']);
    const add = v.button(form, en['common.add']) as HTMLButtonElement;
    await v.type(name, '   ');
    expect(add.disabled).toBe(true);
    await v.type(name, '  Kraken ');
    await v.choose(kind, 'DEX');
    await v.click(add);
    expect(v.core.calls('create_exchange')).toEqual([{ name: 'Kraken', kind: 'DEX' }]);
    expect(name.value).toBe('');
    expect(kind.value).toBe('DEX');
    expect(v.venuePills()).toContain('Kraken');
  });
});

describe('the asset form', () => {
  it('saves a new coin as the core expects, clears it keeping the type, and fetches its icon quietly', async () => {
    const v = await mount(fullJournal());
    v.core.on('fetch_asset_icons', () => ({ fetched: 1, missing: [] }));
    await v.type(v.field(en['assets.symbol']), ' sol ');
    expect(v.field(en['assets.symbol']).value).toBe(' SOL ');
    await v.type(v.field(en['assets.geckoId']), ' Solana ');
    expect(v.field(en['assets.geckoId']).value).toBe(' solana ');
    await v.click(v.button(v.card('asset-form'), en['common.add']));
    expect(v.core.calls('create_asset')).toEqual([
      { asset: { symbol: 'SOL', name: null, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: 'solana' } },
    ]);
    expect(v.core.calls('fetch_asset_icons')).toHaveLength(1);
    expect(v.field(en['assets.symbol']).value).toBe('');
    expect(v.field(en['assets.geckoId']).value).toBe('');
    // The quiet fetch shows nothing of its own; it told the shell once for the save and once for the icon.
    expect(v.queryByTestId('icon-outcome')).toBeNull();
    expect(v.onChanged).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a fiat currency', 'CHF', 'Fiat', ''],
    ['a coin without an id', 'XYZ', 'Crypto', ''],
  ])('does not fetch icons after saving %s', async (_what, symbol, kind, gecko) => {
    const v = await mount(fullJournal());
    await v.type(v.field(en['assets.symbol']), symbol);
    await v.choose(v.field(en['assets.kind']), kind);
    if (kind === 'Crypto') await v.type(v.field(en['assets.geckoId']), gecko);
    await v.click(v.button(v.card('asset-form'), en['common.add']));
    expect(v.core.calls('create_asset')).toHaveLength(1);
    expect(v.core.calls('fetch_asset_icons')).toEqual([]);
    // The type stays for the next one.
    expect((v.field(en['assets.kind']) as unknown as HTMLSelectElement).value).toBe(kind);
  });

  it('asks a stablecoin for its peg, and Fiat takes the tick away', async () => {
    const v = await mount(fullJournal());
    const add = v.button(v.card('asset-form'), en['common.add']) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    await v.type(v.field(en['assets.symbol']), 'USDC');
    await v.click(v.field(en['assets.isStablecoin']));
    expect(add.disabled).toBe(true);
    const peg = v.field(en['assets.peggedTo']) as unknown as HTMLSelectElement;
    expect([...peg.options].map((o) => o.textContent)).toEqual(['—', 'EUR', 'USD']);
    await v.choose(peg, '1');
    expect(add.disabled).toBe(false);
    await v.choose(v.field(en['assets.kind']), 'Fiat');
    expect(within(v.card('asset-form')).queryByLabelText(en['assets.isStablecoin'])).toBeNull();
    await v.choose(v.field(en['assets.kind']), 'Crypto');
    expect(v.field(en['assets.isStablecoin']).checked).toBe(false);
    cleanup();

    const w = await mount({ ...fullJournal(), assets: [BTC] });
    await w.click(w.field(en['assets.isStablecoin']));
    expect(w.card('asset-form').textContent).toContain(en['assets.needFiat']);
  });

  it('edits an asset with update_asset, keeps the form after a refusal, and fetches an icon only when it had none', async () => {
    const v = await mount(fullJournal());
    const row = (s: string) => v.container.querySelector<HTMLElement>(`[data-asset="${s}"]`)!;
    await v.click(within(row('BTC')).getByRole('button', { name: en['common.edit'] }));
    expect(v.card('asset-form').querySelector('h3')!.textContent).toBe(`${en['assets.editing']} BTC`);
    expect(v.field(en['assets.name']).value).toBe('Bitcoin');
    await v.type(v.field(en['assets.name']), 'Bitcoin Core');

    v.core.on('update_asset', () => {
      throw { kind: 'validation', message: 'validation error: BTC already exists', args: [] };
    });
    await v.click(v.button(v.card('asset-form'), en['common.save']));
    expect(v.onError).toHaveBeenCalledTimes(1);
    expect(v.field(en['assets.name']).value).toBe('Bitcoin Core');

    v.core.on('update_asset', (args) => ({ ...BTC, name: args.asset.name }));
    await v.click(v.button(v.card('asset-form'), en['common.save']));
    expect(v.core.calls('update_asset').at(-1)).toEqual({
      id: 3,
      asset: { symbol: 'BTC', name: 'Bitcoin Core', kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: 'bitcoin' },
    });
    expect(v.card('asset-form').querySelector('h3')!.textContent).toBe(en['assets.new']);
    expect(v.field(en['assets.symbol']).value).toBe('');
    // BTC already had its logo.
    expect(v.core.calls('fetch_asset_icons')).toEqual([]);

    await v.click(within(row('ETH')).getByRole('button', { name: en['common.edit'] }));
    await v.click(v.button(v.card('asset-form'), en['common.save']));
    expect(v.core.calls('fetch_asset_icons')).toHaveLength(1);

    await v.click(within(row('USDT')).getByRole('button', { name: en['common.edit'] }));
    await v.click(v.button(v.card('asset-form'), en['common.cancel']));
    expect(v.field(en['assets.symbol']).value).toBe('');
    expect(v.queryByRole('button', { name: en['common.cancel'] })).toBeNull();
  });
});

describe('coin search', () => {
  const coin = (id: string, symbol: string, name: string, rank: number | null) => ({ id, symbol, name, rank });

  it('searches the name when only a name is typed, falls back on a different symbol and names it', async () => {
    const v = await mount(fullJournal());
    v.core.on('search_coins', (args) => (args.query === 'RNDR' ? [coin('render-token', 'RENDER', 'Render', 40), coin('x', 'RNDR', 'Other', null)] : []));
    const find = v.button(v.card('asset-form'), en['assets.findCoin']) as HTMLButtonElement;
    expect(find.disabled).toBe(true);
    await v.type(v.field(en['assets.name']), ' Render Network ');
    await v.click(find);
    expect(v.core.calls('search_coins')).toEqual([{ query: 'Render Network' }]);
    expect(v.getByTestId('coin-results').textContent).toBe(fill(en['assets.noMatchesFor'], 'Render Network'));

    await v.type(v.field(en['assets.symbol']), 'rndr');
    await v.click(find);
    expect(v.core.calls('search_coins').slice(1)).toEqual([{ query: 'Render Network' }, { query: 'RNDR' }]);
    const results = v.getByTestId('coin-results');
    expect(results.querySelector('p')!.textContent).toBe(fill(en['assets.pickCoinFor'], 'RNDR'));
    const choices = within(results).getAllByRole('button');
    expect(choices.map((c) => c.textContent)).toEqual([
      `RENDER Render render-token ${en['assets.rank']} 40`,
      `RNDR Other x ${en['assets.unranked']}`,
    ]);
    await v.click(choices[0]!);
    expect(v.field(en['assets.geckoId']).value).toBe('render-token');
    // A typed name is never overwritten.
    expect(v.field(en['assets.name']).value).toBe(' Render Network ');
    expect(v.queryByTestId('coin-results')).toBeNull();
  });

  it('asks the CoinGecko id first, fills an empty name from the pick, and reports a failure', async () => {
    const v = await mount(fullJournal());
    v.core.on('search_coins', () => [coin('cardano', 'ADA', 'Cardano', 9)]);
    await v.type(v.field(en['assets.symbol']), 'ADA');
    await v.type(v.field(en['assets.geckoId']), 'cardano');
    await v.click(v.button(v.card('asset-form'), en['assets.findCoin']));
    expect(v.core.calls('search_coins')).toEqual([{ query: 'cardano' }]);
    await v.click(within(v.getByTestId('coin-results')).getByRole('button'));
    expect(v.field(en['assets.name']).value).toBe('Cardano');

    const offline = { kind: 'network', message: 'network error: no route', args: [] };
    v.core.on('search_coins', () => {
      throw offline;
    });
    await v.click(v.button(v.card('asset-form'), en['assets.findCoin']));
    expect(v.onError).toHaveBeenCalledWith(offline);
  });
});

describe('icons', () => {
  it('counts the coins without a logo, reports what came back, and shows a failure beside the button', async () => {
    const SOL = asset(9, 'SOL', { coingecko_id: 'solana' });
    const v = await mount({ ...fullJournal(), assets: [BTC, ETH, SOL, USDT, EUR, USD] });
    const button = v.getByTestId('fetch-icons');
    expect(button.textContent).toBe(fillNamed(en['assets.fetchIcons'], { n: 3 }));
    v.core.on('fetch_asset_icons', () => ({ fetched: 1, missing: ['ethereum', 'solana'] }));
    await v.click(button);
    expect(v.getByTestId('icon-outcome').textContent).toBe(
      `${fillNamed(en['assets.iconsFetched'], { n: 1 })} ${en['assets.iconsMissing']} ETH, SOL.`,
    );
    expect(v.onChanged).toHaveBeenCalledTimes(1);

    v.core.on('fetch_asset_icons', () => {
      throw { kind: 'network', message: 'network error: refused', args: [] };
    });
    await v.click(v.getByTestId('fetch-icons'));
    expect(v.queryByTestId('icon-outcome')).toBeNull();
    expect(v.getByTestId('icon-error').textContent).toBe(
      fillNamed(en['assets.iconsFailed'], { why: 'network error: refused' }),
    );
    expect(v.onError).not.toHaveBeenCalled();
  });

  it('shows no button when every coin with an id has its logo', async () => {
    const v = await mount({ ...fullJournal(), assets: [BTC, EUR, USD] });
    expect(v.queryByTestId('fetch-icons')).toBeNull();
  });
});

// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Exchange, FileKind, ImportInspection, ImportOutcome, ImportPreview, Mapping, MapperNote, Resembling, Sniffed, TypedClash } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { translator } from '../i18n';
import { apiError, deferred } from '../testing/fakeApi';
import { fakeCore, venue, type Handler } from '../testing/fakeCore';
import { startingMapping } from './import/model';
import { ImportPanel } from './ImportPanel';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

const PATH = '/home/u/exports\\trades (UTC+2).csv';
const BINANCE = venue(7, 'Binance');

const mapping = (patch: Partial<Mapping> = {}): Mapping => ({
  kind: 'Trades',
  roles: ['Time', 'Pair', 'Side', 'Price', 'Gross'],
  shapes: ['Plain', 'Plain', 'Plain', 'Plain', 'Plain'],
  time_format: { Pattern: '%Y-%m-%d %H:%M:%S' },
  offset_minutes: 120,
  ...patch,
});

const sniffed = (patch: Partial<Sniffed> = {}): Sniffed => ({
  recognised: null,
  headers: ['Date(UTC)', 'Market', 'Side', 'Price', 'Amount'],
  samples: [['2024-01-05 10:00:00', 'ETHUSDT', 'BUY', '2000', '0.5']],
  guess: mapping(),
  notes: [],
  ...patch,
});

const preview = (patch: Partial<ImportPreview> = {}): ImportPreview => ({
  rows: 0,
  ready: 0,
  duplicates: 0,
  new_assets: [],
  new_pairs: [],
  resembling: [],
  balances_after: [],
  balances_after_skipping: [],
  typed_twins: 0,
  problems: [],
  typed_clashes: [],
  fees_in_moved_coin: [],
  ...patch,
  new_assets_skipping: patch.new_assets_skipping ?? patch.new_assets ?? [],
  new_assets_accepting: patch.new_assets_accepting ?? patch.new_assets ?? [],
});

const inspection = (p: Partial<ImportPreview>, extra: Partial<ImportInspection> = {}): ImportInspection => ({
  path: PATH,
  file_name: 'trades (UTC+2).csv',
  offset_minutes: 120,
  offset_from_name: true,
  preview: preview(p),
  ...extra,
});

const twin = (line: number): Resembling => ({
  line,
  base_symbol: 'ETH',
  quote_symbol: 'USDT',
  side: 'Buy',
  incoming_at: 1_704_448_800_000,
  incoming_quantity: '0.5',
  incoming_price: '2000',
  recorded_at: 1_704_448_800_000,
  recorded_quantity: asDecimal('0.5'),
  recorded_price: asDecimal('2000'),
  recorded_has_fee: false,
  recorded_by_hand: true,
  slices: 1,
  together_quantity: '0.5',
  together_price: '2000',
});

const clash = (line: number): TypedClash => ({
  line,
  asset_symbol: 'ETH',
  amount: asDecimal('1'),
  incoming_at: 1_704_448_800_000,
  recorded_at: 1_704_448_800_000,
  recorded_id: line,
});

const outcome = (patch: Partial<ImportOutcome> = {}): ImportOutcome => ({ imported: 2, duplicates: 0, skipped: 0, created_assets: [], ...patch });

interface Setup {
  sniff?: Sniffed;
  found?: ImportInspection;
  startKind?: FileKind;
  venues?: Exchange[];
  handlers?: Record<string, Handler>;
}

async function mount(setup: Setup = {}) {
  const core = fakeCore({
    list_import_mappings: () => [],
    pick_import_file: () => PATH,
    sniff_import_file: () => setup.sniff ?? sniffed(),
    preview_mapped_import: () => setup.found ?? inspection({ rows: 2, ready: 2 }),
    preview_import: () => setup.found ?? inspection({ rows: 2, ready: 2 }),
    commit_mapped_import: () => outcome(),
    commit_import: () => outcome(),
    link_imported_coins: () => ({ linked: [], unlinked: [], failure: null }),
    refresh_rates: () => ({}),
    ...setup.handlers,
  });
  const onError = vi.fn();
  const onClose = vi.fn();
  const onImported = vi.fn();
  const props = { t, startKind: setup.startKind ?? null, onError, onClose, onImported };
  const view = render(<ImportPanel {...props} venues={setup.venues ?? [BINANCE]} />);
  await settle();
  const q = view.container;
  const byId = <E extends HTMLElement = HTMLElement>(id: string) => q.querySelector<E>(`[data-testid="${id}"]`);
  const click = async (el: Element | null) => {
    expect(el).not.toBeNull();
    fireEvent.click(el!);
    await settle();
  };
  const s = {
    core,
    q,
    byId,
    click,
    onError,
    onClose,
    onImported,
    rerender: (venues: Exchange[]) => view.rerender(<ImportPanel {...props} venues={venues} />),
    choose: () => click(byId('import-choose')),
    check: () => click(byId('import-check')),
    tick: (id: string) => click(byId(id)),
    chooseVenue: async (name: string) => {
      await click(q.querySelector('#import-venue'));
      await click([...q.querySelectorAll('[role="option"]')].find((o) => o.textContent === name) ?? null);
    },
    write: async () => {
      fireEvent.submit(byId('import-preview')!);
      await settle();
    },
    button: () => byId<HTMLButtonElement>('import-write'),
    typeInto: async (el: Element | null, value: string) => {
      fireEvent.input(el!, { target: { value } });
      await settle();
    },
  };
  return s;
}

/** A file chosen, a venue picked when named, and a check made. */
async function checked(setup: Setup, venueName: string | null = 'Binance') {
  const s = await mount(setup);
  await s.choose();
  if (venueName !== null) await s.chooseVenue(venueName);
  await s.check();
  return s;
}

describe('the write button', () => {
  const guessed = (kind: FileKind) => sniffed({ guess: mapping({ kind }) });
  it.each<[string, FileKind, string | null, Partial<ImportPreview>, string[], string, boolean]>([
    ['typed twins left out', 'Trades', 'Binance', { ready: 10, typed_twins: 3, resembling: [twin(2), twin(3), twin(4)] }, [], 'Import 7 trades', true],
    ['typed twins kept in', 'Trades', 'Binance', { ready: 10, typed_twins: 3, resembling: [twin(2), twin(3), twin(4)] }, ['import-skip-typed'], 'Import 10 trades', true],
    ['new coins not agreed to', 'Trades', 'Binance', { ready: 2, new_assets: ['ETH'] }, [], 'Import 2 trades', false],
    ['new coins agreed to', 'Trades', 'Binance', { ready: 2, new_assets: ['ETH'] }, ['import-agree'], 'Import 2 trades', true],
    ['deposits with no venue', 'Deposits', null, { ready: 5 }, [], 'Import 5 movements', false],
    ['deposits at a venue', 'Deposits', 'Binance', { ready: 5 }, [], 'Import 5 movements', true],
    ['trades with no venue', 'Trades', null, { ready: 5 }, [], 'Import 5 trades with no venue', true],
    ['closed positions with no venue', 'Positions', null, { ready: 4 }, [], 'Import 4 closed positions', true],
    ['funding payments', 'Funding', 'Binance', { ready: 3 }, [], 'Import 3 funding payments', true],
    ['nothing new', 'Trades', 'Binance', { ready: 0, duplicates: 4 }, [], 'Import 0 trades', false],
    ['typed clashes held back', 'Withdrawals', 'Binance', { ready: 5, typed_clashes: [clash(3), clash(4)] }, [], 'Import 5 movements', true],
    ['typed clashes accepted', 'Withdrawals', 'Binance', { ready: 5, typed_clashes: [clash(3), clash(4)] }, ['import-accept-typed'], 'Import 7 movements', true],
    ['only clashes, held back', 'Deposits', 'Binance', { ready: 0, typed_clashes: [clash(3), clash(4)] }, [], 'Import 0 movements', false],
    ['only clashes, accepted', 'Deposits', 'Binance', { ready: 0, typed_clashes: [clash(3), clash(4)] }, ['import-accept-typed'], 'Import 2 movements', true],
    ['only a left-out twin has a new coin', 'Trades', 'Binance', { ready: 3, typed_twins: 1, resembling: [twin(2)], new_assets: ['DOT'], new_assets_skipping: [] }, [], 'Import 2 trades', true],
    ['the twin with a new coin kept in', 'Trades', 'Binance', { ready: 3, typed_twins: 1, resembling: [twin(2)], new_assets: ['DOT'], new_assets_skipping: [] }, ['import-skip-typed'], 'Import 3 trades', false],
    ['an accepted clash has a new coin', 'Deposits', 'Binance', { ready: 1, typed_clashes: [clash(3)], new_assets_accepting: ['ZEC'] }, ['import-accept-typed'], 'Import 2 movements', false],
  ])('%s', async (_, kind, venueName, p, ticks, label, enabled) => {
    const s = await checked({ sniff: guessed(kind), found: inspection(p) }, venueName);
    for (const id of ticks) await s.tick(id);
    expect(s.button()!.textContent).toBe(label);
    expect(s.button()!.disabled).toBe(!enabled);
    expect(s.byId('import-venue-needed') !== null).toBe(kind === 'Deposits' && venueName === null);
  });

  it('asks agreement for the coins the write would create as the switches stand', async () => {
    const agreement = (s: Awaited<ReturnType<typeof checked>>) => s.byId('import-agree')?.closest('label')?.textContent ?? null;
    const trades = await checked({
      found: inspection({ ready: 3, typed_twins: 1, resembling: [twin(2)], new_assets: ['DOT', 'XRP'], new_assets_skipping: ['XRP'] }),
    });
    expect(agreement(trades)).toContain('XRP');
    expect(agreement(trades)).not.toContain('DOT');
    await trades.tick('import-skip-typed');
    expect(agreement(trades)).toContain('DOT, XRP');
    const movements = await checked({
      sniff: sniffed({ guess: mapping({ kind: 'Deposits' }) }),
      found: inspection({ ready: 1, typed_clashes: [clash(3)], new_assets_accepting: ['ZEC'] }),
    });
    expect(agreement(movements)).toBeNull();
    await movements.tick('import-accept-typed');
    expect(agreement(movements)).toContain('ZEC');
  });

  it('writes the accepted clashes with the rest and sends every switch as set', async () => {
    const s = await checked({ sniff: sniffed({ guess: mapping({ kind: 'Withdrawals' }) }), found: inspection({ ready: 5, new_assets: ['ETH'], typed_clashes: [clash(3), clash(4)] }) });
    await s.tick('import-agree');
    await s.tick('import-accept-typed');
    await s.write();
    expect(s.core.calls('commit_mapped_import')).toEqual([
      { path: PATH, mapping: mapping({ kind: 'Withdrawals' }), exchangeId: 7, createMissing: true, acceptTyped: true, skipTyped: false },
    ]);
    expect(s.core.calls('delete_import_mapping')).toEqual([]);
  });
});

describe('the kind a file starts as', () => {
  const note: MapperNote = { code: 'movementFile', values: [] };
  it.each<[string, string | null, FileKind, MapperNote[], FileKind | null, FileKind]>([
    ['a described trade guess with no notes takes the host kind', null, 'Trades', [], 'Positions', 'Positions'],
    ['a guess of deposits stands', null, 'Deposits', [], 'Positions', 'Deposits'],
    ['a guess with a note stands', null, 'Trades', [note], 'Positions', 'Trades'],
    ['a recognised file keeps its guess', 'Binance spot trade history', 'Trades', [], 'Positions', 'Trades'],
    ['no host kind leaves trades', null, 'Trades', [], null, 'Trades'],
  ])('%s', (_, recognised, guessKind, notes, startKind, kind) => {
    expect(startingMapping(sniffed({ recognised, guess: mapping({ kind: guessKind }), notes }), startKind).kind).toBe(kind);
  });

  it('previews with the host kind in the mapping', async () => {
    const s = await mount({ startKind: 'Deposits' });
    expect(document.activeElement).toBe(s.byId('import-choose'));
    await s.choose();
    expect(s.q.querySelector('[aria-pressed="true"]')!.textContent).toBe('deposits');
    await s.chooseVenue('Binance');
    await s.check();
    expect(s.core.calls('preview_mapped_import')).toEqual([{ path: PATH, mapping: mapping({ kind: 'Deposits' }), exchangeId: 7 }]);
    expect(s.core.calls('sniff_import_file')).toEqual([{ path: PATH, offsetMinutes: null }]);
  });
});

describe('a check', () => {
  it('goes away with every change of file, description or venue, and the agreement with it', async () => {
    const saved = [{ id: 1, name: 'Kraken spot', exchange_id: 9, mapping: mapping({ offset_minutes: 0 }), updated_at: 0 }];
    const changes: [string, (s: Awaited<ReturnType<typeof mount>>) => Promise<void>][] = [
      ['another file', (s) => s.choose()],
      ['a role', async (s) => {
        fireEvent.change(s.q.querySelector('[data-role-of="4"]')!, { target: { value: 'Quantity' } });
        await settle();
      }],
      ['a kind', (s) => s.click(s.q.querySelector('[data-kind="Funding"]'))],
      ['the zone', async (s) => {
        fireEvent.change(s.byId('mapper-zone')!, { target: { value: '0' } });
        await settle();
      }],
      ['a saved description', (s) => s.click([...s.byId('import-saved')!.querySelectorAll('button')].find((b) => b.textContent === 'Kraken spot') ?? null)],
      ['the venue', (s) => s.chooseVenue('No venue')],
      ['a venue added', async (s) => {
        await s.typeInto(s.q.querySelector('.import-add-venue input'), 'Bitstamp');
        fireEvent.submit(s.q.querySelector('.import-add-venue')!);
        await settle();
      }],
    ];
    for (const [what, change] of changes) {
      const s = await checked({
        venues: [BINANCE, venue(9, 'Kraken')],
        found: inspection({ ready: 2, new_assets: ['ETH'] }),
        handlers: {
          list_import_mappings: () => saved,
          create_exchange: () => 11,
          list_exchanges: () => [BINANCE, venue(9, 'Kraken'), venue(11, 'Bitstamp')],
        },
      });
      await s.tick('import-agree');
      expect(s.byId<HTMLInputElement>('import-agree')!.checked, what).toBe(true);
      await change(s);
      expect(s.byId('import-preview'), what).toBeNull();
      await s.check();
      expect(s.byId<HTMLInputElement>('import-agree')!.checked, what).toBe(false);
      expect(s.onError, what).not.toHaveBeenCalled();
      cleanup();
    }
  });

  it('uses what the change chose: a saved description brings its venue, an added venue is chosen once', async () => {
    const saved = [{ id: 1, name: 'Kraken spot', exchange_id: 9, mapping: mapping({ kind: 'Deposits' }), updated_at: 0 }];
    const s = await mount({
      venues: [BINANCE, venue(9, 'Kraken')],
      handlers: { list_import_mappings: () => saved, create_exchange: () => 11, list_exchanges: () => [BINANCE, venue(11, 'Bitstamp')] },
    });
    await s.choose();
    await s.click(s.byId('import-saved')!.querySelector('button'));
    await s.check();
    expect(s.core.calls('preview_mapped_import').at(-1)).toEqual({ path: PATH, mapping: mapping({ kind: 'Deposits' }), exchangeId: 9 });
    await s.typeInto(s.q.querySelector('.import-add-venue input'), '  Bitstamp ');
    fireEvent.submit(s.q.querySelector('.import-add-venue')!);
    await settle();
    expect(s.core.calls('create_exchange')).toEqual([{ name: 'Bitstamp', kind: 'CEX' }]);
    expect(s.q.querySelector<HTMLInputElement>('.import-add-venue input')!.value).toBe('');
    expect(s.q.querySelector('#import-venue')!.textContent).toContain('Bitstamp');
    // The host reloads its venues with the new one: it is listed once.
    s.rerender([BINANCE, venue(9, 'Kraken'), venue(11, 'Bitstamp')]);
    await settle();
    await s.click(s.q.querySelector('#import-venue'));
    expect([...s.q.querySelectorAll('[role="option"]')].filter((o) => o.textContent === 'Bitstamp')).toHaveLength(1);
  });

  it('leaves typed twins out afresh with each check, and shows the balances that go with the switch', async () => {
    const found = inspection({
      rows: 10,
      ready: 10,
      typed_twins: 3,
      resembling: [twin(2), twin(3), twin(4)],
      balances_after: [{ symbol: 'ETH', before: asDecimal('0'), after: asDecimal('-2') }],
      balances_after_skipping: [{ symbol: 'ETH', before: asDecimal('0'), after: asDecimal('1.123456789') }],
    });
    const s = await checked({ found });
    const after = () => s.byId('import-balances')!.querySelector('[data-symbol="ETH"] td:last-child')!;
    expect(s.byId<HTMLInputElement>('import-skip-typed')!.checked).toBe(true);
    expect(s.byId('import-ready')!.textContent).toBe('7 · 3 left out as already yours');
    expect(after().textContent).toBe('1.12345679');
    expect(after().classList.contains('is-short')).toBe(false);
    await s.tick('import-skip-typed');
    expect(s.byId('import-ready')!.textContent).toBe('10');
    expect(after().classList.contains('is-short')).toBe(true);
    expect(s.q.textContent).toContain(t('import.shortWhy'));
    await s.check();
    expect(s.byId<HTMLInputElement>('import-skip-typed')!.checked).toBe(true);
  });

  it('lists the first 20 problems, counts all 25, and draws what the file says as text', async () => {
    const problems = Array.from({ length: 25 }, (_, i) => ({ line: i + 2, reason: i === 0 ? '<img src=x onerror=alert(1)> is not a price' : 'no price' }));
    const s = await checked({ found: inspection({ rows: 27, ready: 2, problems }, { file_name: '<b>trades</b>.csv' }) });
    const listed = [...s.byId('import-problems')!.querySelectorAll('li')].map((li) => li.textContent);
    expect(listed.slice(0, 21)).toEqual(['line 2: <img src=x onerror=alert(1)> is not a price', ...problems.slice(1, 20).map((p) => `line ${p.line}: no price`), '…']);
    expect(s.byId('import-problems')!.querySelector('.tag')!.textContent).toBe('25');
    expect(s.byId('import-unreadable')!.textContent).toBe('25');
    expect(s.byId('import-file-name')!.textContent).toBe('<b>trades</b>.csv');
    expect(s.q.querySelector('img, b')).toBeNull();
    expect(s.byId('import-zone')!.textContent).toBe('Times are in UTC+2 · read from the file name');
  });
});

describe('the preview face', () => {
  it('reads in order: zone, counts, look-alikes, balances, fees, markets, agreement, problems, clashes, warnings', async () => {
    const slice = { ...twin(3), slices: 3, together_quantity: '100', together_price: '0.5', recorded_has_fee: true };
    const s = await checked(
      {
        sniff: sniffed({ guess: mapping({ kind: 'Deposits' }) }),
        found: inspection({
          rows: 6,
          ready: 4,
          duplicates: 1,
          new_assets: ['ADA', 'ETH'],
          new_pairs: ['ADA/USDT', 'ETH/USDT'],
          resembling: [slice],
          balances_after: [{ symbol: 'ADA', before: asDecimal('0'), after: asDecimal('100') }],
          fees_in_moved_coin: [{ symbol: 'ETH', amount: asDecimal('0.0005'), rows: 2 }],
          problems: [{ line: 5, reason: 'no coin named' }],
          typed_clashes: [clash(6)],
        }),
      },
      null,
    );
    const face = s.byId('import-preview')!.textContent!;
    const order = [
      'Times are in UTC+2',
      'Rows in the file6',
      t('import.duplicatesWhy'),
      '3 rows together: 100 @ 0.5',
      'with a fee · you typed this one',
      'Leave out the rows above whose twin I typed in myself',
      'Balances over all venues:',
      '0.0005 ETH · 2 rows',
      'Markets in this file: ADA/USDT · ETH/USDT',
      'Add these to my assets: ADA, ETH',
      'line 5: no coin named',
      '1 rows look like movements you entered by hand:',
      'Import them anyway — these are separate movements',
      t('import.venueNeeded'),
      t('import.copyFirst'),
      'Import 4 movements',
    ];
    const at = order.map((part) => face.indexOf(part));
    expect(at.filter((i) => i < 0), JSON.stringify(order.filter((_, i) => at[i]! < 0))).toEqual([]);
    expect(at).toEqual([...at].sort((a, b) => a - b));
  });

  it('changes nothing when the dialog is dismissed, and names a file by the last part of its path', async () => {
    let answer: string | null = null;
    const s = await mount({ handlers: { pick_import_file: () => answer } });
    await s.choose();
    expect(s.core.calls('sniff_import_file')).toEqual([]);
    expect(s.byId('import-file')).toBeNull();
    answer = PATH;
    await s.choose();
    expect(s.byId('import-file-name')!.textContent).toBe('trades (UTC+2).csv');
    expect(s.onError).not.toHaveBeenCalled();
  });
});

describe('the recognised way', () => {
  it('previews with no offset and commits with the one the preview read', async () => {
    const s = await checked({
      sniff: sniffed({ recognised: 'Binance spot trade history' }),
      found: inspection({ ready: 2, new_assets: ['ETH'] }, { offset_minutes: -210, offset_from_name: false }),
    });
    expect(s.byId('import-file')!.textContent).toContain('recognised: Binance spot trade history');
    expect(s.byId('column-mapper')).toBeNull();
    expect(s.byId('import-zone')!.textContent).toBe('Times are in UTC-3:30');
    await s.tick('import-agree');
    await s.write();
    expect(s.core.calls('preview_import')).toEqual([{ path: PATH, exchangeId: 7, offsetMinutes: null }]);
    expect(s.core.calls('commit_import')).toEqual([{ path: PATH, exchangeId: 7, offsetMinutes: -210, createMissing: true, skipTyped: false }]);
  });
});

describe('remembering a description', () => {
  it('saves the trimmed name with the venue and lists the saved ones again', async () => {
    let saved: unknown[] = [];
    const s = await mount({
      handlers: {
        list_import_mappings: () => saved,
        save_import_mapping: (args) => {
          saved = [{ id: 4, name: args.name, exchange_id: args.exchangeId, mapping: args.mapping, updated_at: 1 }];
          return 4;
        },
      },
    });
    await s.choose();
    await s.chooseVenue('Binance');
    const name = s.byId<HTMLInputElement>('import-save-name')!;
    const remember = s.q.querySelector<HTMLButtonElement>('.import-remember button')!;
    await s.typeInto(name, '   ');
    expect(remember.disabled).toBe(true);
    await s.typeInto(name, '  Kraken spot ');
    fireEvent.submit(s.q.querySelector('.import-remember')!);
    await settle();
    expect(s.core.calls('save_import_mapping')).toEqual([{ name: 'Kraken spot', exchangeId: 7, mapping: mapping() }]);
    expect(s.core.calls('list_import_mappings')).toHaveLength(2);
    expect(s.byId('import-saved')!.textContent).toContain('Kraken spot');
  });
});

describe('writing', () => {
  it('names the count while it writes, then shows only the outcome', async () => {
    const commit = deferred<ImportOutcome>();
    const s = await checked({ found: inspection({ ready: 10, typed_twins: 3, resembling: [twin(2), twin(3), twin(4)] }), handlers: { commit_mapped_import: () => commit.promise } });
    await s.write();
    expect(s.byId('import-writing')!.textContent).toBe('Writing 7 records…');
    expect(s.button()!.disabled).toBe(true);
    commit.resolve(outcome({ imported: 7, duplicates: 1 }));
    await settle();
    expect(s.byId('import-preview')).toBeNull();
    expect(s.byId('import-done')!.textContent).toBe('7 trades imported. 1 were already here.');
    expect(s.q.textContent).toContain(t('import.tradesOnlyWarning'));
    expect(s.onImported).toHaveBeenCalledTimes(1);
    expect(s.core.calls('link_imported_coins')).toEqual([]);
    expect(s.core.calls('commit_mapped_import')[0]!.skipTyped).toBe(true);
  });

  it('keeps the preview and the choices when the write fails', async () => {
    const refused = apiError('validation', 'ETH is not an asset yet; agree to the new ones or add it first');
    const s = await checked({
      found: inspection({ ready: 2, new_assets: ['ETH'] }),
      handlers: {
        commit_mapped_import: () => {
          throw refused;
        },
      },
    });
    await s.tick('import-agree');
    await s.write();
    expect(s.onError).toHaveBeenCalledWith(refused);
    expect(s.byId('import-outcome')).toBeNull();
    expect(s.byId<HTMLInputElement>('import-agree')!.checked).toBe(true);
    expect(s.button()!.disabled).toBe(false);
    expect(s.onImported).not.toHaveBeenCalled();
  });

  it.each<[string, Handler, Handler, boolean, string, boolean]>([
    ['one linked: rates refreshed', () => ({ linked: [{ symbol: 'ETH', coingecko_id: 'ethereum', name: 'Ethereum' }], unlinked: ['XYZ'], failure: null }), () => ({}), true, 'Found in the coin directory: ETH (Ethereum)', false],
    ['none linked: no refresh', () => ({ linked: [], unlinked: ['ETH', 'XYZ'], failure: 'network: no connection' }), () => ({}), false, 'Not linked to the coin directory: ETH, XYZ (network: no connection)', false],
    ['a failed refresh is ignored', () => ({ linked: [{ symbol: 'ETH', coingecko_id: 'ethereum', name: 'Ethereum' }], unlinked: [], failure: null }), () => {
      throw apiError('network', 'offline');
    }, true, 'Found in the coin directory: ETH (Ethereum)', false],
    ['a failed look-up is reported', () => {
      throw apiError('network', 'offline');
    }, () => ({}), false, 'Added to your assets: ETH, XYZ', true],
  ])('looks the new coins up: %s', async (_, link, refresh, refreshed, line, reported) => {
    const s = await checked({
      found: inspection({ ready: 2, new_assets: ['ETH', 'XYZ'] }),
      handlers: { commit_mapped_import: () => outcome({ created_assets: ['ETH', 'XYZ'] }), link_imported_coins: link, refresh_rates: refresh },
    });
    await s.tick('import-agree');
    await s.write();
    expect(s.byId('import-created')!.textContent).toBe('Added to your assets: ETH, XYZ');
    expect(s.byId('import-outcome')!.textContent).toContain(line);
    expect(s.core.calls('link_imported_coins')).toEqual([{ symbols: ['ETH', 'XYZ'] }]);
    expect(s.core.calls('refresh_rates')).toHaveLength(refreshed ? 1 : 0);
    expect(s.onError).toHaveBeenCalledTimes(reported ? 1 : 0);
    expect(s.onImported).toHaveBeenCalledTimes(2);
  });
});

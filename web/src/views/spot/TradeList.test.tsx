// @vitest-environment happy-dom
// The trade history of the Spot tab: one query for every page, filters the shell keeps, the coverage asked per
// page, the matches under a row, the selection with its tally and the way into matching.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SelectionSummary, SpotTrade } from '../../api';
import { setTransport } from '../../api-invoke';
import { asDecimal } from '../../decimal';
import { formatTimestamp } from '../../format';
import { en, translator } from '../../i18n';
import { apiError, deferred } from '../../testing/fakeApi';
import type { FakeCore } from '../../testing/fakeCore';
import { spotCore, spotJournal, type SpotJournal } from '../../testing/spotCore';
import { coverageOf, linkTo, trade } from '../../testing/spotFixtures';
import { Spot } from '../Spot';
import { NO_FILTERS, type SpotFilters } from './model';

const t = translator('en');

// Every drawing of a trade's row formats its moment once: the calls say which rows were drawn.
vi.mock('../../format', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../format')>();
  return { ...real, formatTimestamp: vi.fn(real.formatTimestamp) };
});
const drawnMoments = vi.mocked(formatTimestamp);

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

/** The shell's part: it keeps the filters across remounts of the tab. */
function shell(initial: SpotFilters = NO_FILTERS) {
  const kept = { filters: initial };
  return kept;
}

async function mount(journal: SpotJournal, opts: { kept?: { filters: SpotFilters }; core?: (core: FakeCore) => void } = {}) {
  const core = spotCore(journal);
  opts.core?.(core);
  const onError = vi.fn();
  const onChanged = vi.fn();
  const kept = opts.kept ?? shell();
  const draw = () => (
    <Spot
      t={t}
      onError={onError}
      onChanged={onChanged}
      filters={kept.filters}
      onFilters={(f) => {
        kept.filters = f;
        view.rerender(draw());
      }}
    />
  );
  const view = render(draw());
  await settle();
  const list = () => view.container.querySelector<HTMLElement>('[data-testid="trade-list"]')!;
  const rowIds = () => [...list().querySelectorAll<HTMLElement>('tr[data-trade]')].map((r) => r.getAttribute('data-trade'));
  const click = async (el: Element) => {
    fireEvent.click(el);
    await settle();
  };
  const tick = async (id: number) => click(list().querySelector<HTMLElement>(`tr[data-trade="${id}"] td.tick input`)!);
  const headTick = () => list().querySelector<HTMLInputElement>('th.tick input')!;
  return { core, onError, onChanged, view, list, rowIds, click, tick, headTick, kept };
}

/** 230 trades on one pair, a second apart. */
function manyTrades(n: number): SpotTrade[] {
  return Array.from({ length: n }, (_, i) => trade(i + 1));
}

describe('paging', () => {
  it('reads 100 at a time under one query until the core says there is no more', async () => {
    // Coverage is not looked at here; its bars stay dashes so that 230 rows draw quickly.
    const s = await mount(spotJournal({ trades: manyTrades(230) }), {
      core: (core) => core.on('trades_coverage', () => []),
    });
    // Found by its place, not by role: asking every element of 230 rows for its role and name takes seconds.
    const more = () => [...s.list().querySelectorAll('.paging button')].find((b) => b.textContent === en['spot.loadMore']) ?? null;
    expect(s.rowIds()).toHaveLength(100);
    expect(s.list().textContent).toContain('100 so far');
    await s.click(more()!);
    expect(s.rowIds()).toHaveLength(200);
    await s.click(more()!);
    expect(s.rowIds()).toHaveLength(230);
    expect(more()).toBeNull();
    const queries = s.core.calls('list_spot_trades').map((a) => a.query);
    expect(queries.map((q) => q.before ?? null)).toEqual([
      null,
      { executed_at: trade(100).executed_at, id: 100 },
      { executed_at: trade(200).executed_at, id: 200 },
    ]);
    for (const q of queries) expect({ ...q, before: undefined }).toEqual({ ...queries[0], before: undefined });
  });

  it('asks coverage for exactly the rows of each page', async () => {
    const s = await mount(spotJournal({ trades: manyTrades(150) }), {
      core: (core) => core.on('trades_coverage', (args) => args.tradeIds.map((id: number) => coverageOf(trade(id)))),
    });
    await s.click(within(s.list()).getByRole('button', { name: en['spot.loadMore'] }));
    const asked = s.core.calls('trades_coverage').map((a) => a.tradeIds.length);
    expect(asked).toEqual([100, 50]);
    expect(s.list().querySelectorAll('.coverage-bar')).toHaveLength(150);
    expect(s.onError).not.toHaveBeenCalled();
  });

  it('adds an older page with its coverage in one drawing, leaving the rows already shown alone', async () => {
    const answer = deferred<unknown>();
    const s = await mount(spotJournal({ trades: manyTrades(130) }), {
      core: (core) =>
        core.on('trades_coverage', (args) => (args.tradeIds[0] === 101 ? answer.promise : args.tradeIds.map((id: number) => coverageOf(trade(id))))),
    });
    const shown = new Map([...s.list().querySelectorAll('tr[data-trade]')].map((r) => [r.getAttribute('data-trade'), r]));
    expect(shown.size).toBe(100);
    drawnMoments.mockClear();
    await s.click(s.list().querySelector('.paging button')!);
    // The page has come; it waits for its coverage.
    expect(s.rowIds()).toHaveLength(100);
    expect(s.list().querySelector('.paging button')!.textContent).toBe(en['spot.loading']);
    answer.resolve(manyTrades(130).slice(100).map((r) => coverageOf(r)));
    await settle();
    expect(s.rowIds()).toEqual(manyTrades(130).map((r) => String(r.id)));
    expect(s.list().querySelectorAll('.coverage-bar')).toHaveLength(130);
    // Each new row drawn once, bar and all; not one of the 100 before them drawn again, nor put in anew.
    const drawn = drawnMoments.mock.calls.map(([ms]) => ms);
    expect(drawn.sort((a, b) => b - a)).toEqual(manyTrades(130).slice(100).map((r) => r.executed_at));
    for (const [id, row] of shown) expect(s.list().querySelector(`tr[data-trade="${id}"]`)).toBe(row);
  });

  it('shows an older page without its coverage when that cannot be read', async () => {
    const s = await mount(spotJournal({ trades: manyTrades(110) }), {
      core: (core) =>
        core.on('trades_coverage', (args) => {
          if (args.tradeIds[0] === 101) throw apiError('database', 'busy');
          return args.tradeIds.map((id: number) => coverageOf(trade(id)));
        }),
    });
    await s.click(s.list().querySelector('.paging button')!);
    expect(s.rowIds()).toHaveLength(110);
    expect(s.list().querySelectorAll('.coverage-bar')).toHaveLength(100);
    expect(s.onError).toHaveBeenCalledWith(apiError('database', 'busy'));
  });

  it.each([
    ['with its coverage', true],
    ['without coverage that fails', false],
  ] as const)('draws the first page %s, in one drawing', async (_, answered) => {
    const first = deferred<unknown>();
    const s = await mount(spotJournal({ trades: manyTrades(130) }), { core: (core) => core.on('trades_coverage', () => first.promise) });
    expect(s.list()?.querySelectorAll('tr[data-trade]') ?? []).toHaveLength(0);
    if (answered) first.resolve(manyTrades(100).map((r) => coverageOf(r)));
    else first.reject(apiError('database', 'busy'));
    await settle();
    expect(s.rowIds()).toHaveLength(100);
    expect(s.list().querySelectorAll('.coverage-bar')).toHaveLength(answered ? 100 : 0);
    expect(s.onError).toHaveBeenCalledTimes(answered ? 0 : 1);
  });

  it('draws again only the row whose tick changed', async () => {
    const s = await mount(spotJournal({ trades: manyTrades(120) }));
    drawnMoments.mockClear();
    await s.tick(7);
    expect(drawnMoments.mock.calls.map(([ms]) => ms)).toEqual([trade(7).executed_at]);
  });

  it('drops a list answer overtaken by a newer reading', async () => {
    const slow = deferred<unknown>();
    const s = await mount(spotJournal({ trades: [trade(1), trade(2, { pair_id: 11, base_symbol: 'ETH' })] }), {
      core: (core) => {
        let n = 0;
        core.on('list_spot_trades', (args) => (++n === 2 ? slow.promise : { trades: args.query.pair_id === 11 ? [trade(2)] : [trade(1), trade(2)], more: false }));
      },
    });
    // Two quick changes of narrowing: the answer of the first lands last.
    await s.click(within(s.list()).getByRole('button', { name: en['spot.show.open'] }));
    await s.click(within(s.list()).getByRole('button', { name: en['spot.show.closed'] }));
    expect(s.rowIds()).toEqual(['1', '2']);
    slow.resolve({ trades: [], more: false });
    await settle();
    expect(s.rowIds()).toEqual(['1', '2']);
  });
});

describe('filters', () => {
  it('sends the chip as the coverage filter, shows the rows as sent, and keeps the choice across a remount', async () => {
    const j = spotJournal({ trades: [trade(1), trade(2)] });
    const s = await mount(j);
    await s.click(within(s.list()).getByRole('button', { name: en['spot.show.closed'] }));
    expect(s.core.calls('list_spot_trades').at(-1)!.query.coverage).toBe('Closed');
    // The page never filters by itself: what the core sent is what is listed.
    expect(s.rowIds()).toEqual(['1', '2']);
    expect(s.kept.filters.coverage).toBe('closed');
    cleanup();
    const again = await mount(j, { kept: s.kept });
    expect(again.core.calls('list_spot_trades')[0]!.query.coverage).toBe('Closed');
    expect(within(again.list()).getByRole('button', { name: en['spot.show.closed'] }).getAttribute('aria-pressed')).toBe('true');
  });

  it('offers Clear filters only while something is narrowed, and fills a custom window', async () => {
    const s = await mount(spotJournal({ trades: [trade(1)] }));
    const clear = () => within(s.list()).queryByRole('button', { name: en['spot.clearFilters'] });
    expect(clear()).toBeNull();
    await s.click(within(s.list()).getByRole('button', { name: en['report.period.custom'] }));
    const [from, to] = [...s.list().querySelectorAll<HTMLInputElement>('.custom-window input')];
    expect(from!.value).toBe(`${new Date().getFullYear()}-01-01T00:00`);
    expect(to!.value).not.toBe('');
    expect(s.core.calls('list_spot_trades').at(-1)!.query.from).toBe(new Date(new Date().getFullYear(), 0, 1).getTime());
    await s.click(clear()!);
    expect(s.kept.filters).toEqual(NO_FILTERS);
    expect(clear()).toBeNull();
  });

  it('says whether the list is empty or only filtered empty', async () => {
    const s = await mount(spotJournal());
    expect(s.list().textContent).toContain(en['spot.empty']);
    await s.click(within(s.list()).getByRole('button', { name: en['spot.show.open'] }));
    expect(s.list().textContent).toContain(en['spot.emptyFiltered']);
  });
});

describe('automatic matching', () => {
  it('is offered among the controls after "Import a file" only while trades are listed, and asks for the filtered pair', async () => {
    const empty = await mount(spotJournal({ trades: [] }));
    expect(within(empty.list()).queryByRole('button', { name: en['spot.fifo'] })).toBeNull();
    cleanup();

    const s = await mount(spotJournal({ trades: manyTrades(2) }));
    const controls = [...s.list().querySelectorAll('.filters .row:first-child button')].map((b) => b.textContent);
    expect(controls.slice(-2)).toEqual([en['import.choose2'], en['spot.fifo']]);
    await s.click(within(s.list()).getByRole('button', { name: en['spot.fifo'] }));
    expect(s.core.calls('fifo_plan')).toEqual([{ pairId: null }]);
  });
});

describe('selection', () => {
  const summary: SelectionSummary = {
    base_symbol: 'BTC', quote_symbol: 'USDT', entries: 3,
    bought_quantity: asDecimal('2'), bought_cost: asDecimal('200'), avg_buy: asDecimal('100'),
    sold_quantity: asDecimal('1'), sold_proceeds: asDecimal('110.5'), avg_sell: asDecimal('110.5'),
    remaining_quantity: asDecimal('1'), remaining_cost: asDecimal('100'), avg_remaining: asDecimal('100'), realized: null, estimated: [],
  };
  const rows = [trade(1), trade(2), trade(3, { side: 'Sell' }), trade(4, { side: 'Sell' })];

  it('takes and releases every listed row from the header, indeterminate in between', async () => {
    const s = await mount(spotJournal({ trades: rows }));
    await s.tick(1);
    expect(s.headTick().indeterminate).toBe(true);
    await s.click(s.headTick());
    expect(s.list().querySelector('[data-testid="selection-bar"]')!.textContent).toContain(`4 ${en['spot.selected']}`);
    expect(s.headTick().checked).toBe(true);
    await s.click(s.headTick());
    expect(s.list().querySelector('[data-testid="selection-bar"]')).toBeNull();
  });

  it('keeps ticked rows that are not listed when the header releases the listed ones', async () => {
    const kept = shell();
    const s = await mount(spotJournal({ trades: [...rows, trade(9, { pair_id: 11, base_symbol: 'ETH' })] }), { kept });
    await s.tick(9);
    await s.click(within(s.list()).getByRole('button', { name: new RegExp(en['spot.allPairs']) }));
    await s.click(within(s.list()).getByRole('option', { name: 'BTC/USDT' }));
    expect(s.kept.filters.pair).toBe('10');
    expect(s.rowIds()).toEqual(['1', '2', '3', '4']);
    await s.click(s.headTick());
    expect(s.list().querySelector('[data-testid="selection-bar"]')!.textContent).toContain(`5 ${en['spot.selected']}`);
    await s.click(s.headTick());
    expect(s.list().querySelector('[data-testid="selection-bar"]')!.textContent).toContain(`1 ${en['spot.selected']}`);
  });

  it('matches with the single sell as anchor once coverage is known, and tallies the difference', async () => {
    const s = await mount(spotJournal({ trades: rows }), {
      core: (core) => {
        core.on('trades_coverage', (args) => args.tradeIds.map((id: number) => coverageOf(rows.find((r) => r.id === id)!)));
        core.on('selection_summary', () => summary);
      },
    });
    for (const id of [1, 2, 3]) await s.tick(id);
    const bar = s.list().querySelector<HTMLElement>('[data-testid="selection-bar"]')!;
    expect(s.core.calls('selection_summary').at(-1)).toEqual({ pairId: 10, spotTradeIds: [1, 2, 3], transferIds: [], planned: [] });
    expect(bar.querySelector('[data-side="gap"]')!.textContent).toBe('Difference +10.5 USDT (10.50 %) · on the shared 1 BTC: +10.5 USDT');
    expect(bar.textContent).toContain(en['calc.worthHint']);
    await s.click(within(bar).getByRole('button', { name: en['spot.link'] }));
    const panel = s.list().querySelector<HTMLElement>('[data-testid="link-panel"]')!;
    expect(panel.querySelector('.link-anchor')!.textContent).toContain(en['spot.sell']);
    expect([...panel.querySelectorAll('tr[data-trade]')].map((r) => r.getAttribute('data-trade'))).toEqual(['1', '2']);
    // Done (here cancelled): the panel closes, the selection clears and the list is read again.
    const reads = s.core.calls('list_spot_trades').length;
    await s.click(within(panel).getByRole('button', { name: en['common.cancel'] }));
    expect(s.list().querySelector('[data-testid="link-panel"]')).toBeNull();
    expect(s.list().querySelector('[data-testid="selection-bar"]')).toBeNull();
    expect(s.core.calls('list_spot_trades')).toHaveLength(reads + 1);

    for (const id of [1, 2, 3, 4]) await s.tick(id);
    const again = s.list().querySelector<HTMLElement>('[data-testid="selection-bar"]')!;
    expect(within(again).queryByRole('button', { name: en['spot.link'] })).toBeNull();
    expect(again.textContent).toContain(en['spot.cannotLink']);
  });

  it('a refused tally goes to the banner and draws nothing', async () => {
    const s = await mount(spotJournal({ trades: rows }), {
      core: (core) =>
        core.on('selection_summary', () => {
          throw apiError('validation', 'a selected trade belongs to a different pair');
        }),
    });
    await s.tick(1);
    await s.tick(3);
    const bar = s.list().querySelector<HTMLElement>('[data-testid="selection-bar"]')!;
    expect(bar.querySelector('[data-testid="tally"]')).toBeNull();
    expect(s.onError).toHaveBeenCalled();
  });

  it('drops a tally answer for a selection that has since changed', async () => {
    const slow = deferred<SelectionSummary>();
    const s = await mount(spotJournal({ trades: rows }), {
      core: (core) => core.on('selection_summary', (args) => (args.spotTradeIds.length === 1 ? slow.promise : { ...summary, avg_sell: null })),
    });
    await s.tick(1);
    await s.tick(2);
    slow.resolve(summary);
    await settle();
    expect(s.list().querySelector('[data-side="Sell"]')).toBeNull();
    expect(s.list().querySelector('[data-side="Buy"]')).not.toBeNull();
  });
});

describe('the matches under a row', () => {
  it('opens from the bar, lists the links, and unmatching reads the list again without telling the shell', async () => {
    const buy = trade(1, { quantity: asDecimal('2') });
    const sell = trade(2, { side: 'Sell', price: asDecimal('120') });
    const j = spotJournal({ trades: [buy, sell] });
    const s = await mount(j, {
      core: (core) => {
        core.on('trades_coverage', (args) =>
          args.tradeIds.map((id: number) => (id === 1 ? coverageOf(buy, '1', [{ ...linkTo(7, sell, '1'), counterpart_closes: true }], '50') : coverageOf(sell))),
        );
        core.on('unlink_trades', () => null);
      },
    });
    const bar = s.list().querySelector<HTMLElement>('tr[data-trade="1"] .coverage-bar')!;
    expect(bar.textContent).toContain('50%');
    await s.click(bar);
    const band = s.list().querySelector<HTMLElement>('[data-testid="band"]')!;
    expect(band.textContent).toContain(en['spot.closesThis']);
    expect(band.textContent).toContain(`${en['spot.remaining']} 1 BTC`);
    const reads = s.core.calls('list_spot_trades').length;
    await s.click(within(band).getByRole('button', { name: en['spot.unlink'] }));
    expect(s.core.calls('unlink_trades')).toEqual([{ linkId: 7 }]);
    expect(s.core.calls('list_spot_trades')).toHaveLength(reads + 1);
    expect(s.onChanged).not.toHaveBeenCalled();
  });
});

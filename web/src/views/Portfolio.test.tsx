// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AveragePrices, ExchangeBalance, Holding, UncoveredArrival, UnrealizedPnl } from '../api';
import { setTransport } from '../api-invoke';
import { en, translator } from '../i18n';
import { apiError } from '../testing/fakeApi';
import { asset, fakeCore, venue, type Handler } from '../testing/fakeCore';
import { TABLE_PAGE } from '../components/ShowMore';
import { Portfolio } from './Portfolio';

const t = translator('en');
afterEach(() => {
  cleanup();
  setTransport(null);
  localStorage.clear();
});

/** Lets answers land; several rounds, since a panel that appears asks for its own data only once drawn. */
async function settle() {
  for (let round = 0; round < 4; round++) {
    await act(async () => {
      for (let i = 0; i < 3; i++) await new Promise((done) => setTimeout(done, 0));
    });
  }
}

const D = (s: string) => s as never;
const holding = (asset_id: number, symbol: string, quantity: string, extra: Partial<Holding> = {}): Holding => ({
  asset_id, symbol, kind: 'Crypto', is_stablecoin: false, quantity: D(quantity), last_movement_at: null, icon: null, ...extra,
});
const avg = (asset_id: number, symbol: string, quote_symbol: string, extra: Partial<AveragePrices> = {}): AveragePrices => ({
  asset_id, symbol, quote_asset_id: quote_symbol === 'USD' ? 1 : 9, quote_symbol,
  quantity_bought: D('1'), quantity_sold: D('0'), avg_buy_price: D('100'), avg_sell_price: null, net_quantity: D('1'),
  realized_pnl_quote: D('0'), remaining_quantity: D('1'), remaining_cost: D('100'), avg_remaining_price: D('100'),
  uncovered_quantity: D('0'), uncovered_proceeds_quote: D('0'), fees_quote: D('0'), unpriced_fee_trades: 0, ...extra,
});
const bal = (exchange_id: number | null, exchange_name: string | null, asset_id: number, asset_symbol: string, quantity: string): ExchangeBalance => ({
  exchange_id, exchange_name, exchange_kind: exchange_id === null ? null : 'CEX', asset_id, asset_symbol, quantity: D(quantity),
});
const open = (symbol: string, extra: Partial<UnrealizedPnl> = {}): UnrealizedPnl => ({
  asset_id: 2, symbol, quote_asset_id: 1, quote_symbol: 'USD', quantity: D('0.5'), avg_cost: D('41000'), cost_value: D('20500'),
  current_price: D('60000'), market_value: D('30000'), pnl: D('9500'), pnl_percent: D('46.34'), priced_at: 1, ...extra,
});

function mount(handlers: Record<string, Handler>, props: Partial<Parameters<typeof Portfolio>[0]> = {}) {
  const core = fakeCore({
    holdings: () => [holding(2, 'BTC', '0.5')],
    holdings_ever: () => [holding(2, 'BTC', '0.5'), holding(3, 'DOGE', '0')],
    average_prices: () => [],
    balances_by_exchange: () => [],
    unrealized_pnl: () => [],
    list_exchanges: () => [venue(1, 'Kraken')],
    list_notes: () => [],
    list_assets: () => [asset(1, 'USD', { kind: 'Fiat' }), asset(2, 'BTC')],
    valuation: () => ({ fiat_asset_id: 1, fiat_symbol: 'USD', total: '0', priced_at: null, last_sync: null, unpriced: [], assumed_pegs: false, rows: [], fx_rate: null, fx_date: null }),
    app_settings: () => ({ price_sources: [] }),
    refresh_cooldown: () => 0,
    invested_totals: () => ({ movements: 0, missing: 0, missing_symbols: [], first_at: null }),
    list_pairs: () => [],
    ...handlers,
  });
  const onError = vi.fn();
  const onGo = vi.fn();
  const onFeeGaps = vi.fn();
  const view = render(<Portfolio t={t} onError={onError} revision={0} onGo={onGo} onFeeGaps={onFeeGaps} {...props} />);
  return { core, onError, onGo, onFeeGaps, view, $: (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)] };
}

/** Cell text with the narrow grouping space read as a plain one. */
function text(el: Element): string {
  return el.textContent!.replace(/\u202f/g, ' ');
}

describe('Portfolio', () => {
  it('asks what stands at the top first, its own lists in the order drawn, and the ever-held list only when shown', async () => {
    const m = mount({});
    await settle();
    const order = m.core.sent.map((s) => s.cmd);
    const at = (cmd: string) => {
      expect(order.filter((c) => c === cmd), cmd).toHaveLength(1);
      return order.indexOf(cmd);
    };
    const own = ['holdings', 'average_prices', 'unrealized_pnl', 'balances_by_exchange', 'list_exchanges'].map(at);
    expect(own).toEqual([...own].sort((a, b) => a - b));
    expect(at('valuation')).toBeLessThan(own[0]!);
    // The invested line asks again once drawn (it joins the read in flight in the window).
    expect(order.indexOf('invested_totals')).toBeGreaterThan(-1);
    expect(order.indexOf('invested_totals')).toBeLessThan(own[0]!);
    expect(order).not.toContain('holdings_ever');

    fireEvent.click(m.$('[data-testid=holdings] .switch button')[1]!);
    await settle();
    expect(m.core.calls('holdings_ever')).toHaveLength(1);
    expect(m.$('[data-testid=holding-row]').map((r) => r.dataset.asset)).toEqual(['BTC', 'DOGE']);
    const cards = m.$('.portfolio > section');
    expect(cards.at(-1)!.dataset.testid).toBe('venue-check');
    expect(cards[0]!.dataset.testid).toBe('valuation');
  });

  it('draws the holding rows as soon as they land, before the slowest read', async () => {
    const m = mount({ holdings_ever: () => new Promise(() => {}), unrealized_pnl: () => new Promise(() => {}) });
    await settle();
    expect(m.$('[data-testid=holding-row]').map((r) => r.dataset.asset)).toEqual(['BTC']);
    expect(m.onError).not.toHaveBeenCalled();
  });

  it('keeps the figures and reports a failed re-read, then reads again on a write elsewhere', async () => {
    let fail = false;
    const m = mount({ holdings: () => { if (fail) throw apiError('database', 'locked'); return [holding(2, 'BTC', '0.5')]; } });
    await settle();
    fail = true;
    m.view.rerender(<Portfolio t={t} onError={m.onError} revision={1} onGo={m.onGo} />);
    await settle();
    expect(m.onError).toHaveBeenCalledTimes(1);
    expect(m.$('[data-testid=holding-row]').map((r) => r.dataset.asset)).toEqual(['BTC']);
    expect(m.core.calls('holdings')).toHaveLength(2);
  });

  it('shows the guide to a journal whose holdings are all sold out, with its locks', async () => {
    const m = mount({
      holdings: () => [],
      list_assets: () => [asset(1, 'USD', { kind: 'Fiat' }), asset(2, 'BTC')],
      list_pairs: () => [],
    });
    await settle();
    expect(m.$('[data-testid=holdings]')).toHaveLength(0);
    const steps = m.$('[data-testid=start-step]');
    expect(steps.map((s) => s.dataset.done)).toEqual(['1', '0', '0']);
    const buttons = steps.map((s) => s.querySelector('button')!);
    expect(buttons.map((b) => b.disabled)).toEqual([false, false, true]);
    expect(steps[2]!.textContent).toContain(en['start.locked3']);
    // The first step not yet done is where the keyboard lands; each Go names the box its step begins in.
    expect(buttons.map((b) => b.hasAttribute('data-landing'))).toEqual([false, true, false]);
    fireEvent.click(buttons[0]!);
    expect(m.onGo).toHaveBeenCalledWith('assets', '#asset-symbol');
    fireEvent.click(buttons[1]!);
    expect(m.onGo).toHaveBeenLastCalledWith('assets', '[data-guide="pair.base"]');
  });

  it('shows the first average row of an asset traded against two quotes, with the count', async () => {
    const m = mount({
      average_prices: () => [
        avg(2, 'BTC', 'USDT', { avg_buy_price: D('40000'), realized_pnl_quote: D('-5'), unpriced_fee_trades: 2 }),
        avg(2, 'BTC', 'USD', { avg_buy_price: D('1') }),
      ],
    });
    await settle();
    const row = m.$('[data-testid=holding-row]')[0]!;
    expect(row.querySelector('[data-testid=quotes]')!.textContent).toBe('2 quotes');
    const cells = [...row.querySelectorAll('td')].map(text);
    expect(cells[2]).toBe('40 000');
    expect(cells[3]).toBe('—');
    expect(cells[4]).toContain('-5 USDT');
    fireEvent.click([...row.querySelectorAll('button')].find((b) => b.textContent === '2 fees unvalued')!);
    expect(m.onFeeGaps).toHaveBeenCalledTimes(1);
  });

  it('dims sold-out rows under ever held, and the switch survives a re-read', async () => {
    const m = mount({});
    await settle();
    fireEvent.click(m.$('button').find((b) => b.textContent === en['portfolio.showEver'])!);
    m.view.rerender(<Portfolio t={t} onError={m.onError} revision={1} onGo={m.onGo} />);
    await settle();
    const rows = m.$('[data-testid=holding-row]');
    expect(rows.map((r) => [r.dataset.asset, r.classList.contains('is-sold-out')])).toEqual([['BTC', false], ['DOGE', true]]);
  });

  it('writes exactly two decimals in the unrealised card and dashes for what has no price', async () => {
    const m = mount({
      unrealized_pnl: () => [
        open('BTC', { cost_value: D('20500'), market_value: D('30000.456'), pnl: D('9500.456') }),
        open('SOL', { asset_id: 4, quantity: D('2'), avg_cost: D('10'), cost_value: D('20'), current_price: null, market_value: null, pnl: null, pnl_percent: null }),
      ],
    });
    await settle();
    const rows = m.$('[data-testid=unrealized-row]').map((r) => [...r.querySelectorAll('td')].map(text));
    expect(rows).toEqual([
      ['BTC/USD', '0.5', '41 000', '60 000', '20 500.00 USD', '30 000.46 USD', '9 500.46 USD', '46.34%'],
      ['SOL/USD', '2', '10', '—', '20.00 USD', '—', '—', '—'],
    ]);
    expect(m.$('[data-testid=unrealized]')[0]!.textContent).toContain(en['portfolio.someUnpriced']);
  });

  it.each([
    ['venue', [['Kraken', 'BTC'], ['', 'ETH'], ['Unassigned', 'BTC'], ['Binance', 'ETH']]],
    ['asset', [['BTC', 'Kraken'], ['', 'Unassigned'], ['ETH', 'Kraken'], ['', 'Binance']]],
  ] as const)('groups balances by %s in the order of each first row', async (by, expected) => {
    const m = mount({
      balances_by_exchange: () => [bal(1, 'Kraken', 2, 'BTC', '1'), bal(null, null, 2, 'BTC', '-2'), bal(1, 'Kraken', 5, 'ETH', '3'), bal(2, 'Binance', 5, 'ETH', '4')],
    });
    await settle();
    if (by === 'asset') fireEvent.click(m.$('button').find((b) => b.textContent === en['portfolio.groupAsset'])!);
    await settle();
    const rows = m.$('[data-testid=balance-row]').map((r) => [...r.querySelectorAll('td')].slice(0, 2).map((c) => c.textContent!.trim()));
    expect(rows).toEqual(expected);
  });
});

describe('Portfolio of a whale', () => {
  it('draws each long table a page at a time; "Show more" brings the rest in order', async () => {
    const n = TABLE_PAGE + 7;
    const coins = Array.from({ length: n }, (_, i) => ({ id: 10 + i, symbol: `C${i}` }));
    const m = mount({
      holdings: () => coins.map((c) => holding(c.id, c.symbol, '1')),
      unrealized_pnl: () => coins.map((c) => open(c.symbol, { asset_id: c.id })),
      balances_by_exchange: () => coins.map((c) => bal(1, 'Kraken', c.id, c.symbol, '1')),
      list_assets: () => [asset(1, 'USD', { kind: 'Fiat' }), ...coins.map((c) => asset(c.id, c.symbol))],
      valuation: () => ({
        fiat_asset_id: 1, fiat_symbol: 'USD', total: '0', priced_at: null, last_sync: null, unpriced: [], assumed_pegs: false, fx_rate: null, fx_date: null,
        rows: coins.map((c) => ({ asset_id: c.id, symbol: c.symbol, kind: 'Crypto', quantity: '1', price: null, value: null, priced_at: null, priced_by: null, quoted_in: null, assumed_peg: false, icon: null })),
      }),
    });
    await settle();
    for (const [rows, more] of [
      ['[data-testid="holding-row"]', 'holdings-more'],
      ['[data-testid="value-row"]', 'value-more'],
      ['[data-testid="unrealized-row"]', 'unrealized-more'],
      ['[data-testid="balance-row"]', 'balances-more'],
    ] as const) {
      expect(m.$(rows), rows).toHaveLength(TABLE_PAGE);
      const [press] = m.$(`[data-testid="${more}"]`);
      expect(press!.textContent).toBe(en['common.showMore'].replace('{0}', '7'));
      fireEvent.click(press!);
      await settle();
      expect(m.$(rows), rows).toHaveLength(n);
      expect(m.$(`[data-testid="${more}"]`)).toHaveLength(0);
    }
    expect(m.$('[data-testid="holding-row"]').map((r) => r.dataset.asset)).toEqual(coins.map((c) => c.symbol));
    expect(m.$('[data-testid="value-row"]').map((r) => r.dataset.asset)).toEqual(coins.map((c) => c.symbol));
  });
});

describe('cost-basis panel', () => {
  const arrival = (extra: Partial<UncoveredArrival> = {}): UncoveredArrival => ({
    transfer_id: 7, kind: 'DEPOSIT' as never, occurred_at: Date.UTC(2026, 0, 2), venue: 'Kraken', amount: D('2'),
    attributed_quantity: D('2'), attributed_proceeds: D('300'), recorded_by: null, ...extra,
  });

  async function opened(list: () => UncoveredArrival[], confirmWhat?: string) {
    const m = mount({
      average_prices: () => [avg(2, 'BTC', 'USDT', { uncovered_quantity: D('2'), uncovered_proceeds_quote: D('300') }), avg(2, 'BTC', 'USD')],
      uncovered_arrivals: list,
      set_transfer_cost_basis: () => null,
      clear_transfer_cost_basis: () => null,
    });
    if (confirmWhat !== undefined) (en as Record<string, string>)['portfolio.gapConfirmWhat'] = confirmWhat;
    await settle();
    const badge = m.$('button').find((b) => b.textContent === en['portfolio.noBasis'])!;
    expect(badge.title).toBe('2 BTC was sold without any recorded purchase behind it. 300 USDT of this figure is proceeds, not profit — the true result is lower by whatever those coins actually cost.');
    fireEvent.click(badge);
    await settle();
    return m;
  }

  it('reads the arrivals for the first row\'s quote, multiplies exactly and sends the canonical price', async () => {
    const original = en['portfolio.gapConfirmWhat'];
    let rows = [arrival(), arrival({ transfer_id: null, venue: null, amount: null, occurred_at: null })];
    const m = await opened(() => rows, '{0} {1} at {2} {3}: {4} {3}');
    try {
      expect(m.core.calls('uncovered_arrivals')).toEqual([{ assetId: 2, quoteAssetId: 9 }]);
      expect(m.$('[data-testid=gap-row]')[1]!.textContent).toContain(en['portfolio.gapUnexplained']);
      const box = m.$('input.gap-price')[0]! as HTMLInputElement;
      fireEvent.input(box, { target: { value: '0,1' } });
      expect(m.$('[data-testid=gap-total]')[0]!.textContent).toBe('2 × 0.1 = 0.2 USDT');
      fireEvent.click(m.$('button').find((b) => b.textContent === en['portfolio.gapSave'])!);
      expect(m.$('[data-testid=gap-confirm]')[0]!.textContent).toContain('2 BTC at 0.1 USDT: 0.2 USDT');
      // Typing again withdraws the question.
      fireEvent.input(box, { target: { value: '150.50' } });
      expect(m.$('[data-testid=gap-confirm]')).toHaveLength(0);
      fireEvent.click(m.$('button').find((b) => b.textContent === en['portfolio.gapSave'])!);
      rows = [];
      fireEvent.click(m.$('button').find((b) => b.textContent === en['portfolio.gapConfirm'])!);
      await settle();
      expect(m.core.calls('set_transfer_cost_basis')).toEqual([{ basis: { transfer_id: 7, price: '150.5', quote_asset_id: 9 } }]);
      // The list emptied; the receipt stays with its Undo, and the tab read its figures again.
      expect(m.$('[data-testid=cost-basis]')[0]!.textContent).toContain(en['portfolio.gapEmpty']);
      expect(m.$('[data-testid=gap-receipt]')[0]!.textContent).toContain('Written: 150.5 USDT per BTC.');
      expect(m.core.calls('holdings')).toHaveLength(2);
      fireEvent.click(m.$('button').find((b) => b.textContent === en['portfolio.gapUndo'])!);
      await settle();
      expect(m.core.calls('clear_transfer_cost_basis')).toEqual([{ id: 7 }]);
      expect(m.$('[data-testid=gap-receipt]')[0]!.textContent).toBe(en['portfolio.gapUndone']);
      // The panel stays open across the re-reads.
      expect(m.$('[data-testid=cost-basis]')).toHaveLength(1);
    } finally {
      (en as Record<string, string>)['portfolio.gapConfirmWhat'] = original;
    }
  });
});

// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AssetValuation, PortfolioValuation, UnrealizedPnl } from '../api';
import { setTransport } from '../api-invoke';
import { en, translator } from '../i18n';
import { apiError, deferred, settingsOf } from '../testing/fakeApi';
import { asset, fakeCore, type Handler } from '../testing/fakeCore';
import { Valuation } from './Valuation';
import { costFigures, costLine, eligibleQuotes, waitSeconds } from './valuation-model';

const t = translator('en');
const NOW = Date.UTC(2026, 2, 10, 12, 0);
const MINUTE = 60_000;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  cleanup();
  setTransport(null);
  localStorage.clear();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  for (let round = 0; round < 4; round++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(round === 0 ? ms : 0);
    });
  }
}

const D = (s: string | null) => s as never;
const USD = asset(1, 'USD', { kind: 'Fiat' as never });
const EUR = asset(6, 'EUR', { kind: 'Fiat' as never });
const USDT = asset(5, 'USDT', { is_stablecoin: true, pegged_to_id: 1 });
const ASSETS = [USD, asset(2, 'BTC'), asset(3, 'ETH'), asset(4, 'SOL'), USDT, EUR];

const row = (asset_id: number, symbol: string, quantity: string, price: string | null, value: string | null, extra: Partial<AssetValuation> = {}): AssetValuation => ({
  asset_id, symbol, kind: symbol === 'USD' ? ('Fiat' as never) : ('Crypto' as never), quantity: D(quantity), price: D(price), value: D(value),
  icon: null, priced_at: price === null ? null : NOW - 5 * MINUTE, assumed_peg: false, priced_by: price === null ? null : 'manual', quoted_in: null, ...extra,
});
/** The worked journal: 50,000 USD opened, 0.5 BTC at 41,000 and 4 ETH at 2,700 bought, 2 SOL withdrawn unrecorded. */
const GOLDEN: PortfolioValuation = {
  fiat_asset_id: 1, fiat_symbol: 'USD', total: D('60700'), priced_at: NOW - 5 * MINUTE, last_sync: null, unpriced: ['SOL'],
  assumed_pegs: false, fx_rate: null, fx_date: null,
  rows: [row(1, 'USD', '18700', '1', '18700', { priced_at: null }), row(2, 'BTC', '0.5', '60000', '30000'), row(3, 'ETH', '4', '3000', '12000'), row(4, 'SOL', '-2', null, null)],
};
const open = (asset_id: number, symbol: string, quote_symbol: string, quantity: string, cost: string, pnl: string | null, pct: string | null): UnrealizedPnl => ({
  asset_id, symbol, quote_asset_id: quote_symbol === 'USD' ? 1 : 5, quote_symbol, quantity: D(quantity), avg_cost: D('1'), cost_value: D(cost),
  current_price: pnl === null ? null : D('1'), market_value: null, pnl: D(pnl), pnl_percent: D(pct), priced_at: null,
});
const GOLDEN_OPEN = [open(2, 'BTC', 'USD', '0.5', '20500', '9500', '46.34'), open(3, 'ETH', 'USD', '4', '10800', '1200', '11.11')];

function mount(handlers: Record<string, Handler> = {}, openRows: UnrealizedPnl[] = GOLDEN_OPEN) {
  const core = fakeCore({
    list_assets: () => ASSETS,
    valuation: () => GOLDEN,
    app_settings: () => settingsOf(),
    refresh_cooldown: () => 0,
    invested_totals: () => ({ movements: 0, missing: 0, missing_symbols: [], first_at: null }),
    ...handlers,
  });
  const onError = vi.fn();
  const onPriced = vi.fn();
  const view = render(<Valuation t={t} onError={onError} revision={0} open={openRows} onPriced={onPriced} />);
  const $ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
  const text = (sel: string) => $(sel).map((e) => e.textContent!.replace(/\u202f/g, ' '));
  const button = (label: string) => $('button').find((b) => b.textContent!.startsWith(label))!;
  return { core, onError, onPriced, view, $, text, button };
}

describe('Valuation panel', () => {
  it('asks the price sources and the invested figures beside the valuation; the invested line joins that read', async () => {
    const totals = deferred<unknown>();
    const m = mount({ invested_totals: () => totals.promise });
    await settle();
    // All three went out before the valuation was drawn, in this order, once each.
    const order = m.core.sent.map((c) => c.cmd).filter((c) => ['valuation', 'app_settings', 'invested_totals'].includes(c));
    expect(order).toEqual(['app_settings', 'valuation', 'invested_totals']);
    expect(m.core.calls('invested_totals')).toEqual([{ fiatAssetId: null }]);
    expect(m.$('[data-testid=total]')).toHaveLength(1);
    totals.resolve({ movements: 2, missing: 0, missing_symbols: [], first_at: null, fiat_asset_id: 1, fiat_symbol: 'USD', opening: D('0'),
      deposited: D('100'), withdrawn: D('0'), base: D('100'), value_now: D('150'), value_complete: true, difference: D('50'), percent: D('50'), at_today_rate: 0 });
    await settle();
    expect(m.$('[data-testid=invested]')).toHaveLength(1);
    expect(m.core.calls('invested_totals')).toHaveLength(1);
  });

  it('values the worked journal: incomplete total, cost line for 2 of 3 assets', async () => {
    const m = mount();
    await settle();
    expect(m.text('[data-testid=total]')).toEqual(['60 700 USD']);
    expect(m.text('[data-testid=partial-total]')[0]).toContain(`${en['value.partial']} ${en['value.unpriced']} SOL`);
    expect(m.text('[data-testid=partial-total]')[0]).toContain(en['value.refreshFirst']);
    expect(m.text('[data-testid=cost-line]')).toEqual([
      'at cost 31 300.00 USD · difference on open positions 10 700.00 USD (+34.19%) for 2 of 3 assets',
    ]);
    const sol = m.$('[data-testid=value-row][data-asset=SOL]')[0]!;
    expect(sol.classList.contains('is-unvalued')).toBe(true);
    expect([...sol.querySelectorAll('td')].slice(2, 4).map((c) => c.textContent!.startsWith('—'))).toEqual([true, true]);
  });

  it('asks only for the asset list when there is no fiat currency', async () => {
    const m = mount({ list_assets: () => [asset(2, 'BTC')] });
    await settle();
    expect(m.core.sent.map((s) => s.cmd).filter((c) => c !== 'refresh_cooldown')).toEqual(['list_assets']);
    expect(m.view.container.textContent).toBe(en['value.noFiat']);
  });

  it('sends a currency change, then loads in it', async () => {
    const m = mount({ set_display_fiat: () => null });
    await settle();
    fireEvent.change(m.$('select')[0]!, { target: { value: '6' } });
    await settle();
    expect(m.core.calls('set_display_fiat')).toEqual([{ assetId: 6 }]);
    expect(m.core.calls('valuation').map((a) => a.fiatAssetId)).toEqual([null, 6]);
  });

  it('turns stale after 61 minutes with the panel open, warning once without row tags', async () => {
    const fresh = { ...GOLDEN, priced_at: NOW, rows: GOLDEN.rows.map((r) => (r.priced_at === null ? r : { ...r, priced_at: NOW })) };
    const m = mount({ valuation: () => fresh });
    await settle();
    expect(m.$('[data-testid=stale]')).toHaveLength(0);
    await settle(61 * MINUTE);
    expect(m.core.calls('valuation')).toHaveLength(1);
    expect(m.$('[data-testid=stale]')).toHaveLength(1);
    expect(m.$('[data-testid=row-stale]')).toHaveLength(0);
  });

  it('tags only the stale rows when some dated rows are fresh', async () => {
    const mixed = { ...GOLDEN, rows: GOLDEN.rows.map((r) => (r.symbol === 'ETH' ? { ...r, priced_at: NOW - 2 * 60 * MINUTE } : r)) };
    const m = mount({ valuation: () => mixed });
    await settle();
    expect(m.$('[data-testid=row-stale]').map((e) => e.closest('tr')!.dataset.asset)).toEqual(['ETH']);
  });

  it('counts the wait down from the core\'s time, refreshes, then asks the wait again', async () => {
    let wait: number | null = 2500;
    const m = mount({
      refresh_cooldown: () => {
        if (wait === null) throw apiError('database', 'x');
        return wait;
      },
      refresh_rates: () => ({ prices_updated: 2, fiat_rates_updated: 1, at: NOW, skipped: ['SOL'], unavailable: ['kraken'] }),
    });
    await settle();
    const refresh = () => m.$('[data-testid=refresh]')[0]! as HTMLButtonElement;
    expect([refresh().textContent, refresh().disabled]).toEqual(['Refresh rates (3)', true]);
    await settle(2000);
    expect(refresh().textContent).toBe('Refresh rates (1)');
    await settle(1000);
    expect([refresh().textContent, refresh().disabled]).toEqual(['Refresh rates', false]);
    wait = null;
    fireEvent.click(refresh());
    await settle();
    expect(m.core.calls('refresh_rates')).toHaveLength(1);
    expect(m.core.calls('refresh_cooldown')).toHaveLength(2);
    expect(refresh().disabled).toBe(false);
    expect(m.onPriced).toHaveBeenCalledTimes(1);
    expect(m.text('[data-testid=unavailable]')).toEqual(['No answer from Kraken. The other sources filled in.']);
    expect(m.text('[data-testid=skipped]')).toEqual([`${en['value.skipped']} SOL`]);
  });

  it('sends a typed price canonical, reloads and tells the host', async () => {
    const m = mount({ record_manual_price: () => null });
    await settle();
    fireEvent.click(m.$('[data-asset=SOL] button')[0]!);
    const box = m.$('[data-asset=SOL] input')[0]!;
    fireEvent.input(box, { target: { value: '-1' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.input(box, { target: { value: '1,5' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settle();
    expect(m.core.calls('record_manual_price')).toEqual([{ assetId: 4, price: '1.5' }]);
    expect(m.core.calls('valuation')).toHaveLength(2);
    expect(m.onPriced).toHaveBeenCalledTimes(1);
  });

  it('keeps the pin across a restart', async () => {
    const m = mount();
    await settle();
    fireEvent.click(m.$('.pin-toggle input')[0]!);
    expect(localStorage.getItem('trevla.value.pinned')).toBe('1');
    cleanup();
    const again = mount();
    await settle();
    expect((again.$('.pin-toggle input')[0] as HTMLInputElement).checked).toBe(true);
  });
});

describe('cost figures', () => {
  const usdRows = [row(2, 'BTC', '0.5', '60000', '30000')];
  it.each([
    ['EUR, open rows in USDT only: withheld', 6, 'EUR', [open(2, 'BTC', 'USDT', '0.5', '1', '1', '1')], null],
    ['USD with USDT pegged to it: shown', 1, 'USD', [open(2, 'BTC', 'USDT', '0.5', '1', '1', '1')], { quote: 'USDT', partial: false }],
    ['two quotes, the one with more units, partial', 1, 'USD', [open(2, 'BTC', 'USD', '0.2', '1', '1', '1'), open(2, 'BTC', 'USDT', '0.3', '1', '1', '1')], { quote: 'USDT', partial: true }],
    ['fewer units open than held: partial', 1, 'USD', [open(2, 'BTC', 'USD', '0.4999', '1', '1', '1')], { quote: 'USD', partial: true }],
    ['nothing left open is skipped', 1, 'USD', [open(2, 'BTC', 'USD', '0', '1', '1', '1')], null],
  ] as const)('%s', (_, fiatId, fiat, rows, expected) => {
    const figures = costFigures(usdRows, rows as unknown as UnrealizedPnl[], eligibleQuotes(fiatId, fiat, ASSETS));
    const f = figures.get(2);
    expect(f ? { quote: f.row.quote_symbol, partial: f.partial } : null).toEqual(expected);
  });

  it('withholds cost columns with a hint when no open row takes part', async () => {
    const m = mount({ valuation: () => ({ ...GOLDEN, fiat_asset_id: 6, fiat_symbol: 'EUR', fx_rate: D('0.9'), fx_date: '2026-03-10' }) }, [
      open(2, 'BTC', 'USDT', '0.5', '1', '1', '1'),
    ]);
    await settle();
    expect(m.view.container.textContent).toContain(en['value.costsWithheld']);
    expect(m.$('[data-testid=cost-line]')).toHaveLength(0);
    expect(m.text('[data-testid=rate-line]')[0]).toContain('1 USD = 0.9 EUR from 2026-03-10');
  });

  it('rounds the percentage half away from zero and leaves it out without a difference', () => {
    const rows = [row(2, 'BTC', '1', '1', '1'), row(3, 'ETH', '1', '1', '1')];
    const figures = (pnls: (string | null)[]) =>
      costFigures(rows, [open(2, 'BTC', 'USD', '1', '3', pnls[0]!, '0'), open(3, 'ETH', 'USD', '1', '5', pnls[1]!, '0')], new Set(['USD']));
    expect(costLine(rows, figures(['-0.0004', '0']))).toMatchObject({ cost: '8', difference: '-0.0004', percent: '-0.01', counted: 2, valued: 2 });
    expect(costLine(rows, figures(['1', null]))).toMatchObject({ cost: '8', difference: null, percent: null });
    expect([waitSeconds(2500), waitSeconds(0), waitSeconds(1)]).toEqual([3, 0, 1]);
  });
});

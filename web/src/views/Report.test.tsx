// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConsolidatedPnl, MatchedRealized } from '../api';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { apiError, deferred } from '../testing/fakeApi';
import { asset, fakeCore, type Handler } from '../testing/fakeCore';
import { TABLE_PAGE } from '../components/ShowMore';
import { Report, STATEMENT_PAGE } from './Report';
import { exportYears, yearWindow } from './reportModel';

const t = translator('en');
const d = asDecimal;
// 10 March 2026, 15:00 local time (the tests run in a fixed zone).
const NOW = new Date(2026, 2, 10, 15, 0, 0).getTime();

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

// The golden journal: SOL/USD bought 1 at 100 (fee 1), sold 1 at 150 (fee 1.5), linked; ETH/USD bought 2 at 80.
const goldenPnl: ConsolidatedPnl = {
  asset_id: 2,
  asset_symbol: 'USD',
  spot_realized: d('47.5'),
  futures_realized: d('0'),
  futures_fees: d('0'),
  futures_funding: d('0'),
  spot_fees: d('2.5'),
  spot_unpriced_fee_trades: 0,
  total: d('47.5'),
};
const goldenMatched: MatchedRealized = {
  asset_id: 2,
  asset_symbol: 'USD',
  gross_pnl: d('50'),
  fee_quote: d('2.5'),
  net_pnl: d('47.5'),
  matches: 1,
  fees_outside_quote: false,
  unmatched_trades: 1,
};

function mount(handlers: Record<string, Handler> = {}) {
  const core = fakeCore({
    first_activity: () => [{ asset_id: 1, symbol: 'SOL', first_at: new Date(2024, 4, 1, 12).getTime() }],
    consolidated_pnl: () => [goldenPnl],
    matched_realized: () => [goldenMatched],
    fee_report: () => [{ asset_symbol: 'USD', paid_on: 'spot', exchange_name: null, charges: 2, total: d('2.5') }],
    funding_report: () => [],
    period_statement: () => [
      { asset_id: 1, symbol: 'SOL', opening: d('0'), closing: d('0'), lines: [{ kind: 'SPOT_BUY_IN', movements: 1, in: d('1'), out: d('0') }] },
      { asset_id: 3, symbol: 'ETH', opening: d('2'), closing: d('2'), lines: [] },
    ],
    list_assets: () => [asset(1, 'SOL'), asset(3, 'ETH')],
    export_disposals: () => ({ path: '/home/u/disposals-2024.csv', rows: 1, totals: [{ currency: 'USD', total: d('47.5') }] }),
    invested_summary: () => ({
      fiat_asset_id: 2, fiat_symbol: 'USD', opening: d('0'), deposited: d('0'), withdrawn: d('0'), base: d('0'),
      value_now: d('0'), value_complete: true, difference: null, percent: null, movements: 0, missing: [],
      at_today_rate: 0, rows: [],
    }),
    ...handlers,
  });
  const onError = vi.fn();
  const onFeeGaps = vi.fn();
  const view = render(<Report t={t} onError={onError} revision={0} onFeeGaps={onFeeGaps} />);
  const q = within(view.container as HTMLElement);
  const rerender = (revision: number) => view.rerender(<Report t={t} onError={onError} revision={revision} onFeeGaps={onFeeGaps} />);
  return { core, onError, onFeeGaps, q, rerender };
}

describe('report invested card', () => {
  it('asks for the invested summary and places it above the period figures', async () => {
    const r = mount();
    await settle();
    expect(r.core.calls('invested_summary').length).toBe(1);
    const slot = r.q.getByTestId('report-invested-slot');
    const pnl = r.q.getByTestId('report-pnl');
    expect(slot.compareDocumentPosition(pnl) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

const cells = (row: HTMLElement) => [...row.querySelectorAll('td')].map((c) => c.textContent);

describe('report view', () => {
  it('shows the golden journal: realised line, commission, matched line and the sections in order', async () => {
    const r = mount();
    await settle();
    expect(cells(r.q.getByTestId('pnl-line'))).toEqual(['USD', '47.5', '0', '47.5']);
    expect(cells(r.q.getByTestId('matched-line'))).toEqual(['USD', '1', '50', '2.5', '47.5']);
    expect(cells(r.q.getByTestId('cost-line'))).toEqual(['USD', '2.5', '0', '0']);
    expect(cells(r.q.getByTestId('fee-line'))).toEqual(['USD', en['fees.on.spot'], en['portfolio.noVenue'], '2', '2.5 USD']);
    expect(r.q.getByTestId('matched-open').textContent).toContain(`1 trades settling in USD ${en['report.stillOpen']}`);
    const order = [...document.querySelectorAll('.report-page > div')].map((c) => c.getAttribute('data-testid'));
    expect(order).toEqual(['report-invested-slot', 'report-pnl', 'report-export', 'report-fees', 'report-statement', 'report-matched', 'report-costs']);
    // A futures-free journal has no funding card.
    expect(r.q.queryByTestId('report-funding')).toBeNull();
    // The six loads go out together, on the open window.
    for (const cmd of ['consolidated_pnl', 'matched_realized', 'fee_report', 'funding_report', 'period_statement']) {
      expect(r.core.calls(cmd)).toEqual([{ from: null, to: null }]);
    }
  });

  it('blanks zero amounts in the statement, turns kinds into texts and says a coin sat untouched', async () => {
    const r = mount();
    await settle();
    const [sol, eth] = r.q.getAllByTestId('statement-asset');
    expect(cells(within(sol).getByTestId('statement-line'))).toEqual([en['statement.kind.SPOT_BUY_IN'], '1', '1', '']);
    expect(eth.textContent).toContain(en['statement.untouched']);
  });

  it('draws the account of the period a page of coins at a time; "Show more" brings the rest in order', async () => {
    const count = STATEMENT_PAGE + 3;
    const coins = Array.from({ length: count }, (_, i) => ({ asset_id: 100 + i, symbol: `C${i}`, opening: d('1'), closing: d('1'), lines: [] }));
    const r = mount({ period_statement: () => coins });
    await settle();
    const drawn = () => r.q.getAllByTestId('statement-asset').map((b) => b.querySelector('th')!.textContent!.trim().split(' ')[0]);
    expect(drawn()).toEqual(coins.slice(0, STATEMENT_PAGE).map((c) => c.symbol));
    fireEvent.click(r.q.getByTestId('statement-more'));
    await settle();
    expect(drawn()).toEqual(coins.map((c) => c.symbol));
    expect(r.q.queryByTestId('statement-more')).toBeNull();
  });

  it('draws the fee and funding cards a page of lines at a time', async () => {
    const n = TABLE_PAGE + 4;
    const fees = Array.from({ length: n }, (_, i) => ({ asset_symbol: `C${i}`, paid_on: 'spot', exchange_name: null, charges: 1, total: d('1') }));
    const funding = Array.from({ length: n }, (_, i) => ({
      pair: `C${i}USDT`, exchange_name: null, asset_symbol: 'USDT', intervals: 1, paid: d('1'), received: d('0'), net: d('-1'),
    }));
    const r = mount({ fee_report: () => fees, funding_report: () => funding });
    await settle();
    for (const [line, more] of [['fee-line', 'fees-more'], ['funding-line', 'funding-more']] as const) {
      expect(r.q.getAllByTestId(line)).toHaveLength(TABLE_PAGE);
      expect(r.q.getByTestId(more).textContent).toBe(en['common.showMore'].replace('{0}', '4'));
      fireEvent.click(r.q.getByTestId(more));
      await settle();
      expect(r.q.getAllByTestId(line)).toHaveLength(n);
      expect(r.q.queryByTestId(more)).toBeNull();
    }
  });

  it('exports a picked year from 1 January to the last millisecond of 31 December, whatever the period', async () => {
    const r = mount();
    await settle();
    fireEvent.click(r.q.getByRole('button', { name: en['report.period.month'] }));
    await settle();
    const picker = r.q.getByLabelText(en['export.year']) as HTMLSelectElement;
    expect([...picker.options].map((o) => o.value)).toEqual(['', '2026', '2025', '2024']);
    fireEvent.change(picker, { target: { value: '2025' } });
    fireEvent.click(r.q.getByRole('button', { name: en['export.button'] }));
    await settle();
    expect(r.core.calls('export_disposals')).toEqual([
      { from: new Date(2025, 0, 1).getTime(), to: new Date(2025, 11, 31, 23, 59, 59, 999).getTime() },
    ]);
    expect(r.q.getByTestId('export-totals').textContent).toBe(`1 ${en['export.rows']} · ${en['export.totals']} · 47.5 USD`);
  });

  it('reads "Writing…" while the dialog is open, and a dismissed dialog leaves the last outcome without an error', async () => {
    const later = deferred<null>();
    let asked = 0;
    const r = mount({ export_disposals: () => (asked++ === 0 ? { path: '/tmp/x.csv', rows: 0, totals: [] } : later.promise) });
    await settle();
    const button = r.q.getByRole('button', { name: en['export.button'] });
    fireEvent.click(button);
    await settle();
    expect(r.q.getByTestId('export-outcome').textContent).toBe(en['export.nothing']);
    fireEvent.click(button);
    await settle();
    expect(button.textContent).toBe(en['export.working']);
    expect((button as HTMLButtonElement).disabled).toBe(true);
    later.resolve(null);
    await settle();
    expect(button.textContent).toBe(en['export.button']);
    expect(r.q.getByTestId('export-outcome').textContent).toBe(en['export.nothing']);
    expect(r.onError).not.toHaveBeenCalled();
  });

  it('keeps the earlier figures when one load of a new window fails, and fills the first custom window', async () => {
    const r = mount();
    await settle();
    r.core.on('fee_report', () => {
      throw apiError('database', 'busy');
    });
    fireEvent.click(r.q.getByRole('button', { name: en['report.period.custom'] }));
    await settle();
    expect(r.onError).toHaveBeenCalledTimes(1);
    expect(cells(r.q.getByTestId('pnl-line'))[3]).toBe('47.5');
    const from = new Date(2026, 2, 1).getTime();
    expect(r.core.calls('consolidated_pnl').at(-1)).toEqual({ from, to: NOW });
    expect((r.q.getByLabelText(en['report.from']) as HTMLInputElement).value).toBe('2026-03-01T00:00');
  });

  it('offers the fee gaps when fees have no value, and hides the costs card when nothing was taken', async () => {
    const r = mount({ consolidated_pnl: () => [{ ...goldenPnl, spot_fees: d('0'), spot_unpriced_fee_trades: 2 }] });
    await settle();
    fireEvent.click(r.q.getByRole('button', { name: '2 unvalued' }));
    expect(r.onFeeGaps).toHaveBeenCalledTimes(1);

    cleanup();
    const quiet = mount({ consolidated_pnl: () => [{ ...goldenPnl, spot_fees: d('0') }], matched_realized: () => [{ ...goldenMatched, matches: 0, unmatched_trades: 0 }] });
    await settle();
    expect(quiet.q.queryByTestId('report-costs')).toBeNull();
    expect(quiet.q.getByTestId('report-matched').textContent).toContain(en['report.matchedNone']);
  });

  it('gives no year list when the first activity fails, silently', async () => {
    const r = mount({
      first_activity: () => {
        throw apiError('database', 'busy');
      },
    });
    await settle();
    expect(r.q.queryByLabelText(en['export.year'])).toBeNull();
    expect(r.onError).not.toHaveBeenCalled();
  });
});

describe('report windows', () => {
  it('lists the years from this one down to the earliest activity, none without activity', () => {
    expect(exportYears([{ asset_id: 1, symbol: 'A', first_at: new Date(2025, 11, 31, 23, 30).getTime() }], NOW)).toEqual([2026, 2025]);
    expect(exportYears([], NOW)).toEqual([]);
    expect(yearWindow(2024)).toEqual({ from: new Date(2024, 0, 1).getTime(), to: new Date(2025, 0, 1).getTime() - 1 });
  });
});

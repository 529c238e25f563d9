// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AllocationHistory, AssetPeaks, PortfolioValuation, ValuePoint } from '../api';
import { setTransport } from '../api-invoke';
import { formatDate } from '../format';
import { en, translator } from '../i18n';
import { asset, fakeCore, type Handler } from '../testing/fakeCore';
import { peakOf } from '../components/charts/HoldingSpark';
import { Charts, MARK_MS, SPARK_PAGE } from './Charts';

const t = translator('en');
afterEach(() => {
  cleanup();
  setTransport(null);
  localStorage.clear();
  vi.useRealTimers();
});

async function settle() {
  for (let round = 0; round < 4; round++) {
    await act(async () => {
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
      else for (let i = 0; i < 3; i++) await new Promise((done) => setTimeout(done, 0));
    });
  }
}

const D = (s: string | null) => s as never;
const DAY = 86_400_000;
const vrow = (asset_id: number, symbol: string, value: string | null) => ({
  asset_id, symbol, kind: symbol === 'USD' ? 'Fiat' : 'Crypto', quantity: D('1'), price: D(value), value: D(value), icon: null,
  priced_at: null, assumed_peg: false, priced_by: null, quoted_in: null,
});
const GOLDEN = {
  fiat_asset_id: 1, fiat_symbol: 'USD', total: '60700', priced_at: null, last_sync: null, unpriced: ['SOL'], assumed_pegs: false,
  fx_rate: null, fx_date: null,
  rows: [vrow(1, 'USD', '18700'), vrow(2, 'BTC', '30000'), vrow(3, 'ETH', '12000'), vrow(4, 'SOL', null)],
} as unknown as PortfolioValuation;
/** The answer for a table of quantities per day (one row a day, a column per symbol): only what changed is sent. */
const history = (symbols: string[], rows: string[][]): AllocationHistory => ({
  symbols,
  times: rows.map((_, i) => Date.UTC(2026, 0, 1) + i * DAY),
  series: symbols.map((_, c) => {
    const moments: number[] = [];
    const quantities: string[] = [];
    rows.forEach((row, i) => {
      if (row[c] !== (i === 0 ? '0' : rows[i - 1]![c])) {
        moments.push(i);
        quantities.push(row[c]!);
      }
    });
    return { moments, quantities: quantities as never };
  }),
});

function mount(handlers: Record<string, Handler> = {}) {
  const core = fakeCore({
    valuation: () => GOLDEN,
    allocation_history: () => history(['BTC', 'ETH'], [['0.5', '0'], ['0.5', '4']]),
    list_assets: () => [asset(1, 'USD', { kind: 'Fiat' as never }), asset(2, 'BTC'), asset(3, 'ETH'), asset(9, 'OLD', { is_archived: true })],
    value_history: () => [] as ValuePoint[],
    ...handlers,
  });
  const onError = vi.fn();
  const onAnalyse = vi.fn();
  const view = render(<Charts t={t} onError={onError} revision={0} onAnalyse={onAnalyse} />);
  const $ = (sel: string) => [...view.container.querySelectorAll<HTMLElement>(sel)];
  return { core, onError, onAnalyse, view, $ };
}

describe('Charts', () => {
  it('reads four things in the order the cards stand and draws the worked journal\'s donut', async () => {
    const m = mount();
    await settle();
    expect(m.core.calls('valuation')).toEqual([{ fiatAssetId: null }]);
    expect(m.core.calls('list_assets')).toEqual([{ includeArchived: true }]);
    expect(m.core.calls('value_history')).toHaveLength(1);
    // In the order the cards stand; the history with the series of the first page of charts only.
    expect(m.core.sent.map((s) => s.cmd)).toEqual(['valuation', 'list_assets', 'value_history', 'allocation_history']);
    expect(m.core.calls('allocation_history')).toEqual([{ offset: 0, limit: SPARK_PAGE }]);
    const legend = m.$('[data-testid=legend-row]').map((r) =>
      ['.legend-name', '.legend-share', '.legend-value'].map((c) => r.querySelector(c)?.textContent!.replace(/\u202f/g, ' ')),
    );
    expect(legend).toEqual([['BTC', '49.4%', '30 000.00'], ['USD', '30.8%', '18 700.00'], ['ETH', '19.8%', '12 000.00']]);
    expect(m.$('[data-testid=donut] path')).toHaveLength(3);
    expect(m.$('[data-testid=charts-unpriced]')[0]!.textContent).toBe(`${en['value.unpriced']} SOL`);
    expect(m.$('[data-testid=curve-too-few]')[0]!.textContent).toBe('Days recorded so far: 0; the curve needs at least two.');
  });

  it('names negative balances under the donut without drawing them, and asks for prices when nothing has a value', async () => {
    const withNegative = { ...GOLDEN, rows: [...GOLDEN.rows, vrow(5, 'XRP', '-3')] } as unknown as PortfolioValuation;
    let m = mount({ valuation: () => withNegative });
    await settle();
    expect(m.$('[data-testid=donut-negatives]')[0]!.textContent).toBe(`${en['charts.negatives']} XRP`);
    expect(m.$('[data-testid=donut] path').map((p) => p.dataset.symbol)).toEqual(['BTC', 'USD', 'ETH']);
    cleanup();
    m = mount({ valuation: () => ({ ...GOLDEN, rows: [vrow(4, 'SOL', null)] }) });
    await settle();
    expect(m.$('[data-testid=composition]')[0]!.textContent).toContain(en['charts.needPrices']);
  });

  it('marks the chart a legend row leads to, for a while', async () => {
    vi.useFakeTimers();
    const m = mount();
    await settle();
    fireEvent.click(m.$('.legend-button')[0]!);
    expect(m.$('[data-testid=spark][data-symbol=BTC]')[0]!.classList.contains('is-marked')).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(MARK_MS);
    });
    expect(m.$('.spark.is-marked')).toHaveLength(0);
  });

  /** The core's answer for a page of symbols: every symbol and moment, only the page's series filled. */
  const paged = (full: AllocationHistory) => (args: Record<string, unknown>) => {
    const from = (args.offset as number | null) ?? 0;
    const to = args.limit == null ? full.symbols.length : from + (args.limit as number);
    return { ...full, series: full.series.map((s, c) => (c >= from && c < to ? s : { moments: [], quantities: [] })) };
  };

  it('draws a page of quantity charts; the legend reaches a chart of a later page, asks its series and scrolls to it', async () => {
    const symbols = Array.from({ length: SPARK_PAGE * 2 + 5 }, (_, i) => `C${i}`);
    const last = symbols.at(-1)!;
    const scrolled: string[] = [];
    const scroll = vi.spyOn(HTMLElement.prototype, 'scrollIntoView').mockImplementation(function (this: HTMLElement) {
      scrolled.push(this.querySelector<HTMLElement>('[data-testid=spark]')?.dataset.symbol ?? '');
    });
    const m = mount({
      allocation_history: paged(history(symbols, [symbols.map(() => '0'), symbols.map((_, i) => String(i + 1))])),
      valuation: () => ({ ...GOLDEN, unpriced: [], rows: [vrow(40, last, '100')] }) as unknown as PortfolioValuation,
    });
    await settle();
    const drawn = () => m.$('[data-testid=spark]').map((e) => e.dataset.symbol);
    const now = () => m.$('[data-testid=spark-now]').map((e) => e.textContent);
    expect(drawn()).toEqual(symbols.slice(0, SPARK_PAGE));
    expect(m.$('[data-testid=sparks-more]')[0]!.textContent).toBe(en['common.showMore'].replace('{0}', String(SPARK_PAGE + 5)));
    fireEvent.click(m.$('[data-testid=sparks-more]')[0]!);
    await settle();
    expect(m.core.calls('allocation_history')).toEqual([{ offset: 0, limit: SPARK_PAGE }, { offset: SPARK_PAGE, limit: SPARK_PAGE }]);
    expect(drawn()).toEqual(symbols.slice(0, SPARK_PAGE * 2));
    // Each chart holds its own series, the earlier page's kept as they were.
    expect(now()).toEqual(symbols.slice(0, SPARK_PAGE * 2).map((_, i) => String(i + 1)));
    fireEvent.click(m.$('.legend-button')[0]!);
    await settle();
    expect(m.core.calls('allocation_history').at(-1)).toEqual({ offset: SPARK_PAGE * 2, limit: SPARK_PAGE });
    expect(drawn()).toEqual(symbols);
    expect(now().at(-1)).toBe(String(symbols.length));
    expect(scrolled).toEqual([last]);
    expect(m.$('[data-testid=sparks-more]')).toHaveLength(0);
    scroll.mockRestore();
  });

  it('asks every page again when a later page was read after the journal changed', async () => {
    const symbols = Array.from({ length: SPARK_PAGE + 3 }, (_, i) => `C${i}`);
    let rows = [symbols.map(() => '1')];
    const m = mount({ allocation_history: (args) => paged(history(symbols, rows))(args) });
    await settle();
    rows = [...rows, symbols.map(() => '2')];
    fireEvent.click(m.$('[data-testid=sparks-more]')[0]!);
    await settle();
    expect(m.core.calls('allocation_history')).toEqual([
      { offset: 0, limit: SPARK_PAGE },
      { offset: SPARK_PAGE, limit: SPARK_PAGE },
      { offset: 0, limit: SPARK_PAGE * 2 },
    ]);
    expect(m.$('[data-testid=spark-now]').map((e) => e.textContent)).toEqual(symbols.map(() => '2'));
    expect(m.$('[data-testid=movements]')[0]!.textContent).toBe('2 movements');
  });

  it('offers ranges only above 30 points and keeps the peak of the whole series', async () => {
    // 2 at the start, down to 1, back to 2 at the end, with 40 points between.
    const rows = Array.from({ length: 45 }, (_, i) => [i < 2 ? '2' : i < 44 ? '1' : '2']);
    const m = mount({ allocation_history: () => history(['BTC'], rows) });
    await settle();
    expect(m.$('[data-testid=range] button').map((b) => b.textContent)).toEqual(['All', '30']);
    expect(m.$('[data-testid=movements]')[0]!.textContent).toBe('45 movements');
    const peak = () => m.$('[data-testid=spark-peak]')[0]!;
    expect(peak().dataset.record).toBe('1');
    fireEvent.click(m.$('[data-testid=range] button')[1]!);
    await settle();
    expect(m.$('[data-testid=movements]')[0]!.textContent).toBe(`30 / 45 movements ${en['charts.peakWhole']}`);
    expect(peak().textContent).toContain(formatDate(Date.UTC(2026, 0, 1)));
    expect(peak().dataset.record).toBe('1');
  });

  it('says nothing was recorded with no points, and draws a faint join over a 5-day gap', async () => {
    const m = mount({
      allocation_history: () => history([], []),
      value_history: () => [
        { ts: 0, total: D('10'), assets: 1 },
        { ts: 5 * DAY, total: D('12'), assets: 1 },
      ],
    });
    await settle();
    expect(m.$('[data-testid=history]')[0]!.textContent).toContain(en['charts.noHistory']);
    expect(m.$('[data-testid=value-curve] path.join').map((l) => [l.dataset.faint, l.getAttribute('d')!.split('M').length - 1])).toEqual([['1', 1]]);
    expect(m.$('[data-testid=value-curve] path.point').map((l) => [l.dataset.partial, l.getAttribute('d')!.split('M').length - 1])).toEqual([[undefined, 2]]);
  });

  it.each([
    ['below the record', { current_quantity: '1', records: [{ quantity: '1.5', at: 1 }, { quantity: '3', at: 2 }] }, '66.7%'],
    ['at the record', { current_quantity: '3', records: [{ quantity: '3', at: 2 }] }, en['detail.atPeak']],
    ['never held', { current_quantity: '0', records: [] }, null],
  ] as const)('opens the enlarged chart: %s', async (_, peaks, below) => {
    const m = mount({ asset_peaks: () => ({ asset_id: 2, symbol: 'BTC', top: null, rises: [], ...peaks }) as unknown as AssetPeaks });
    await settle();
    fireEvent.click(m.$('[data-symbol=BTC] button')[0]!);
    await settle();
    expect(m.core.calls('asset_peaks')).toEqual([{ assetId: 2 }]);
    if (below === null) expect(m.$('[data-testid=never-held]')[0]!.textContent).toBe(en['detail.noRecord']);
    else expect(m.$('[data-testid=below-record]')[0]!.textContent).toBe(below);
    fireEvent.click(m.$('[data-testid=spark-detail] button').find((b) => b.textContent === en['detail.analyse'])!);
    expect(m.onAnalyse).toHaveBeenCalledWith(2);
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(m.$('[data-testid=spark-detail]')).toHaveLength(0);
  });
});

describe('peak of a series', () => {
  it.each([
    ['2, 1, 2: the first time it reached 2, at its record', ['2', '1', '2'], 0, true],
    ['floats that tie are told apart exactly', ['0.3', '0.30000000000000001', '0.1'], 1, false],
    ['nothing held above 0 is no record', ['0', '-1'], 0, false],
  ] as const)('%s', (_, quantities, index, atRecord) => {
    const peak = peakOf({ times: quantities.map((_, i) => i * DAY), moments: quantities.map((_, i) => i), quantities });
    expect([peak!.index, peak!.atRecord]).toEqual([index, atRecord]);
  });
});

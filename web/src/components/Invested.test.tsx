// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { InvestedSummary, MoveRow } from '../api';
import { setTransport } from '../api-invoke';
import { formatDate } from '../format';
import { en, translator } from '../i18n';
import { apiError, deferred } from '../testing/fakeApi';
import { asset, fakeCore, type Handler } from '../testing/fakeCore';
import { Invested, INVESTED_PAGE, InvestedDetail, PinStrip, totalsOf } from './Invested';

const t = translator('en');
afterEach(() => {
  cleanup();
  setTransport(null);
});

async function settle() {
  for (let round = 0; round < 4; round++) {
    await act(async () => {
      for (let i = 0; i < 3; i++) await new Promise((done) => setTimeout(done, 0));
    });
  }
}

const D = (s: string | null) => s as never;
const DAY = Date.UTC(2026, 0, 1);
const move = (transfer_id: number, extra: Partial<MoveRow> = {}): MoveRow => ({
  transfer_id, kind: 'Deposit', asset_id: 1, symbol: 'USD', occurred_at: DAY, amount: D('50000'), venue: 'Kraken',
  unit_value: D('1'), value: D('50000'), source: 'day', ...extra,
});
const summary = (extra: Partial<InvestedSummary> = {}): InvestedSummary => ({
  fiat_asset_id: 1, fiat_symbol: 'USD', opening: D('50000'), deposited: D('0'), withdrawn: D('0'), base: D('50000'),
  value_now: D('56170'), value_complete: true, difference: D('6170'), percent: D('12.34'), movements: 1, missing: [],
  at_today_rate: 0, rows: [move(1, { kind: 'Opening' })], ...extra,
});
const clean = (el: Element | undefined) => el?.textContent!.replace(/\u202f/g, ' ') ?? null;

/**
 * The core behind both reads: the summary keeps only the oldest `limit` rows of whatever the test answers, and
 * the totals are its figures.
 */
function core(handlers: Record<string, Handler>) {
  const whole: Handler = handlers.invested_summary ?? (() => summary());
  const limited: Handler = async (args) => {
    const s = (await whole(args)) as InvestedSummary;
    return args.limit === null ? s : { ...s, rows: s.rows.slice(0, args.limit) };
  };
  return fakeCore({
    ...handlers,
    invested_summary: limited,
    invested_totals: async (args) => totalsOf((await whole(args)) as InvestedSummary),
  });
}

describe('Invested line', () => {
  it.each([
    ['a gain with its percentage', summary(), true, ['+6 170.00 USD (+12.34%)', null, 'Details in the Report →']],
    ['a loss without percentage', summary({ difference: D('-10'), percent: null }), true, ['-10.00 USD', null, 'Details in the Report →']],
    ['no difference drawn', summary({ difference: null, percent: null, value_complete: false }), false, ['—', null, en['invested.valueIncomplete'] + ' ']],
    [
      'movements without a value',
      summary({
        missing: [
          { transfer_id: 2, kind: 'Deposit', asset_id: 4, symbol: 'SOL', occurred_at: DAY, needs: 'price' },
          { transfer_id: 3, kind: 'Deposit', asset_id: 4, symbol: 'SOL', occurred_at: DAY, needs: 'price' },
          { transfer_id: 4, kind: 'Deposit', asset_id: 3, symbol: 'ETH', occurred_at: DAY, needs: 'price' },
        ],
      }),
      true,
      ['+6 170.00 USD (+12.34%)', ' without 3: SOL, ETH', 'Not complete — fill it in the Report →'],
    ],
  ] as const)('%s', async (_, answer, withReport, [diff, without, hint]) => {
    core({ invested_summary: () => answer });
    const onReport = vi.fn();
    const view = render(<Invested t={t} onError={vi.fn()} fiatAssetId={1} revisionKey="a" onReport={withReport ? onReport : undefined} />);
    await settle();
    const $ = (sel: string) => view.container.querySelector(sel) ?? undefined;
    expect([clean($('[data-testid=invested-diff]')), clean($('[data-testid=invested-without]')), clean($('[data-testid=invested-hint]'))]).toEqual([diff, without, hint]);
    expect(view.container.textContent).toContain(`Difference on all money put in, since ${formatDate(DAY)}`);
  });

  it('shows nothing without movements, and asks again when the key changes', async () => {
    const c = core({ invested_summary: () => summary({ movements: 0, rows: [] }) });
    const view = render(<Invested t={t} onError={vi.fn()} fiatAssetId={6} revisionKey="a" />);
    await settle();
    expect(view.container.innerHTML).toBe('');
    view.rerender(<Invested t={t} onError={vi.fn()} fiatAssetId={6} revisionKey="b" />);
    await settle();
    // The line never asks for the movements themselves.
    expect(c.calls('invested_totals')).toEqual([{ fiatAssetId: 6 }, { fiatAssetId: 6 }]);
    expect(c.calls('invested_summary')).toEqual([]);
  });

  it('drops an answer that lands after the widget has gone', async () => {
    const late = deferred<InvestedSummary>();
    core({ invested_summary: () => late.promise });
    const onError = vi.fn();
    render(<Invested t={t} onError={onError} fiatAssetId={1} revisionKey="a" />);
    await act(async () => {});
    cleanup();
    await settle();
    late.reject(apiError('database', 'gone'));
    await settle();
    expect(onError).not.toHaveBeenCalled();
  });

  it('pins the total alone, or with what was put in and the difference', async () => {
    core({ invested_summary: () => summary({ movements: 0, difference: null }) });
    let view = render(<PinStrip t={t} onError={vi.fn()} fiatAssetId={1} revisionKey="a" total="60700" symbol="USD" onReport={vi.fn()} />);
    await settle();
    expect(clean(view.container.firstElementChild!)).toBe('Total 60 700 USD');
    cleanup();
    core({});
    view = render(<PinStrip t={t} onError={vi.fn()} fiatAssetId={1} revisionKey="a" total="60700" symbol="USD" onReport={vi.fn()} />);
    await settle();
    expect(clean(view.container.firstElementChild!)).toBe('Total 60 700 USD · Put in 50 000.00 USD · Difference +6 170.00 USD (+12.34%) Report →');
  });
});

describe('InvestedDetail', () => {
  it('tells that nothing was put in when no movement is recorded', async () => {
    const c = core({ invested_summary: () => summary({ movements: 0, rows: [] }) });
    const view = render(<InvestedDetail t={t} onError={vi.fn()} revision={0} />);
    await settle();
    expect(c.calls('invested_summary')).toEqual([{ fiatAssetId: null, limit: INVESTED_PAGE }]);
    expect(view.getByTestId('invested-none').textContent).toBe(en['invested.none']);
  });

  it('looks up the missing days, shows the outcome and reads again', async () => {
    const incomplete = summary({
      opening: D('0'), deposited: D('100'), withdrawn: D('40'), base: D('60'), movements: 3, at_today_rate: 1,
      missing: [{ transfer_id: 3, kind: 'Deposit', asset_id: 4, symbol: 'SOL', occurred_at: DAY, needs: 'price' }],
      rows: [
        move(2, { kind: 'Withdrawal', amount: D('40'), value: D('40'), source: 'today' }),
        move(3, { symbol: 'SOL', asset_id: 4, amount: D('2'), unit_value: null, value: null, venue: null, source: 'price' }),
        move(4, { source: 'something new' }),
      ],
    });
    const c = core({
      invested_summary: () => incomplete,
      fill_invested_gaps: () => ({ rate_days: 2, rate_days_left: 0, coin: 'SOL', prices: 0, coins_left: 3, coin_error: 'network error: 429' }),
    });
    const view = render(<InvestedDetail t={t} onError={vi.fn()} revision={0} />);
    await settle();
    const terms = [...view.container.querySelectorAll('dt')].map((d) => d.textContent);
    expect(terms.slice(0, 3)).toEqual(['Deposits', 'Withdrawals', 'Put in']);
    // A withdrawal is drawn as every negative figure is, with the decimal's own minus.
    expect(clean(view.container.querySelectorAll('dd')[1])).toBe('-40.00 USD');
    expect(view.container.textContent).not.toContain('\u2212');
    expect(clean(view.getByTestId('invested-incomplete'))).toContain('1 of 3 movements have no value for their day: 1 counted at today');
    const rows = view.getAllByTestId('invested-row').map((r) => [...r.querySelectorAll('td')].map((c) => clean(c)));
    expect(rows.map((r) => [r[1], r[2], r[6], r[7]])).toEqual([
      ['Withdrawal', 'Kraken', '-40.00', "today's rate (none kept for the day)"],
      ['Deposit', '—', '—', 'no price for the day Save'],
      ['Deposit', 'Kraken', '50 000.00', 'no price for the day'],
    ]);
    fireEvent.click(view.getByText(en['invested.lookUp']));
    await settle();
    expect(c.calls('fill_invested_gaps')).toHaveLength(1);
    expect(c.calls('invested_summary')).toHaveLength(2);
    expect([...view.getByTestId('invested-outcome').querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      'Currency rates added for 2 days.',
      'SOL could not be looked up: network error: 429',
      '3 more coins need a press each, one a minute.',
    ]);
  });

  it('records a typed price against USD at the row\'s own moment', async () => {
    const at = DAY + 3_600_000;
    const c = core({
      invested_summary: () => summary({ rows: [move(3, { symbol: 'SOL', asset_id: 4, occurred_at: at, value: null, source: 'price' })] }),
      list_assets: () => [asset(7, 'EUR', { kind: 'Fiat' as never }), asset(9, 'USD', { kind: 'Fiat' as never, is_archived: true })],
      record_price: () => null,
    });
    const view = render(<InvestedDetail t={t} onError={vi.fn()} revision={0} />);
    await settle();
    const box = view.getByPlaceholderText('USD');
    const save = view.getByText(en['invested.save']) as HTMLButtonElement;
    fireEvent.input(box, { target: { value: '0' } });
    expect(save.disabled).toBe(true);
    fireEvent.input(box, { target: { value: '1,5' } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await settle();
    expect(c.calls('list_assets')).toEqual([{ includeArchived: true }]);
    expect(c.calls('record_price')).toEqual([{ assetId: 4, quoteAssetId: 9, ts: at, price: '1.5' }]);
    expect(c.calls('invested_summary')).toHaveLength(2);
  });

  it('asks for a page of movements at a time, oldest first, and "Show more" brings the rest', async () => {
    const count = INVESTED_PAGE * 2 + 5;
    const rows = Array.from({ length: count }, (_, i) => move(i + 1, { occurred_at: DAY + i * 86_400_000 }));
    const c = core({ invested_summary: () => summary({ movements: count, rows }) });
    const view = render(<InvestedDetail t={t} onError={vi.fn()} revision={0} />);
    await settle();
    const drawn = () => view.queryAllByTestId('invested-row').length;
    expect(drawn()).toBe(INVESTED_PAGE);
    const more = () => view.queryByTestId('invested-more');
    expect(more()!.textContent).toBe(`Show more (${INVESTED_PAGE + 5} still hidden)`);
    fireEvent.click(more()!);
    await settle();
    expect(drawn()).toBe(INVESTED_PAGE * 2);
    fireEvent.click(more()!);
    await settle();
    expect(drawn()).toBe(count);
    expect(more()).toBeNull();
    expect(c.calls('invested_summary').map((a) => a.limit)).toEqual([INVESTED_PAGE, INVESTED_PAGE * 2, INVESTED_PAGE * 3]);
    // Every movement reachable, in the order sent.
    expect(view.getAllByTestId('invested-row').map((r) => r.querySelector('td')!.textContent)).toEqual(rows.map((r) => formatDate(r.occurred_at)));
  });
});

import { describe, expect, it } from 'vitest';
import type { SelectionSummary, TradeCoverage } from '../../api';
import { onHandGroups } from '../../components/EntryForm';
import { asDecimal } from '../../decimal';
import { fromLocalInput, toLocalInput } from '../../format';
import { asset, pair, venue } from '../../testing/fakeCore';
import { NOW, trade } from '../../testing/spotFixtures';
import {
  emptyForm,
  formFromTrade,
  formProblems,
  listQuery,
  matchPlan,
  MINUTE_TAIL_MS,
  NO_FILTERS,
  olderQuery,
  payloadOf,
  simInputOf,
  spendable,
  tallyOf,
  withPeriod,
  withSide,
  workOut,
  type FormContext,
  type FormState,
} from './model';

const USDT = asset(1, 'USDT', { is_stablecoin: true });
const BTC = asset(2, 'BTC');
const BNB = asset(3, 'BNB');
const BTC_USDT = pair(10, BTC, USDT);
const ETH_USDT = pair(11, asset(4, 'ETH'), USDT);
const BINANCE = venue(20, 'Binance');
const ctx: FormContext = { pairs: [BTC_USDT, ETH_USDT], venues: [BINANCE], assets: [USDT, BTC, BNB] };

function form(patch: Partial<FormState> = {}): FormState {
  return { ...emptyForm(NOW, { pairId: '10' }), ...patch };
}

describe('the figure rules', () => {
  it.each([
    { typed: { quantity: '2', grossAmount: '10' }, q: '2', p: '5', g: '10', sent: '10' },
    { typed: { price: '3', grossAmount: '10' }, q: '3.333333333333333333', p: '3', g: '10', sent: '10' },
    { typed: { price: '3', grossAmount: '20' }, q: '6.666666666666666667', p: '3', g: '20', sent: '20' },
    { typed: { quantity: '1,5', price: '2' }, q: '1.5', p: '2', g: '3', sent: undefined },
    { typed: { quantity: '2', price: '3', grossAmount: '7' }, q: '2', p: '3', g: '7', sent: '7' },
    { typed: { quantity: '1 000', price: '0.5' }, q: '1000', p: '0.5', g: '500', sent: undefined },
  ])('$typed gives quantity $q, price $p, total $g', ({ typed, q, p, g, sent }) => {
    const f = form(typed);
    expect(workOut(f)).toMatchObject({ quantity: q, price: p, gross: g });
    const payload = payloadOf(f, ctx, null)!;
    expect(payload).toMatchObject({ quantity: q, price: p });
    // A worked-out total is never sent: the core multiplies itself.
    expect(payload.gross_amount).toBe(sent);
  });

  it('counts a quotient that rounds to nothing as not worked out', () => {
    const f = form({ price: '1000000000000000000000', grossAmount: '0.000000000000000001' });
    expect(workOut(f).quantity).toBeNull();
    expect(formProblems(f, workOut(f), ctx, null)).toEqual(['spot.err.quantity']);
  });

  it('marks boxes holding text that is not a positive number', () => {
    expect(workOut(form({ quantity: 'abc', price: '0', grossAmount: '' })).unreadable).toEqual(['quantity', 'price']);
  });
});

describe('the checks, in their order', () => {
  it.each([
    { patch: { pairId: '' }, want: ['spot.err.pair', 'spot.err.quantity', 'spot.err.price'] },
    { patch: { price: '5' }, want: ['spot.err.quantity'] },
    { patch: { quantity: '1', grossAmount: 'ten' }, want: ['spot.err.price', 'spot.err.gross'] },
    { patch: { quantity: '1', price: '5', feeAmount: '-1' }, want: ['spot.err.fee'] },
    { patch: { quantity: '1', price: '5', feeAmount: '0.1' }, want: ['spot.err.feeAsset'] },
    { patch: { quantity: '1', price: '5', feeAmount: '0' }, want: [] },
    { patch: { quantity: '1', price: '5', executedAt: '' }, want: ['spot.err.date'] },
    { patch: { pairId: '', quantity: 'x', grossAmount: '-1', feeAmount: 'y', executedAt: 'never' }, want: ['spot.err.pair', 'spot.err.quantity', 'spot.err.price', 'spot.err.gross', 'spot.err.fee', 'spot.err.date'] },
  ])('$patch', ({ patch, want }) => {
    const f = form(patch);
    expect(formProblems(f, workOut(f), ctx, null)).toEqual(want);
    expect(payloadOf(f, ctx, null) === null).toBe(want.length > 0);
  });
});

describe('the payload', () => {
  it('sends the fee, its coin and the third-coin value, trims the note and drops a blank one', () => {
    const f = form({ quantity: '1', price: '100', feeAmount: '0,002', feeAssetId: '3', feeValue: '1,2', note: '  first fill ', exchangeId: '20' });
    expect(payloadOf(f, ctx, null)).toEqual({
      pair_id: 10,
      exchange_id: 20,
      side: 'Buy',
      executed_at: fromLocalInput(f.executedAt),
      quantity: '1',
      price: '100',
      fee_amount: '0.002',
      fee_asset_id: 3,
      fee_value: '1.2',
      note: 'first fill',
    });
    expect(payloadOf(form({ quantity: '1', price: '1', note: '   ' }), ctx, null)).not.toHaveProperty('note');
  });

  it.each([
    { fee: 'USDT', feeAssetId: '1', value: '7', sent: null },
    { fee: 'BNB', feeAssetId: '3', value: '', sent: null },
    { fee: 'BNB', feeAssetId: '3', value: '1.5', sent: '1.5' },
    // A recorded zero stays a recorded zero: sent as null it would become a gap again on every edit.
    { fee: 'BNB', feeAssetId: '3', value: '0', sent: '0' },
    { fee: 'BNB', feeAssetId: '3', value: '0.00', sent: '0' },
  ])('a fee in $fee valued "$value" sends $sent', ({ feeAssetId, value, sent }) => {
    const payload = payloadOf(form({ quantity: '1', price: '1', feeAmount: '0.1', feeAssetId, feeValue: value }), ctx, null)!;
    expect(payload.fee_value).toBe(sent);
  });
});

describe('editing', () => {
  it.each([
    { stored: { quantity: '2', price: '5', gross_amount: '10' }, total: '' },
    { stored: { quantity: '2', price: '5', gross_amount: '10.00' }, total: '' },
    // An exchange's own rounding is a real total: shown and sent.
    { stored: { quantity: '3', price: '3.33', gross_amount: '10' }, total: '10' },
  ])('fills the total only when it is not quantity × price: $stored', ({ stored, total }) => {
    const t = trade(7, { quantity: asDecimal(stored.quantity), price: asDecimal(stored.price), gross_amount: asDecimal(stored.gross_amount) });
    expect(formFromTrade(t).grossAmount).toBe(total);
  });

  it('a corrected quantity moves the total with it', () => {
    const t = trade(7, { quantity: asDecimal('2'), price: asDecimal('5'), gross_amount: asDecimal('10') });
    const edit = { trade: t, dateText: toLocalInput(t.executed_at) };
    const payload = payloadOf({ ...formFromTrade(t), quantity: '3' }, ctx, edit)!;
    expect(payload).toMatchObject({ quantity: '3', price: '5' });
    expect(payload.gross_amount).toBeUndefined();
  });

  it('fills the fee empty when it is zero, and keeps the stored moment while the date is left alone', () => {
    const t = trade(7, { executed_at: NOW + 12_345, fee_amount: asDecimal('0'), note: 'kept', exchange_id: 20 });
    const f = formFromTrade(t);
    expect(f).toMatchObject({ feeAmount: '', note: 'kept', exchangeId: '20', side: 'Buy' });
    const edit = { trade: t, dateText: f.executedAt };
    expect(payloadOf(f, ctx, edit)!.executed_at).toBe(NOW + 12_345);
    const moved = { ...f, executedAt: '2026-01-02T03:04' };
    expect(payloadOf(moved, ctx, edit)!.executed_at).toBe(fromLocalInput('2026-01-02T03:04'));
  });
});

it('switching the side empties the figures and the fee, keeping pair, venue, date and note', () => {
  const f = form({ exchangeId: '20', quantity: '1', price: '2', grossAmount: '3', feeAmount: '0.1', feeAssetId: '3', feeValue: '1', note: 'n' });
  expect(withSide(f, 'Sell')).toEqual({ ...f, side: 'Sell', quantity: '', price: '', grossAmount: '', feeAmount: '', feeAssetId: '', feeValue: '' });
  expect(withSide(f, 'Buy')).toBe(f);
});

describe("the simulator's question", () => {
  const labels = { quantity: 'Quantity', price: 'Price', grossAmount: 'Total', fee: 'Fee' };
  it.each([
    { patch: { quantity: '0.21 USDT', price: '2' }, blocked: { key: 'trial.unreadable', field: 'Quantity' } },
    { patch: { pairId: '', quantity: '1', price: '2' }, blocked: { key: 'trial.needsPair' } },
    { patch: { quantity: '1' }, blocked: { key: 'trial.needsFigures' } },
    { patch: { quantity: '1', price: '2', executedAt: '' }, blocked: { key: 'trial.needsFigures' } },
  ])('says why there is none: $blocked.key', ({ patch, blocked }) => {
    expect(simInputOf(form(patch), ctx, null, labels)).toEqual({ draft: null, blocked });
  });

  it('is the trade as it would be saved, a positive fee only', () => {
    const { draft } = simInputOf(form({ price: '4', grossAmount: '10', feeAmount: '0', feeAssetId: '3' }), ctx, null, labels);
    expect(draft).toMatchObject({ pair_id: 10, quantity: '2.5', price: '4', gross_amount: '10', fee_amount: null, fee_asset_id: 3, target_price: null, stop_price: null, editing: null });
  });
});

describe("the list's terms", () => {
  it('asks one query per reading, the next page after the last row held', () => {
    const q = listQuery({ ...NO_FILTERS, pair: '10', venue: '20', coverage: 'closed' }, NOW, ctx.pairs, ctx.venues);
    expect(q).toEqual({ pair_id: 10, exchange_id: 20, from: null, to: null, coverage: 'Closed', limit: 100 });
    expect(olderQuery(q, trade(5, { executed_at: 777 }))).toEqual({ ...q, before: { executed_at: 777, id: 5 } });
  });

  it('fills a custom window with 1 January and now, and reads its end box to the end of that minute', () => {
    const f = withPeriod({ ...NO_FILTERS, to: '2026-03-01T10:00' }, 'custom', NOW);
    expect(f).toMatchObject({ period: 'custom', from: '2026-01-01T00:00', to: '2026-03-01T10:00' });
    const q = listQuery(withPeriod(NO_FILTERS, 'custom', NOW), NOW, [], []);
    expect(q.from).toBe(new Date(2026, 0, 1).getTime());
    // "now" written to the minute still covers the trade recorded twenty seconds ago.
    expect(q.to).toBe(new Date(2026, 4, 15, 12, 30).getTime() + MINUTE_TAIL_MS);
    expect(q.to!).toBeGreaterThanOrEqual(NOW);
  });

  it('bounds the named periods from their start', () => {
    expect(listQuery({ ...NO_FILTERS, period: 'month' }, NOW, [], []).from).toBe(new Date(2026, 4, 1).getTime());
    expect(listQuery({ ...NO_FILTERS, period: 'days30' }, NOW, [], []).from).toBe(NOW - 2_592_000_000);
  });
});

describe('on hand', () => {
  const rows = [
    { exchange_id: 20, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: 1, asset_symbol: 'USDT', quantity: asDecimal('100.5') },
    { exchange_id: null, exchange_name: null, exchange_kind: null, asset_id: 1, asset_symbol: 'USDT', quantity: asDecimal('0.25') },
    { exchange_id: 20, exchange_name: 'Binance', exchange_kind: 'CEX', asset_id: 2, asset_symbol: 'BTC', quantity: asDecimal('2') },
  ];
  it('groups by coin with exact totals', () => {
    expect(onHandGroups(rows).map((g) => [g.symbol, g.total, g.rows.length])).toEqual([
      ['USDT', '100.75', 2],
      ['BTC', '2', 1],
    ]);
  });
  it.each([
    { side: 'Buy', venue: '', want: '100.75' },
    { side: 'Buy', venue: '20', want: '100.5' },
    { side: 'Sell', venue: '', want: '2' },
    { side: 'Sell', venue: '21', want: '0' },
  ] as const)('a $side spends $want at venue "$venue"', ({ side, venue, want }) => {
    expect(spendable(rows, BTC_USDT, side, venue)).toBe(want);
  });
});

describe('matching a selection', () => {
  const cov = (id: number): [number, TradeCoverage] => [
    id,
    { trade_id: id, side: 'Buy', quantity: asDecimal('1'), matched_qty: asDecimal('0'), remaining_qty: asDecimal('1'), percent: asDecimal('0'), gross_pnl: asDecimal('0'), fee_quote: asDecimal('0'), net_pnl: asDecimal('0'), fees_outside_quote: false, links: [] },
  ];
  const b1 = trade(1);
  const b2 = trade(2);
  const s3 = trade(3, { side: 'Sell' });
  const s4 = trade(4, { side: 'Sell' });
  const other = trade(5, { side: 'Sell', pair_id: 11 });
  const listed = [b1, b2, s3, s4, other];
  const all = new Map([1, 2, 3, 4, 5].map(cov));

  it('takes the single trade of its side as the anchor', () => {
    expect(matchPlan(listed, new Set([1, 2, 3]), all)).toEqual({ anchor: s3, counterparts: [b1, b2] });
    expect(matchPlan(listed, new Set([1, 3, 4]), all)).toEqual({ anchor: b1, counterparts: [s3, s4] });
  });
  it.each([
    { name: 'two on each side', ids: [1, 2, 3, 4], coverage: all },
    { name: 'one side only', ids: [1, 2], coverage: all },
    { name: 'two pairs', ids: [1, 5], coverage: all },
    { name: 'a single row', ids: [1], coverage: all },
    { name: 'a ticked trade not listed', ids: [1, 3, 99], coverage: all },
    { name: 'no coverage known', ids: [1, 3], coverage: new Map([cov(1)]) },
  ])('refuses $name', ({ ids, coverage }) => {
    expect(matchPlan(listed, new Set(ids), coverage)).toBeNull();
  });
});

it('tallies the difference on the shared quantity, the percent carried to 6 places', () => {
  const s: SelectionSummary = {
    base_symbol: 'BTC', quote_symbol: 'USDT', entries: 3,
    bought_quantity: asDecimal('3'), bought_cost: asDecimal('300'), avg_buy: asDecimal('100'),
    sold_quantity: asDecimal('2'), sold_proceeds: asDecimal('233.33'), avg_sell: asDecimal('116.665'),
    remaining_quantity: asDecimal('1'), remaining_cost: asDecimal('100'), avg_remaining: asDecimal('100'), realized: null, estimated: [],
  };
  expect(tallyOf(s).difference).toEqual({ gap: '16.665', percent: '16.665', overlap: '2', money: '33.33' });
  expect(tallyOf({ ...s, avg_buy: asDecimal('3'), avg_sell: asDecimal('4') }).difference!.percent).toBe('33.3333');
  expect(tallyOf({ ...s, avg_sell: null }).difference).toBeNull();
  expect(tallyOf({ ...s, avg_sell: null }).sell).toBeNull();
});

// The opening form's rules: its checks in their order, the position and entry it sends, and the look-alike draft.
import { describe, expect, it } from 'vitest';
import { toLocalInput } from '../../format';
import { BINANCE, BTC, BTC_USDT, ETH_USDT, KRAKEN, USDT, BNB } from '../../testing/futuresCore';
import { alikeDraftOf, defaultSettle, emptyForm, entryFillOf, formProblems, positionOf, type PositionForm } from './model';

const NOW = Date.UTC(2026, 2, 1, 12, 0);
const ctx = { pairs: [BTC_USDT, ETH_USDT], assets: [BTC, USDT, BNB], venues: [BINANCE, KRAKEN] };
const ready = (patch: Partial<PositionForm> = {}): PositionForm => ({
  ...emptyForm(NOW),
  pairId: String(BTC_USDT.id),
  settleAssetId: String(USDT.id),
  ...patch,
});

describe('the checks', () => {
  it.each<[string, Partial<PositionForm>, string[]]>([
    ['a complete form', {}, []],
    ['nothing chosen', { pairId: '', settleAssetId: '' }, ['fut.err.pair', 'fut.err.settle']],
    ['leverage zero', { leverage: '0' }, ['fut.err.leverage']],
    ['leverage no number', { leverage: 'x2' }, ['fut.err.leverage']],
    ['leverage blank', { leverage: ' ' }, ['fut.err.leverage']],
    ['liquidation of only spaces is not given', { liquidationPrice: '   ' }, []],
    ['liquidation below zero', { liquidationPrice: '-1' }, ['fut.err.liquidation']],
    ['no opening time', { openedAt: '' }, ['fut.err.date']],
    ['quantity without price', { entryQuantity: '1' }, ['fut.err.fillPair']],
    ['price without quantity', { entryPrice: '100' }, ['fut.err.fillPair']],
    ['zero quantity', { entryQuantity: '0', entryPrice: '100' }, ['fut.err.quantity']],
    ['unreadable price', { entryQuantity: '1', entryPrice: 'abc' }, ['fut.err.price']],
    [
      'everything wrong, in the order told',
      { pairId: '', settleAssetId: '', leverage: '0', liquidationPrice: '0', openedAt: 'x', entryQuantity: '-1' },
      ['fut.err.pair', 'fut.err.settle', 'fut.err.leverage', 'fut.err.liquidation', 'fut.err.date', 'fut.err.fillPair', 'fut.err.quantity'],
    ],
  ])('%s', (_, patch, problems) => {
    expect(formProblems(ready(patch))).toEqual(problems);
  });
});

describe('what is sent', () => {
  it('writes leverage and liquidation canonically, the note trimmed, and leaves out what was not given', () => {
    const opened = toLocalInput(NOW);
    const sent = positionOf(
      ready({ leverage: '2.50', liquidationPrice: '1\u00a0234,50', note: '  breakout  ', exchangeId: String(KRAKEN.id), marginMode: 'ISOLATED', direction: 'Short' }),
      ctx,
    );
    expect(sent).toEqual({
      pair_id: BTC_USDT.id,
      exchange_id: KRAKEN.id,
      direction: 'Short',
      margin_mode: 'ISOLATED',
      leverage: '2.5',
      settle_asset_id: USDT.id,
      opened_at: NOW,
      liquidation_price: '1234.5',
      note: 'breakout',
    });
    expect(opened).toBe(toLocalInput(sent!.opened_at));
    const bare = positionOf(ready({ note: '   ' }), ctx)!;
    expect(['liquidation_price' in bare, 'note' in bare, bare.exchange_id]).toEqual([false, false, null]);
    expect(positionOf(ready({ entryQuantity: '1' }), ctx)).toBeNull();
  });

  it('sends the entry as an opening fill at the opening time, canonical and without fee keys, only when given', () => {
    expect(entryFillOf(ready({ entryQuantity: '0,50', entryPrice: '60000.0' }), 7, NOW)).toEqual({
      position_id: 7,
      kind: 'Open',
      executed_at: NOW,
      quantity: '0.5',
      price: '60000',
    });
    expect(entryFillOf(ready(), 7, NOW)).toBeNull();
  });

  it('asks about look-alikes with leverage "1", once pair, settle asset and time are chosen', () => {
    expect(alikeDraftOf(ready({ leverage: '25' }), ctx)).toMatchObject({ leverage: '1', pair_id: BTC_USDT.id, opened_at: NOW });
    expect(alikeDraftOf(ready({ leverage: 'nonsense' }), ctx)?.leverage).toBe('1');
    expect(alikeDraftOf(ready({ pairId: '' }), ctx)).toBeNull();
    expect(alikeDraftOf(ready({ openedAt: '' }), ctx)).toBeNull();
  });

  it('settles in the first stablecoin, else the first asset', () => {
    expect(defaultSettle([BTC, USDT, BNB])?.symbol).toBe('USDT');
    expect(defaultSettle([BNB, BTC])?.symbol).toBe('BNB');
    expect(defaultSettle([])).toBeNull();
  });
});

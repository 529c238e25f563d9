import { describe, expect, it } from 'vitest';
import { asDecimal as d } from '../../decimal';
import { en, fillNamed, translator } from '../../i18n';
import { asset, pair } from '../../testing/fakeCore';
import { averagesOf } from '../../testing/spotFixtures';
import {
  afterBuy,
  answerOf,
  coinsDifference,
  distance,
  editedSteps,
  moneyText,
  nextStep,
  openSalesAverage,
  quantityAtShare,
  shareOf,
  stepMoney,
  stepPrice,
  typedPlaces,
} from './model';

describe('step figures', () => {
  it.each([
    ['100', '3', '103', '97'],
    ['100', '5', '105', '95'],
    ['100', '10', '110', '90'],
    ['100', '0.5', '100.5', '99.5'],
    ['0.000123', '10', '0.0001353', '0.0001107'],
  ])('price %s, step %s: %s above and %s below', (price, step, up, down) => {
    expect(stepPrice(price, step, 1)).toBe(up);
    expect(stepPrice(price, step, -1)).toBe(down);
  });

  it('has no figure without a positive price', () => {
    expect(stepPrice('0', '10', 1)).toBeNull();
    expect(stepPrice('', '10', -1)).toBeNull();
  });

  it.each([
    // selling 2 held at 80: 110 makes +60, 90 makes +20
    ['110', '80', '2', false, '60'],
    ['90', '80', '2', false, '20'],
    // a short opened at 100, quantity 1: 110 loses 10, 90 makes 10
    ['110', '100', '1', true, '-10'],
    ['90', '100', '1', true, '10'],
  ])('figure %s against %s × %s (short %s) makes %s', (figure, basis, qty, short, money) => {
    expect(stepMoney(figure, basis, qty, short)).toBe(money);
  });

  it('makes nothing without a basis or a quantity', () => {
    expect(stepMoney('110', null, '2')).toBeNull();
    expect(stepMoney('110', '80', '')).toBeNull();
  });
});

describe('steps list and decimals', () => {
  it.each([
    [['3', '5', '10'], '20'],
    [['0.5'], '1'],
    [[], '3'],
    [['abc'], '3'],
  ])('after %j the next step is %s', (steps, next) => {
    expect(nextStep(steps)).toBe(next);
  });

  it.each([
    ['60', 8, '60.00'],
    ['-1234.5', 8, '-1234.50'],
    ['0.123456789', 4, '0.1235'],
    ['-0.5', 2, '-0.50'],
  ])('money %s with %d decimals reads %s', (value, decimals, text) => {
    expect(moneyText(value, decimals)).toBe(text);
  });

  it.each([
    ['8', 8],
    [' 0 ', 0],
    ['18', 18],
    ['19', null],
    ['2.5', null],
    ['', null],
  ])('typed decimals %j give %j', (text, n) => {
    expect(typedPlaces(text)).toBe(n);
  });
});

describe('averages', () => {
  it('averages the open sales exactly: 3 at 0.75 and 1 at 0.90 give 0.7875', () => {
    const avg = openSalesAverage([
      { price: '0.75', remaining_quantity: '3' },
      { price: '0.90', remaining_quantity: '1' },
    ]);
    expect(avg).toBe('0.7875');
    expect(openSalesAverage([])).toBeNull();
  });

  it('buying 2 at 50 with 2 held at a cost of 200 leaves 4 at 75, spent 100', () => {
    const after = afterBuy('2', '200', '2', '50')!;
    expect([after.held, after.average, after.spent]).toEqual(['4', '75', '100']);
    expect(afterBuy('0', '0', '2', '50')!.average).toBe('50');
  });

  it('measures the distance with at most 2 decimals and a sign', () => {
    expect(distance('100', '80')).toBe('+25');
    expect(distance('90', '120')).toBe('-25');
    expect(distance('100', '30')).toBe('+233.33');
    expect(distance('100', '100')).toBe('+0');
  });

  it('counts the coins the same money brings', () => {
    expect(coinsDifference('2', '0.5', '1')).toEqual({ n: '1', more: true });
    expect(coinsDifference('2', '1.5', '1')).toEqual({ n: '1', more: false });
  });
});

describe('share slider', () => {
  it.each([
    ['1', '4', 25],
    ['0', '4', 0],
    ['8', '4', 100],
    ['1', '3', 33],
  ])('quantity %s of %s stands at %d', (qty, available, position) => {
    expect(shareOf(qty, available)).toBe(position);
  });

  it('gives exactly the available amount at 100, and below never more, rounded to the base precision', () => {
    expect(quantityAtShare(100, '0.123456789', 8)).toBe('0.123456789');
    expect(quantityAtShare(50, '1', 8)).toBe('0.5');
    expect(quantityAtShare(33, '0.00000001', 8)).toBe('0');
    expect(quantityAtShare(99, '0.00000001', 8)).toBe('0.00000001');
  });
});

describe('editing a step', () => {
  it.each([
    ['a blank text drops the step', 1, ' ', ['3', '10']],
    ['a decimal comma is read', 1, '0,5', ['3', '0.5', '10']],
    ['the same step changes nothing', 1, ' 5 ', null],
    ['zero is let go', 0, '0', null],
    ['a negative figure is let go', 0, '-2', null],
    ['words are let go', 2, 'ten', null],
  ])('%s', (_, index, text, next) => {
    expect(editedSteps(['3', '5', '10'], index, text)).toEqual(next);
  });

  it('never drops the only step', () => {
    expect(editedSteps(['3'], 0, '')).toBeNull();
  });
});

describe('what a question shows', () => {
  const t = translator('en');
  const ethUsd = pair(10, asset(1, 'ETH'), asset(2, 'USD', { kind: 'Fiat' }));
  const held = averagesOf({ avg_sell_price: d('120') });
  const sales = [
    { trade_id: 7, executed_at: 1000, price: d('130'), remaining_quantity: d('0.5') },
    { trade_id: 8, executed_at: 2000, price: d('80'), remaining_quantity: d('1.5') },
  ];
  const lot = { id: 4, executed_at: 500, price: '70', remaining: '0.25' };
  const ask = (patch: Partial<Parameters<typeof answerOf>[0]>) =>
    answerOf({ t, pair: ethUsd, positions: undefined, way: 'selling', averages: [held], lots: [lot], lotId: null, sales, saleId: null, price: '100', quantity: '1', ...patch });

  it('selling measures from the held average, or from a picked lot', () => {
    const all = ask({});
    expect([all.available, all.allLabel, all.basis, all.short]).toEqual(['2', en['calc.allHeld'], '80', false]);
    expect(all.rows.map((r) => [r.label, r.average, r.money])).toEqual([
      [en['calc.avgBuy'], '80', '20'],
      [en['calc.avgBuyEver'], '80', undefined],
      [en['calc.avgSell'], '120', '20'],
    ]);
    expect(all.rows[2].caption).toBe(en['calc.worseThanTook']);
    const one = ask({ lotId: 4 });
    expect([one.available, one.allLabel, one.basis, one.rows[0].label, one.rows[0].money]).toEqual(['0.25', en['calc.allOfLot'], '70', en['calc.lotCost'], '30']);
  });

  it('buying sets the price beside the open sales and works out what the buy leaves held', () => {
    const all = ask({ way: 'buying', price: '90' });
    expect([all.available, all.allLabel, all.basis, all.hint]).toEqual(['2', en['calc.allUnbought'], null, en['calc.buyHint']]);
    expect(all.rows[1]).toMatchObject({ label: en['calc.openSells'], average: '92.5', good: 1 });
    expect(all.rows[1].caption).toBe(`${en['calc.cheaperThanTook']} ${fillNamed(en['calc.moreCoins'], { n: '0.02702703', s: 'ETH' })}`);
    expect(all.after).toEqual({ held: '3', average: '83.33333333', spent: '90' });
    const dearer = ask({ way: 'buying', price: '90', saleId: 8 });
    expect([dearer.available, dearer.allLabel]).toEqual(['1.5', en['calc.allOfSale']]);
    expect(dearer.rows[1]).toMatchObject({ label: en['calc.thatSale'], average: '80', good: -1 });
    expect(ask({ way: 'buying', price: '90', averages: [] }).after).toEqual({ held: '1', average: '90', spent: '90' });
  });

  it('a position is measured only when exactly one is open on the market, a short turned over', () => {
    const long = { pair_id: 10, qty_open_now: '1', avg_entry_price: '100', direction: 'Long' as const };
    const short = { pair_id: 10, qty_open_now: '2', avg_entry_price: '110', direction: 'Short' as const };
    const closed = { ...long, qty_open_now: '0' };
    const one = ask({ positions: [short, closed], price: '100', quantity: '2' });
    expect([one.available, one.basis, one.short, one.after]).toEqual(['2', '110', true, null]);
    expect(one.rows).toMatchObject([{ label: en['calc.entryShort'], average: '110', money: '20' }]);
    expect(ask({ positions: [long, short] }).rows).toEqual([{ label: en['calc.position'], average: null, missing: en['calc.manyPositions'] }]);
    const none = ask({ positions: [closed] });
    expect([none.available, none.basis, none.hint, none.rows[0].missing]).toEqual([null, null, en['calc.noPositionBasis'], en['calc.noPosition']]);
  });
});

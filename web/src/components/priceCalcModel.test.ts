import { describe, expect, it } from 'vitest';
import {
  afterBuy,
  coinsDifference,
  distance,
  moneyText,
  nextStep,
  openSalesAverage,
  quantityAtShare,
  shareOf,
  stepMoney,
  stepPrice,
  typedPlaces,
} from './priceCalcModel';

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

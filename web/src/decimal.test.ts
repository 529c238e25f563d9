import { describe, expect, it } from 'vitest';
import {
  asShown,
  beyondLimit,
  canonical,
  compact,
  compare,
  display,
  divide,
  fromPaste,
  group,
  isNonNegative,
  isPositive,
  isValidDecimal,
  multiply,
  productBeyondLimit,
  signOf,
  smaller,
  subtract,
  sum,
} from './decimal';

const N = '\u202F';
const g = (s: string) => s.replace(/ /g, N);

describe('reading typed amounts', () => {
  it.each([
    ['1,5', '1.5'],
    ['1.5', '1.5'],
    ['1.234,56', '1234.56'],
    ['1,234.56', '1234.56'],
    ['1.234.567', '1234567'],
    ['1,234,567', '1234567'],
    ['50 000', '50000'],
    ['50\u00A0000,5', '50000.5'],
    [`1${N}234${N}567.8`, '1234567.8'],
    ['1,234', '1.234'],
    ["1'234.5", '1234.5'],
    ['1\u2019234,5', '1234.5'],
    ['5.', '5'],
    ['.5', '0.5'],
    ['-.5', '-0.5'],
    ['-0', '0'],
    ['-0.000', '0'],
    ['1.50', '1.5'],
    ['007', '7'],
    ['000.000', '0'],
    ['1,2,3.4', '123.4'],
    ['1.2.3,4', '123.4'],
    ['-12', '-12'],
    ['123456789012345678901234567890.123456789012345678901234567890', '123456789012345678901234567890.12345678901234567890123456789'],
  ])('canonical(%j) is %s', (typed, expected) => {
    expect(canonical(typed)).toBe(expected);
    expect(isValidDecimal(typed)).toBe(true);
  });

  it.each(['', '-', '.', '-.', '+1', '1e5', '1E5', '\u22121', '--1', '1-', '1.2,3,4', 'abc', '0x10', '١٢', ' '])(
    'canonical(%j) is null',
    (typed) => {
      expect(canonical(typed)).toBeNull();
      expect(isValidDecimal(typed)).toBe(false);
    },
  );

  it.each([
    ['1', true, true],
    ['0', false, true],
    ['-0.00', false, true],
    ['-0.01', false, false],
    ['x', false, false],
  ])('%j: positive %s, non-negative %s', (typed, positive, nonNegative) => {
    expect(isPositive(typed)).toBe(positive);
    expect(isNonNegative(typed)).toBe(nonNegative);
  });

  it.each([
    ['0.21 USDT', '0.21'],
    ['$0.21', '0.21'],
    ['69.5ADA', '69.5'],
    ['  1 234,5 €  ', '1 234,5'],
    ["CHF 1'234.50", "1'234.50"],
    ['-0.5 BTC', '-0.5'],
    ['\u22120.5 BTC', '-0.5'],
    ['USDT', ''],
    ['.,', ''],
  ])('fromPaste(%j) is %j', (pasted, expected) => {
    expect(fromPaste(pasted)).toBe(expected);
  });
});

describe("the core's limit", () => {
  // What the core's decimal keeps: a 96-bit coefficient (2^96 − 1 = 79228162514264337593543950335) and at most 28
  // places. Its parser refuses a larger whole part and rounds away places beyond reach; the page refuses both.
  it.each([
    ['123456789012345678901234567890', true], // 30 digits
    ['79228162514264337593543950335', false], // the largest coefficient, as a whole number
    ['79228162514264337593543950336', true],
    ['-79228162514264337593543950335', false],
    ['-79228162514264337593543950336', true],
    ['7.9228162514264337593543950335', false], // the largest coefficient at 28 places
    ['7.9228162514264337593543950336', true],
    ['0.0000000000000000000000000001', false], // 28 places
    ['0.00000000000000000000000000001', true], // 29 places
    ['0.12345678901234567890123456789', true], // 29 places, every one a digit
    ['1.00000000000000000000000000000', false], // trailing zeros are not sent
    ['000000000000000000000000000000001', false], // nor are leading ones
    ['99999999999999999999.999999999', true], // 29 digits in all, above the coefficient
    ['12345678901234567890.123456789', false], // 29 digits in all, within it
    ['79 228 162 514 264 337 593 543 950 335', false], // typed with grouping marks
    ['12,5', false],
    ['abc', false], // not a figure at all: another check's business
    ['', false],
  ])('%j beyond the limit: %s', (typed, beyond) => {
    expect(beyondLimit(typed)).toBe(beyond);
  });

  it.each([
    ['1000000000000000', '1000000000000000', true], // 10^30
    ['79228162514264337593543950335', '1', false],
    ['39614081257132168796771975167.5', '2', false], // exactly the largest
    ['39614081257132168796771975168', '2', true],
    ['79228162514264337593543950335.4', '1', false], // the places round away below the limit
    ['79228162514264337593543950335.5', '1', true], // half to even carries it over
    ['-1000000000000000', '1000000000000000', true],
    ['0.5', '50000', false],
    ['x', '2', false],
  ])('%s × %s beyond the limit: %s', (a, b, beyond) => {
    expect(productBeyondLimit(a, b)).toBe(beyond);
  });
});

describe('arithmetic', () => {
  it.each([
    ['1', '3', '0.333333333333333333'],
    ['2', '3', '0.666666666666666667'],
    ['-2', '3', '-0.666666666666666667'],
    ['2', '-3', '-0.666666666666666667'],
    ['-2', '-3', '0.666666666666666667'],
    ['1', '8', '0.125'],
    ['0.5', '0.25', '2'],
    ['13.9834', '69.5', '0.2012'],
    ['0', '7', '0'],
    ['-0.0000000000000000001', '1', '0'],
    ['1,5', '0,5', '3'],
  ])('divide(%s, %s) is %s', (a, b, q) => {
    expect(divide(a, b)).toBe(q);
  });

  it('divides to the places asked, rounding half away from zero', () => {
    expect(divide('1', '8', 2)).toBe('0.13');
    expect(divide('-1', '8', 2)).toBe('-0.13');
    expect(divide('5', '2', 0)).toBe('3');
  });

  it.each([
    ['1', '0'],
    ['1', '-0.000'],
    ['x', '1'],
    ['1', ''],
  ])('divide(%j, %j) is null', (a, b) => {
    expect(divide(a, b)).toBeNull();
  });

  it.each([
    ['0.1', '3', '0.3'],
    ['0.00', '5', '0'],
    ['-1.5', '2', '-3'],
    ['-0.5', '0', '0'],
    ['9007199254740993', '1', '9007199254740993'],
    ['123456789.123456789', '1000000000', '123456789123456789'],
  ])('multiply(%s, %s) is %s', (a, b, p) => {
    expect(multiply(a, b)).toBe(p);
  });

  it('sums exactly, and refuses a total that would skip an item', () => {
    expect(sum([])).toBe('0');
    expect(sum(['0.1', '0.2'])).toBe('0.3');
    expect(sum(['1', '0.25', '-1.25', '0.000000000000000000001'])).toBe('0.000000000000000000001');
    expect(sum(['1', 'abc', '2'])).toBeNull();
    expect(sum(['1,5', '2.5'])).toBe('4');
  });

  it.each([
    ['1', '1.0', 0, '1'],
    ['0.1', '0.10000000000000000001', -1, '0.1'],
    ['-2', '-10', 1, '-10'],
    ['1.234,5', '1234.5', 0, '1234.5'],
  ] as const)('compare(%s, %s) is %d, the smaller is %s', (a, b, c, small) => {
    expect(compare(a, b)).toBe(c);
    expect(smaller(a, b)).toBe(small);
  });

  it('answers null for what is not a decimal', () => {
    expect(compare('1', 'x')).toBeNull();
    expect(smaller('x', '1')).toBeNull();
    expect(subtract('1', '')).toBeNull();
    expect(multiply('1e3', '1')).toBeNull();
  });

  it('subtracts at the larger scale', () => {
    expect(subtract('1', '0.001')).toBe('0.999');
    expect(subtract('0.3', '0.1')).toBe('0.2');
    expect(subtract('1.5', '1.50')).toBe('0');
  });

  it.each([
    ['2', 1],
    ['-0.001', -1],
    ['-0', 0],
    ['nonsense', 0],
  ] as const)('signOf(%j) is %d', (v, s) => {
    expect(signOf(v)).toBe(s);
  });
});

describe('display', () => {
  it.each([
    ['1234.50', '1 234.50'],
    ['-1234567', '-1 234 567'],
    ['123', '123'],
    ['.5', '0.5'],
    ['1,5', '1.5'],
    ['abc', 'abc'],
  ])('group(%j) is %j', (v, shown) => {
    expect(group(v)).toBe(g(shown));
  });

  it.each([
    // value, cap, text, rounded
    ['1234532.5674', undefined, '1 234 532.5674', false],
    ['12.123456789', undefined, '12.12345679', true],
    ['1.50000000000', undefined, '1.5', false],
    ['0.00000001', undefined, '0.00000001', false],
    ['0.000000004999', undefined, '0.000000005', true],
    ['0.000000006291', undefined, '0.00000000629', true],
    ['0.000000006291', 4, '0.00000000629', true],
    ['-0.000000006291', undefined, '-0.00000000629', true],
    ['0.999999999', undefined, '1', true],
    ['-0.999999999', undefined, '-1', true],
    ['12.5', 0, '13', true],
    ['-12.5', 0, '-13', true],
    ['0.5', 0, '0.5', false],
    ['0.0000', undefined, '0', false],
    ['0', undefined, '0', false],
    ['0.000000000000', 2, '0', false],
    ['1234.5678', 2, '1 234.57', true],
  ] as const)('display(%s, cap %s) shows %j', (value, cap, text, rounded) => {
    const d = display(value, cap);
    expect(d.text).toBe(g(text));
    expect(d.rounded).toBe(rounded);
  });

  it('keeps every digit in the full form', () => {
    expect(display('1234.123456789123').full).toBe(g('1 234.123456789123'));
    expect(display('text').text).toBe('text');
    expect(display('text').rounded).toBe(false);
  });

  it.each([
    ['-2500000.75', '-2.5 M'],
    ['1234567.000', '1.23 M'],
    ['1234567890', '1.23 B'],
    ['1000000', '1 M'],
    ['9007199254740993', '9 007.2 T'],
    ['999999999', '1 000 M'],
    ['1234567890123', '1.23 T'],
  ])('compact(%s) is %j', (value, text) => {
    const c = compact(value);
    expect(c.text).toBe(g(text));
    expect(c.rounded).toBe(true);
    expect(c.full).toBe(display(value).full);
  });

  it('leaves figures under a million to display', () => {
    expect(compact('999999')).toEqual(display('999999'));
    expect(compact('999999.123456789')).toEqual(display('999999.123456789'));
    expect(compact('x')).toEqual({ text: 'x', full: 'x', rounded: false });
  });

  it.each([
    ['12.123456789', undefined, '12.12345679'],
    ['1234567.5', undefined, '1234567.5'],
    ['0.0000000000000000000000000012345678', undefined, '0.00000000000000000000000000123'],
    ['3.14159', 2, '3.14'],
    ['not a number', undefined, 'not a number'],
  ] as const)('asShown(%s, cap %s) is %s', (value, cap, shown) => {
    expect(asShown(value, cap)).toBe(shown);
  });
});

// Amounts on the page: the decimal text that crosses the command boundary, read and computed exactly on
// integers of unbounded size. Nothing here goes through binary floating point: 0.1 × 3 is 0.3 and a figure of
// 9007199254740993 units survives unchanged.

declare const decimalBrand: unique symbol;

/** An amount as the core sends and receives it: decimal text, kept apart from ordinary strings by its type. */
export type Decimal = string & { readonly [decimalBrand]: true };

/** How a figure reads on screen. */
export interface Displayed {
  /** Grouped and shortened, for the cell. */
  text: string;
  /** Grouped at full precision, for the tooltip. */
  full: string;
  /** True only when digits were really dropped, or a scale mark stands in for them. */
  rounded: boolean;
}

/** The default cap on shown decimal places. */
export const MAX_DISPLAY_DECIMALS = 8;
/** Significant digits a very small non-zero figure keeps when the cap would round it away. */
export const MIN_SIGNIFICANT_DIGITS = 3;
/** Places a quotient is carried to by default. */
export const DIVISION_PLACES = 18;
/** U+202F NARROW NO-BREAK SPACE: a grouped number never wraps and is never mistaken for two. */
export const GROUP_SEPARATOR = '\u202F';

/** Scale marks, largest first, with the count of whole digits from which each applies. */
const SCALE_MARKS: readonly { mark: string; wholeDigits: number }[] = [
  { mark: 'T', wholeDigits: 13 },
  { mark: 'B', wholeDigits: 10 },
  { mark: 'M', wholeDigits: 7 },
];

interface Parsed {
  units: bigint;
  scale: number;
}

/** Labels text as an amount. Only for text from the core (canonical already) and this module's own results. */
export function asDecimal(text: string): Decimal {
  return text as Decimal;
}

/** The amount's text, for sending, comparing or storing. */
export function raw(value: Decimal): string {
  return value;
}

// Grouping marks only: white space of every kind (no-break and narrow no-break included) and apostrophes.
const GROUPING_MARKS = /[\s'\u2019]/gu;

/**
 * Rewrites typed text with "." as the only decimal point and no grouping marks. Which mark is the point is
 * decided by position, never by a locale: the rightmost of "," and "." when both occur, a lone comma, a lone
 * dot. Not validated yet.
 */
export function normalizeInput(text: string): string {
  let s = text.replace(GROUPING_MARKS, '');
  const hasComma = s.includes(',');
  const hasDot = s.includes('.');
  if (hasComma && hasDot) {
    if (s.lastIndexOf(',') > s.lastIndexOf('.')) {
      s = s.replace(/\./g, '').replace(',', '.');
    } else {
      s = s.replace(/,/g, '');
    }
  } else if (hasComma) {
    const commas = s.split(',').length - 1;
    s = commas === 1 ? s.replace(',', '.') : s.replace(/,/g, '');
  } else if (hasDot) {
    const dots = s.split('.').length - 1;
    if (dots > 1) s = s.replace(/\./g, '');
  }
  return s;
}

/**
 * The characters of the number inside a pasted text ("0.21 USDT", "$0.21"), still in its own convention, or ""
 * when no digit is left.
 */
export function fromPaste(text: string): string {
  // A typographic minus (U+2212, as some screens write it) is kept as a minus: dropping it would turn a
  // negative figure into a positive one.
  const kept = text
    .replace(/\u2212/g, '-')
    .replace(/[^0-9.,'\u2019\s-]/gu, '')
    .trim();
  return /[0-9]/.test(kept) ? kept : '';
}

const DECIMAL_SHAPE = /^(-?)([0-9]*)(?:\.([0-9]*))?$/;

function parse(text: string): Parsed | null {
  const m = DECIMAL_SHAPE.exec(normalizeInput(text));
  if (!m) return null;
  const whole = m[2] ?? '';
  const fraction = m[3] ?? '';
  if (whole === '' && fraction === '') return null;
  const magnitude = BigInt((whole + fraction) || '0');
  return { units: m[1] === '-' ? -magnitude : magnitude, scale: fraction.length };
}

const powers: bigint[] = [1n];
function pow10(n: number): bigint {
  while (powers.length <= n) powers.push(powers[powers.length - 1]! * 10n);
  return powers[n]!;
}

function abs(n: bigint): bigint {
  return n < 0n ? -n : n;
}

/** Divides magnitudes, rounding half away from zero (a derived figure is never understated by truncation). */
function roundedQuotient(numerator: bigint, denominator: bigint): bigint {
  const q = numerator / denominator;
  const r = numerator % denominator;
  return 2n * r >= denominator ? q + 1n : q;
}

function write(units: bigint, scale: number): string {
  const negative = units < 0n;
  let digits = abs(units).toString();
  if (digits.length < scale + 1) digits = digits.padStart(scale + 1, '0');
  let text = digits;
  if (scale > 0) {
    const whole = digits.slice(0, digits.length - scale);
    const fraction = digits.slice(digits.length - scale).replace(/0+$/, '');
    text = fraction === '' ? whole : `${whole}.${fraction}`;
  }
  return negative && text !== '0' ? `-${text}` : text;
}

function lift(a: Parsed, scale: number): bigint {
  return a.units * pow10(scale - a.scale);
}

function digitCount(n: bigint): number {
  return abs(n).toString().length;
}

export function isValidDecimal(text: string): boolean {
  return parse(text) !== null;
}

export function isPositive(text: string): boolean {
  const p = parse(text);
  return p !== null && p.units > 0n;
}

export function isNonNegative(text: string): boolean {
  const p = parse(text);
  return p !== null && p.units >= 0n;
}

/** The most places after the point the core's decimal type keeps. */
export const CORE_MAX_SCALE = 28;
/** The largest coefficient the core's decimal type holds: 2^96 − 1, all the digits without the point. */
export const CORE_MAX_UNITS = (1n << 96n) - 1n;

/** Trailing fraction zeros dropped: the figure as it is sent. */
function trimmed(p: Parsed): Parsed {
  let { units, scale } = p;
  while (scale > 0 && units % 10n === 0n) {
    units /= 10n;
    scale--;
  }
  return { units, scale };
}

function heldByCore(p: Parsed): boolean {
  const t = trimmed(p);
  return t.scale <= CORE_MAX_SCALE && abs(t.units) <= CORE_MAX_UNITS;
}

/**
 * Whether a figure that reads as a decimal is more than the core can keep exactly: more than 28 places after the
 * point, or more digits in all than its 96-bit coefficient holds (79228162514264337593543950335 is the largest).
 * The core refuses a whole part that large and would round away places beyond its reach, so either is refused
 * at the box, before anything is sent. Text that is not a decimal is another check's business: false.
 */
export function beyondLimit(text: string): boolean {
  const p = parse(text);
  return p !== null && !heldByCore(p);
}

/**
 * Whether a × b, as the core works it out from two figures it holds, has a whole part its decimal type cannot
 * hold (the core rounds only the places of a product, never its whole part). False when either is not a decimal.
 */
export function productBeyondLimit(a: string, b: string): boolean {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return false;
  const unit = pow10(x.scale + y.scale);
  const magnitude = abs(x.units * y.units);
  const whole = magnitude / unit;
  // A whole part of exactly the largest coefficient keeps no places: its fraction rounds half to even, and the
  // largest coefficient is odd, so a half or more carries it over the limit.
  return whole > CORE_MAX_UNITS || (whole === CORE_MAX_UNITS && 2n * (magnitude % unit) >= unit);
}

/** The one canonical text of a typed amount, or null when it is not a decimal. */
export function canonical(text: string): Decimal | null {
  const p = parse(text);
  return p ? asDecimal(write(p.units, p.scale)) : null;
}

export function multiply(a: string, b: string): Decimal | null {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return null;
  return asDecimal(write(x.units * y.units, x.scale + y.scale));
}

/** a / b rounded half away from zero to `places` places; null for a zero divisor. */
export function divide(a: string, b: string, places: number = DIVISION_PLACES): Decimal | null {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y || y.units === 0n) return null;
  if (!Number.isSafeInteger(places) || places < 0) return null;
  const numerator = x.units * pow10(y.scale + places);
  const denominator = y.units * pow10(x.scale);
  const negative = numerator < 0n !== denominator < 0n;
  const magnitude = roundedQuotient(abs(numerator), abs(denominator));
  return asDecimal(write(negative ? -magnitude : magnitude, places));
}

export function subtract(a: string, b: string): Decimal | null {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return null;
  const scale = Math.max(x.scale, y.scale);
  return asDecimal(write(lift(x, scale) - lift(y, scale), scale));
}

/** The figure with its sign turned, as every figure is drawn: a minus is always the one "-" a decimal writes. */
export function negate(value: string): Decimal | null {
  return subtract('0', value);
}

/** The exact total; null when any item is not a decimal (a total that skipped one would understate). */
export function sum(items: readonly string[]): Decimal | null {
  let total: Parsed = { units: 0n, scale: 0 };
  for (const item of items) {
    const p = parse(item);
    if (!p) return null;
    const scale = Math.max(total.scale, p.scale);
    total = { units: lift(total, scale) + lift(p, scale), scale };
  }
  return asDecimal(write(total.units, total.scale));
}

export function compare(a: string, b: string): -1 | 0 | 1 | null {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return null;
  const scale = Math.max(x.scale, y.scale);
  const d = lift(x, scale) - lift(y, scale);
  return d < 0n ? -1 : d > 0n ? 1 : 0;
}

/** The smaller of two amounts as canonical text (the first on a tie), or null. */
export function smaller(a: string, b: string): Decimal | null {
  const c = compare(a, b);
  if (c === null) return null;
  return canonical(c <= 0 ? a : b);
}

/** -1, 0 or 1; text that is not a decimal counts as 0. */
export function signOf(value: string): -1 | 0 | 1 {
  const p = parse(value);
  if (!p || p.units === 0n) return 0;
  return p.units < 0n ? -1 : 1;
}

export function isZero(value: string): boolean {
  return signOf(value) === 0;
}

function groupWhole(whole: string): string {
  const digits = whole === '' ? '0' : whole;
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += GROUP_SEPARATOR;
    out += digits[i];
  }
  return out;
}

/**
 * The figure with its integer part grouped, at full precision and as written (1234.50 reads 1 234.50): the
 * fraction is never grouped or rounded here. Text that is not a decimal comes back unchanged.
 */
export function group(value: string): string {
  if (!parse(value)) return value;
  const m = DECIMAL_SHAPE.exec(normalizeInput(value))!;
  const point = m[3] !== undefined ? `.${m[3]}` : '';
  return `${m[1]}${groupWhole(m[2] ?? '')}${point}`;
}

function shorten(p: Parsed, places: number): bigint {
  const magnitude = roundedQuotient(abs(p.units), pow10(p.scale - places));
  return p.units < 0n ? -magnitude : magnitude;
}

/**
 * How an amount reads in a cell: at most `cap` places, rounded half away from zero, except that a non-zero
 * figure is never shown as zero: when its first significant digit lies beyond the cap, the cap stretches to
 * keep MIN_SIGNIFICANT_DIGITS of them.
 */
export function display(value: string, cap: number = MAX_DISPLAY_DECIMALS): Displayed {
  const p = parse(value);
  if (!p) return { text: value, full: value, rounded: false };
  const exact = write(p.units, p.scale);
  const full = group(exact);
  let places = Math.max(0, Math.trunc(cap));
  const firstSignificant = p.scale - digitCount(p.units) + 1;
  if (p.units !== 0n && firstSignificant > places) {
    places = Math.min(p.scale, firstSignificant + MIN_SIGNIFICANT_DIGITS - 1);
  }
  if (p.scale <= places) return { text: full, full, rounded: false };
  const short = write(shorten(p, places), places);
  return { text: group(short), full, rounded: short !== exact };
}

/** Like `display`, with a scale mark (M, B, T) in place of the digits of a very large figure. */
export function compact(value: string, cap: number = MAX_DISPLAY_DECIMALS): Displayed {
  const plain = display(value, cap);
  const p = parse(value);
  if (!p) return plain;
  const whole = digitCount(p.units) - p.scale;
  const scale = SCALE_MARKS.find((s) => whole >= s.wholeDigits);
  if (!scale) return plain;
  // The point moves left by wholeDigits - 1 places and two decimals stay: 1234567890 reads 1.23 B.
  const magnitude = roundedQuotient(abs(p.units), pow10(p.scale + scale.wholeDigits - 3));
  const shifted = p.units < 0n ? -magnitude : magnitude;
  return {
    text: `${group(write(shifted, 2))}${GROUP_SEPARATOR}${scale.mark}`,
    full: plain.full,
    rounded: true,
  };
}

/**
 * The figure exactly as `display` shows it, as canonical text: what a one-click offer puts into a form, so the
 * form never receives a tail of digits nobody saw.
 */
export function asShown(value: string, cap: number = MAX_DISPLAY_DECIMALS): Decimal {
  return canonical(display(value, cap).text) ?? asDecimal(value);
}

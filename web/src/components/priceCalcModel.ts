// The arithmetic of the percentage calculator, on decimal texts only: every figure the panel shows is worked
// out here, exactly, so the panel itself only picks which figures to show.
import { canonical, compare, divide, isPositive, multiply, signOf, subtract, sum, type Decimal } from '../decimal';

export const FULL_PLACES = 8;
export const STEPS_MAX = 6;
export const BLUR_MAX = 16;
export const DECIMAL_CHOICES = [2, 4, 6, 8] as const;

/** `value` rounded half away from zero to `places` places (canonical: no trailing zeros). */
export function toPlaces(value: string, places: number): Decimal | null {
  return divide(value, '1', places);
}

/** `value` rounded to `places` places and written with exactly that many, as a screen shows a fixed figure. */
export function fixed(value: string, places: number): string | null {
  const r = toPlaces(value, places);
  if (r === null) return null;
  if (places === 0) return r;
  const point = r.indexOf('.');
  const have = point < 0 ? 0 : r.length - point - 1;
  return `${r}${point < 0 ? '.' : ''}${'0'.repeat(places - have)}`;
}

/** The price `step` percent above (`+1`) or below (`-1`) the typed price. */
export function stepPrice(price: string, step: string, way: 1 | -1): Decimal | null {
  if (!isPositive(price)) return null;
  const factor = divide(way > 0 ? (sum(['100', step]) ?? '') : (subtract('100', step) ?? ''), '100');
  return factor === null ? null : multiply(price, factor);
}

/** What a step's figure makes against a basis: (figure − basis) × quantity, turned over for a short. */
export function stepMoney(figure: string, basis: string | null, quantity: string, short = false): Decimal | null {
  if (basis === null || !isPositive(quantity)) return null;
  const diff = subtract(figure, basis);
  const money = diff === null ? null : multiply(diff, quantity);
  if (money === null || !short) return money;
  return multiply(money, '-1');
}

/** Money with 2 decimals, or with the chosen decimals when its whole part is 0. */
export function moneyText(value: string, decimals: number): string {
  const whole = compare(value, '1') !== null && compare(value, '1')! < 0 && compare(value, '-1')! > 0;
  return fixed(value, whole ? decimals : 2) ?? value;
}

/** The figure with "+" in front when it is not negative. */
export function signed(text: string): string {
  return signOf(text) >= 0 ? `+${text}` : text;
}

/** The step "+" adds: twice the largest step, or 3 when no step reads above 0. */
export function nextStep(steps: readonly string[]): string {
  let largest: string | null = null;
  for (const s of steps) {
    if (!isPositive(s)) continue;
    if (largest === null || compare(s, largest) === 1) largest = s;
  }
  return largest === null ? '3' : (multiply(largest, '2') ?? '3');
}

/** The slider's position for a quantity: min(100, round(quantity ÷ available × 100)); 0 without a quantity. */
export function shareOf(quantity: string, available: string): number {
  return Math.min(100, Math.round(sharePercent(quantity, available)));
}

/** A percentage text as the slider's number. */
export function sliderPercent(text: string): number {
  return Number(text);
}

/** The exact share in percent (for the mark above 100), rounded to a whole number. */
export function sharePercent(quantity: string, available: string): number {
  if (!isPositive(quantity) || !isPositive(available)) return 0;
  const ratio = divide(quantity, available, 6);
  const percent = ratio === null ? null : multiply(ratio, '100');
  return percent === null ? 0 : sliderPercent(percent);
}

/** The quantity for a slider position: exactly the available amount at 100, below rounded and never above. */
export function quantityAtShare(percent: number, available: string, precision: number): Decimal | null {
  if (percent >= 100) return divide(available, '1', Math.max(precision, placesOf(available)));
  const part = multiply(available, divide(String(Math.max(0, Math.round(percent))), '100', 2) ?? '0');
  if (part === null) return null;
  const rounded = toPlaces(part, precision);
  if (rounded === null) return null;
  return compare(rounded, available) === 1 ? toPlaces(available, precision) : rounded;
}

function placesOf(text: string): number {
  const point = text.indexOf('.');
  return point < 0 ? 0 : text.length - point - 1;
}

/** The distance of the price from an average in percent, at most 2 decimals, "+" when not negative. */
export function distance(price: string, average: string): string | null {
  const diff = subtract(price, average);
  const ratio = diff === null ? null : divide(multiply(diff, '100') ?? '', average, 2);
  if (ratio === null) return null;
  return signed(trimZeros(ratio));
}

/** A whole number of decimals 0 to 18 typed in the free box, or null. */
export function typedPlaces(text: string): number | null {
  const v = text.trim();
  if (!/^[0-9]{1,2}$/.test(v)) return null;
  let n = 0;
  for (const ch of v) n = n * 10 + (ch.charCodeAt(0) - 48);
  return n <= 18 ? n : null;
}

/** Drops trailing fractional zeros (and a bare point). */
export function trimZeros(text: string): string {
  if (!text.includes('.')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

export interface OpenSale {
  price: string;
  remaining_quantity: string;
}

/** Σ(remaining × price) ÷ Σ remaining over the open sales, exact to 18 places; null without any. */
export function openSalesAverage(sales: readonly OpenSale[]): Decimal | null {
  const value = sum(sales.map((s) => multiply(s.remaining_quantity, s.price) ?? 'x'));
  const held = sum(sales.map((s) => s.remaining_quantity));
  if (value === null || held === null || !isPositive(held)) return null;
  return divide(value, held, 18);
}

/** Held after a buy and the average it leaves (exact to 8 places; the typed price when nothing was held). */
export function afterBuy(
  remainingQuantity: string,
  remainingCost: string,
  quantity: string,
  price: string,
): { held: Decimal; average: Decimal; spent: Decimal } | null {
  const spent = multiply(quantity, price);
  const held = sum([remainingQuantity, quantity]);
  if (spent === null || held === null) return null;
  if (!isPositive(remainingQuantity)) return { held, average: canonical(price) ?? (price as Decimal), spent };
  const cost = sum([remainingCost, spent]);
  const average = cost === null ? null : divide(cost, held, 8);
  return average === null ? null : { held, average, spent };
}

/** How many coins more (positive) or fewer the same money brings at the typed price than at the average. */
export function coinsDifference(quantity: string, price: string, average: string): { n: string; more: boolean } | null {
  const ratio = divide(price, average, 18);
  const scaled = ratio === null ? null : multiply(quantity, ratio);
  const diff = scaled === null ? null : subtract(quantity, scaled);
  if (diff === null) return null;
  const n = trimZeros(toPlaces(diff.replace('-', ''), 8) ?? diff);
  return { n, more: signOf(diff) >= 0 };
}

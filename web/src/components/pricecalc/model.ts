// The model of the percentage calculator, without the panel: the arithmetic on decimal texts only (every figure
// the panel shows is worked out here, exactly), which figures a question shows, how a step edit and the kept
// question are read and written. The panel itself only holds the state and draws what this answers.
import type { AveragePrices, Direction, TradingPair, UnboughtSale } from '../../api';
import { canonical, compare, divide, group, isPositive, multiply, normalizeInput, signOf, subtract, sum, type Decimal } from '../../decimal';
import { fillNamed, type T } from '../../i18n';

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

// Figures are written grouped, as everywhere on the page; the sign stays in front of the grouped digits.
export function grouped(text: string): string {
  return text.startsWith('+') ? `+${group(text.slice(1))}` : group(text);
}

/** Money as the panel writes it at the chosen decimals. */
export function moneyShown(value: string, decimals: number): string {
  return grouped(moneyText(value, decimals));
}

/** Money with its sign always written. */
export function signedMoneyShown(value: string, decimals: number): string {
  return grouped(signed(moneyText(value, decimals)));
}

/** A price at exactly the chosen decimals. */
export function figureShown(value: string, decimals: number): string {
  return grouped(fixed(value, decimals) ?? value);
}

/** The steps after the step at `index` was edited to `text`; null when the edit changes nothing. A blank text
 * drops the step, unless it is the only one; a text that is not a positive figure is let go. */
export function editedSteps(steps: readonly string[], index: number, text: string): string[] | null {
  const typed = text.trim();
  if (typed === '') return steps.length > 1 ? steps.filter((_, i) => i !== index) : null;
  const value = normalizeInput(typed);
  if (!isPositive(value)) return null;
  if (value === steps[index]) return null;
  return steps.map((s, i) => (i === index ? value : s));
}

export interface StepCell {
  figure: Decimal | null;
  money: Decimal | null;
}

/** A step's price below and above the typed one, each with what it makes against the basis when money is shown. */
export function stepCells(
  step: string,
  price: string | null,
  quantity: string | null,
  basis: string | null,
  short: boolean,
  withMoney: boolean,
): { lower: StepCell; higher: StepCell } {
  const cell = (figure: Decimal | null): StepCell => ({
    figure,
    money: figure && quantity && withMoney ? stepMoney(figure, basis, quantity, short) : null,
  });
  return {
    lower: cell(price ? stepPrice(price, step, -1) : null),
    higher: cell(price ? stepPrice(price, step, 1) : null),
  };
}

// The question the panel keeps between runs, when asked to.

export const KEEP_KEY = 'trevla.calc.keep';
export const KEPT_KEY = 'trevla.calc.kept';

export interface Kept {
  pairId: string;
  price: string;
  quantity: string;
  savedAt: number;
}

/** The question kept from an earlier run, when keeping is on and it reads; storage errors count as nothing. */
export function readKept(): Kept | null {
  try {
    if (localStorage.getItem(KEEP_KEY) !== '1') return null;
    const raw = localStorage.getItem(KEPT_KEY);
    if (raw === null) return null;
    const v: unknown = JSON.parse(raw);
    if (typeof v !== 'object' || v === null) return null;
    const o = v as Record<string, unknown>;
    if (typeof o.price !== 'string') return null;
    return {
      pairId: typeof o.pairId === 'string' ? o.pairId : '',
      price: o.price,
      quantity: typeof o.quantity === 'string' ? o.quantity : '',
      savedAt: typeof o.savedAt === 'number' ? o.savedAt : 0,
    };
  } catch {
    return null;
  }
}

export function writeKept(keep: boolean, kept: Omit<Kept, 'savedAt'>) {
  try {
    localStorage.setItem(KEEP_KEY, keep ? '1' : '0');
    if (keep) localStorage.setItem(KEPT_KEY, JSON.stringify({ ...kept, savedAt: Date.now() }));
    else localStorage.removeItem(KEPT_KEY);
  } catch {
    // A full or refused storage only means the question is not kept.
  }
}

// Which figures a question shows.

export interface CalcPosition {
  pair_id: number;
  qty_open_now: string;
  avg_entry_price: string;
  direction: Direction;
}

/** A buy on the market with part of it still held. */
export interface Lot {
  id: number;
  executed_at: number;
  price: string;
  remaining: string;
}

export type Way = 'selling' | 'buying';

/** One line beside the typed price: an average, how far the price is from it and what that means. */
export interface Row {
  label: string;
  average: string | null;
  caption?: string | null;
  money?: string | null;
  missing?: string;
  good?: 1 | -1 | 0;
}

export interface Question {
  t: T;
  pair: TradingPair | null;
  /** The futures view's positions; without them the question is about spot trades. */
  positions: readonly CalcPosition[] | undefined;
  way: Way;
  averages: readonly AveragePrices[];
  lots: readonly Lot[];
  lotId: number | null;
  sales: readonly UnboughtSale[];
  saleId: number | null;
  price: string;
  quantity: string;
}

export interface Answer {
  /** The typed price and quantity, canonical, when positive. */
  validPrice: string | null;
  validQty: string | null;
  /** What "all" fills into the quantity, and its label. */
  available: string | null;
  allLabel: string;
  /** What the step figures are measured against, and whether the measure is turned over for a short. */
  basis: string | null;
  short: boolean;
  rows: Row[];
  /** Held, average and spent after a buy at the typed figures. */
  after: { held: Decimal; average: Decimal; spent: Decimal } | null;
  hint: string;
}

export function answerOf({ t, pair, positions, way, averages, lots, lotId, sales, saleId, price, quantity }: Question): Answer {
  const positionMode = positions !== undefined;
  const avgRow = pair ? (averages.find((a) => a.asset_id === pair.base.id && a.quote_asset_id === pair.quote.id) ?? null) : null;
  const openOnMarket = positions !== undefined && pair ? positions.filter((p) => p.pair_id === pair.id && isPositive(p.qty_open_now)) : [];
  const position = openOnMarket.length === 1 ? openOnMarket[0] : null;
  const lot = lots.find((l) => l.id === lotId) ?? null;
  const sale = sales.find((s) => s.trade_id === saleId) ?? null;
  const validPrice = isPositive(price) ? (canonical(price) as string) : null;
  const validQty = isPositive(quantity) ? (canonical(quantity) as string) : null;
  const base = pair?.base.symbol ?? '';

  let available: string | null = null;
  let allLabel = '';
  if (positionMode) {
    if (position) [available, allLabel] = [position.qty_open_now, t('calc.allOpen')];
  } else if (way === 'buying') {
    if (sale) [available, allLabel] = [sale.remaining_quantity, t('calc.allOfSale')];
    else {
      const total = sum(sales.map((s) => s.remaining_quantity));
      if (total !== null && isPositive(total)) [available, allLabel] = [total, t('calc.allUnbought')];
    }
  } else if (lot) [available, allLabel] = [lot.remaining, t('calc.allOfLot')];
  else if (avgRow && isPositive(avgRow.remaining_quantity)) [available, allLabel] = [avgRow.remaining_quantity, t('calc.allHeld')];

  let basis: string | null = null;
  let short = false;
  if (positionMode) {
    if (position) [basis, short] = [position.avg_entry_price, position.direction === 'Short'];
  } else if (way === 'selling') basis = lot ? lot.price : (avgRow?.avg_remaining_price ?? null);

  const rows: Row[] = [];
  const moneyAgainst = (avg: string | null) =>
    avg !== null && validPrice && validQty ? multiply(subtract(validPrice, avg) ?? '0', validQty) : null;
  if (pair && !positionMode && way === 'selling') {
    const cost = lot ? lot.price : (avgRow?.avg_remaining_price ?? null);
    rows.push({ label: lot ? t('calc.lotCost') : t('calc.avgBuy'), average: cost, caption: t('calc.ifSoldNow'), money: moneyAgainst(cost) });
    rows.push({ label: t('calc.avgBuyEver'), average: avgRow?.avg_buy_price ?? null });
    const sell = avgRow?.avg_sell_price ?? null;
    const m = moneyAgainst(sell);
    rows.push({
      label: t('calc.avgSell'),
      average: sell,
      caption: sell !== null && validPrice ? (compare(validPrice, sell)! >= 0 ? t('calc.betterThanTook') : t('calc.worseThanTook')) : null,
      money: m === null ? null : m.replace('-', ''),
    });
  }
  if (pair && !positionMode && way === 'buying') {
    rows.push({ label: t('calc.avgBuy'), average: avgRow?.avg_remaining_price ?? null });
    const avg = sale ? sale.price : openSalesAverage(sales);
    const below = avg !== null && validPrice ? compare(validPrice, avg)! <= 0 : false;
    let caption: string | null = null;
    if (avg !== null && validPrice) {
      caption = below ? t('calc.cheaperThanTook') : t('calc.dearerThanTook');
      const coins = validQty ? coinsDifference(validQty, validPrice, avg) : null;
      if (coins) caption += ` ${fillNamed(t(coins.more ? 'calc.moreCoins' : 'calc.fewerCoins'), { n: coins.n, s: base })}`;
    }
    rows.push({
      label: sale ? t('calc.thatSale') : t('calc.openSells'),
      average: avg,
      caption,
      missing: t('calc.noOpenSells'),
      good: avg !== null && validPrice ? (below ? 1 : -1) : 0,
    });
    rows.push({ label: t('calc.avgSellEver'), average: avgRow?.avg_sell_price ?? null });
  }
  if (pair && positionMode) {
    if (position)
      rows.push({
        label: t(position.direction === 'Short' ? 'calc.entryShort' : 'calc.entryLong'),
        average: position.avg_entry_price,
        caption: t('calc.ifClosedNow'),
        money: stepMoney(validPrice ?? '0', validPrice ? position.avg_entry_price : null, validQty ?? '0', short),
      });
    else if (openOnMarket.length > 1) rows.push({ label: t('calc.position'), average: null, missing: t('calc.manyPositions') });
    else rows.push({ label: t('calc.position'), average: null, missing: t('calc.noPosition') });
  }

  let after: Answer['after'] = null;
  if (!positionMode && way === 'buying' && validPrice && validQty)
    after = avgRow ? afterBuy(avgRow.remaining_quantity, avgRow.remaining_cost, validQty, validPrice) : afterBuy('0', '0', validQty, validPrice);

  let hint = '';
  if (positionMode) hint = position ? t('calc.positionHint') : t('calc.noPositionBasis');
  else if (way === 'buying') hint = t('calc.buyHint');
  else hint = basis !== null ? t('calc.worthHint') : t('calc.noCostBasis');

  return { validPrice, validQty, available, allLabel, basis, short, rows, after, hint };
}

// Dates, date-time boxes and currency signs. Moments are Unix milliseconds (UTC) everywhere but on screen,
// where they are written in the machine's local time; nothing ever reads a formatted date back.
import { defaultLocale } from './locale';

/** Languages whose readers write day.month.year; written by hand, since locale data varies for them. */
export const DOTTED: readonly string[] = ['mk', 'hr', 'bs', 'sr', 'sr-Latn'];

let dateLanguage = 'en';

/** Follows the interface language; called by the shell on start and on every change. */
export function setDateLanguage(code: string): void {
  dateLanguage = code;
}

const pad2 = (n: number) => (n < 10 ? `0${n}` : `${n}`);

function validDate(ms: number): Date | null {
  if (!Number.isFinite(ms)) return null;
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? null : d;
}

function dotted(d: Date): string {
  return `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}`;
}

// Building a formatter costs far more than using one (half a millisecond in the web view): a list of a hundred
// dates would spend most of its drawing here. One per locale and style is kept.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(locale: string | undefined, withTime: boolean): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${withTime}`;
  let f = formatters.get(key);
  if (!f) {
    const options: Intl.DateTimeFormatOptions = withTime
      ? { dateStyle: 'short', timeStyle: 'short' }
      : { dateStyle: 'short' };
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

function shortStyle(d: Date, withTime: boolean): string {
  try {
    return formatterFor(defaultLocale(), withTime).format(d);
  } catch {
    // A locale tag the locale data refuses: its own default still writes a readable date.
    return formatterFor(undefined, withTime).format(d);
  }
}

/** The local calendar date of a moment; "" for a moment that is not a time. */
export function formatDate(ms: number): string {
  const d = validDate(ms);
  if (!d) return '';
  return DOTTED.includes(dateLanguage) ? dotted(d) : shortStyle(d, false);
}

/** The local date and time of day of a moment; "" for a moment that is not a time. */
export function formatTimestamp(ms: number): string {
  const d = validDate(ms);
  if (!d) return '';
  if (DOTTED.includes(dateLanguage)) return `${dotted(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return shortStyle(d, true);
}

/** The value of a date-time box for a moment: local wall-clock time to the minute. */
export function toLocalInput(ms: number): string {
  const d = validDate(ms);
  if (!d) return '';
  return (
    `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` +
    `T${pad2(d.getHours())}:${pad2(d.getMinutes())}`
  );
}

/** The moment a date-time box's value names in local time, or null when empty or unreadable. */
export function fromLocalInput(value: string): number | null {
  if (value.trim() === '') return null;
  // A date box takes years past 9999 ("10000-01-01T00:00"), which the date parser reads only in its six-digit
  // form: read, such a moment is refused as out of range rather than as unreadable.
  const long = /^(\d{5,6})(-.*)$/.exec(value.trim());
  const t = new Date(long ? `+${long[1]!.padStart(6, '0')}${long[2]}` : value).getTime();
  return Number.isNaN(t) ? null : t;
}

/**
 * The last moment a record may carry: the end of the year 9999 (UTC). The journal names days by their four-digit
 * year, and a later one would be filed under a day it is not.
 */
export const LAST_MOMENT = Date.UTC(9999, 11, 31, 23, 59, 59, 999);

/** Whether the journal keeps a record at this moment: after its first (1970-01-01 00:00 UTC), up to its last. */
export function keptMoment(at: number): boolean {
  return at > 0 && at <= LAST_MOMENT;
}

const signCache = new Map<string, string | null>();

/**
 * The written sign of a fiat currency ("$" for USD), for the place a logo would stand, or null when the locale
 * data has no short mark for it. The machine's locale is asked first, then English; the shorter answer wins.
 */
export function currencySign(code: string): string | null {
  // Only a three-letter code can name a currency; anything else is refused at once.
  if (!/^[A-Za-z]{3}$/.test(code)) return null;

  // The symbol a locale writes when it formats an amount of 0 in the currency.
  const symbolIn = (locale: string): string | null => {
    const key = `${locale}|${code}`;
    if (signCache.has(key)) return signCache.get(key)!;
    let symbol: string | null = null;
    try {
      const parts = new Intl.NumberFormat(locale, { style: 'currency', currency: code }).formatToParts(0);
      symbol = parts.find((p) => p.type === 'currency')?.value ?? null;
    } catch {
      symbol = null; // the locale data refuses the locale itself
    }
    signCache.set(key, symbol);
    return symbol;
  };

  let best: string | null = null;
  for (const locale of [defaultLocale(), 'en']) {
    let symbol = symbolIn(locale);
    if (symbol === null) continue;
    if (symbol.endsWith('.')) symbol = symbol.slice(0, -1);
    if (symbol === '' || symbol.toLowerCase() === code.toLowerCase()) continue;
    if (best === null || symbol.length < best.length) best = symbol;
  }
  return best !== null && best.length <= 3 ? best : null;
}

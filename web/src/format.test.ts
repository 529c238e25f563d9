import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const locale = vi.hoisted(() => ({ tag: 'en-US' }));
vi.mock('./locale', () => ({ defaultLocale: () => locale.tag }));

import {
  currencySign,
  formatDate,
  formatTimestamp,
  fromLocalInput,
  keptMoment,
  LAST_MOMENT,
  setDateLanguage,
  toLocalInput,
} from './format';

// The suite runs in Europe/Zagreb (vite.config.ts): UTC+2 in September, UTC+1 in January.
const sep13 = (h: number, m: number) => Date.UTC(2026, 8, 13, h, m);

beforeEach(() => {
  locale.tag = 'en-US';
  setDateLanguage('en');
});
afterEach(() => setDateLanguage('en'));

describe('dates', () => {
  it('runs in the pinned zone', () => {
    expect(new Date(sep13(12, 0)).getTimezoneOffset()).toBe(-120);
  });

  it.each(['mk', 'hr', 'bs', 'sr', 'sr-Latn'])('writes the dotted form by hand for %s', (lang) => {
    setDateLanguage(lang);
    locale.tag = 'en-US'; // the machine's convention has no say in these languages
    expect(formatDate(sep13(14, 11))).toBe('13.09.2026');
    expect(formatTimestamp(sep13(14, 11))).toBe('13.09.2026 16:11');
    expect(formatTimestamp(Date.UTC(2026, 0, 5, 3, 4))).toBe('05.01.2026 04:04');
  });

  it('shows the local day of a moment just before local midnight', () => {
    setDateLanguage('hr');
    // 21:59 UTC on the 13th is 23:59 in Zagreb; 22:30 UTC is already the 14th there.
    expect(formatDate(sep13(21, 59))).toBe('13.09.2026');
    expect(formatDate(sep13(22, 30))).toBe('14.09.2026');
  });

  it("writes English in the web view's short style for its locale", () => {
    locale.tag = 'en-GB';
    expect(formatDate(sep13(14, 11))).toBe('13/09/2026');
    expect(formatTimestamp(sep13(14, 11))).toBe('13/09/2026, 16:11');
    locale.tag = 'en-US';
    expect(formatDate(sep13(14, 11))).toBe('9/13/26');
    // A language outside the dotted list falls to the same style.
    setDateLanguage('de');
    expect(formatDate(sep13(14, 11))).toBe('9/13/26');
  });

  it('survives a locale tag the locale data refuses and a moment that is not a time', () => {
    locale.tag = 'C';
    expect(formatDate(sep13(14, 11))).toMatch(/2026|26/);
    expect(formatDate(Number.NaN)).toBe('');
    expect(formatTimestamp(Number.POSITIVE_INFINITY)).toBe('');
    expect(toLocalInput(Number.NaN)).toBe('');
  });
});

describe('date-time boxes', () => {
  it('writes local wall-clock time to the minute', () => {
    expect(toLocalInput(sep13(14, 11) + 59_999)).toBe('2026-09-13T16:11');
    expect(toLocalInput(Date.UTC(2026, 0, 1, 0, 5))).toBe('2026-01-01T01:05');
  });

  it.each([sep13(14, 11) + 42_123, Date.UTC(2026, 0, 31, 23, 59, 59), Date.UTC(2026, 2, 29, 1, 30)])(
    'reads back the moment %d cut to its minute',
    (ms) => {
      expect(fromLocalInput(toLocalInput(ms))).toBe(ms - (ms % 60_000));
    },
  );

  it.each(['', '   ', 'yesterday', '2026-13-45T99:99'])('reads %j as null', (value) => {
    expect(fromLocalInput(value)).toBeNull();
  });

  // The journal keeps moments after its first, 1970-01-01 00:00 UTC (01:00 in Zagreb), up to the end of 9999.
  it.each([
    ['1900-01-01T00:00', false],
    ['1970-01-01T00:30', false],
    ['1970-01-01T01:00', false],
    ['1970-01-01T01:01', true],
    ['9999-12-31T12:00', true],
    // A date box takes a year past 9999: read, it is refused as out of range, not as unreadable.
    ['10000-06-15T12:00', false],
    ['275760-09-13T00:00', false],
  ])('keeps a moment typed as %s: %s', (typed, kept) => {
    expect(fromLocalInput(typed)).not.toBeNull();
    expect(keptMoment(fromLocalInput(typed)!)).toBe(kept);
  });

  it('keeps the last moment of 9999 and nothing after it', () => {
    expect([keptMoment(LAST_MOMENT), keptMoment(LAST_MOMENT + 1)]).toEqual([true, false]);
  });
});

describe('currency signs', () => {
  it.each([
    ['en-US', 'USD', '$'],
    ['mk', 'USD', '$'], // the Macedonian "US$" loses to the English "$"
    ['mk', 'MKD', 'ден'], // the locale's trailing stop is dropped
    ['en-US', 'MKD', null], // English writes the bare code
    ['en-US', 'EUR', '€'],
    ['bs', 'BAM', 'KM'],
    ['en-US', 'usd', '$'],
    ['en-US', 'BTC', null], // well formed, but no currency
    ['en-US', 'USDT', null],
    ['en-US', 'US', null],
    ['en-US', '', null],
    ['C', 'USD', '$'], // a refused machine locale leaves English
  ] as const)('on a %s machine %s is %j', (tag, code, sign) => {
    locale.tag = tag;
    expect(currencySign(code)).toBe(sign);
  });
});

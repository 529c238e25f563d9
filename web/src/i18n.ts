// The page's texts: languages with their names and flags, one catalogue per language, the translate function
// every view is handed, and the filling of values into a translated sentence. English is the source: its keys
// are the only keys there are, and every other catalogue falls back to it key by key.
import flagBa from './assets/flags/ba.svg';
import flagDe from './assets/flags/de.svg';
import flagFr from './assets/flags/fr.svg';
import flagGb from './assets/flags/gb.svg';
import flagHr from './assets/flags/hr.svg';
import flagMk from './assets/flags/mk.svg';
import flagRs from './assets/flags/rs.svg';
import { COLUMN_ROLES } from './api-types';
import { bs } from './i18n/bs';
import { en, type TranslationKey } from './i18n/en';
import { hr } from './i18n/hr';
import { mk } from './i18n/mk';
import { sr } from './i18n/sr';

export { en, type TranslationKey };

export const KNOWN_LOCALES = ['en', 'mk', 'hr', 'sr', 'sr-Latn', 'bs', 'de', 'fr'] as const;
export type Locale = (typeof KNOWN_LOCALES)[number];

/**
 * The languages offered, in the order the language menu lists them. A language is offered once its catalogue
 * is written, not when it is begun: German and French are carried, empty, and not offered.
 */
export const LOCALES: readonly Locale[] = ['en', 'mk', 'hr', 'sr', 'sr-Latn', 'bs'];

/** Each language's name in its own words, always shown beside its flag. */
export const LOCALE_NAMES: Readonly<Record<Locale, string>> = {
  en: 'English',
  mk: 'Македонски',
  hr: 'Hrvatski',
  sr: 'Српски',
  'sr-Latn': 'Srpski (latinica)',
  bs: 'Bosanski',
  de: 'Deutsch',
  fr: 'Français',
};

/** A flag stands for a country, not a language; built into the bundle, so the page loads nothing from outside. */
export const LOCALE_FLAGS: Readonly<Record<Locale, string>> = {
  en: flagGb,
  mk: flagMk,
  hr: flagHr,
  sr: flagRs,
  'sr-Latn': flagRs,
  bs: flagBa,
  de: flagDe,
  fr: flagFr,
};

/** A language's texts: any subset of the English keys, with the same placeholders. */
export type Catalogue = Readonly<Partial<Record<TranslationKey, string>>>;

/** The translate function handed to every view. */
export type T = (key: TranslationKey) => string;

const NOT_WRITTEN: Catalogue = {};

const CATALOGUES: Readonly<Record<Locale, Catalogue>> = {
  en,
  mk,
  hr,
  sr,
  bs,
  // Latin-script Serbian reads the Bosnian catalogue: the two differ by a handful of words.
  'sr-Latn': bs,
  de: NOT_WRITTEN,
  fr: NOT_WRITTEN,
};

/** The catalogue behind a language ("sr-Latn" shares the Bosnian one). */
export function catalogueOf(locale: Locale): Catalogue {
  return locale === 'sr-Latn' ? CATALOGUES.bs : CATALOGUES[locale];
}

export function isKnownLocale(code: string): code is Locale {
  return (KNOWN_LOCALES as readonly string[]).includes(code);
}

/** The language a stored code names when it is offered; null leaves the current language as it is. */
export function offeredLocale(code: string | null | undefined): Locale | null {
  return code != null && isKnownLocale(code) && LOCALES.includes(code) ? code : null;
}

function hasKey(catalogue: Catalogue, key: string): key is TranslationKey {
  return Object.prototype.hasOwnProperty.call(catalogue, key);
}

/** A translate function over one catalogue: its text when it holds the key (an empty text counts), else English. */
export function makeTranslator(catalogue: Catalogue): T {
  return (key) => (hasKey(catalogue, key) ? catalogue[key]! : en[key]);
}

const translators = new Map<Locale, T>();

/** The translate function of a language. */
export function translator(locale: Locale): T {
  let t = translators.get(locale);
  if (!t) {
    t = makeTranslator(catalogueOf(locale));
    translators.set(locale, t);
  }
  return t;
}

/**
 * Fills the positional placeholders {0}, {1} … with the values, each inserted exactly as given (a value that
 * itself reads "{1}" stays as it is). A placeholder without a value stays as written; extra values are ignored.
 */
export function fill(template: string, ...values: readonly (string | number | bigint)[]): string {
  const byIndex = new Map(values.map((v, i) => [String(i), String(v)]));
  return template.replace(/\{([0-9]+)\}/g, (whole, index: string) => byIndex.get(index) ?? whole);
}

/** Fills named placeholders such as {n} or {have}; a name without a value stays as written. */
export function fillNamed(template: string, values: Readonly<Record<string, string | number | bigint>>): string {
  return template.replace(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The placeholders a text holds, each once, sorted: what every language's text of a key must share. */
export function placeholdersOf(text: string): string[] {
  return [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
}

/**
 * Keys composed from a code the core sends or an enumeration's name: the prefix followed by the code exactly
 * as sent.
 */
export const KEY_FAMILIES = {
  'error.': ['database', 'validation', 'not_found', 'bad_password', 'network', 'io', 'too_soon', 'in_use'],
  'nav.': ['portfolio', 'spot', 'futures', 'transfers', 'assets', 'report', 'charts', 'analysis', 'settings'],
  'app.theme.': ['dark', 'light'],
  'venue.': ['CEX', 'DEX', 'WALLET', 'BANK', 'OTHER'],
  'settings.kind.': ['startup', 'entry', 'manual', 'pre-restore', 'pre-clear', 'pre-import'],
  'notes.level.': ['VeryImportant', 'Important', 'Todo', 'Normal'],
  'transfer.kind.': ['Opening', 'Deposit', 'Withdrawal', 'Internal', 'Airdrop', 'Reward', 'Adjustment'],
  'transfer.hint.': ['Opening', 'Deposit', 'Withdrawal', 'Internal', 'Airdrop', 'Reward', 'Adjustment'],
  'transfer.amountNet.': ['Internal', 'Withdrawal'],
  'transfer.amountSent.': ['Deposit', 'Airdrop', 'Reward'],
  'fut.status.': ['Open', 'Closed', 'Liquidated'],
  'fut.cashflow.': ['Funding', 'Fee', 'MarginAdd', 'MarginRemove', 'Adjustment'],
  'fut.cashflowHint.': ['Funding', 'Fee', 'MarginAdd', 'MarginRemove', 'Adjustment'],
  'statement.kind.': [
    'TRANSFER_IN',
    'TRANSFER_OUT',
    'SPOT_BUY_IN',
    'SPOT_BUY_OUT',
    'SPOT_SELL_IN',
    'SPOT_SELL_OUT',
    'FEE',
    'FUNDING',
    'FUTURES_PNL',
    'FUTURES_MARGIN',
    'ADJUSTMENT',
  ],
  'fees.on.': ['spot', 'futures', 'futuresOther', 'transfer', 'other'],
  'outcome.of.': ['spot', 'futures'],
  'outcome.from.': ['spot', 'futures'],
  'insight.': ['belowRecord', 'atRecord', 'origin', 'neverSold', 'dormant', 'fees'],
  'target.reason.': ['nothingHeld', 'alreadyThere', 'priceTooHigh', 'priceTooLow', 'impossible'],
  'report.period.': ['all', 'month', 'year', 'days30', 'custom'],
  'spot.show.': ['all', 'unfinished', 'open', 'partly', 'closed'],
  // The column roles of the import mapper, named once where the boundary declares them.
  'mapper.role.': COLUMN_ROLES,
  'mapper.kind.': ['Trades', 'Deposits', 'Withdrawals', 'Positions', 'Funding'],
  'mapper.note.': [
    'repeatedId',
    'symbolSaysQuantity',
    'notADirection',
    'sameAs',
    'missing',
    'movementFile',
    'noDateColumn',
    'ambiguousDate',
    'unknownDateFormat',
    'insidePaid',
  ],
  'tour.s': ['1', '2', '3', '4', '5', '6', '7', '8', '9'],
} as const satisfies Record<string, readonly string[]>;

export type KeyFamily = keyof typeof KEY_FAMILIES;

/** The key for a code of a family, or null when the catalogue has no such key (a code this page does not know). */
export function composeKey(family: KeyFamily, code: string): TranslationKey | null {
  const key = `${family}${code}`;
  return hasKey(en, key) ? key : null;
}

/** The text for a code of a family; a code the page does not know is shown as sent rather than as a raw key. */
export function translateCode(t: T, family: KeyFamily, code: string): string {
  const key = composeKey(family, code);
  return key ? t(key) : code;
}

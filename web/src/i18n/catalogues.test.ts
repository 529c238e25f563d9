// What every offered translation must keep of the English: its sample texts, names, codes and addresses, its
// register and script, no English left behind, and the glossary's terms rendered one way throughout. The tests
// run over whichever catalogues LOCALES offers; a language joins them by being offered.
import { describe, expect, it } from 'vitest';
import { countTerms, formsOf, NAMES, TERM_COUNT, wordsOf } from '../../scripts/glossary-terms.mjs';
import { SITE_NAME } from '../brand';
import { catalogueOf, LOCALES, type Locale } from '../i18n';
import { en, type TranslationKey } from './en';

interface Glossary {
  language: string;
  register: string;
  variant: string;
  terms: { term: string; translation: string; stem: string }[];
  exceptions: { key: string; term: string; reason: string }[];
  sameAsEnglish: { key: string; reason: string }[];
}

type Shipped = 'mk' | 'hr' | 'sr' | 'bs';

const GLOSSARIES = import.meta.glob<Glossary>('./glossary/*.json', { eager: true, import: 'default' });
const glossaryOf = (code: Shipped): Glossary | undefined => GLOSSARIES[`./glossary/${code}.json`];

/** The catalogues behind the offered languages, each once ("sr-Latn" reads the Bosnian one). */
const shipped: Shipped[] = [
  ...new Set(LOCALES.filter((l): l is Locale => l !== 'en').map((l) => (l === 'sr-Latn' ? 'bs' : l))),
] as Shipped[];

const keys = Object.keys(en) as TranslationKey[];
const textOf = (code: Shipped, key: TranslationKey): string => catalogueOf(code)[key] ?? '';

/** A whole word, in any script: not preceded or followed by a letter or digit. */
const wholeWord = (words: string, flags = 'u') => new RegExp(`(?<![\\p{L}\\p{N}])(?:${words})(?![\\p{L}\\p{N}])`, flags);
const allOf = (re: RegExp, text: string): string[] => text.match(new RegExp(re.source, `${re.flags}g`)) ?? [];

/** A literal token as it stands: bounded where it begins or ends with a letter or digit (USD is not in USDT). */
function literal(token: string): RegExp {
  const body = token.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const edge = (c: string) => /[\p{L}\p{N}]/u.test(c);
  return new RegExp(
    `${edge(token[0]!) ? '(?<![\\p{L}\\p{N}])' : ''}${body}${edge(token.at(-1)!) ? '(?![\\p{L}\\p{N}])' : ''}`,
    'u',
  );
}

const CYRILLIC = /\p{Script=Cyrillic}/u;

const RULES: Record<Shipped, { cyrillic: boolean; notRegister: RegExp; otherStandard: RegExp }> = {
  // Macedonian speaks to the reader as "ти"; the polite or plural "Вие" has no place.
  mk: { cyrillic: true, notRegister: wholeWord('вие|ваш\\p{L}*', 'iu'), otherStandard: wholeWord('сачувај|недеља') },
  // The others say "Vi"/"Ви" with the capital: a lower-case form is a slip of register.
  hr: {
    cyrillic: false,
    notRegister: wholeWord('vi|vas|vam|vama|vaš\\p{L}*'),
    otherStandard: wholeWord('sačuvaj|sedmic\\p{L}*|hiljad\\p{L}*', 'iu'),
  },
  bs: {
    cyrillic: false,
    notRegister: wholeWord('vi|vas|vam|vama|vaš\\p{L}*'),
    otherStandard: wholeWord('spremi|tjed(?:an|n\\p{L}*)|tisuć\\p{L}*', 'iu'),
  },
  sr: {
    cyrillic: true,
    notRegister: wholeWord('ви|вас|вам|вама|ваш\\p{L}*'),
    otherStandard: wholeWord('спреми|тјед\\p{L}*|тисућ\\p{L}*|зачувај', 'iu'),
  },
};

// English words that give away an untranslated Latin-script text. "to" is left out: Croatian and Bosnian
// write it every other sentence ("to je").
const ENGLISH_WORDS = wholeWord('the|and|of|your|with|this|is', 'iu');
const englishWordsOf = (text: string): string[] => allOf(ENGLISH_WORDS, text.replace(/\{[A-Za-z0-9_]+\}/g, ' '));

/** Latin words a Cyrillic catalogue may hold: names, coin ids, and codes written in capitals. */
const LATIN_NAMES = new Set(NAMES);
const latinWordsOf = (text: string): string[] =>
  wordsOf(text).filter((w) => !/^[A-Z0-9]{2,}$/.test(w) && !/[a-z][A-Z]/.test(w) && !LATIN_NAMES.has(w.toLowerCase()));

/** Texts that name something that is written the same in every language. */
const LITERALS = [
  'Trevla', SITE_NAME, 'coingecko.com/en/api', 'RECOVERY-', 'TREVLA-', 'trevla.key', 'CoinGecko', 'Binance', 'Kraken',
  'USD', 'USDT', 'CSV', 'XLSX', 'FIFO',
];

const SAMPLES: [TranslationKey, Record<Shipped, string>][] = [
  ['app.unlock', { mk: 'Отклучи', hr: 'Otključaj', bs: 'Otključaj', sr: 'Откључај' }],
  ['app.lock', { mk: 'Заклучи', hr: 'Zaključaj', bs: 'Zaključaj', sr: 'Закључај' }],
  ['nav.portfolio', { mk: 'Портфолио', hr: 'Portfelj', bs: 'Portfelj', sr: 'Портфолио' }],
  ['error.bad_password', { mk: 'Погрешна лозинка', hr: 'Pogrešna lozinka', bs: 'Pogrešna lozinka', sr: 'Погрешна лозинка' }],
  ['common.save', { mk: 'Зачувај', hr: 'Spremi', bs: 'Sačuvaj', sr: 'Сачувај' }],
  [
    'app.firstRunTitle',
    {
      mk: 'Оваа лозинка ги штити твоите записи.',
      hr: 'Ova lozinka štiti Vaše zapise.',
      bs: 'Ova lozinka štiti Vaše zapise.',
      sr: 'Ова лозинка штити Ваше записе.',
    },
  ],
];

/** Every (key, failure) of a rule over a catalogue, so that one run lists them all. */
function offending(code: Shipped, bad: (text: string, key: TranslationKey) => string | null): string[] {
  return keys.flatMap((key) => {
    const why = bad(textOf(code, key), key);
    return why === null ? [] : [`${key}: ${why}`];
  });
}

const glossaryTerms = countTerms(Object.values(en))
  .slice(0, TERM_COUNT)
  .map(([term]) => term);

describe.each(shipped)('catalogue %s', (code) => {
  const rules = RULES[code];
  const glossary = glossaryOf(code);

  it('holds the sample texts verbatim', () => {
    expect(SAMPLES.map(([key]) => textOf(code, key))).toEqual(SAMPLES.map(([, texts]) => texts[code]));
  });

  it('keeps names, codes, addresses and markers as written', () => {
    const lost = offending(code, (text, key) => {
      const missing = LITERALS.filter((l) => literal(l).test(en[key]) && !literal(l).test(text));
      return missing.length > 0 ? missing.join(', ') : null;
    });
    expect(lost).toEqual([]);
  });

  it('writes in its own script and register, with its own standard words', () => {
    expect(
      offending(code, (text) => {
        const found = [
          rules.notRegister.exec(text)?.[0],
          rules.otherStandard.exec(text)?.[0],
          rules.cyrillic ? undefined : CYRILLIC.exec(text)?.[0],
        ].filter((w) => w !== undefined);
        return found.length > 0 ? found.join(', ') : null;
      }),
    ).toEqual([]);
  });

  it('leaves no English behind', () => {
    const allowed = new Map((glossary?.sameAsEnglish ?? []).map((s) => [s.key, s.reason]));
    const stray = offending(code, (text, key) => {
      if (allowed.has(key)) return text === en[key] ? null : 'listed as the same as English, but it is not';
      if (text === en[key]) return 'the same as English';
      const words = rules.cyrillic ? latinWordsOf(text) : englishWordsOf(text);
      return words.length > 0 ? words.join(', ') : null;
    });
    expect(stray).toEqual([]);
    for (const [key, reason] of allowed) {
      expect(key in en, key).toBe(true);
      expect(reason.trim(), key).not.toBe('');
    }
  });

  it('has a glossary of the most used terms, each rendered by its stem wherever the English names it', () => {
    expect(glossary, `glossary/${code}.json`).toBeDefined();
    const g = glossary!;
    expect(g.language).toBe(code);
    expect(g.register.trim()).not.toBe('');
    expect(g.variant.trim()).not.toBe('');
    expect(g.terms.map((t) => t.term).sort()).toEqual([...glossaryTerms].sort());
    for (const { term, translation, stem } of g.terms) {
      expect(stem, term).not.toBe('');
      expect(stem, term).toBe(stem.toLocaleLowerCase());
      expect(translation.toLocaleLowerCase(), term).toContain(stem);
    }

    const excused = new Set(g.exceptions.map((x) => `${x.key} ${x.term}`));
    const named = (key: TranslationKey, term: string) => {
      const forms = formsOf(term);
      return wordsOf(en[key]).some((w) => forms.includes(w.toLowerCase()));
    };
    const missing: string[] = [];
    const needless: string[] = [];
    for (const { term, stem } of g.terms) {
      for (const key of keys) {
        if (!named(key, term)) continue;
        const has = textOf(code, key).toLocaleLowerCase().includes(stem);
        if (!has && !excused.has(`${key} ${term}`)) missing.push(`${key}: ${term} (${stem})`);
        if (has && excused.has(`${key} ${term}`)) needless.push(`${key}: ${term}`);
      }
    }
    expect(missing).toEqual([]);
    // An exception excuses a key that names the term and lacks the stem, and says why.
    for (const x of g.exceptions) {
      expect(x.key in en && named(x.key as TranslationKey, x.term), `${x.key} ${x.term}`).toBe(true);
      expect(x.reason.trim(), `${x.key} ${x.term}`).not.toBe('');
    }
    expect(needless).toEqual([]);
  });
});

describe('the checks themselves', () => {
  it.each([
    ['mk', 'Вашите записи', true],
    ['mk', 'Твоите записи, вие', true],
    ['mk', 'Твоите записи', false],
    ['hr', 'Vaše zapise', false],
    ['hr', 'vaše zapise', true],
    ['hr', 'Štiti Vas i vas', true],
    ['sr', 'Ваше записе', false],
    ['sr', 'ваше записе', true],
    ['bs', 'Vašem računu', false],
  ] as [Shipped, string, boolean][])('register of %s in %j: refused %s', (code, text, refused) => {
    expect(RULES[code].notRegister.test(text)).toBe(refused);
  });

  it.each([
    ['Unesite iznos, to je sve.', []],
    ['Odaberite the pair i spremite.', ['the']],
    ['Is it safe? Koristite THIS.', ['Is', 'THIS']],
    ['{n} od {of} zapisa', []],
  ])('English words in %j', (text, words) => {
    expect(englishWordsOf(text)).toEqual(words);
  });

  it.each([
    ['USD', 'in USD.', true],
    ['USD', 'in USDT.', false],
    ['RECOVERY-', 'RECOVERY-ABCDE', true],
    ['trevla.key', 'trevla.keys', false],
    ['trevla.key', 'datoteka trevla.key.', true],
  ])('the literal %s in %j: %s', (token, text, found) => {
    expect(literal(token).test(text)).toBe(found);
  });

  it('finds Latin words in Cyrillic text, names and codes apart', () => {
    expect(latinWordsOf('Trevla го чува CSV на CoinGecko (coingecko.com/en/api), bitcoin, {n} BTC, save')).toEqual([
      'save',
    ]);
  });
});

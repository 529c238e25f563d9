import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { SITE_NAME } from './brand';
import {
  catalogueOf,
  composeKey,
  en,
  fill,
  fillNamed,
  KEY_FAMILIES,
  KNOWN_LOCALES,
  LOCALE_FLAGS,
  LOCALE_NAMES,
  LOCALES,
  makeTranslator,
  offeredLocale,
  placeholdersOf,
  translateCode,
  translator,
  type TranslationKey,
} from './i18n';
import { PENDING_KEYS } from './i18n/pending-keys';

const englishKeys = Object.keys(en) as TranslationKey[];
const pending = new Set<string>(PENDING_KEYS);

describe('catalogues', () => {
  it('English holds 1,263 keys in 48 groups', () => {
    const groups = new Map<string, number>();
    for (const k of englishKeys) {
      const g = k.slice(0, k.indexOf('.'));
      groups.set(g, (groups.get(g) ?? 0) + 1);
    }
    expect(englishKeys).toHaveLength(1263);
    expect(Object.fromEntries(groups)).toEqual({
      app: 38, settings: 85, nav: 9, outcome: 14, analysis: 34, insight: 7, target: 12, sim: 8, update: 5,
      password: 11, backup: 15, charts: 14, detail: 6, value: 55, panel: 2, fees: 14, funding: 10, statement: 20,
      export: 11, report: 32, tools: 2, calc: 70, alert: 3, notes: 30, error: 8, common: 11, form: 3, import: 60, curve: 6,
      risk: 20, fut: 93, transfer: 70, move: 10, record: 4, check: 20, portfolio: 51, venue: 10, spot: 97,
      cycles: 22, feegaps: 19, trial: 33, mapper: 55, assets: 60, pair: 3, shortfall: 19, invested: 48, start: 16,
      tour: 18,
    });
  });

  it('leaves English empty only for the keys still waiting for their view', () => {
    expect(PENDING_KEYS.filter((k) => !(k in en))).toEqual([]);
    expect(new Set(PENDING_KEYS).size).toBe(PENDING_KEYS.length);
    expect(englishKeys.filter((k) => en[k] === '' && !pending.has(k))).toEqual([]);
    // A key that got its text leaves the list.
    expect(PENDING_KEYS.filter((k) => en[k] !== '')).toEqual([]);
  });

  it.each(LOCALES)('offered catalogue %s answers exactly the English keys with their placeholders', (locale) => {
    const catalogue = catalogueOf(locale);
    expect(Object.keys(catalogue).sort()).toEqual([...englishKeys].sort());
    for (const key of englishKeys) {
      const text = catalogue[key] ?? '';
      if (!pending.has(key)) expect(text, key).not.toBe('');
      if (text !== '' && en[key] !== '') expect(placeholdersOf(text), key).toEqual(placeholdersOf(en[key]));
    }
  });

  it.each(KNOWN_LOCALES)('catalogue %s holds no key of its own and keeps the placeholders', (locale) => {
    const catalogue = catalogueOf(locale);
    for (const [key, text] of Object.entries(catalogue) as [TranslationKey, string][]) {
      expect(key in en, key).toBe(true);
      if (text !== '' && en[key] !== '') expect(placeholdersOf(text), key).toEqual(placeholdersOf(en[key]));
    }
  });

  it('writes texts with their own typography', () => {
    expect(en['app.firstRunBody']).toContain(' — keep it on paper');
    expect(en['password.working']).toBe('Changing…');
    expect(en['notes.todoHint']).toContain('choose "To do" again.');
    expect(en['venue.fromDefault']).toBe('Filled in as your default - check it is the right one.');
    expect(en['app.unlock']).toBe('Unlock');
  });

  it('names the site in the texts that point to it', () => {
    for (const key of ['update.ask', 'update.available', 'settings.updateCheckWhy'] as const) {
      expect(en[key], key).toContain(SITE_NAME);
    }
    expect(SITE_NAME).toBe('trevla.app');
    expect(en['update.available'].startsWith('Trevla {0} is out. ')).toBe(true);
    expect(en['update.ask'].endsWith(
      ' It sends nothing about you or your records. You do not have to: without your yes Trevla does not go online, and you can change this in Settings.',
    )).toBe(true);
    expect(en['settings.updateCheckWhy'].endsWith(
      ' It sends nothing about you or your records. With no internet, nothing is shown.',
    )).toBe(true);
    expect(en['settings.apiKeyHow.coingecko']).toMatch(/^Register on .*CoinGecko.*Demo plan.* A paid plan works in the same box: /);
  });

  it.each([
    // Keys with named placeholders, and the names each must hold once its text is written.
    ['analysis.estimated', ['{n}']], ['settings.schema', ['{have}', '{want}']],
    ['settings.schemaBehind', ['{have}', '{want}']], ['settings.pruned', ['{n}']], ['settings.cleared', ['{a}', '{n}']],
    ['value.costScope', ['{n}', '{of}']], ['value.typePriceFor', ['{s}']], ['value.noRateWhy', ['{s}']],
    ['value.typeRateFor', ['{s}']], ['value.refreshed', ['{fiat}', '{prices}']], ['value.stalePrices', ['{when}']],
    ['value.quotedInWhy', ['{currency}', '{source}']], ['report.unpricedFees', ['{n}']],
    ['calc.moreCoins', ['{n}', '{s}']], ['calc.fewerCoins', ['{n}', '{s}']], ['notes.deleteOne', ['{s}']],
    ['notes.done', ['{s}']], ['risk.inContracts', ['{n}']], ['move.pairAll', ['{n}']], ['check.othersAgree', ['{n}']],
    ['check.unknown', ['{coins}']], ['portfolio.unpricedFees', ['{n}']],
    ['portfolio.noBasisTitle', ['{a}', '{c}', '{q}', '{s}']], ['spot.soFar', ['{n}']],
    ['import.slicesTogether', ['{n}']], ['import.leavingOut', ['{n}']], ['import.writeNoVenue', ['{n}']],
    ['import.writePositions', ['{n}']], ['import.writeFunding', ['{n}']], ['import.doneFunding', ['{d}', '{n}']],
    ['import.typedClashLead', ['{n}']], ['import.write', ['{n}']], ['import.writeMovements', ['{n}']],
    ['import.donePositions', ['{d}', '{n}']], ['import.doneMovements', ['{d}', '{n}']], ['import.done', ['{d}', '{n}']],
    ['assets.pairHidden', ['{pair}']], ['assets.uses', ['{n}']], ['assets.fetchIcons', ['{n}']],
    ['assets.iconsFetched', ['{n}']], ['assets.iconsFailed', ['{why}']],
  ] as [TranslationKey, string[]][])('%s holds its named placeholders', (key, names) => {
    expect(key in en).toBe(true);
    if (en[key] !== '') expect(placeholdersOf(en[key])).toEqual(names);
  });
});

describe('languages', () => {
  it('offers the five written catalogues under six names, German and French not', () => {
    expect(LOCALES).toEqual(['en', 'mk', 'hr', 'sr', 'sr-Latn', 'bs']);
    expect(LOCALES.map((l) => LOCALE_NAMES[l])).toEqual([
      'English', 'Македонски', 'Hrvatski', 'Српски', 'Srpski (latinica)', 'Bosanski',
    ]);
  });

  it('names and flags every known language', () => {
    for (const l of KNOWN_LOCALES) {
      expect(LOCALE_NAMES[l]).not.toBe('');
      expect(LOCALE_FLAGS[l]).toMatch(/\.svg$|^data:image\/svg\+xml/);
    }
    expect(LOCALE_NAMES['sr-Latn']).toBe('Srpski (latinica)');
    expect(LOCALE_FLAGS['sr-Latn']).toBe(LOCALE_FLAGS.sr);
    expect(catalogueOf('sr-Latn')).toBe(catalogueOf('bs'));
  });

  it.each([
    ['en', 'en'],
    ['de', null],
    ['fr', null],
    ['xx', null],
    ['', null],
    [null, null],
  ])('a stored language %j is taken as %j', (code, locale) => {
    expect(offeredLocale(code)).toBe(locale);
  });

  it('falls back to English key by key, and an empty text counts as present', () => {
    const t = makeTranslator({ 'app.unlock': 'Otključaj', 'app.lock': '' });
    expect(t('app.unlock')).toBe('Otključaj');
    expect(t('app.lock')).toBe('');
    expect(t('common.save')).toBe('Save');
  });

  it.each(['de', 'fr'] as const)('a catalogue not yet written (%s) answers English', (locale) => {
    const t = translator(locale);
    expect(englishKeys.every((k) => t(k) === en[k])).toBe(true);
  });
});

describe('filling', () => {
  it.each([
    [
      'You are saying these {0} {1} cost {2} {3} each — {4} {3} for the movement.',
      ['2', 'BTC', '50 000', 'USD', '100 000'],
      'You are saying these 2 BTC cost 50 000 USD each — 100 000 USD for the movement.',
    ],
    ['{0} of {1}', ['3'], '3 of {1}'],
    ['No placeholders.', ['1', '2'], 'No placeholders.'],
    ['{1}{0}', ['a', 'b', 'c'], 'ba'],
    // Values go in exactly as given, even when they look like a placeholder or a replacement pattern.
    ['{0} and {1}', ['{1}', '$&'], '{1} and $&'],
    ['{01} {10}', ['x'], '{01} {10}'],
  ])('fill(%j)', (template, values, expected) => {
    expect(fill(template, ...values)).toBe(expected);
  });

  it('fills named placeholders', () => {
    expect(fillNamed('{n} records removed. {a} assets kept, with their pairs and venues.', { n: 12, a: '3' })).toBe(
      '12 records removed. 3 assets kept, with their pairs and venues.',
    );
    expect(fillNamed('Database schema version {have} of {want}.', { have: 21 })).toBe(
      'Database schema version 21 of {want}.',
    );
    expect(fillNamed('Done: {s}', { s: '{s} $1' })).toBe('Done: {s} $1');
    expect(fillNamed('{toString}', {})).toBe('{toString}');
  });
});

describe('composed keys', () => {
  it.each(Object.entries(KEY_FAMILIES))('every code of %s names a key', (family, codes) => {
    for (const code of codes) expect(`${family}${code}` in en, `${family}${code}`).toBe(true);
  });

  it('composes from the code as sent and shows an unknown code as it came', () => {
    const t = translator('en');
    expect(composeKey('error.', 'bad_password')).toBe('error.bad_password');
    expect(translateCode(t, 'error.', 'bad_password')).toBe('Wrong password');
    expect(translateCode(t, 'settings.kind.', 'pre-restore')).toBe('before a restore');
    expect(composeKey('venue.', 'cex')).toBeNull();
    expect(translateCode(t, 'venue.', 'SPACESHIP')).toBe('SPACESHIP');
    expect(composeKey('tour.s', '1')).toBe('tour.s1');
  });
});

describe('keys the code uses', () => {
  const usedKeys = (text: string): string[] => [
    ...[...text.matchAll(/\bt\(\s*['"`]([^'"`]+)['"`]/g)].map((m) => m[1]!),
    ...[...text.matchAll(/composeKey\(\s*['"`]([^'"`]+)['"`]\s*,\s*['"`]([^'"`]+)['"`]/g)].map((m) => m[1]! + m[2]!),
  ];

  it('are found in source text', () => {
    expect(usedKeys("t('app.unlock'); const x = t(\"no.such\"); composeKey('error.', 'io'); format(1)")).toEqual([
      'app.unlock',
      'no.such',
      'error.io',
    ]);
  });

  it('exist in the catalogue', () => {
    const root = fileURLToPath(new URL('.', import.meta.url));
    const missing: string[] = [];
    const walk = (dir: string) => {
      for (const e of readdirSync(dir)) {
        const p = join(dir, e);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(e) && !/\.test\.tsx?$/.test(e)) {
          for (const key of usedKeys(readFileSync(p, 'utf8'))) {
            if (!(key in en)) missing.push(`${relative(root, p)}: ${key}`);
          }
        }
      }
    };
    walk(root);
    expect(missing).toEqual([]);
  });
});

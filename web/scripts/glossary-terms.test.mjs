import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { en } from '../src/i18n/en';
import { countTerms, englishTexts, formsOf, topTerms } from './glossary-terms.mjs';

describe('glossary terms', () => {
  it.each([
    // Plurals and regular verb forms fold onto a base the texts also use; without the base they stay apart.
    [['Two trades', 'one trade', 'traded once', 'trading'], [['trade', 4]]],
    [['entries', 'an entry'], [['entry', 2]]],
    [['boxes', 'box'], [['box', 2]]],
    [['loss', 'losses'], [['loss', 2]]],
    [['closed positions'], [['closed', 1], ['positions', 1]]],
    [['prices', 'prices'], [['prices', 2]]],
  ])('folds %j', (texts, counted) => {
    expect(countTerms(texts)).toEqual(counted);
  });

  it('leaves out placeholders, addresses, file names, names, codes and function words', () => {
    const texts = [
      'Trevla {0} is out: see trevla.app or https://www.coingecko.com/en/api for {n}.',
      'Your USD and USDT on Binance, Kraken and CoinGecko in a CSV file; the PnL of your FIFO lots.',
      "The coin's price isn't shown, and you don't need it.",
    ];
    expect(countTerms(texts).map(([t]) => t).sort()).toEqual(['coin', 'file', 'lots', 'need', 'price', 'see', 'shown']);
  });

  it('orders by use, then alphabetically, and cuts at the limit', () => {
    expect(topTerms(['fee coin coin', 'asset fee coin', 'venue'], 3)).toEqual(['coin', 'fee', 'asset']);
  });

  it('counts a term in each form a translation is looked for in', () => {
    expect(formsOf('match')).toEqual(['match', 'matchs', 'matches', 'matched', 'matchd', 'matching']);
    expect(formsOf('entry')).toContain('entries');
    expect(formsOf('trade')).toContain('trading');
    expect(formsOf('day')).not.toContain('daies');
  });

  it('reads the same texts from the catalogue source as the catalogue holds', () => {
    const source = readFileSync(fileURLToPath(new URL('../src/i18n/en.ts', import.meta.url)), 'utf8');
    const read = englishTexts(source);
    expect(read).toHaveLength(Object.keys(en).length);
    expect(topTerms(read)).toEqual(topTerms(Object.values(en)));
  });
});

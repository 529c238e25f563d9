#!/usr/bin/env node
// The words the English texts use most: the terms every translation must render one way throughout. Counted,
// not guessed: over every text of the English catalogue, lower-cased, a plural or a regular verb form folded
// onto its base when the base occurs too ("trades", "traded", "trading" and "trade" are one term; "loss" stays
// "loss"), leaving out placeholders, web and file names, product and coin names, codes (USD, FIFO, PnL …) and
// the function words of STOP_WORDS. The forms folded are those `formsOf` gives: the ones a translation of the
// term is looked for in.
// Prints the most used terms, one a line, most used first (ties alphabetically); --counts adds the count.
//
//   node scripts/glossary-terms.mjs [--limit 50] [--counts]
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

/** How many terms each language's glossary holds. */
export const TERM_COUNT = 50;

/** Proper names that are written as they stand in every language, so they are no terms to translate. */
export const NAMES = [
  'trevla', 'coingecko', 'binance', 'kraken', 'bybit', 'demo', // the product, the price source and its plan, venues
  'bitcoin', 'ethereum', 'solana', 'cardano', // coins, named as CoinGecko's ids write them
];

/**
 * Function words: articles, pronouns, prepositions, conjunctions, auxiliary and modal verbs, quantifiers and
 * the small adverbs that only join a sentence together. A translation renders them by grammar, not by a
 * fixed word, so they have no place in a glossary.
 */
export const STOP_WORDS = [
  // articles and determiners
  'a', 'an', 'the', 'this', 'that', 'these', 'those', 'all', 'any', 'each', 'every', 'either', 'neither',
  'both', 'some', 'such', 'no', 'other', 'another', 'own', 'same', 'much', 'many', 'more', 'most', 'less',
  'least', 'few', 'fewer', 'several', 'enough', 'whole', 'one', 'two', 'three', 'four', 'five', 'six', 'seven',
  'eight', 'nine', 'ten', 'zero', 'twice',
  // pronouns
  'i', 'me', 'my', 'mine', 'myself', 'you', 'your', 'yours', 'yourself', 'he', 'him', 'his', 'she', 'her',
  'it', 'its', 'itself', 'we', 'us', 'our', 'ours', 'they', 'them', 'their', 'theirs', 'themselves', 'who',
  'whom', 'whose', 'which', 'what', 'whatever', 'whichever', 'nothing', 'something', 'anything', 'everything',
  'nobody', 'somebody', 'anybody', 'everybody', 'none', 'someone', 'anyone', 'everyone', 'else',
  // prepositions
  'about', 'above', 'across', 'after', 'against', 'along', 'among', 'around', 'as', 'at', 'before', 'behind',
  'below', 'beneath', 'beside', 'besides', 'between', 'beyond', 'by', 'despite', 'down', 'during', 'except',
  'for', 'from', 'in', 'inside', 'into', 'like', 'near', 'of', 'off', 'on', 'onto', 'out', 'outside', 'over',
  'past', 'per', 'since', 'through', 'throughout', 'till', 'to', 'toward', 'towards', 'under', 'until', 'up',
  'upon', 'via', 'with', 'within', 'without',
  // conjunctions
  'and', 'or', 'but', 'nor', 'so', 'yet', 'if', 'then', 'than', 'though', 'although', 'unless', 'whether',
  'while', 'because', 'when', 'whenever', 'where', 'wherever', 'why', 'how', 'once',
  // auxiliary and modal verbs
  'be', 'am', 'is', 'are', 'was', 'were', 'been', 'being', 'do', 'does', 'did', 'doing', 'have', 'has', 'had',
  'having', 'can', 'cannot', 'could', 'will', 'would', 'shall', 'should', 'may', 'might', 'must',
  // particles and joining adverbs
  'not', 'also', 'only', 'just', 'too', 'very', 'even', 'ever', 'never', 'still', 'already', 'again', 'here',
  'there', 'now', 'instead', 'rather', 'yes', 'back', 'away', 'e', 'g', 'etc',
];

const STOP = new Set(STOP_WORDS);
const NAME_SET = new Set(NAMES);

/** Everything in a text that is not a word to translate: placeholders, web and file names, code marks. */
const NOT_WORDS = [
  /\$\{[^}]*\}/g, // a template's inserted value
  /\{[A-Za-z0-9_]+\}/g, // {0}, {n}
  /\bhttps?:\/\/\S+/gi, // a web address
  /\b[\w-]+(?:\.[\w-]+)+(?:\/[\w./-]*)?/g, // a host, its path, or a file name: coingecko.com/en/api, trevla.key
];

/** The words of one text, as written (case kept), after the non-words are taken out. */
export function wordsOf(text) {
  let rest = text;
  for (const re of NOT_WORDS) rest = rest.replace(re, ' ');
  return rest.match(/[A-Za-z]+(?:['’][A-Za-z]+)*/g) ?? [];
}

/** A word as counted, or null when it is left out (a code, a name, a function word, a contraction). */
function termOf(word) {
  const possessive = word.match(/^(.+)['’]s$/i);
  const w = possessive ? possessive[1] : word;
  if (/['’]/.test(w)) return null; // don't, you're, it's: function words in disguise
  if (/^[A-Z0-9]{2,}$/.test(w) || /[a-z][A-Z]/.test(w)) return null; // USD, FIFO, PnL, CoinGecko
  const lower = w.toLowerCase();
  if (lower.length < 2 || STOP.has(lower) || NAME_SET.has(lower)) return null;
  return lower;
}

/**
 * The written forms of a term that count as the term: plural and regular verb endings. A glossary's stem is
 * looked for wherever one of these stands as a whole word.
 */
export function formsOf(term) {
  const forms = [term, `${term}s`, `${term}es`, `${term}ed`, `${term}d`, `${term}ing`];
  if (/[^aeiou]y$/.test(term)) forms.push(`${term.slice(0, -1)}ies`, `${term.slice(0, -1)}ied`);
  if (/[^e]e$/.test(term)) forms.push(`${term.slice(0, -1)}ing`); // trade: trading
  return forms;
}

/** The base a word folds onto (see formsOf), when the catalogue uses that base too. */
function baseOf(word, seen) {
  const candidates = [];
  if (/ie[sd]$/.test(word)) candidates.push(`${word.slice(0, -3)}y`);
  if (word.endsWith('ing')) candidates.push(`${word.slice(0, -3)}e`);
  for (const ending of ['s', 'es', 'd', 'ed', 'ing']) {
    if (word.endsWith(ending) && word.length > ending.length + 2) candidates.push(word.slice(0, -ending.length));
  }
  return candidates.find((c) => seen.has(c) && formsOf(c).includes(word)) ?? word;
}

/** Every counted term with its number of uses, most used first, ties alphabetically. */
export function countTerms(texts) {
  const raw = new Map();
  for (const text of texts) {
    for (const word of wordsOf(text)) {
      const term = termOf(word);
      if (term !== null) raw.set(term, (raw.get(term) ?? 0) + 1);
    }
  }
  const folded = new Map();
  for (const [word, n] of raw) {
    const term = baseOf(word, raw);
    folded.set(term, (folded.get(term) ?? 0) + n);
  }
  return [...folded].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

/** The glossary's terms: the most used ones. */
export function topTerms(texts, limit = TERM_COUNT) {
  return countTerms(texts)
    .slice(0, limit)
    .map(([term]) => term);
}

/**
 * The English texts read from the catalogue's source without running it: each key's string, a template's
 * inserted values left out (they are names, never words to translate).
 */
export function englishTexts(source) {
  const file = ts.createSourceFile('en.ts', source, ts.ScriptTarget.ES2022, true);
  const texts = [];
  const visit = (node) => {
    if (ts.isPropertyAssignment(node) && ts.isStringLiteral(node.name) && /^[a-z]+\./.test(node.name.text)) {
      const v = node.initializer;
      if (ts.isStringLiteral(v) || ts.isNoSubstitutionTemplateLiteral(v)) texts.push(v.text);
      else if (ts.isTemplateExpression(v)) texts.push([v.head.text, ...v.templateSpans.map((s) => s.literal.text)].join(' '));
      return;
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return texts;
}

function main(argv) {
  const at = argv.indexOf('--limit');
  const limit = at >= 0 ? Number.parseInt(argv[at + 1] ?? '', 10) : TERM_COUNT;
  if (!Number.isInteger(limit) || limit <= 0) {
    process.stderr.write('glossary-terms: --limit takes a whole number above zero\n');
    process.exit(2);
  }
  const source = readFileSync(fileURLToPath(new URL('../src/i18n/en.ts', import.meta.url)), 'utf8');
  const counted = countTerms(englishTexts(source)).slice(0, limit);
  const counts = argv.includes('--counts');
  process.stdout.write(counted.map(([term, n]) => (counts ? `${term}\t${n}` : term)).join('\n') + '\n');
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));

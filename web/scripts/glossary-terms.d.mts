// Types of glossary-terms.mjs, for the catalogue tests that count the terms the same way.
export const TERM_COUNT: number;
export const NAMES: readonly string[];
export const STOP_WORDS: readonly string[];
export function wordsOf(text: string): string[];
export function formsOf(term: string): string[];
export function countTerms(texts: readonly string[]): [string, number][];
export function topTerms(texts: readonly string[], limit?: number): string[];
export function englishTexts(source: string): string[];

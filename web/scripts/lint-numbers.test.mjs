import { describe, expect, it } from 'vitest';
import { isCheckedFile, lintSource } from './lint-numbers.mjs';

const rules = (file, text) => lintSource(file, text).map((f) => f.rule);

describe('number lint', () => {
  it.each([
    ['parseFloat(x)', 'parseFloat'],
    ['Number.parseFloat(x)', 'parseFloat'],
    ['window.parseInt(x, 10)', 'parseInt'],
    ['const f = parseInt;', 'parseInt'],
    ['Number(x)', 'Number('],
    ['new Number(x)', 'Number('],
    ['(Number)(x)', 'Number('],
    ['const y = +x;', 'unary +'],
    ['const y = +(a.b);', 'unary +'],
    ['f(+"1.5")', 'unary +'],
    ['new Intl.NumberFormat("en")', 'Intl.NumberFormat'],
    ['Intl["NumberFormat"]', 'Intl.NumberFormat'],
    ['const { format } = new (Intl.NumberFormat)();', 'Intl.NumberFormat'],
  ])('refuses %s', (code, rule) => {
    expect(rules('src/x.ts', code)).toEqual([rule]);
  });

  it.each([
    'const a = 1 + 2;',
    'x += 1; i++; ++i;',
    'const n = +1;',
    'Number.isInteger(3); Number.MAX_SAFE_INTEGER;',
    'const s = "parseFloat(x) and Number(y)";',
    '// parseInt(x) in a comment',
    'BigInt("12")',
    'const o = { parseInt: 1 }; interface I { parseFloat: string }',
    'new Intl.DateTimeFormat("en")',
    'const r = a - -b;',
  ])('accepts %s', (code) => {
    expect(rules('src/x.ts', code)).toEqual([]);
  });

  it('reports the line and column', () => {
    expect(lintSource('src/a.tsx', 'const a = 1;\nconst el = <b>{+v}</b>;')).toEqual([
      { file: 'src/a.tsx', line: 2, column: 16, rule: 'unary +' },
    ]);
  });

  it('allows Intl.NumberFormat only inside currencySign of format.ts', () => {
    const code = (fn) => `export function ${fn}(c: string) { return new Intl.NumberFormat('en', { currency: c }); }`;
    expect(rules('src/format.ts', code('currencySign'))).toEqual([]);
    expect(rules('src/format.ts', code('other'))).toEqual(['Intl.NumberFormat']);
    expect(rules('src/other.ts', code('currencySign'))).toEqual(['Intl.NumberFormat']);
    // The exception covers one rule, not the function as a whole.
    expect(rules('src/format.ts', 'function currencySign(c) { return Number(c); }')).toEqual(['Number(']);
  });

  it('checks sources and skips tests and declarations', () => {
    expect(['src/a.ts', 'src/b.tsx', 'src/a.test.ts', 'src/env.d.ts', 'src/x.css'].filter(isCheckedFile)).toEqual([
      'src/a.ts',
      'src/b.tsx',
    ]);
  });
});

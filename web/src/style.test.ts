import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const css = readFileSync(fileURLToPath(new URL('./style.css', import.meta.url)), 'utf8');

// Token, light value, dark value.
const TOKENS: [string, string, string][] = [
  ['--bg', '#f6f7f9', '#14171a'],
  ['--surface', '#ffffff', '#1c2024'],
  ['--border', '#dcdfe4', '#2c3238'],
  ['--text', '#1b1f24', '#e6e8ea'],
  ['--text-dim', '#62696f', '#9aa3ab'],
  ['--accent', '#3b6fd4', '#5b8def'],
  ['--buy', '#1f8f4e', '#46c07a'],
  ['--sell', '#c8393b', '#e5686a'],
  ['--danger-bg', '#fdecec', '#3a2325'],
  ['--venue-cex', '#3b6fd4', '#5b8def'],
  ['--venue-dex', '#c56fba', '#c672b9'],
  ['--venue-wallet', '#96650c', '#a87c22'],
  ['--venue-bank', '#14907f', '#17998a'],
  ['--flag', '#b7791f', '#d7a03f'],
  ['--flag-bg', '#fdf6e7', '#2f2716'],
  ['--urgent', '#7048c4', '#a78bfa'],
  ['--urgent-bg', '#f2edfc', '#2a2340'],
  ['--guide', '#c2410c', '#fb923c'],
  ['--series-1', '#2a78d6', '#3987e5'],
  ['--series-2', '#eb6834', '#d95926'],
  ['--series-3', '#1baf7a', '#199e70'],
  ['--series-4', '#eda100', '#c98500'],
  ['--series-5', '#e87ba4', '#d55181'],
  ['--series-6', '#008300', '#008300'],
  ['--series-other', '#8a8f94', '#7c8288'],
];

/** The custom properties declared in the first block that follows a selector. */
function block(selector: string, from = 0): Map<string, string> {
  const at = css.indexOf(selector, from);
  expect(at, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  return new Map([...body.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

describe('colour tokens', () => {
  it('declares every token for the light default, the dark theme and a dark system without a theme', () => {
    const light = block(':root {');
    const dark = block(":root[data-theme='dark']");
    const system = block(':root:not([data-theme])', css.indexOf('prefers-color-scheme: dark'));
    expect(Object.fromEntries(light)).toEqual(Object.fromEntries(TOKENS.map(([k, l]) => [k, l])));
    expect(Object.fromEntries(dark)).toEqual(Object.fromEntries(TOKENS.map(([k, , d]) => [k, d])));
    expect(Object.fromEntries(system)).toEqual(Object.fromEntries(dark));
  });

  it('draws the warning strips in the fixed amber with white semi-bold text in both themes', () => {
    const strip = css.slice(css.indexOf('.strip {'), css.indexOf('}', css.indexOf('.strip {')));
    expect(strip).toContain('background: #8a5a00;');
    expect(strip).toContain('color: #fff;');
    expect(strip).toContain('font-weight: 600;');
  });
});

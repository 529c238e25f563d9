import { describe, expect, it } from 'vitest';
import type { AllocationHistory } from '../../api';
import { sum } from '../../decimal';
import { seriesBySymbol } from '../../views/Charts';
import { toFloat } from './geometry';
import { peakOf } from './HoldingSpark';
import { nearestPoint, quantityAt, stepVertices, widestFigure, type SparkSeries } from './series';

/** A small deterministic generator, so a failing ledger can be replayed. */
function random(seed: number): (n: number) => number {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1_664_525) + 1_013_904_223) >>> 0;
    return state % n;
  };
}

interface Row {
  at: number;
  asset: number;
  delta: string;
}

/** The full table as the ledger replay defines it: after each moment, every asset's balance; "0" before its first row. */
function fullMatrix(rows: readonly Row[], assets: readonly number[]): { times: number[]; table: string[][] } {
  const running = new Map<number, string>();
  const times: number[] = [];
  const table: string[][] = [];
  for (const r of rows) {
    running.set(r.asset, sum([running.get(r.asset) ?? '0', r.delta])!);
    const copy = assets.map((a) => running.get(a) ?? '0');
    if (times[times.length - 1] === r.at) table[table.length - 1] = copy;
    else {
      times.push(r.at);
      table.push(copy);
    }
  }
  return { times, table };
}

/** The answer as the core sends it: per asset, its balance at each moment it had a row. */
function answer(rows: readonly Row[], assets: readonly number[]): AllocationHistory {
  const times: number[] = [];
  const series = assets.map(() => ({ moments: [] as number[], quantities: [] as string[] }));
  const running = new Map<number, string>();
  for (const r of rows) {
    if (times[times.length - 1] !== r.at) times.push(r.at);
    const balance = sum([running.get(r.asset) ?? '0', r.delta])!;
    running.set(r.asset, balance);
    const s = series[assets.indexOf(r.asset)]!;
    if (s.moments[s.moments.length - 1] === times.length - 1) s.quantities[s.quantities.length - 1] = balance;
    else {
      s.moments.push(times.length - 1);
      s.quantities.push(balance);
    }
  }
  return { symbols: assets.map((a) => `A${a}`), times, series: series as never };
}

function randomLedger(seed: number): { rows: Row[]; assets: number[] } {
  const next = random(seed);
  const deltas = ['1', '-1', '0.5', '-0.25', '0', '3.000001', '-2', '10', '-0.000001', '0.30000000000000001'];
  const assets = Array.from({ length: 1 + next(8) }, (_, i) => i);
  const rows = Array.from({ length: next(200) }, () => ({ at: next(60) * 1000, asset: next(assets.length), delta: deltas[next(deltas.length)]! }));
  // In ledger order; moments repeat, so one moment often holds several rows.
  rows.sort((a, b) => a.at - b.at);
  return { rows, assets: assets.filter((a) => rows.some((r) => r.asset === a)) };
}

const dense = (times: readonly number[], quantities: readonly string[]): SparkSeries => ({
  times,
  moments: quantities.map((_, i) => i),
  quantities,
});

describe('allocation series rebuilt from the changes', () => {
  it.each(Array.from({ length: 40 }, (_, i) => i + 1))('random ledger %i: every point of every asset as the full table', (seed) => {
    const { rows, assets } = randomLedger(seed);
    const { times, table } = fullMatrix(rows, assets);
    const history = answer(rows, assets);
    expect(history.times).toEqual(times);
    const series = seriesBySymbol(history);
    assets.forEach((a, c) => {
      const s = series.get(`A${a}`)!;
      const column = table.map((row) => row[c]!);
      expect(times.map((_, i) => quantityAt(s, i))).toEqual(column);
      // The peak over the whole series and whether the holding is at it, as the full column gives them.
      expect(peakOf(s)).toEqual(peakOf(dense(times, column)));
      // The drawn steps of every range hold exactly the column's values between their vertices.
      for (const from of [0, Math.floor(times.length / 2), times.length - 1]) {
        const v = stepVertices(s, from);
        expect(v.points[0]).toBe(from);
        expect(v.points[v.points.length - 1]).toBe(times.length - 1);
        for (let i = from, k = 0; i < times.length; i++) {
          if (v.points[k + 1] === i) k += 1;
          expect(v.points[k]).toBeLessThanOrEqual(i);
          expect(v.values[k]).toBe(toFloat(column[i]!));
        }
      }
    });
  });

  it('holds "0" before the first write, and the first point of a peak that is never above zero', () => {
    const s: SparkSeries = { times: [0, 10, 20, 30], moments: [2], quantities: ['-1'] };
    expect([0, 1, 2, 3].map((i) => quantityAt(s, i))).toEqual(['0', '0', '-1', '-1']);
    expect(peakOf(s)).toEqual({ index: 0, quantity: '0', at: 0, atRecord: false });
    expect(stepVertices(s, 1)).toEqual({ points: [1, 2, 3], times: [10, 20, 30], values: [0, -1, -1] });
  });

  it('finds the point nearest in time within the drawn range, the earlier on a tie', () => {
    const times = [0, 10, 20, 40];
    expect([-5, 4, 5, 6, 29, 30, 31, 99].map((ts) => nearestPoint(times, 0, ts))).toEqual([0, 0, 0, 1, 2, 2, 3, 3]);
    expect(nearestPoint(times, 2, 0)).toBe(2);
    expect(nearestPoint(times, 4, 0)).toBe(-1);
  });
});

describe('the widest figure a card can show', () => {
  // Every amount drawn from the series (the latest, the peak, the one under the pointer) fits in this many
  // characters: the longest whole part grouped in threes, a sign if any is negative, the point and the places.
  it.each<[string, string[], number]>([
    ['eight whole digits', ['0.5', '74074078.82407408', '1'], 8 + 2 + 1 + 8],
    ['a whole part of one digit', ['0.00000001'], 1 + 1 + 8],
    ['a negative quantity', ['-1234', '12'], 1 + 4 + 1 + 1 + 8],
    ['nothing written', [], 1 + 1 + 8],
  ])('%s', (_, quantities, chars) => {
    const series: SparkSeries = { times: quantities.map((_, i) => i), moments: quantities.map((_, i) => i), quantities };
    expect(widestFigure(series, 8)).toBe(chars);
  });
});

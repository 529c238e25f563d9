import { describe, expect, it } from 'vitest';
import { arcs, curvePaths, DAY_MS, nearestInTime, peakIndex, planCurve, planDonut, planSteps, rangeChoices, SLICE_GAP, thinToColumns } from './geometry';

const FRAME = { width: 100, height: 50, pad: 0 };

describe('donut plan', () => {
  it('shares over every positive slice, six drawn and the rest folded', () => {
    const rows = ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'].map((symbol, i) => ({ symbol, value: String(80 - i * 10) }));
    const plan = planDonut([...rows, { symbol: 'NEG', value: '-5' }, { symbol: 'ZERO', value: '0' }]);
    expect(plan.negatives).toEqual(['NEG']);
    expect(plan.parts.map((p) => p.symbol)).toEqual(['A', 'B', 'C', 'D', 'E', 'F', null]);
    expect(plan.parts[6]!.share).toBeCloseTo((20 + 10) / 360);
    expect(plan.parts.reduce((s, p) => s + p.share, 0)).toBeCloseTo(1);
  });

  it('puts the worked journal in order', () => {
    const plan = planDonut([{ symbol: 'USD', value: '18700' }, { symbol: 'BTC', value: '30000' }, { symbol: 'ETH', value: '12000' }]);
    expect(plan.parts.map((p) => [p.symbol, (p.share * 100).toFixed(1)])).toEqual([['BTC', '49.4'], ['USD', '30.8'], ['ETH', '19.8']]);
  });

  it('leaves gaps between arcs and leaves out an arc that would vanish', () => {
    const drawn = arcs([0.5, 0.004, 0.496]);
    expect(drawn.map((a) => a.index)).toEqual([0, 2]);
    expect(drawn[0]!.end - drawn[0]!.start).toBeCloseTo(Math.PI - SLICE_GAP);
    expect(drawn[1]!.start - drawn[0]!.end).toBeGreaterThan(SLICE_GAP);
  });
});

describe('value curve plan', () => {
  it('draws a join over more than three days faint and marks partial days', () => {
    const plan = planCurve(
      [
        { ts: 0, total: '10', assets: 2 },
        { ts: DAY_MS, total: '30', assets: 1 },
        { ts: 6 * DAY_MS, total: '30', assets: 2 },
        { ts: 9 * DAY_MS, total: '5', assets: 2 },
      ],
      FRAME,
    );
    expect(plan.joins.map((j) => j.faint)).toEqual([false, true, false]);
    expect(plan.points.map((p) => p.partial)).toEqual([false, true, false, false]);
    expect([plan.highest, plan.lowest]).toEqual([1, 3]);
    expect([plan.points[1]!.y, plan.points[3]!.y]).toEqual([0, 50]);
  });

  it('draws the joins and marks as one path of each kind, a subpath per join and per point', () => {
    const plan = planCurve(
      [
        { ts: 0, total: '10', assets: 2 },
        { ts: DAY_MS, total: '30', assets: 1 },
        { ts: 6 * DAY_MS, total: '30', assets: 2 },
        { ts: 9 * DAY_MS, total: '5', assets: 2 },
      ],
      FRAME,
    );
    const paths = curvePaths(plan, 2);
    const pieces = (d: string) => d.split('M').slice(1).map((p) => `M${p}`);
    const at = (i: number) => `${Math.round(plan.points[i]!.x * 100) / 100} ${Math.round(plan.points[i]!.y * 100) / 100}`;
    expect(pieces(paths.joins)).toEqual([`M${at(0)}L${at(1)}`, `M${at(2)}L${at(3)}`]);
    expect(pieces(paths.faintJoins)).toEqual([`M${at(1)}L${at(2)}`]);
    expect(pieces(paths.marks)).toHaveLength(3);
    expect(pieces(paths.partialMarks)).toEqual([
      `M${Math.round((plan.points[1]!.x - 2) * 100) / 100} ${Math.round(plan.points[1]!.y * 100) / 100}a2 2 0 1 0 4 0a2 2 0 1 0 -4 0`,
    ]);
  });

  it('puts a flat series on the middle line', () => {
    const plan = planCurve([{ ts: 0, total: '7', assets: 1 }, { ts: 1, total: '7', assets: 1 }], FRAME);
    expect(plan.points.map((p) => p.y)).toEqual([25, 25]);
  });

  it('finds the point nearest in time', () => {
    expect([nearestInTime([0, 10, 20], 14), nearestInTime([0, 10, 20], 15), nearestInTime([], 1)]).toEqual([1, 1, -1]);
  });
});

describe('quantity steps', () => {
  it('takes the first point of the maximum as the peak', () => {
    expect(peakIndex([0, 2, 1, 2])).toBe(1);
  });

  it('keeps 0 on the scale and draws a zero line only below zero', () => {
    expect(planSteps([0, 10], [5, 10], FRAME)).toMatchObject({ path: 'M0 25 H100 V0 H100', zeroY: null });
    expect(planSteps([0, 10], [-5, 5], FRAME).zeroY).toBe(25);
  });

  it.each([
    [30, []],
    [31, [30]],
    [250, [30, 100]],
    [251, [30, 100, 250]],
  ])('offers ranges for %i points: %j', (count, expected) => {
    expect(rangeChoices(count)).toEqual(expected);
  });

  it('thins a long series to its columns, keeping each column\'s first, last, lowest and highest', () => {
    const times = Array.from({ length: 20_000 }, (_, i) => i);
    const values = times.map((i) => (i === 12_345 ? 1_000 : i % 7));
    const kept = thinToColumns(times, values, 100);
    expect(kept.length).toBeLessThanOrEqual(400);
    expect(kept).toContain(12_345);
    expect(kept[0]).toBe(0);
    expect(kept.at(-1)).toBe(19_999);
    expect([...kept].sort((a, b) => a - b)).toEqual(kept);
  });
});

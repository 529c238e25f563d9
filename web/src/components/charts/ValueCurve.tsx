// What everything has been worth, day by day: a line over the recorded days with faint joins where days are
// missing, partial days marked, and a readout of the extremes or of the day under the pointer.
import { useState } from 'preact/hooks';
import type { ValuePoint } from '../../api';
import { formatDate } from '../../format';
import { fill, type T } from '../../i18n';
import { Amount } from '../Amount';
import { curvePaths, nearestInTime, planCurve } from './geometry';

export interface ValueCurveProps {
  t: T;
  points: readonly ValuePoint[];
}

const FRAME = { width: 360, height: 140, pad: 8 };

export function ValueCurve({ t, points }: ValueCurveProps) {
  const [hover, setHover] = useState<number | null>(null);
  if (points.length < 2) {
    return (
      <p class="hint" data-testid="curve-too-few">
        {fill(t('curve.tooFew'), points.length)}
      </p>
    );
  }
  const plan = planCurve(points, FRAME);
  const paths = curvePaths(plan, 2.5);
  const partialNote = (p: ValuePoint) => (p.assets < plan.maxAssets ? fill(t('curve.partial'), p.assets, plan.maxAssets) : null);
  const money = (p: ValuePoint) => <Amount value={p.total} maxDecimals={2} minDecimals={2} suffix="USD" />;
  const first = points[0]!;
  const last = points[points.length - 1]!;
  const onMove = (e: PointerEvent) => {
    const svg = e.currentTarget as SVGSVGElement;
    const box = svg.getBoundingClientRect();
    const x = box.width > 0 ? ((e.clientX - box.left) / box.width) * FRAME.width : 0;
    setHover(nearestInTime(plan.points.map((p) => p.x), x));
  };
  const shown = hover !== null ? points[hover] : undefined;
  return (
    <div class="value-curve" data-testid="value-curve">
      <svg
        viewBox={`0 0 ${FRAME.width} ${FRAME.height}`}
        preserveAspectRatio="none"
        class="curve-svg"
        onPointerMove={onMove}
        onPointerLeave={() => setHover(null)}
      >
        {paths.joins && <path d={paths.joins} class="join" fill="none" />}
        {paths.faintJoins && <path d={paths.faintJoins} class="join is-faint" fill="none" data-faint="1" />}
        {paths.marks && <path d={paths.marks} class="point" />}
        {/* The note of a partial day is in the readout under the pointer. */}
        {paths.partialMarks && <path d={paths.partialMarks} class="point is-partial" data-partial="1" />}
      </svg>
      <p class="readout" data-testid="curve-readout">
        {shown ? (
          <>
            {formatDate(shown.ts)} {money(shown)} {partialNote(shown) && <span class="dim">{partialNote(shown)}</span>}
          </>
        ) : (
          <>
            {t('curve.highest')} {money(points[plan.highest]!)} ({formatDate(points[plan.highest]!.ts)}) · {t('curve.lowest')}{' '}
            {money(points[plan.lowest]!)} ({formatDate(points[plan.lowest]!.ts)})
          </>
        )}
      </p>
      <p class="curve-ends hint">
        <span>
          {formatDate(first.ts)} {money(first)}
        </span>
        <span>
          {formatDate(last.ts)} {money(last)}
        </span>
      </p>
    </div>
  );
}

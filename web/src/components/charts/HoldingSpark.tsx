// One asset's quantity over time, as steps: flat until the next recorded moment, then a jump. The all-time
// peak is taken over the whole series even when only the latest moments are drawn.
import { useMemo, useState } from 'preact/hooks';
import { compare, signOf } from '../../decimal';
import { formatDate } from '../../format';
import type { T } from '../../i18n';
import { Amount } from '../Amount';
import { planSteps, thinToColumns, toFloat, type Frame } from './geometry';
import { nearestPoint, quantityAt, stepVertices, type SparkSeries } from './series';

export type { SparkSeries };

export interface SparkPeak {
  index: number;
  quantity: string;
  at: number;
  atRecord: boolean;
}

/** The first point holding the largest quantity of the whole series, compared exactly; null when empty. */
export function peakOf(series: SparkSeries): SparkPeak | null {
  const n = series.times.length;
  if (n === 0) return null;
  // Only the written quantities can be a first point holding a value, and the "0" held before the first write.
  // The float of a larger figure is never smaller, so the exact comparison is needed only on a tie of floats:
  // a long series is scanned without parsing every figure as a decimal.
  const before = series.moments.length === 0 || series.moments[0]! > 0;
  let index = 0;
  let quantity = before ? '0' : series.quantities[0]!;
  let best = toFloat(quantity);
  for (let k = before ? 0 : 1; k < series.moments.length; k++) {
    const q = series.quantities[k]!;
    const f = toFloat(q);
    if (f > best || (f === best && compare(q, quantity) === 1)) {
      index = series.moments[k]!;
      quantity = q;
      best = f;
    }
  }
  const last = quantityAt(series, n - 1);
  const atRecord = signOf(quantity) > 0 && compare(last, quantity) !== -1;
  return { index, quantity, at: series.times[index]!, atRecord };
}

export interface StepChartProps {
  series: SparkSeries;
  limit: number | null;
  frame: Frame;
  onHover?: (index: number | null) => void;
}

/** The drawn steps of the latest `limit` points, thinned to the chart's pixel columns. */
export function StepChart({ series, limit, frame, onHover }: StepChartProps) {
  const count = series.times.length;
  const from = limit === null ? 0 : Math.max(0, count - limit);
  // Worked out once per series and range, not again for every pointer move.
  const { drawn, plan } = useMemo(() => {
    const vertices = stepVertices(series, from);
    const kept = thinToColumns(vertices.times, vertices.values, frame.width);
    const plan = planSteps(
      kept.map((i) => vertices.times[i]!),
      kept.map((i) => vertices.values[i]!),
      frame,
    );
    return { drawn: kept.length, plan };
  }, [series, from, frame]);
  const onMove = (e: PointerEvent) => {
    if (!onHover || from >= count) return;
    const box = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
    const x = box.width > 0 ? ((e.clientX - box.left) / box.width) * frame.width : 0;
    // Back from the chart's x to a moment, then the point nearest to it in time: every point of the range
    // counts, not only those drawn.
    const first = series.times[from]!;
    const span = series.times[count - 1]! - first;
    const inner = frame.width - 2 * frame.pad;
    const ts = span === 0 || inner <= 0 ? first : first + ((x - frame.pad) / inner) * span;
    onHover(nearestPoint(series.times, from, ts));
  };
  return (
    <svg
      viewBox={`0 0 ${frame.width} ${frame.height}`}
      preserveAspectRatio="none"
      class="spark-svg"
      data-vertices={drawn}
      onPointerMove={onMove}
      onPointerLeave={() => onHover?.(null)}
    >
      {plan.zeroY !== null && <line class="zero-line" x1={0} x2={frame.width} y1={plan.zeroY} y2={plan.zeroY} />}
      <path d={plan.path} class="steps" fill="none" />
    </svg>
  );
}

export interface HoldingSparkProps {
  t: T;
  symbol: string;
  series: SparkSeries;
  limit: number | null;
  marked?: boolean;
  onEnlarge?: () => void;
}

const FRAME: Frame = { width: 160, height: 40, pad: 2 };

export function HoldingSpark({ t, symbol, series, limit, marked = false, onEnlarge }: HoldingSparkProps) {
  const [hover, setHover] = useState<number | null>(null);
  const peak = useMemo(() => peakOf(series), [series]);
  const at = hover ?? series.times.length - 1;
  return (
    <div class={`spark${marked ? ' is-marked' : ''}`} data-testid="spark" data-symbol={symbol}>
      <div class="spark-head">
        <strong title={symbol}>{symbol}</strong>{' '}
        {at >= 0 && (
          <span class="spark-now" data-testid="spark-now">
            <Amount value={quantityAt(series, at)} />
          </span>
        )}
        {onEnlarge && (
          <button type="button" class="link" title={t('charts.enlarge')} onClick={onEnlarge}>
            ⤢
          </button>
        )}
      </div>
      <StepChart series={series} limit={limit} frame={FRAME} onHover={setHover} />
      {peak !== null && signOf(peak.quantity) > 0 && (
        <p class={`hint spark-peak${peak.atRecord ? ' is-record' : ''}`} data-testid="spark-peak" data-record={peak.atRecord ? '1' : '0'}>
          {t('charts.peak')} {formatDate(peak.at)} <Amount value={peak.quantity} />
        </p>
      )}
    </div>
  );
}

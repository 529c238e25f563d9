// One asset's quantity over time, as steps: flat until the next recorded moment, then a jump. The all-time
// peak is taken over the whole series even when only the latest moments are drawn.
import { useMemo, useState } from 'preact/hooks';
import { compare, signOf } from '../../decimal';
import { formatDate } from '../../format';
import type { T } from '../../i18n';
import { Amount } from '../Amount';
import { nearestInTime, planSteps, thinToColumns, toFloat, type Frame } from './geometry';

export interface SparkSeries {
  times: readonly number[];
  quantities: readonly string[];
}

export interface SparkPeak {
  index: number;
  quantity: string;
  at: number;
  atRecord: boolean;
}

/** The first point holding the largest quantity of the whole series, compared exactly; null when empty. */
export function peakOf(series: SparkSeries): SparkPeak | null {
  const q = series.quantities;
  if (q.length === 0) return null;
  // The float of a larger figure is never smaller, so the exact comparison is needed only on a tie of floats:
  // a long series is scanned without parsing every figure as a decimal.
  let index = 0;
  let best = toFloat(q[0]!);
  for (let i = 1; i < q.length; i++) {
    const f = toFloat(q[i]!);
    if (f > best || (f === best && compare(q[i]!, q[index]!) === 1)) {
      index = i;
      best = f;
    }
  }
  const quantity = q[index]!;
  const last = q[q.length - 1]!;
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
  const from = limit === null ? 0 : Math.max(0, series.times.length - limit);
  // Worked out once per series and range, not again for every pointer move.
  const { kept, plan } = useMemo(() => {
    const times = series.times.slice(from);
    const values = series.quantities.slice(from).map(toFloat);
    const kept = thinToColumns(times, values, frame.width);
    const plan = planSteps(
      kept.map((i) => times[i]!),
      kept.map((i) => values[i]!),
      frame,
    );
    return { kept, plan };
  }, [series, from, frame]);
  const onMove = (e: PointerEvent) => {
    if (!onHover) return;
    const box = (e.currentTarget as SVGSVGElement).getBoundingClientRect();
    const x = box.width > 0 ? ((e.clientX - box.left) / box.width) * frame.width : 0;
    const at = nearestInTime(plan.xs, x);
    onHover(at < 0 ? null : from + kept[at]!);
  };
  return (
    <svg
      viewBox={`0 0 ${frame.width} ${frame.height}`}
      preserveAspectRatio="none"
      class="spark-svg"
      data-vertices={kept.length}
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
  const at = hover ?? series.quantities.length - 1;
  return (
    <div class={`spark${marked ? ' is-marked' : ''}`} data-testid="spark" data-symbol={symbol}>
      <div class="spark-head">
        <strong>{symbol}</strong>{' '}
        {at >= 0 && (
          <span class="spark-now" data-testid="spark-now">
            <Amount value={series.quantities[at]!} />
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

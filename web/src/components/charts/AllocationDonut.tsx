// The composition by value: a ring of slices, largest first, the tail folded into "Other", and a legend whose
// rows lead to each asset's quantity chart.
import { Amount, formatAmount } from '../Amount';
import { AssetIcon } from '../AssetIcon';
import type { T } from '../../i18n';
import { arcPath, arcs, planDonut } from './geometry';

export interface DonutSlice {
  symbol: string;
  value: string;
  icon?: string | null;
  fiat?: boolean;
}

export interface AllocationDonutProps {
  t: T;
  slices: readonly DonutSlice[];
  currency: string;
  total: string;
  /** A legend row of one asset was pressed. */
  onPick?: (symbol: string) => void;
}

const SIZE = 160;
const COLOURS = ['#4e79a7', '#f28e2b', '#59a14f', '#e15759', '#76b7b2', '#edc948', '#9c755f'];

/** A share as the legend writes it: one decimal and a percent sign. */
export function shareText(share: number): string {
  return `${(share * 100).toFixed(1)}%`;
}

export function AllocationDonut({ t, slices, currency, total, onPick }: AllocationDonutProps) {
  const plan = planDonut(slices);
  const drawn = arcs(plan.parts.map((p) => p.share));
  const bySymbol = new Map(slices.map((s) => [s.symbol, s]));
  const c = SIZE / 2;
  return (
    <div class="donut" data-testid="donut">
      <svg viewBox={`0 0 ${SIZE} ${SIZE}`} width={SIZE} height={SIZE} role="img" aria-label={t('charts.allocation')}>
        {drawn.map((a) => {
          const part = plan.parts[a.index]!;
          return (
            <path
              key={part.symbol ?? 'other'}
              d={arcPath(c, c, c - 2, c - 26, a.start, a.end)}
              fill={COLOURS[a.index % COLOURS.length]}
              data-symbol={part.symbol ?? ''}
              data-start={a.start.toFixed(4)}
              data-end={a.end.toFixed(4)}
            />
          );
        })}
        <text x={c} y={c - 4} text-anchor="middle" class="donut-currency">
          {currency}
        </text>
        <text x={c} y={c + 14} text-anchor="middle" class="donut-total">
          {formatAmount(total, { maxDecimals: 0 }).text}
        </text>
      </svg>
      <ul class="legend">
        {plan.parts.map((p, i) => {
          const label = (
            <>
              <span class="swatch" style={{ background: COLOURS[i % COLOURS.length] }} />
              {p.symbol !== null ? (
                <AssetIcon symbol={p.symbol} icon={bySymbol.get(p.symbol)?.icon} fiat={bySymbol.get(p.symbol)?.fiat} />
              ) : (
                <span class="legend-no-icon" aria-hidden="true" />
              )}
              <span class="legend-name" title={p.symbol ?? t('charts.other')}>
                {p.symbol ?? t('charts.other')}
              </span>
              <span class="legend-share">{shareText(p.share)}</span>
              <span class="legend-value">{p.value !== null && <Amount value={p.value} maxDecimals={2} minDecimals={2} />}</span>
            </>
          );
          return (
            <li key={p.symbol ?? 'other'} data-testid="legend-row">
              {p.symbol !== null && onPick ? (
                <button type="button" class="link legend-button" title={t('charts.goToFacet')} onClick={() => onPick(p.symbol!)}>
                  {label}
                </button>
              ) : (
                label
              )}
            </li>
          );
        })}
      </ul>
      {plan.negatives.length > 0 && (
        <p class="hint" data-testid="donut-negatives">
          {t('charts.negatives')} {plan.negatives.join(', ')}
        </p>
      )}
    </div>
  );
}

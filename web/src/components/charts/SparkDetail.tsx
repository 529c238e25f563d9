// One quantity chart enlarged, with the asset's records: what is held now, the all-time peak, the one before
// and how far below the record the holding sits.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { assetPeaks, type AssetPeaks } from '../../api';
import { compare, divide, multiply, signOf, subtract } from '../../decimal';
import { formatDate } from '../../format';
import type { T } from '../../i18n';
import { Amount } from '../Amount';
import type { SparkSeries } from './HoldingSpark';
import { StepChart } from './HoldingSpark';

export interface SparkDetailProps {
  t: T;
  symbol: string;
  assetId: number | null;
  series: SparkSeries;
  limit: number | null;
  onError: (failure: unknown) => void;
  onClose: () => void;
  onAnalyse?: (assetId: number) => void;
}

/** How far below its record a holding sits, in percent to one decimal; null without a record above 0. */
export function belowRecord(held: string, peak: string | null): string | null {
  if (peak === null || signOf(peak) <= 0) return null;
  const gap = subtract(peak, held);
  const hundredfold = gap === null ? null : multiply(gap, '100');
  const pct = hundredfold === null ? null : divide(hundredfold, peak, 1);
  if (pct === null) return null;
  if (compare(pct, '0') !== 1) return '0';
  return pct.includes('.') ? pct : `${pct}.0`;
}

const FRAME = { width: 360, height: 140, pad: 6 };

export function SparkDetail({ t, symbol, assetId, series, limit, onError, onClose, onAnalyse }: SparkDetailProps) {
  const [peaks, setPeaks] = useState<AssetPeaks | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const hooks = useRef({ onError, onClose });
  hooks.current = { onError, onClose };

  useEffect(() => {
    if (assetId === null) return;
    let current = true;
    assetPeaks(assetId).then(
      (answer) => {
        if (current) setPeaks(answer);
      },
      (failure) => {
        if (current) hooks.current.onError(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [assetId]);

  // Attached before the panel is painted, so an Escape or a press outside before the next frame already closes it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') hooks.current.onClose();
    };
    const onDown = (e: MouseEvent) => {
      if (panel.current && !panel.current.contains(e.target as Node)) hooks.current.onClose();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
    };
  }, []);

  const records = peaks?.records ?? [];
  const top = records[records.length - 1] ?? null;
  const previous = records[records.length - 2] ?? null;
  const held = peaks?.current_quantity ?? null;
  const below = held === null ? null : belowRecord(held, top?.quantity ?? null);
  const never = peaks !== null && records.length === 0 && signOf(peaks.current_quantity) <= 0;

  return (
    <div class="spark-detail card" role="dialog" aria-label={symbol} ref={panel} data-testid="spark-detail">
      <div class="card-head">
        <h3>{symbol}</h3>
        <button type="button" class="link" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      <StepChart series={series} limit={limit} frame={FRAME} />
      {never ? (
        <p class="hint" data-testid="never-held">
          {t('detail.noRecord')}
        </p>
      ) : (
        peaks && (
          <dl class="figures detail-figures" data-testid="detail-figures">
            <dt>{t('detail.heldNow')}</dt>
            <dd>
              <Amount value={peaks.current_quantity} />
            </dd>
            <dt>{t('charts.peak')}</dt>
            <dd>
              {top ? (
                <>
                  <Amount value={top.quantity} /> {formatDate(top.at)}
                </>
              ) : (
                '—'
              )}
            </dd>
            {previous && (
              <>
                <dt>{t('detail.previousPeak')}</dt>
                <dd>
                  <Amount value={previous.quantity} /> {formatDate(previous.at)}
                </dd>
              </>
            )}
            <dt>{t('detail.belowPeak')}</dt>
            <dd data-testid="below-record">{below === null ? '—' : below === '0' ? t('detail.atPeak') : `${below}%`}</dd>
          </dl>
        )
      )}
      {assetId !== null && onAnalyse && (
        <button type="button" onClick={() => onAnalyse(assetId)}>
          {t('detail.analyse')}
        </button>
      )}
    </div>
  );
}

// The Charts tab: the composition by value, the recorded value curve and one quantity chart per asset. All
// four reads go out at once, the small ones first, and each card is drawn as its own read lands: the core
// answers in the order asked, and the history of every movement is by far the largest answer. Logos come from
// the asset list with archived coins, so sold coins keep theirs.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  allocationHistory,
  listAssets,
  valuation,
  valueHistory,
  type AllocationHistory,
  type Asset,
  type PortfolioValuation,
  type ValuePoint,
} from '../api';
import { AllocationDonut } from '../components/charts/AllocationDonut';
import { rangeChoices } from '../components/charts/geometry';
import { HoldingSpark, type SparkSeries } from '../components/charts/HoldingSpark';
import { widestFigure } from '../components/charts/series';
import { MAX_DISPLAY_DECIMALS } from '../decimal';
import { SparkDetail } from '../components/charts/SparkDetail';
import { ValueCurve } from '../components/charts/ValueCurve';
import { PinToggle, usePinned } from '../components/PinToggle';
import { ShowMore } from '../components/ShowMore';
import { fill, type T } from '../i18n';
import './assets.css';
import './charts.css';

export interface ChartsProps {
  t: T;
  onError: (failure: unknown) => void;
  revision: number;
  onAnalyse?: (assetId: number) => void;
}

/** How long a quantity chart stays marked after the legend led to it. */
export const MARK_MS = 1600;

/**
 * Quantity charts drawn at first and added by each press of "Show more": a journal of hundreds of coins would
 * otherwise draw hundreds of charts before the tab can take a click. 24 fills whole rows of 2, 3, 4, 6 or 8.
 */
export const SPARK_PAGE = 24;

/**
 * Each symbol's quantities over the history's moments, as the answer holds them: the moments at which they were
 * written. Each chart rebuilds what it draws from these; nothing here grows with moments × assets.
 */
export function seriesBySymbol(history: AllocationHistory): Map<string, SparkSeries> {
  const { times } = history;
  return new Map(
    history.symbols.map((symbol, column) => {
      const written = history.series[column];
      return [symbol, { times, moments: written?.moments ?? [], quantities: written?.quantities ?? [] }];
    }),
  );
}

function prefersReducedMotion(): boolean {
  try {
    return window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

export function Charts({ t, onError, revision, onAnalyse }: ChartsProps) {
  const [value, setValue] = useState<PortfolioValuation | null>(null);
  const [history, setHistory] = useState<AllocationHistory | null>(null);
  const [assets, setAssets] = useState<Asset[]>([]);
  const [curve, setCurve] = useState<ValuePoint[] | null>(null);
  const [limit, setLimit] = useState<number | null>(null);
  const [marked, setMarked] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const [sparksShown, setSparksShown] = useState(SPARK_PAGE);
  // The chart a legend row asked for, scrolled to once it is drawn; the count makes a second ask scroll again.
  const [wanted, setWanted] = useState<{ symbol: string; n: number } | null>(null);
  const [pinned, setPinned] = usePinned('trevla.charts.pinned');
  const facets = useRef(new Map<string, HTMLDivElement>());
  const report = useRef(onError);
  report.current = onError;
  const markTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let current = true;
    const land = <R,>(read: Promise<R>, set: (answer: R) => void) =>
      read.then((answer) => {
        if (current) set(answer);
      });
    // One failure is reported once; the cards keep what they showed.
    Promise.all([
      land(valuation(null), setValue),
      land(listAssets(true), setAssets),
      land(valueHistory(), setCurve),
      land(allocationHistory(), setHistory),
    ]).catch((failure) => {
      if (current) report.current(failure);
    });
    return () => {
      current = false;
    };
  }, [revision]);

  useEffect(
    () => () => {
      if (markTimer.current) clearTimeout(markTimer.current);
    },
    [],
  );

  useEffect(() => {
    if (wanted === null) return;
    facets.current.get(wanted.symbol)?.scrollIntoView?.({ block: 'nearest', behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
  }, [wanted]);

  const bySymbol = new Map(assets.map((a) => [a.symbol, a]));
  const pick = (symbol: string) => {
    // A chart not drawn yet is drawn with the page it belongs to.
    const at = history?.symbols.indexOf(symbol) ?? -1;
    if (at >= sparksShown) setSparksShown(Math.ceil((at + 1) / SPARK_PAGE) * SPARK_PAGE);
    setWanted((w) => ({ symbol, n: (w?.n ?? 0) + 1 }));
    setMarked(symbol);
    if (markTimer.current) clearTimeout(markTimer.current);
    markTimer.current = setTimeout(() => setMarked(null), MARK_MS);
  };

  const slices = (value?.rows ?? [])
    .filter((r) => r.value !== null)
    .map((r) => ({ symbol: r.symbol, value: r.value!, icon: bySymbol.get(r.symbol)?.icon ?? r.icon, fiat: r.kind === 'Fiat' }));
  const series = useMemo(() => (history ? seriesBySymbol(history) : new Map<string, SparkSeries>()), [history]);
  // Every card as wide as the longest amount any of them can show, so neighbouring amounts never run together.
  const figureChars = useMemo(() => Math.max(0, ...[...series.values()].map((s) => widestFigure(s, MAX_DISPLAY_DECIMALS))), [series]);
  const total = history?.times.length ?? 0;
  const ranges = rangeChoices(total);
  const shown = limit === null ? total : Math.min(limit, total);
  const open = detail !== null ? series.get(detail) : undefined;

  return (
    <section class="tab-view charts" data-tab="charts">
      <section class={`card${pinned ? ' is-pinned' : ''}`} data-testid="composition">
        <div class="card-head">
          <h3>{t('charts.allocation')}</h3>
          <PinToggle t={t} checked={pinned} onChange={setPinned} />
        </div>
        {value !== null &&
          (slices.length === 0 ? (
            <p class="hint">{t('charts.needPrices')}</p>
          ) : (
            <>
              <AllocationDonut t={t} slices={slices} currency={value.fiat_symbol} total={value.total} onPick={pick} />
              {value.unpriced.length > 0 && (
                <p class="hint" data-testid="charts-unpriced">
                  {t('value.unpriced')} {value.unpriced.join(', ')}
                </p>
              )}
            </>
          ))}
      </section>

      <section class="card" data-testid="curve">
        <h3>{t('curve.title')}</h3>
        <p class="hint">{t('curve.lead')}</p>
        {curve !== null && <ValueCurve t={t} points={curve} />}
      </section>

      <section class="card" data-testid="history">
        <h3>{t('charts.history')}</h3>
        <p class="hint">{t('charts.historyHint')}</p>
        {history !== null && total === 0 && <p class="hint">{t('charts.noHistory')}</p>}
        {total > 0 && (
          <>
            {ranges.length > 0 && (
              <div class="switch" role="group" aria-label={t('charts.range')} data-testid="range">
                <button type="button" aria-pressed={limit === null} onClick={() => setLimit(null)}>
                  {t('charts.rangeAll')}
                </button>
                {ranges.map((r) => (
                  <button key={r} type="button" aria-pressed={limit === r} onClick={() => setLimit(r)}>
                    {r}
                  </button>
                ))}
              </div>
            )}
            <p class="hint" data-testid="movements">
              {shown < total ? (
                <>
                  {shown} / {fill(t('charts.movements'), total)} <span>{t('charts.peakWhole')}</span>
                </>
              ) : (
                fill(t('charts.movements'), total)
              )}
            </p>
            <div class="sparks" style={{ '--spark-figure': `${figureChars}ch` }}>
              {history!.symbols.slice(0, sparksShown).map((symbol) => (
                <div
                  key={symbol}
                  ref={(el) => {
                    if (el) facets.current.set(symbol, el);
                    else facets.current.delete(symbol);
                  }}
                >
                  <HoldingSpark
                    t={t}
                    symbol={symbol}
                    series={series.get(symbol)!}
                    limit={limit}
                    marked={marked === symbol}
                    onEnlarge={() => setDetail(symbol)}
                  />
                </div>
              ))}
            </div>
            <ShowMore
              t={t}
              total={history!.symbols.length}
              shown={sparksShown}
              onMore={() => setSparksShown((n) => n + SPARK_PAGE)}
              testId="sparks-more"
            />
          </>
        )}
      </section>
      {detail !== null && open && (
        <SparkDetail
          t={t}
          symbol={detail}
          assetId={bySymbol.get(detail)?.id ?? null}
          series={open}
          limit={limit}
          onError={onError}
          onClose={() => setDetail(null)}
          onAnalyse={onAnalyse}
        />
      )}
    </section>
  );
}

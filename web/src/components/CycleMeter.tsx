// How often a trading step actually completes: the round trips the journal already holds, matched first in first
// out by the core, counted against a step the reader chooses. A closed toggle on the Spot tab; it asks only while
// open and computes nothing itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { measureCycles, type CycleReport, type TradingPair } from '../api';
import { canonical, isPositive, signOf } from '../decimal';
import { formatTimestamp } from '../format';
import { fill, type T } from '../i18n';
import { bounds, periodLabelKey, type Period } from '../period';
import { Amount } from './Amount';
import { PairCombo } from './PairCombo';
import './trade-panels.css';

const WINDOWS: readonly Period[] = ['all', 'month', 'year', 'days30'];
export const DEFAULT_STEP = '2';

export interface CycleMeterProps {
  t: T;
  pairs: readonly TradingPair[];
  onError: (failure: unknown) => void;
}

function orDash(value: string | null): string {
  return value ?? '—';
}

export function CycleMeter({ t, pairs, onError }: CycleMeterProps) {
  const [open, setOpen] = useState(false);
  const [step, setStep] = useState(DEFAULT_STEP);
  const [pair, setPair] = useState('');
  const [period, setPeriod] = useState<Period>('all');
  const [report, setReport] = useState<CycleReport | null>(null);
  const asked = useRef(0);

  useEffect(() => {
    if (!open) {
      asked.current++;
      setReport(null);
      return;
    }
    // A step that is not a positive number sends nothing; the last answer stays.
    const sent = isPositive(step) ? canonical(step) : null;
    if (sent === null) return;
    const request = ++asked.current;
    const { from, to } = bounds(period, Date.now());
    measureCycles(pairs.find((p) => String(p.id) === pair)?.id ?? null, sent, from, to).then(
      (answer) => {
        if (request === asked.current) setReport(answer);
      },
      (failure) => {
        if (request !== asked.current) return;
        setReport(null);
        onError(failure);
      },
    );
  }, [open, step, pair, period]);

  return (
    <section class="card cycle-meter" data-testid="cycle-meter">
      <button type="button" class="sim-toggle" aria-expanded={open} title={t('cycles.hint')} onClick={() => setOpen((o) => !o)}>
        <span>{t('cycles.title')}</span>
        <span class="caret" aria-hidden="true">
          {open ? '▴' : '▾'}
        </span>
      </button>
      {open && (
        <div class="cycle-body">
          <p class="hint">{t('cycles.hint')}</p>
          <div class="row cycle-controls">
            <label>
              {t('cycles.step')}{' '}
              <input
                type="text"
                inputMode="decimal"
                class="cycle-step"
                value={step}
                onInput={(e) => setStep(e.currentTarget.value)}
              />{' '}
              %
            </label>
            <PairCombo t={t} pairs={pairs} value={pair} onChange={setPair} allLabel={t('cycles.allPairs')} />
            <select aria-label={t('cycles.window')} value={period} onChange={(e) => setPeriod(e.currentTarget.value as Period)}>
              {WINDOWS.map((p) => (
                <option key={p} value={p}>
                  {t(periodLabelKey(p))}
                </option>
              ))}
            </select>
          </div>
          {report !== null && report.completed === 0 && <p data-testid="cycles-none">{t('cycles.none')}</p>}
          {report !== null && report.completed > 0 && <CycleAnswer t={t} report={report} />}
        </div>
      )}
    </section>
  );
}

function CycleAnswer({ t, report }: { t: T; report: CycleReport }) {
  return (
    <>
      <p data-testid="cycles-summary">
        {fill(t('cycles.summary'), report.span_days, report.completed, report.met, report.step, orDash(report.met_per_month))}
      </p>
      <dl class="figures cycle-figures">
        <div>
          <dt>{t('cycles.perMonth')}</dt>
          <dd>
            {report.met_per_month === null ? '—' : `${report.met_per_month}${t('cycles.unit.perMonth')}`}
          </dd>
        </div>
        <div>
          <dt>{t('cycles.completed')}</dt>
          <dd>
            {report.met}/{report.completed}
          </dd>
        </div>
        <div>
          <dt>{t('cycles.avgPct')}</dt>
          <dd class={report.avg_pct !== null && signOf(report.avg_pct) < 0 ? 'neg' : undefined}>
            {report.avg_pct === null ? '—' : `${report.avg_pct}${t('cycles.pct')}`}
          </dd>
        </div>
        <div>
          <dt>{t('cycles.avgDays')}</dt>
          <dd>{report.avg_days === null ? '—' : `${report.avg_days} ${t('cycles.unit.days')}`}</dd>
        </div>
      </dl>
      {report.still_open.length > 0 && (
        <p class="cycle-open">
          {t('cycles.stillOpen')}{' '}
          {report.still_open.map((l, i) => (
            <span key={l.symbol}>
              {i > 0 && ', '}
              <Amount value={l.quantity} suffix={l.symbol} />
            </span>
          ))}
        </p>
      )}
      <p class="hint">{t('cycles.floor')}</p>
      {report.fees_uncounted > 0 && <p class="hint">{t('cycles.feesUncounted')}</p>}
      <table class="list link-table cycle-table">
        <thead>
          <tr>
            <th>{t('cycles.bought')}</th>
            <th>{t('cycles.sold')}</th>
            <th class="num">{t('cycles.days')}</th>
            <th class="num">{t('cycles.net')}</th>
            <th class="num">{t('cycles.pct')}</th>
          </tr>
        </thead>
        <tbody>
          {report.cycles.map((c, i) => (
            <tr key={i} class={c.met ? 'is-met' : undefined}>
              <td>
                {formatTimestamp(c.bought_at)} · <Amount value={c.buy_price} suffix={c.quote_symbol} />
              </td>
              <td>
                {formatTimestamp(c.sold_at)} · <Amount value={c.sell_price} suffix={c.quote_symbol} />
              </td>
              <td class="num">{c.days}</td>
              <td class="num">
                <Amount value={c.net} suffix={c.quote_symbol} />
              </td>
              <td class={`num ${signOf(c.net_pct) < 0 ? 'neg' : ''}`}>
                {c.net_pct}
                {t('cycles.pct')}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </>
  );
}

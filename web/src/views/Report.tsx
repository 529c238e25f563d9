// The Report tab: the document of a period. Realized results per settlement currency, the disposals file for
// an accountant, fees, funding, the account of the period per coin, what matched trades made and what the
// exchange took. It reads and never writes (the file aside); every figure comes from the core.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import type { Asset, ConsolidatedPnl, ExportOutcome, FeeLine, FundingLine, MatchedRealized, StatementAsset } from '../api';
import { Amount } from '../components/Amount';
import { SymbolName } from '../components/PairName';
import { AssetIcon } from '../components/AssetIcon';
import { InvestedDetail } from '../components/Invested';
import { ShowMore, usePage } from '../components/ShowMore';
import { isZero, signOf } from '../decimal';
import { toLocalInput } from '../format';
import { fill, fillNamed, translateCode, type T } from '../i18n';
import { PERIODS, periodLabelKey, type Period } from '../period';
import { exportYears, monthStart, reportWindow, yearWindow } from './reportModel';
import { StackingTable } from '../components/StackingTable';
import './analysis.css';

export interface ReportProps {
  t: T;
  onError: (failure: unknown) => void;
  revision: number;
  /** Opens the Spot tab with its fee-gaps panel. */
  onFeeGaps?: () => void;
}

interface Loaded {
  pnl: ConsolidatedPnl[];
  matched: MatchedRealized[];
  fees: FeeLine[];
  funding: FundingLine[];
  statement: StatementAsset[];
  assets: Asset[];
}

function signClass(value: string): string {
  const s = signOf(value);
  return s > 0 ? 'pos' : s < 0 ? 'neg' : '';
}

function Money({ value, suffix, mark = false }: { value: string; suffix?: string; mark?: boolean }) {
  return (
    <span class={mark ? signClass(value) : ''}>
      <Amount value={value} maxDecimals={2} suffix={suffix} />
    </span>
  );
}

export function Report({ t, onError, revision, onFeeGaps }: ReportProps) {
  const [period, setPeriod] = useState<Period>('all');
  const [custom, setCustom] = useState({ from: '', to: '' });
  const [data, setData] = useState<Loaded | null>(null);
  const [years, setYears] = useState<number[]>([]);
  const [year, setYear] = useState<number | null>(null);
  const [writing, setWriting] = useState(false);
  const [outcome, setOutcome] = useState<ExportOutcome | null>(null);
  const report = useRef(onError);
  report.current = onError;
  const ask = useRef(0);
  // The window is taken once per choice, so "now" does not move under the loads of one period.
  const [now, setNow] = useState(() => Date.now());
  const win = reportWindow(period, custom, now);

  useEffect(() => {
    let gone = false;
    api.firstActivity().then(
      (moments) => !gone && setYears(exportYears(moments, Date.now())),
      // Without the years the export still works on the period.
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    const mine = ++ask.current;
    const { from, to } = win;
    Promise.all([
      api.consolidatedPnl(from, to),
      api.matchedRealized(from, to),
      api.feeReport(from, to),
      api.fundingReport(from, to),
      api.periodStatement(from, to),
      api.listAssets(false),
    ]).then(
      ([pnl, matched, fees, funding, statement, assets]) => {
        if (mine === ask.current) setData({ pnl, matched, fees, funding, statement, assets });
      },
      (e) => mine === ask.current && report.current(e),
    );
  }, [win.from, win.to, revision]);

  const choosePeriod = (p: Period) => {
    const at = Date.now();
    setNow(at);
    if (p === 'custom' && custom.from === '' && custom.to === '') setCustom({ from: toLocalInput(monthStart(at)), to: toLocalInput(at) });
    setPeriod(p);
  };

  const save = async () => {
    const w = year === null ? win : yearWindow(year);
    setWriting(true);
    try {
      const answer = await api.exportDisposals(w.from, w.to);
      // A dismissed dialog answers null and changes nothing.
      if (answer !== null) setOutcome(answer);
    } catch (e) {
      report.current(e);
    } finally {
      setWriting(false);
    }
  };

  const assets = data?.assets ?? [];
  const iconOf = (id: number) => assets.find((a) => a.id === id) ?? null;

  return (
    <section class="tab-view report-page" data-tab="report">
      {/* What was put in against what it is worth comes first, above the period's figures. */}
      <div class="report-invested-slot" data-testid="report-invested-slot">
        <InvestedDetail t={t} onError={onError} revision={revision} />
      </div>

      <div class="card report-pnl" data-testid="report-pnl">
        <h3>{t('report.title')}</h3>
        <div class="row chips" role="group" aria-label={t('report.title')}>
          {PERIODS.map((p) => (
            <button key={p} type="button" class={p === period ? 'chip is-on' : 'chip'} aria-pressed={p === period} onClick={() => choosePeriod(p)}>
              {t(periodLabelKey(p))}
            </button>
          ))}
        </div>
        {period === 'custom' && (
          <div class="row report-custom">
            <label>
              <span>{t('report.from')}</span>
              <input type="datetime-local" value={custom.from} onInput={(e) => setCustom((c) => ({ ...c, from: (e.target as HTMLInputElement).value }))} />
            </label>
            <label>
              <span>{t('report.to')}</span>
              <input type="datetime-local" value={custom.to} onInput={(e) => setCustom((c) => ({ ...c, to: (e.target as HTMLInputElement).value }))} />
            </label>
          </div>
        )}
        <p class="hint">{t('report.windowHint')}</p>
        {data &&
          (data.pnl.length === 0 ? (
            <p class="hint">{t('report.empty')}</p>
          ) : (
            <StackingTable class="list">
                <thead>
                  <tr>
                    <th>{t('report.settledIn')}</th>
                    <th class="num">{t('report.spot')}</th>
                    <th class="num">{t('report.futures')}</th>
                    <th class="num">{t('report.total')}</th>
                  </tr>
                </thead>
                <tbody>
                  {data.pnl.map((l) => (
                    <tr key={l.asset_id} data-testid="pnl-line">
                      <td>
                      <SymbolName symbol={l.asset_symbol} />
                    </td>
                      <td class="num" data-label={t('report.spot')}>
                        <Money value={l.spot_realized} mark />
                      </td>
                      <td class="num" data-label={t('report.futures')}>
                        <Money value={l.futures_realized} mark />
                      </td>
                      <td class="num" data-label={t('report.total')}>
                        <strong>
                          <Money value={l.total} mark />
                        </strong>
                      </td>
                    </tr>
                  ))}
                </tbody>
            </StackingTable>
          ))}
      </div>

      <div class="card report-export" data-testid="report-export">
        <h3>{t('export.title')}</h3>
        <p class="hint">{t('export.lead')}</p>
        {years.length > 0 && (
          <label class="row">
            <span>{t('export.year')}</span>
            <select value={year === null ? '' : String(year)} onChange={(e) => {
              const v = (e.target as HTMLSelectElement).value;
              setYear(years.find((y) => String(y) === v) ?? null);
            }}>
              <option value="">{t('export.usePeriod')}</option>
              {years.map((y) => (
                <option key={y} value={String(y)}>
                  {y}
                </option>
              ))}
            </select>
          </label>
        )}
        <button type="button" class="primary" disabled={writing} onClick={() => void save()}>
          {writing ? t('export.working') : t('export.button')}
        </button>
        {outcome && (
          <div class="export-outcome" data-testid="export-outcome">
            {outcome.rows === 0 ? (
              <p>{t('export.nothing')}</p>
            ) : (
              <>
                <p>
                  {t('export.done')} <code>{outcome.path}</code>
                </p>
                <p data-testid="export-totals">
                  {[`${outcome.rows} ${t('export.rows')}`, t('export.totals'), ...outcome.totals.map((x) => `${x.total} ${x.currency}`)].join(' · ')}
                </p>
              </>
            )}
          </div>
        )}
        <p class="hint">{t('export.whatItWont')}</p>
      </div>

      {data && <FeesCard t={t} lines={data.fees} />}
      {data && data.funding.length > 0 && <FundingCard t={t} lines={data.funding} />}
      {data && <StatementCard t={t} assets={data.statement} iconOf={iconOf} />}
      {data && <MatchedCard t={t} lines={data.matched} />}
      {data && <CostsCard t={t} lines={data.pnl} onFeeGaps={onFeeGaps} />}
    </section>
  );
}

function FeesCard({ t, lines }: { t: T; lines: FeeLine[] }) {
  // One line per coin, venue and kind of charge: hundreds in a journal of many coins.
  const [shown, more] = usePage();
  return (
    <div class="card report-fees" data-testid="report-fees">
      <h3>{t('fees.title')}</h3>
      <p class="hint">{t('fees.lead')}</p>
      {lines.length === 0 ? (
        <p class="hint">{t('fees.none')}</p>
      ) : (
        <>
          <StackingTable class="list">
              <thead>
                <tr>
                  <th>{t('fees.coin')}</th>
                  <th>{t('fees.paidOn')}</th>
                  <th>{t('fees.where')}</th>
                  <th class="num">{t('fees.charges')}</th>
                  <th class="num">{t('fees.total')}</th>
                </tr>
              </thead>
              <tbody>
                {lines.slice(0, shown).map((l, i) => (
                  <tr key={i} data-testid="fee-line">
                    <td>
                      <SymbolName symbol={l.asset_symbol} />
                    </td>
                    <td data-label={t('fees.paidOn')}>{translateCode(t, 'fees.on.', l.paid_on)}</td>
                    <td data-label={t('fees.where')}>{l.exchange_name ?? t('portfolio.noVenue')}</td>
                    <td class="num" data-label={t('fees.charges')}>
                      {l.charges}
                    </td>
                    <td class="num" data-label={t('fees.total')}>
                      <Amount value={l.total} suffix={l.asset_symbol} />
                    </td>
                  </tr>
                ))}
              </tbody>
          </StackingTable>
          <ShowMore t={t} total={lines.length} shown={shown} onMore={more} testId="fees-more" />
          <p class="hint">{t('fees.perCoinWhy')}</p>
        </>
      )}
    </div>
  );
}

function FundingCard({ t, lines }: { t: T; lines: FundingLine[] }) {
  const [shown, more] = usePage();
  return (
    <div class="card report-funding" data-testid="report-funding">
      <h3>{t('funding.title')}</h3>
      <p class="hint">{t('funding.lead')}</p>
      <StackingTable class="list">
          <thead>
            <tr>
              <th>{t('funding.market')}</th>
              <th>{t('funding.where')}</th>
              <th class="num">{t('funding.intervals')}</th>
              <th class="num">{t('funding.paid')}</th>
              <th class="num">{t('funding.received')}</th>
              <th class="num">{t('funding.net')}</th>
            </tr>
          </thead>
          <tbody>
            {lines.slice(0, shown).map((l, i) => (
              <tr key={i} data-testid="funding-line">
                <td>
                  <span class="pair clip" title={l.pair}>
                    {l.pair}
                  </span>
                </td>
                <td data-label={t('funding.where')}>{l.exchange_name ?? t('portfolio.noVenue')}</td>
                <td class="num" data-label={t('funding.intervals')}>
                  {l.intervals}
                </td>
                <td class="num" data-label={t('funding.paid')}>
                  <Amount value={l.paid} suffix={l.asset_symbol} />
                </td>
                <td class="num" data-label={t('funding.received')}>
                  <Amount value={l.received} suffix={l.asset_symbol} />
                </td>
                <td class={`num ${signClass(l.net)}`} data-label={t('funding.net')}>
                  <Amount value={l.net} suffix={l.asset_symbol} />
                </td>
              </tr>
            ))}
          </tbody>
      </StackingTable>
      <ShowMore t={t} total={lines.length} shown={shown} onMore={more} testId="funding-more" />
      <p class="hint">{t('funding.signWhy')}</p>
    </div>
  );
}

/** Coins of the period's account drawn at first and added by each press of "Show more". */
export const STATEMENT_PAGE = 25;

function StatementCard({ t, assets, iconOf }: { t: T; assets: StatementAsset[]; iconOf: (id: number) => Asset | null }) {
  const [shown, setShown] = useState(STATEMENT_PAGE);
  const blank = (v: string) => (isZero(v) ? null : <Amount value={v} />);
  return (
    <div class="card report-statement" data-testid="report-statement">
      <h3>{t('statement.title')}</h3>
      <p class="hint">{t('statement.lead')}</p>
      {assets.length === 0 ? (
        <p class="hint">{t('statement.none')}</p>
      ) : (
        <StackingTable class="list">
            <thead>
              <tr>
                <th />
                <th class="num">{t('statement.movements')}</th>
                <th class="num">{t('statement.in')}</th>
                <th class="num">{t('statement.out')}</th>
              </tr>
            </thead>
            {assets.slice(0, shown).map((a) => {
              const known = iconOf(a.asset_id);
              return (
                <tbody key={a.asset_id} data-testid="statement-asset">
                  <tr class="statement-head full-row">
                    <th colSpan={4}>
                      <AssetIcon symbol={a.symbol} icon={known?.icon ?? null} fiat={known?.kind === 'Fiat'} /> <SymbolName symbol={a.symbol} />{' '}
                      <span class="hint">
                        {t('statement.opening')} <Amount value={a.opening} /> · {t('statement.closing')} <Amount value={a.closing} />
                      </span>
                    </th>
                  </tr>
                  {a.lines.length === 0 ? (
                    <tr class="full-row">
                      <td colSpan={4} class="hint">
                        {t('statement.untouched')}
                      </td>
                    </tr>
                  ) : (
                    a.lines.map((l) => (
                      <tr key={l.kind} data-testid="statement-line">
                        <td>{translateCode(t, 'statement.kind.', l.kind)}</td>
                        <td class="num" data-label={t('statement.movements')}>
                          {l.movements}
                        </td>
                        <td class="num" data-label={t('statement.in')}>
                          {blank(l.in)}
                        </td>
                        <td class="num" data-label={t('statement.out')}>
                          {blank(l.out)}
                        </td>
                      </tr>
                    ))
                  )}
                </tbody>
              );
            })}
        </StackingTable>
      )}
      {assets.length > shown && (
        <button type="button" class="more" data-testid="statement-more" onClick={() => setShown((n) => n + STATEMENT_PAGE)}>
          {fill(t('common.showMore'), assets.length - shown)}
        </button>
      )}
    </div>
  );
}

function MatchedCard({ t, lines }: { t: T; lines: MatchedRealized[] }) {
  const shown = lines.filter((l) => l.matches > 0);
  const open = lines.filter((l) => l.unmatched_trades > 0);
  const outside = lines.some((l) => l.fees_outside_quote);
  return (
    <div class="card report-matched" data-testid="report-matched">
      <h3>{t('report.matched')}</h3>
      <p class="hint">{t('report.matchedHint')}</p>
      {shown.length === 0 ? (
        <p class="hint">{t('report.matchedNone')}</p>
      ) : (
        <StackingTable class="list">
            <thead>
              <tr>
                <th>{t('report.settledIn')}</th>
                <th class="num">{t('report.matches')}</th>
                <th class="num">{t('report.gross')}</th>
                <th class="num">{t('report.feesIn')}</th>
                <th class="num">{t('report.net')}</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((l) => (
                <tr key={l.asset_id} data-testid="matched-line">
                  <td>
                      <SymbolName symbol={l.asset_symbol} />
                    </td>
                  <td class="num" data-label={t('report.matches')}>
                    {l.matches}
                  </td>
                  <td class="num" data-label={t('report.gross')}>
                    <Money value={l.gross_pnl} mark />
                  </td>
                  <td class="num" data-label={t('report.feesIn')}>
                    <Money value={l.fee_quote} />
                  </td>
                  <td class="num" data-label={t('report.net')}>
                    <strong>
                      <Money value={l.net_pnl} mark />
                    </strong>
                    {l.fees_outside_quote && <span class="warn-mark"> !</span>}
                  </td>
                </tr>
              ))}
            </tbody>
        </StackingTable>
      )}
      {open.length > 0 && (
        <p class="hint" data-testid="matched-open">
          {open.map((l) => fill(t('report.stillOpenCount'), l.unmatched_trades, l.asset_symbol)).join(' · ')} {t('report.stillOpen')}.{' '}
          {t('report.stillOpenHint')}
        </p>
      )}
      {outside && <p class="hint">! — {t('report.matchedFeeWarning')}</p>}
    </div>
  );
}

function CostsCard({ t, lines, onFeeGaps }: { t: T; lines: ConsolidatedPnl[]; onFeeGaps?: () => void }) {
  const shown = lines.some((l) => !isZero(l.futures_fees) || !isZero(l.futures_funding) || !isZero(l.spot_fees) || l.spot_unpriced_fee_trades > 0);
  if (!shown) return null;
  return (
    <div class="card report-costs" data-testid="report-costs">
      <h3>{t('report.costs')}</h3>
      <p class="hint">{t('report.costsHint')}</p>
      <StackingTable class="list">
          <thead>
            <tr>
              <th>{t('report.settledIn')}</th>
              <th class="num">{t('report.spotFees')}</th>
              <th class="num">{t('report.fees')}</th>
              <th class="num">{t('report.funding')}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l) => (
              <tr key={l.asset_id} data-testid="cost-line">
                <td>
                      <SymbolName symbol={l.asset_symbol} />
                    </td>
                <td class="num" data-label={t('report.spotFees')}>
                  <Money value={l.spot_fees} />
                  {l.spot_unpriced_fee_trades > 0 && (
                    <button type="button" class="warn-button" title={t('report.unpricedFeesWhy')} onClick={() => onFeeGaps?.()}>
                      {fillNamed(t('report.unpricedFees'), { n: l.spot_unpriced_fee_trades })}
                    </button>
                  )}
                </td>
                <td class="num" data-label={t('report.fees')}>
                  <Money value={l.futures_fees} />
                </td>
                <td class="num" data-label={t('report.funding')}>
                  <Money value={l.futures_funding} mark />
                </td>
              </tr>
            ))}
          </tbody>
      </StackingTable>
    </div>
  );
}

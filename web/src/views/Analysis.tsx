// The Analysis tab: one coin and one pair measured. The coin's record holdings, its rises and observations, how
// round trips turned out overall, and what the entries of a pair the user ticks averaged (with a plan of trades
// only being considered). It reads and never writes; every figure comes from the core.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import type { Asset, AssetPeaks, HypotheticalTrade, Insight, OutcomeLine, SelectionSummary, TradingPair } from '../api';
import { Amount } from '../components/Amount';
import { AssetIcon } from '../components/AssetIcon';
import { SymbolName } from '../components/PairName';
import { Simulator } from '../components/Simulator';
import { TargetTool } from '../components/TargetTool';
import { signOf } from '../decimal';
import { formatTimestamp } from '../format';
import { fillNamed, translateCode, type T } from '../i18n';
import { insightText, mergeEntries, pairName, pairsOf, searchAssets, type Entry } from './analysisModel';
import { StackingTable } from '../components/StackingTable';
import { listKeys } from '../listKeys';
import './analysis.css';

// The choice chips wrap into rows: every arrow steps through them.
const choiceKeys = listKeys('option', 'both');

export interface AnalysisProps {
  t: T;
  onError: (failure: unknown) => void;
  revision: number;
  /** An asset handed over from the charts tab. */
  openAsset?: number | null;
}

function signClass(value: string): string {
  const s = signOf(value);
  return s > 0 ? 'pos' : s < 0 ? 'neg' : '';
}

export function Analysis({ t, onError, revision, openAsset = null }: AnalysisProps) {
  const [outcome, setOutcome] = useState<OutcomeLine[]>([]);
  const [assets, setAssets] = useState<Asset[]>([]);
  const [pairs, setPairs] = useState<TradingPair[]>([]);
  const [assetId, setAssetId] = useState<number | null>(null);
  const [assetSearch, setAssetSearch] = useState('');
  const [pairSearch, setPairSearch] = useState('');
  const [pairId, setPairId] = useState<number | null>(null);
  const [peaks, setPeaks] = useState<AssetPeaks | null>(null);
  const [insights, setInsights] = useState<Insight[]>([]);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [plan, setPlan] = useState<HypotheticalTrade[]>([]);
  const [summary, setSummary] = useState<SelectionSummary | null>(null);
  const [planned, setPlanned] = useState<SelectionSummary | null>(null);
  const report = useRef(onError);
  report.current = onError;
  const assetAsk = useRef(0);
  const pairAsk = useRef(0);
  const summaryAsk = useRef(0);

  useEffect(() => {
    let gone = false;
    Promise.all([api.outcomeReport(null, null), api.listAssets(false), api.listPairs(false)]).then(
      ([o, a, p]) => {
        if (gone) return;
        setOutcome(o);
        setAssets(a);
        setPairs(p);
      },
      (e) => !gone && report.current(e),
    );
    return () => {
      gone = true;
    };
  }, [revision]);

  const chooseAsset = (id: number) => {
    setAssetId(id);
    setPairId(null);
    setEntries([]);
    setTicked(new Set());
    setPlan([]);
    setSummary(null);
    setPlanned(null);
    setPeaks(null);
    setInsights([]);
    const ask = ++assetAsk.current;
    pairAsk.current++;
    Promise.all([api.assetPeaks(id), api.assetInsights(id)]).then(
      ([p, i]) => {
        if (ask !== assetAsk.current) return;
        setPeaks(p);
        setInsights(i);
      },
      (e) => ask === assetAsk.current && report.current(e),
    );
  };

  // A hand-over from the charts tab is taken when it changes; a later choice made here stands.
  useEffect(() => {
    if (openAsset !== null && openAsset !== assetId) chooseAsset(openAsset);
  }, [openAsset]);

  const choosePair = (p: TradingPair) => {
    setPairId(p.id);
    setEntries([]);
    setTicked(new Set());
    setPlan([]);
    setSummary(null);
    setPlanned(null);
    const ask = ++pairAsk.current;
    Promise.all([api.listSpotTrades({ pair_id: p.id, limit: 1000 }), api.listTransfers({ assetId: p.base.id, limit: 1000 })]).then(
      ([page, movements]) => {
        if (ask === pairAsk.current) setEntries(mergeEntries(page.trades, movements));
      },
      (e) => ask === pairAsk.current && report.current(e),
    );
  };

  // The summary of the ticks, and again with the plan; an answer to an older question is dropped.
  useEffect(() => {
    const ask = ++summaryAsk.current;
    const picked = entries.filter((e) => ticked.has(e.key));
    if (pairId === null || (picked.length === 0 && plan.length === 0)) {
      setSummary(null);
      setPlanned(null);
      return;
    }
    const tradeIds = picked.flatMap((e) => (e.kind === 'trade' ? [e.trade.id] : []));
    const moveIds = picked.flatMap((e) => (e.kind === 'movement' ? [e.movement.id] : []));
    const asks: Promise<SelectionSummary | null>[] = [
      picked.length > 0 ? api.selectionSummary(pairId, tradeIds, moveIds, []) : Promise.resolve(null),
      plan.length > 0 ? api.selectionSummary(pairId, tradeIds, moveIds, plan) : Promise.resolve(null),
    ];
    Promise.all(asks).then(
      ([s, p]) => {
        if (ask !== summaryAsk.current) return;
        setSummary(s);
        setPlanned(p);
      },
      (e) => ask === summaryAsk.current && report.current(e),
    );
  }, [pairId, ticked, entries, plan]);

  const asset = assets.find((a) => a.id === assetId) ?? null;
  const pair = pairs.find((p) => p.id === pairId) ?? null;
  const assetList = searchAssets(assets, assetSearch);
  const pairList = assetId === null ? [] : pairsOf(pairs, assetId, pairSearch);
  const toggle = (key: string) =>
    setTicked((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const shownSummary = summary ?? planned;

  return (
    <section class="tab-view analysis-page" data-tab="analysis">
      <p class="hint-line">{t('analysis.lead')}</p>

      <div class="card analysis-pickers">
        <div class="analysis-picker">
          <h3>{t('analysis.assets')}</h3>
          <input type="search" aria-label={t('analysis.assets')} placeholder={t('pair.search')} value={assetSearch} onInput={(e) => setAssetSearch((e.target as HTMLInputElement).value)} />
          <div class="analysis-choices" role="listbox" aria-label={t('analysis.assets')} onKeyDown={choiceKeys}>
            {assetList.map((a) => (
              <button key={a.id} type="button" role="option" aria-selected={a.id === assetId} class={a.id === assetId ? 'chip is-on' : 'chip'} onClick={() => chooseAsset(a.id)}>
                <AssetIcon symbol={a.symbol} icon={a.icon} fiat={a.kind === 'Fiat'} /> {a.symbol}
              </button>
            ))}
          </div>
        </div>
        {assetId !== null && (
          <div class="analysis-picker">
            <h3>{t('analysis.pairs')}</h3>
            <input type="search" aria-label={t('analysis.pairs')} placeholder={t('pair.search')} value={pairSearch} onInput={(e) => setPairSearch((e.target as HTMLInputElement).value)} />
            <div class="analysis-choices" role="listbox" aria-label={t('analysis.pairs')} onKeyDown={choiceKeys}>
              {pairList.map((p) => (
                <button key={p.id} type="button" role="option" aria-selected={p.id === pairId} class={p.id === pairId ? 'chip is-on' : 'chip'} onClick={() => choosePair(p)}>
                  {pairName(p)}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>

      {peaks && asset && <PeaksCard t={t} asset={asset} peaks={peaks} insights={insights} />}

      {outcome.length > 0 && <OutcomeCard t={t} lines={outcome} />}

      <div class="card analysis-selection" data-testid="analysis-selection">
        <h3>{t('analysis.selected')}</h3>
        {assetId === null ? (
          <p class="hint">{t('analysis.pickAsset')}</p>
        ) : pair === null ? (
          <p class="hint">{t('analysis.pickPair')}</p>
        ) : shownSummary === null ? (
          <p class="hint">{t('analysis.tickSome')}</p>
        ) : (
          <SummaryFigures t={t} s={shownSummary} />
        )}
        {pair && (
          <>
            <TargetTool t={t} pairId={pair.id} quoteSymbol={pair.quote.symbol} baseSymbol={pair.base.symbol} onError={(e) => report.current(e)} />
            <Simulator
              t={t}
              baseSymbol={pair.base.symbol}
              quoteSymbol={pair.quote.symbol}
              before={summary}
              plan={plan}
              after={planned}
              onAdd={(trade) => setPlan((p) => [...p, trade])}
              onRemove={(i) => setPlan((p) => p.filter((_, j) => j !== i))}
              onClear={() => setPlan([])}
            />
          </>
        )}
      </div>

      {pair && (
        <div class="card analysis-entries" data-testid="analysis-entries">
          {entries.length === 0 ? (
            <p class="hint">{t('analysis.noEntries')}</p>
          ) : (
            <ul class="entry-list">
              {entries.map((e) => (
                <li key={e.key} class={ticked.has(e.key) ? 'entry is-ticked' : 'entry'}>
                  <label>
                    <input type="checkbox" aria-label={t('analysis.tick')} checked={ticked.has(e.key)} onChange={() => toggle(e.key)} />
                    <span class="entry-when">{formatTimestamp(e.at)}</span>
                    {e.kind === 'trade' ? (
                      <span class="entry-what" data-testid="entry">
                        <strong>{t(e.trade.side === 'Buy' ? 'spot.buy' : 'spot.sell')}</strong> <Amount value={e.trade.quantity} suffix={pair.base.symbol} /> @{' '}
                        <Amount value={e.trade.price} suffix={pair.quote.symbol} /> = <Amount value={e.trade.gross_amount} suffix={pair.quote.symbol} />
                      </span>
                    ) : (
                      <span class="entry-what" data-testid="entry">
                        <strong>{translateCode(t, 'transfer.kind.', e.movement.kind)}</strong> <Amount value={e.movement.amount} suffix={pair.base.symbol} />
                        {e.movement.cost_basis_price === null && (
                          <span class="entry-unknown" title={t('analysis.estimated')}>
                            {' '}
                            ?
                          </span>
                        )}
                      </span>
                    )}
                  </label>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

function Figure({ value, suffix }: { value: string | null; suffix: string }) {
  return value === null ? <>—</> : <Amount value={value} maxDecimals={4} suffix={suffix} />;
}

function SummaryFigures({ t, s }: { t: T; s: SelectionSummary }) {
  return (
    <div class="analysis-figures" data-testid="analysis-summary">
      <div class="figure">
        <span class="figure-label">{t('analysis.avgBuy')}</span>
        <Figure value={s.avg_buy} suffix={s.quote_symbol} />
        <span class="hint">
          <Amount value={s.bought_quantity} maxDecimals={4} suffix={s.base_symbol} />
        </span>
      </div>
      <div class="figure">
        <span class="figure-label">{t('analysis.avgSell')}</span>
        <Figure value={s.avg_sell} suffix={s.quote_symbol} />
        <span class="hint">
          <Amount value={s.sold_quantity} maxDecimals={4} suffix={s.base_symbol} />
        </span>
      </div>
      {s.realized !== null ? (
        <div class="figure">
          <span class="figure-label">{t('analysis.realized')}</span>
          <span class={signClass(s.realized)}>
            <Amount value={s.realized} maxDecimals={4} suffix={s.quote_symbol} />
          </span>
        </div>
      ) : (
        <div class="figure">
          <span class="figure-label">{t('analysis.avgRemaining')}</span>
          <Figure value={s.avg_remaining} suffix={s.quote_symbol} />
          <span class="hint">
            <Amount value={s.remaining_quantity} maxDecimals={4} suffix={s.base_symbol} />
          </span>
        </div>
      )}
      {s.estimated.length > 0 && <p class="hint">{fillNamed(t('analysis.estimated'), { n: s.estimated.length })}</p>}
    </div>
  );
}

function PeaksCard({ t, asset, peaks, insights }: { t: T; asset: Asset; peaks: AssetPeaks; insights: Insight[] }) {
  const head = (
    <h3 class="peaks-head">
      <AssetIcon symbol={asset.symbol} icon={asset.icon} fiat={asset.kind === 'Fiat'} /> {asset.symbol}
    </h3>
  );
  if (peaks.records.length === 0) {
    return (
      <div class="card analysis-peaks" data-testid="analysis-peaks">
        {head}
        <p class="hint">{t('analysis.neverHeld')}</p>
      </div>
    );
  }
  const record = peaks.records[peaks.records.length - 1];
  const before = peaks.records.length > 1 ? peaks.records[peaks.records.length - 2] : null;
  const rises = [...peaks.rises].sort((a, b) => b.ended_at - a.ended_at);
  const belowZero = rises.some((r) => signOf(r.from_quantity) < 0 || signOf(r.to_quantity) < 0);
  const sym = peaks.symbol;
  return (
    <div class="card analysis-peaks" data-testid="analysis-peaks">
      {head}
      <div class="analysis-figures">
        <div class="figure">
          <span class="figure-label">{t('analysis.now')}</span>
          <Amount value={peaks.current_quantity} suffix={sym} />
          <span class="hint">{t('analysis.nowNote')}</span>
        </div>
        <div class="figure">
          <span class="figure-label">{t('analysis.record')}</span>
          <Amount value={record.quantity} suffix={sym} />
          <span class="hint">
            {formatTimestamp(record.at)} · {t('analysis.recordNote')}
          </span>
        </div>
        <div class="figure">
          <span class="figure-label">{t('analysis.top')}</span>
          {peaks.top === null ? (
            <>
              — <span class="hint">{t('analysis.atRecord')}</span>
            </>
          ) : (
            <>
              <Amount value={peaks.top.quantity} suffix={sym} />
              <span class="hint">{formatTimestamp(peaks.top.at)}</span>
            </>
          )}
          <span class="hint">{t('analysis.topNote')}</span>
        </div>
        {before && (
          <div class="figure">
            <span class="figure-label">{t('analysis.previousRecord')}</span>
            <Amount value={before.quantity} suffix={sym} />
            <span class="hint">
              {formatTimestamp(before.at)} · {t('analysis.previousRecordNote')}
            </span>
          </div>
        )}
      </div>
      {insights.length > 0 && (
        <>
          <h4>{t('insight.title')}</h4>
          <ul class="insights" data-testid="insights">
            {insights.map((i, n) => (
              <li key={n}>{insightText(t, i)}</li>
            ))}
          </ul>
        </>
      )}
      {rises.length > 0 && (
        <>
          <h4>{t('analysis.rises')}</h4>
          <StackingTable class="list rises">
              <thead>
                <tr>
                  <th>{t('analysis.when')}</th>
                  <th class="num">{t('analysis.from')}</th>
                  <th class="num">{t('analysis.to')}</th>
                  <th class="num">{t('analysis.traded')}</th>
                  <th class="num">{t('analysis.received')}</th>
                  <th class="num">{t('analysis.organic')}</th>
                </tr>
              </thead>
              <tbody>
                {rises.map((r) => (
                  <tr key={`${r.started_at}-${r.ended_at}`}>
                    <td>
                      {formatTimestamp(r.ended_at)}
                      {r.set_record && <span class="tag"> {t('analysis.newRecord')}</span>}
                    </td>
                    <td class={`num ${signOf(r.from_quantity) < 0 ? 'neg' : ''}`} data-label={t('analysis.from')}>
                      <Amount value={r.from_quantity} />
                    </td>
                    <td class={`num ${signOf(r.to_quantity) < 0 ? 'neg' : ''}`} data-label={t('analysis.to')}>
                      <Amount value={r.to_quantity} />
                    </td>
                    <td class="num" data-label={t('analysis.traded')}>
                      <Amount value={r.traded} />
                    </td>
                    <td class="num" data-label={t('analysis.received')}>
                      <Amount value={r.received} />
                    </td>
                    <td class="num" data-label={t('analysis.organic')}>
                      <Amount value={r.organic_percent} maxDecimals={2} />%
                    </td>
                  </tr>
                ))}
              </tbody>
          </StackingTable>
          {belowZero && <p class="hint">{t('analysis.belowZero')}</p>}
        </>
      )}
    </div>
  );
}

function OutcomeCard({ t, lines }: { t: T; lines: OutcomeLine[] }) {
  return (
    <div class="card analysis-outcome" data-testid="analysis-outcome">
      <h3>{t('outcome.title')}</h3>
      <p class="hint">{t('outcome.lead')}</p>
      <StackingTable class="list outcome">
          <thead>
            <tr>
              <th>{t('outcome.kind')}</th>
              <th class="num">{t('outcome.won')}</th>
              <th class="num">{t('outcome.lost')}</th>
              <th class="num">{t('outcome.wonTotal')}</th>
              <th class="num">{t('outcome.lostTotal')}</th>
              <th class="num">{t('outcome.best')}</th>
              <th class="num">{t('outcome.worst')}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-testid="outcome-line">
                <td>
                  <strong>{translateCode(t, 'outcome.of.', l.kind)}</strong> {translateCode(t, 'outcome.from.', l.kind)} · <SymbolName symbol={l.asset_symbol} />
                </td>
                <td class="num pos" data-label={t('outcome.won')}>
                  {l.won}
                </td>
                <td class="num neg" data-label={t('outcome.lost')}>
                  {l.lost}
                </td>
                <td class="num pos" data-label={t('outcome.wonTotal')}>
                  <Amount value={l.won_total} maxDecimals={2} />
                </td>
                <td class="num neg" data-label={t('outcome.lostTotal')}>
                  <Amount value={l.lost_total} maxDecimals={2} />
                </td>
                <td class="num pos" data-label={t('outcome.best')}>
                  <Amount value={l.best} maxDecimals={2} />
                </td>
                <td class="num neg" data-label={t('outcome.worst')}>
                  <Amount value={l.worst} maxDecimals={2} />
                </td>
              </tr>
            ))}
          </tbody>
      </StackingTable>
      <p class="hint">{t('outcome.evenWhy')}</p>
    </div>
  );
}

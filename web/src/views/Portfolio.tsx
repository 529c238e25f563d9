// The Portfolio tab: what the journal is worth, what is held with its averages and realised results, open spot
// positions at today's prices, where everything sits and, last, the check against a venue's own list. An
// empty journal gets the getting-started guide instead. Nothing here is computed for keeps: every figure is
// read from the core again after any write.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  averagePrices,
  balancesByExchange,
  holdings,
  holdingsEver,
  listExchanges,
  unrealizedPnl,
  type AveragePrices,
  type Exchange,
  type ExchangeBalance,
  type Holding,
  type UnrealizedPnl,
} from '../api';
import { Amount } from '../components/Amount';
import { AssetIcon } from '../components/AssetIcon';
import { NoteHint, useReachingNotes } from '../components/NoteHint';
import { PairName } from '../components/PairName';
import { ShowMore, usePage } from '../components/ShowMore';
import { Valuation } from '../components/Valuation';
import { VenueCheck } from '../components/VenueCheck';
import { VenueIcon } from '../components/VenueIcon';
import { signOf } from '../decimal';
import { fillNamed, type T } from '../i18n';
import type { TabKey } from '../tab-names';
import { CostBasis } from './portfolio/CostBasis';
import { Guide } from './portfolio/Guide';
import { StackingTable } from '../components/StackingTable';
import './assets.css';
import './portfolio/portfolio.css';

export interface PortfolioProps {
  t: T;
  onError: (failure: unknown) => void;
  revision: number;
  noteRevision?: number;
  /** Switches to a tab; `focus` names the part of it that takes the keyboard once drawn. */
  onGo: (tab: TabKey, focus?: string) => void;
  onFeeGaps?: () => void;
}

function signClass(value: string): string {
  const s = signOf(value);
  return s > 0 ? 'pos' : s < 0 ? 'neg' : '';
}

/** The first average-price row of each asset, in the order received, and how many rows each asset has. */
export function firstAverages(rows: readonly AveragePrices[]): Map<number, { first: AveragePrices; count: number }> {
  const out = new Map<number, { first: AveragePrices; count: number }>();
  for (const row of rows) {
    const seen = out.get(row.asset_id);
    if (seen) seen.count += 1;
    else out.set(row.asset_id, { first: row, count: 1 });
  }
  return out;
}

export type Grouping = 'venue' | 'asset';

export interface BalanceGroup {
  key: string;
  rows: ExchangeBalance[];
}

/** Groups in the order of each group's first row, rows within a group in the order received. */
export function groupBalances(rows: readonly ExchangeBalance[], by: Grouping): BalanceGroup[] {
  const groups = new Map<string, ExchangeBalance[]>();
  for (const row of rows) {
    const key = by === 'venue' ? (row.exchange_id === null ? '' : `v${row.exchange_id}`) : `a${row.asset_id}`;
    const list = groups.get(key);
    if (list) list.push(row);
    else groups.set(key, [row]);
  }
  return [...groups].map(([key, list]) => ({ key, rows: list }));
}

export function Portfolio({ t, onError, revision, noteRevision = 0, onGo, onFeeGaps }: PortfolioProps) {
  const [held, setHeld] = useState<Holding[]>([]);
  const [ever, setEver] = useState<Holding[]>([]);
  const [averages, setAverages] = useState<AveragePrices[]>([]);
  const [balances, setBalances] = useState<ExchangeBalance[]>([]);
  const [open, setOpen] = useState<UnrealizedPnl[]>([]);
  const [venues, setVenues] = useState<Exchange[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [showEver, setShowEver] = useState(false);
  const [grouping, setGrouping] = useState<Grouping>('venue');
  const [gapAsset, setGapAsset] = useState<number | null>(null);
  const [ownWrites, setOwnWrites] = useState(0);
  // A whale holds hundreds of coins: each table draws a page of rows and the rest on request.
  const [heldShown, moreHeld] = usePage();
  const [openShown, moreOpen] = usePage();
  const [balancesShown, moreBalances] = usePage();
  const notes = useReachingNotes(noteRevision, onError);
  const report = useRef(onError);
  report.current = onError;

  useEffect(() => {
    let current = true;
    // Each part is drawn as its read lands: the holding rows never wait for the slowest of the six. The core
    // answers in the order asked, so the cheap reads go first and the ever-held list, drawn only on request,
    // last. One failure is reported once.
    const land = <R,>(read: Promise<R>, set: (answer: R) => void) =>
      read.then((answer) => {
        if (current) set(answer);
      });
    const rows = land(holdings(), setHeld).finally(() => {
      if (current) setLoaded(true);
    });
    Promise.all([
      rows,
      land(listExchanges(), setVenues),
      land(balancesByExchange(), setBalances),
      land(averagePrices(), setAverages),
      land(unrealizedPnl(), setOpen),
      land(holdingsEver(), setEver),
    ]).catch((failure) => {
      if (current) report.current(failure);
    });
    return () => {
      current = false;
    };
  }, [revision, ownWrites]);

  const reread = () => setOwnWrites((n) => n + 1);

  if (loaded && held.length === 0) return <Guide t={t} onError={onError} onGo={onGo} />;

  const byAsset = firstAverages(averages);
  const rows = showEver ? ever : held;
  const anyUncovered = averages.some((a) => signOf(a.uncovered_quantity) > 0);
  const iconOf = new Map(held.map((h) => [h.asset_id, h]));

  return (
    <section class="tab-view portfolio" data-tab="portfolio">
      <Valuation t={t} onError={onError} revision={revision + ownWrites} open={open} onPriced={reread} onReport={() => onGo('report')} />

      <section class="card" data-testid="holdings">
        <div class="card-head">
          <h3>{t('portfolio.holdings')}</h3>
          <div class="switch" role="group">
            <button type="button" aria-pressed={!showEver} onClick={() => setShowEver(false)}>
              {t('portfolio.showHeld')}
            </button>
            <button type="button" aria-pressed={showEver} onClick={() => setShowEver(true)}>
              {t('portfolio.showEver')}
            </button>
          </div>
        </div>
        <StackingTable class="list">
            <thead>
              <tr>
                <th>{t('portfolio.asset')}</th>
                <th class="num">{t('portfolio.quantity')}</th>
                <th class="num">{t('portfolio.avgBuy')}</th>
                <th class="num">{t('portfolio.avgSell')}</th>
                <th class="num">{t('portfolio.realizedPnl')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.slice(0, heldShown).map((h) => {
                const avg = byAsset.get(h.asset_id);
                const a = avg?.first;
                const uncovered = a !== undefined && signOf(a.uncovered_quantity) > 0;
                return [
                  <tr key={h.asset_id} data-testid="holding-row" data-asset={h.symbol} class={signOf(h.quantity) === 0 ? 'is-sold-out' : ''}>
                    <td class="asset-cell">
                      <AssetIcon symbol={h.symbol} icon={h.icon} fiat={h.kind === 'Fiat'} />{' '}
                      <span class="symbol-text clip" title={h.symbol}>
                        {h.symbol}
                      </span>
                      {h.is_stablecoin && <span class="tag">stable</span>}
                      <NoteHint t={t} notes={notes} assetId={h.asset_id} compact />
                      {avg !== undefined && avg.count > 1 && (
                        <span class="dim quotes" data-testid="quotes">
                          {avg.count} {t('portfolio.quotes')}
                        </span>
                      )}
                    </td>
                    <td class={`num ${signClass(h.quantity)}`} data-label={t('portfolio.quantity')}>
                      <Amount value={h.quantity} />
                    </td>
                    <td class="num" data-label={t('portfolio.avgBuy')}>
                      {a?.avg_buy_price != null ? <Amount value={a.avg_buy_price} /> : '—'}
                    </td>
                    <td class="num" data-label={t('portfolio.avgSell')}>
                      {a?.avg_sell_price != null ? <Amount value={a.avg_sell_price} /> : '—'}
                    </td>
                    <td class="num realized" data-label={t('portfolio.realizedPnl')}>
                      {a === undefined ? (
                        '—'
                      ) : (
                        <>
                          <span class={signClass(a.realized_pnl_quote)}>
                            <Amount value={a.realized_pnl_quote} suffix={a.quote_symbol} />
                          </span>
                          {uncovered && (
                            <button
                              type="button"
                              class="badge warn"
                              aria-expanded={gapAsset === h.asset_id}
                              title={fillNamed(t('portfolio.noBasisTitle'), { q: a.uncovered_quantity, s: h.symbol, a: a.uncovered_proceeds_quote, c: a.quote_symbol })}
                              onClick={() => setGapAsset((g) => (g === h.asset_id ? null : h.asset_id))}
                            >
                              {t('portfolio.noBasis')}
                            </button>
                          )}
                          {a.unpriced_fee_trades > 0 && (
                            <button type="button" class="badge" title={t('portfolio.unpricedFeesWhy')} onClick={() => onFeeGaps?.()}>
                              {fillNamed(t('portfolio.unpricedFees'), { n: a.unpriced_fee_trades })}
                            </button>
                          )}
                        </>
                      )}
                    </td>
                  </tr>,
                  gapAsset === h.asset_id && a !== undefined && (
                    <tr key={`gap-${h.asset_id}`} class="gap-row full-row">
                      <td colSpan={5}>
                        <CostBasis
                          t={t}
                          assetId={h.asset_id}
                          symbol={h.symbol}
                          quoteAssetId={a.quote_asset_id}
                          quoteSymbol={a.quote_symbol}
                          onError={onError}
                          onChanged={reread}
                          onClose={() => setGapAsset(null)}
                        />
                      </td>
                    </tr>
                  ),
                ];
              })}
            </tbody>
        </StackingTable>
        <ShowMore t={t} total={rows.length} shown={heldShown} onMore={moreHeld} testId="holdings-more" />
        {anyUncovered && <p class="hint">{t('portfolio.noBasisHint')}</p>}
      </section>

      {open.length > 0 && (
        <section class="card" data-testid="unrealized">
          <h3>{t('portfolio.unrealized')}</h3>
          <p class="hint">{t('portfolio.unrealizedHint')}</p>
          <StackingTable class="list">
              <thead>
                <tr>
                  <th>{t('portfolio.asset')}</th>
                  <th class="num">{t('portfolio.openQuantity')}</th>
                  <th class="num">{t('portfolio.avgCost')}</th>
                  <th class="num">{t('portfolio.priceNow')}</th>
                  <th class="num">{t('portfolio.costValue')}</th>
                  <th class="num">{t('portfolio.marketValue')}</th>
                  <th class="num">{t('portfolio.difference')}</th>
                  <th class="num">%</th>
                </tr>
              </thead>
              <tbody>
                {open.slice(0, openShown).map((u) => {
                  const sign = u.pnl !== null ? signClass(u.pnl) : '';
                  return (
                    <tr key={`${u.asset_id}-${u.quote_asset_id}`} data-testid="unrealized-row">
                      <td>
                        <PairName base={u.symbol} quote={u.quote_symbol} />
                      </td>
                      <td class="num" data-label={t('portfolio.openQuantity')}>
                        <Amount value={u.quantity} />
                      </td>
                      <td class="num" data-label={t('portfolio.avgCost')}>
                        <Amount value={u.avg_cost} />
                      </td>
                      <td class="num" data-label={t('portfolio.priceNow')}>
                        {u.current_price !== null ? <Amount value={u.current_price} /> : '—'}
                      </td>
                      <td class="num" data-label={t('portfolio.costValue')}>
                        <Amount value={u.cost_value} maxDecimals={2} minDecimals={2} suffix={u.quote_symbol} />
                      </td>
                      <td class="num" data-label={t('portfolio.marketValue')}>
                        {u.market_value !== null ? <Amount value={u.market_value} maxDecimals={2} minDecimals={2} suffix={u.quote_symbol} /> : '—'}
                      </td>
                      <td class={`num ${sign}`} data-label={t('portfolio.difference')}>
                        {u.pnl !== null ? <Amount value={u.pnl} maxDecimals={2} minDecimals={2} suffix={u.quote_symbol} /> : '—'}
                      </td>
                      <td class={`num ${sign}`} data-label="%">
                        {u.pnl_percent !== null ? `${u.pnl_percent}%` : '—'}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
          </StackingTable>
          <ShowMore t={t} total={open.length} shown={openShown} onMore={moreOpen} testId="unrealized-more" />
          {open.some((u) => u.current_price === null) && <p class="hint">{t('portfolio.someUnpriced')}</p>}
        </section>
      )}

      {balances.length > 0 && (
        <section class="card" data-testid="balances">
          <div class="card-head">
            <h3>{t('portfolio.balances')}</h3>
            <div class="switch" role="group" aria-label={t('portfolio.groupBy')}>
              <button type="button" aria-pressed={grouping === 'venue'} onClick={() => setGrouping('venue')}>
                {t('portfolio.groupVenue')}
              </button>
              <button type="button" aria-pressed={grouping === 'asset'} onClick={() => setGrouping('asset')}>
                {t('portfolio.groupAsset')}
              </button>
            </div>
          </div>
          <StackingTable class="list">
              <thead>
                <tr>
                  <th>{grouping === 'venue' ? t('portfolio.venue') : t('portfolio.asset')}</th>
                  <th>{grouping === 'venue' ? t('portfolio.asset') : t('portfolio.venue')}</th>
                  <th class="num">{t('portfolio.quantity')}</th>
                </tr>
              </thead>
              <tbody>
                {groupBalances(balances, grouping)
                  .flatMap((g) => g.rows.map((b, i) => ({ key: g.key, b, i })))
                  .slice(0, balancesShown)
                  .map(({ key, b, i }) => {
                    const h = iconOf.get(b.asset_id);
                    const venueCell = b.exchange_id === null ? (
                      <span>{t('portfolio.noVenue')}</span>
                    ) : (
                      <span>
                        <VenueIcon kind={b.exchange_kind} t={t} /> {b.exchange_name}
                      </span>
                    );
                    const assetCell = (
                      <span>
                        <AssetIcon symbol={b.asset_symbol} icon={h?.icon ?? null} fiat={h?.kind === 'Fiat'} />{' '}
                        <span class="symbol-text clip" title={b.asset_symbol}>
                          {b.asset_symbol}
                        </span>
                      </span>
                    );
                    const [head, other] = grouping === 'venue' ? [venueCell, assetCell] : [assetCell, venueCell];
                    return (
                      <tr key={`${key}-${i}`} data-testid="balance-row">
                        <td class={i === 0 ? 'group-head' : 'group-head is-repeat'}>{i === 0 ? head : ''}</td>
                        <td>{other}</td>
                        <td class={`num ${signClass(b.quantity)}`}>
                          <Amount value={b.quantity} />
                        </td>
                      </tr>
                    );
                  })}
              </tbody>
          </StackingTable>
          <ShowMore t={t} total={balances.length} shown={balancesShown} onMore={moreBalances} testId="balances-more" />
        </section>
      )}

      <VenueCheck t={t} venues={venues} onError={onError} revision={revision + ownWrites} />
    </section>
  );
}

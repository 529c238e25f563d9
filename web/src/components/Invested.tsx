// What was put in against what it is worth now, in three places: a line under the valuation total, the one
// frozen strip of the valuation view, and the report's card with every movement behind the figure. The line and
// the strip ask only for the totals; the card asks for every movement and draws them a page at a time.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  fillInvestedGaps,
  investedSummary,
  investedTotals,
  listAssets,
  recordPrice,
  type InvestedFill,
  type InvestedSummary,
  type InvestedTotals,
  type MoveRow,
} from '../api';
import { canonical, isPositive, isValidDecimal, isZero, negate, normalizeInput, signOf } from '../decimal';
import { formatDate } from '../format';
import { fill, translateCode, type T, type TranslationKey } from '../i18n';
import { Amount } from './Amount';
import { StackingTable } from './StackingTable';
import './widgets.css';

/** Rows of the movement table drawn at first and added by each press of "Show more". */
export const INVESTED_PAGE = 100;

/**
 * An answer for a currency (null: the display currency), read again whenever the currency, the host's key or
 * `reloads` changes. An answer that lands after the host has gone is dropped.
 */
function useAnswer<R>(
  read: (fiatAssetId: number | null, limit: number | null) => Promise<R>,
  fiatAssetId: number | null,
  revisionKey: string,
  reloads: number,
  onError: (failure: unknown) => void,
  limit: number | null = null,
): R | null {
  const [answer, setAnswer] = useState<R | null>(null);
  const report = useRef(onError);
  report.current = onError;
  useEffect(() => {
    let current = true;
    read(fiatAssetId, limit).then(
      (next) => {
        if (current) setAnswer(next);
      },
      (failure) => {
        if (current) report.current(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [fiatAssetId, revisionKey, reloads, limit]);
  return answer;
}

/** The summary with its oldest `rows` movements: the report's card. */
export function useInvested(
  fiatAssetId: number | null,
  revisionKey: string,
  reloads: number,
  onError: (failure: unknown) => void,
  rows: number,
): InvestedSummary | null {
  return useAnswer(investedSummary, fiatAssetId, revisionKey, reloads, onError, rows);
}

/** Only the figures: the line and the strip, which must not wait for the movements. */
export function useInvestedTotals(
  fiatAssetId: number | null,
  revisionKey: string,
  onError: (failure: unknown) => void,
): InvestedTotals | null {
  return useAnswer((fiat) => investedTotals(fiat), fiatAssetId, revisionKey, 0, onError);
}

/** The figures of a whole summary in the form of the totals' answer. */
export function totalsOf(s: InvestedSummary): InvestedTotals {
  const { rows, missing, ...figures } = s;
  return {
    ...figures,
    missing: missing.length,
    missing_symbols: [...new Set(missing.map((m) => m.symbol))],
    first_at: rows[0]?.occurred_at ?? null,
  };
}

function signClass(value: string): string {
  const s = signOf(value);
  return s > 0 ? 'pos' : s < 0 ? 'neg' : '';
}

/** "+1 234.50 USD (+12.34%)", "—" without a difference; the missing movements' note is the caller's. */
export function DifferenceText({ s }: { s: InvestedTotals }) {
  if (s.difference === null) return <span data-testid="invested-diff">—</span>;
  const plus = signOf(s.difference) > 0 ? '+' : '';
  const pct = s.percent === null ? '' : ` (${signOf(s.percent) > 0 ? '+' : ''}${s.percent}%)`;
  return (
    <span class={signClass(s.difference)} data-testid="invested-diff">
      {plus}
      <Amount value={s.difference} maxDecimals={2} minDecimals={2} suffix={s.fiat_symbol} />
      {pct}
    </span>
  );
}

function withoutText(t: T, s: InvestedTotals): string | null {
  if (s.missing === 0) return null;
  return fill(t('invested.without'), s.missing, s.missing_symbols.join(', '));
}

function differenceLabel(t: T, s: InvestedTotals): string {
  return s.first_at !== null ? fill(t('invested.differenceSince'), formatDate(s.first_at)) : t('invested.difference');
}

export interface InvestedProps {
  t: T;
  onError: (failure: unknown) => void;
  /** The currency of the host's valuation; null: the display currency, as the host asked it. */
  fiatAssetId: number | null;
  /** Changes whenever the host's figures do (total, price moment, revision). */
  revisionKey: string;
  onReport?: () => void;
}

/** The line under the valuation total. */
export function Invested({ t, onError, fiatAssetId, revisionKey, onReport }: InvestedProps) {
  const s = useInvestedTotals(fiatAssetId, revisionKey, onError);
  if (s === null || s.movements === 0) return null;
  const without = withoutText(t, s);
  const unsure = s.missing > 0 || s.at_today_rate > 0;
  return (
    <div class="invested" data-testid="invested">
      <p class="hint">{t('invested.lead')}</p>
      <div class="invested-figures">
        <span>
          {t('invested.base')} <Amount value={s.base} maxDecimals={2} minDecimals={2} suffix={s.fiat_symbol} />
        </span>{' '}
        <span>
          {t('invested.now')} <Amount value={s.value_now} maxDecimals={2} minDecimals={2} suffix={s.fiat_symbol} />
        </span>
      </div>
      <p>
        {differenceLabel(t, s)} <DifferenceText s={s} />
        {without && (
          <span class="dim" data-testid="invested-without">
            {' '}
            {without}
          </span>
        )}
      </p>
      {(unsure || onReport || !s.value_complete) && (
        <p class="hint" data-testid="invested-hint">
          {!s.value_complete && <span>{t('invested.valueIncomplete')} </span>}
          {onReport && (
            <button type="button" class="link" onClick={onReport}>
              {unsure ? t('invested.fixInReport') : t('invested.inReport')}
            </button>
          )}
        </p>
      )}
    </div>
  );
}

export interface PinStripProps {
  t: T;
  onError: (failure: unknown) => void;
  fiatAssetId: number | null;
  revisionKey: string;
  total: string;
  symbol: string;
  onReport?: () => void;
}

/** The one line kept on screen while the valuation is pinned. */
export function PinStrip({ t, onError, fiatAssetId, revisionKey, total, symbol, onReport }: PinStripProps) {
  const s = useInvestedTotals(fiatAssetId, revisionKey, onError);
  const more = s !== null && s.movements > 0 && s.difference !== null;
  return (
    <div class="pin-line" data-testid="pin-strip">
      <span>
        {t('value.total')} <Amount value={total} maxDecimals={2} suffix={symbol} />
      </span>
      {more && (
        <>
          {' · '}
          <span>
            {t('invested.base')} <Amount value={s.base} maxDecimals={2} minDecimals={2} suffix={s.fiat_symbol} />
          </span>
          {' · '}
          <span>
            {t('invested.stripDiff')} <DifferenceText s={s} />
          </span>{' '}
          {onReport && (
            <button type="button" class="link" onClick={onReport}>
              {t('invested.stripReport')}
            </button>
          )}
        </>
      )}
    </div>
  );
}

const SOURCES: Record<string, TranslationKey> = {
  typed: 'invested.src.typed',
  day: 'invested.src.day',
  today: 'invested.src.today',
  price: 'invested.src.price',
  rate: 'invested.src.rate',
};

/** A typed amount as the core wants it, or null when it is no positive decimal. */
function typedPositive(text: string): string | null {
  const normal = normalizeInput(text.trim());
  if (normal === '' || !isValidDecimal(normal) || !isPositive(normal)) return null;
  return canonical(normal);
}

export interface InvestedDetailProps {
  t: T;
  onError: (failure: unknown) => void;
  /** The report's revision. */
  revision: number;
}

/** The report's card: the figures, the look-up of missing days and every movement with its value. */
export function InvestedDetail({ t, onError, revision }: InvestedDetailProps) {
  const [reloads, setReloads] = useState(0);
  // The core sends only the rows asked for; each press of "Show more" asks for a page more.
  const [shown, setShown] = useState(INVESTED_PAGE);
  const summary = useInvested(null, String(revision), reloads, onError, shown);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<InvestedFill | null>(null);
  const [typing, setTyping] = useState<Record<number, string>>({});
  const alive = useRef(true);
  const report = useRef(onError);
  report.current = onError;
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const lookUp = async () => {
    setBusy(true);
    try {
      const answer = await fillInvestedGaps();
      if (!alive.current) return;
      setOutcome(answer);
      setReloads((n) => n + 1);
    } catch (failure) {
      if (alive.current) report.current(failure);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const savePrice = async (row: MoveRow) => {
    const price = typedPositive(typing[row.transfer_id] ?? '');
    if (price === null) return;
    try {
      const usd = (await listAssets(true)).find((a) => a.kind === 'Fiat' && a.symbol === 'USD');
      if (!usd) return;
      await recordPrice(row.asset_id, usd.id, row.occurred_at, price as never);
      if (!alive.current) return;
      setTyping((b) => ({ ...b, [row.transfer_id]: '' }));
      setReloads((n) => n + 1);
    } catch (failure) {
      if (alive.current) report.current(failure);
    }
  };

  if (summary === null) return <section class="card invested-detail" data-testid="invested-detail" />;
  const s = totalsOf(summary);
  const sym = s.fiat_symbol;
  const figure = (value: string) => <Amount value={value} maxDecimals={2} minDecimals={2} suffix={sym} />;
  const without = withoutText(t, s);
  return (
    <section class="card invested-detail" data-testid="invested-detail">
      <h3>{t('invested.title')}</h3>
      <p class="hint">{t('invested.allTime')}</p>
      <p class="hint">{fill(t('invested.inCurrency'), sym)}</p>
      {s.movements === 0 ? (
        <p data-testid="invested-none">{t('invested.none')}</p>
      ) : (
        <>
          <dl class="figures invested-figures" data-testid="invested-figures">
            {!isZero(s.opening) && (
              <>
                <dt>{t('invested.opening')}</dt>
                <dd>{figure(s.opening)}</dd>
              </>
            )}
            <dt>{t('invested.deposited')}</dt>
            <dd>{figure(s.deposited)}</dd>
            {!isZero(s.withdrawn) && (
              <>
                <dt>{t('invested.withdrawnRow')}</dt>
                <dd>{figure(negate(s.withdrawn) ?? s.withdrawn)}</dd>
              </>
            )}
            <dt>{t('invested.base')}</dt>
            <dd>{figure(s.base)}</dd>
            <dt>{t('invested.now')}</dt>
            <dd>{figure(s.value_now)}</dd>
            <dt>{differenceLabel(t, s)}</dt>
            <dd>
              <DifferenceText s={s} />
              {without && <span class="dim"> {without}</span>}
            </dd>
          </dl>
          {(s.missing > 0 || s.at_today_rate > 0) && (
            <div class="warning" data-testid="invested-incomplete">
              <strong>{t('invested.incomplete')}</strong>{' '}
              {s.missing > 0 && <span>{fill(t('invested.missing'), s.missing, s.movements)} </span>}
              {s.at_today_rate > 0 && <span>{fill(t('invested.todayRate'), s.at_today_rate)} </span>}
              <button type="button" disabled={busy} onClick={() => void lookUp()}>
                {busy ? t('invested.looking') : t('invested.lookUp')}
              </button>
            </div>
          )}
          {outcome && (
            <div class="hint" data-testid="invested-outcome">
              {outcome.rate_days > 0 && <p>{fill(t('invested.filledRates'), outcome.rate_days)}</p>}
              {outcome.coin !== null &&
                (outcome.coin_error === null ? (
                  <p>{fill(t('invested.filledCoin'), outcome.coin, outcome.prices)}</p>
                ) : (
                  <p>
                    {fill(t('invested.coinFailed'), outcome.coin)} {outcome.coin_error}
                  </p>
                ))}
              {outcome.coins_left > 0 && <p>{fill(t('invested.coinsLeft'), outcome.coins_left)}</p>}
            </div>
          )}
          <StackingTable class="list">
              <thead>
                <tr>
                  <th>{t('invested.col.date')}</th>
                  <th>{t('invested.col.kind')}</th>
                  <th>{t('invested.col.venue')}</th>
                  <th>{t('invested.col.coin')}</th>
                  <th class="num">{t('invested.col.amount')}</th>
                  <th class="num">{t('invested.col.unit')}</th>
                  <th class="num">{t('invested.col.value')}</th>
                  <th>{t('invested.col.source')}</th>
                </tr>
              </thead>
              <tbody>
                {summary.rows.map((row) => {
                  const typed = typing[row.transfer_id] ?? '';
                  const ok = typedPositive(typed) !== null;
                  return (
                    <tr key={row.transfer_id} data-testid="invested-row" class={row.value === null ? 'is-unvalued' : ''}>
                      <td class="date">{formatDate(row.occurred_at)}</td>
                      <td data-label={t('invested.col.kind')}>{translateCode(t, 'transfer.kind.', row.kind)}</td>
                      <td data-label={t('invested.col.venue')}>{row.venue === null ? '—' : <span class="clip venue-name" title={row.venue}>{row.venue}</span>}</td>
                      <td data-label={t('invested.col.coin')}>
                        <span class="symbol-text clip" title={row.symbol}>
                          {row.symbol}
                        </span>
                      </td>
                      <td class="num" data-label={t('invested.col.amount')}>
                        <Amount value={row.amount} />
                      </td>
                      <td class="num" data-label={t('invested.col.unit')}>
                        {row.unit_value !== null ? <Amount value={row.unit_value} maxDecimals={4} /> : '—'}
                      </td>
                      <td class="num" data-label={t('invested.col.value')}>
                        {row.value === null ? (
                          '—'
                        ) : (
                          <Amount value={row.kind === 'Withdrawal' ? (negate(row.value) ?? row.value) : row.value} maxDecimals={2} minDecimals={2} />
                        )}
                      </td>
                      <td data-label={t('invested.col.source')}>
                        {t(SOURCES[row.source] ?? 'invested.src.price')}
                        {row.source === 'price' && ' '}
                        {row.source === 'price' && (
                          <span class="type-box">
                            <input
                              placeholder="USD"
                              aria-label={fill(t('invested.typePriceFor'), row.symbol)}
                              title={t('invested.typePrice')}
                              inputMode="decimal"
                              value={typed}
                              onInput={(e) => {
                                const next = (e.target as HTMLInputElement).value;
                                setTyping((b) => ({ ...b, [row.transfer_id]: next }));
                              }}
                              onKeyDown={(e) => {
                                if (e.key === 'Enter' && ok) void savePrice(row);
                              }}
                            />
                            <button type="button" disabled={!ok} onClick={() => void savePrice(row)}>
                              {t('invested.save')}
                            </button>
                          </span>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
          </StackingTable>
          {summary.rows.length < summary.movements && (
            <button
              type="button"
              class="more"
              data-testid="invested-more"
              onClick={() => setShown(summary.rows.length + INVESTED_PAGE)}
            >
              {fill(t('common.showMore'), summary.movements - summary.rows.length)}
            </button>
          )}
        </>
      )}
      <ul class="hint invested-why">
        {(['invested.why5', 'invested.why1', 'invested.why2', 'invested.why3', 'invested.why4'] as const).map((k) => (
          <li key={k}>{t(k)}</li>
        ))}
      </ul>
    </section>
  );
}

// The strip that says, on every tab, when a balance has gone below zero. A negative balance means a record
// is missing; it silently lowers the portfolio's value, so the strip cannot be dismissed. It writes nothing:
// "Record this" only hands a coin, an amount, a venue and a moment to the transfer form.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  balancesByExchange,
  firstActivity,
  holdings,
  type AssetMoment,
  type ExchangeBalance,
  type Holding,
} from '../api';
import { signOf } from '../decimal';
import type { T } from '../i18n';
import { Amount } from './Amount';
import { AssetIcon } from './AssetIcon';
import { VenueIcon } from './VenueIcon';
import '../views/assets.css';

export const DAY_MS = 86_400_000;

/** What the strip hands to the transfer form: an opening amount for a missing record. */
export interface ShortfallFill {
  symbol: string;
  /** The missing amount, as decimal text without a sign. */
  amount: string;
  exchangeId: number | null;
  occurredAt: number | null;
}

export type ShortfallTab = 'assets' | 'spot' | 'transfers';

export interface ShortfallBarProps {
  t: T;
  revision: number;
  onError: (failure: unknown) => void;
  onGo: (tab: ShortfallTab) => void;
  onFill: (fill: ShortfallFill) => void;
}

export interface ShortfallRow {
  /** Across every venue (a holding) or at one venue only (a balance). */
  scope: 'overall' | 'venue';
  assetId: number;
  symbol: string;
  quantity: string;
  icon: string | null;
  fiat: boolean;
  exchangeId: number | null;
  exchangeName: string | null;
  exchangeKind: string | null;
  fill: ShortfallFill;
}

function withoutSign(value: string): string {
  return value.startsWith('-') ? value.slice(1) : value;
}

/**
 * The rows of the strip: first every asset below zero overall, then every venue balance below zero of an
 * asset that is not short overall (an asset short overall is not listed again per venue).
 */
export function shortfallRows(
  held: readonly Holding[],
  balances: readonly ExchangeBalance[],
  moments: readonly AssetMoment[],
): ShortfallRow[] {
  const firstAt = new Map(moments.map((m) => [m.asset_id, m.first_at]));
  const openingAt = (assetId: number) => {
    const at = firstAt.get(assetId);
    return at === undefined ? null : at - DAY_MS;
  };
  const negative = balances.filter((b) => signOf(b.quantity) < 0);
  const overall = held.filter((h) => signOf(h.quantity) < 0);
  const shortOverall = new Set(overall.map((h) => h.asset_id));
  const rows: ShortfallRow[] = overall.map((h) => {
    // Only when one venue alone is below zero can the opening be placed there without a guess.
    const below = negative.filter((b) => b.asset_id === h.asset_id);
    return {
      scope: 'overall',
      assetId: h.asset_id,
      symbol: h.symbol,
      quantity: h.quantity,
      icon: h.icon,
      fiat: h.kind === 'Fiat',
      exchangeId: null,
      exchangeName: null,
      exchangeKind: null,
      fill: {
        symbol: h.symbol,
        amount: withoutSign(h.quantity),
        exchangeId: below.length === 1 ? below[0]!.exchange_id : null,
        occurredAt: openingAt(h.asset_id),
      },
    };
  });
  for (const b of negative) {
    if (shortOverall.has(b.asset_id)) continue;
    rows.push({
      scope: 'venue',
      assetId: b.asset_id,
      symbol: b.asset_symbol,
      quantity: b.quantity,
      icon: null,
      fiat: false,
      exchangeId: b.exchange_id,
      exchangeName: b.exchange_name,
      exchangeKind: b.exchange_kind,
      fill: {
        symbol: b.asset_symbol,
        amount: withoutSign(b.quantity),
        exchangeId: b.exchange_id,
        occurredAt: openingAt(b.asset_id),
      },
    });
  }
  return rows;
}

export function ShortfallBar({ t, revision, onError, onGo, onFill }: ShortfallBarProps) {
  const [data, setData] = useState<{ held: Holding[]; balances: ExchangeBalance[]; moments: AssetMoment[] } | null>(
    null,
  );
  const [open, setOpen] = useState(false);
  const report = useRef(onError);
  report.current = onError;

  useEffect(() => {
    let current = true;
    Promise.all([holdings(), balancesByExchange(), firstActivity()]).then(
      ([held, balances, moments]) => {
        if (current) setData({ held, balances, moments });
      },
      (failure) => {
        if (current) report.current(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [revision]);

  if (data === null) return null;
  const rows = shortfallRows(data.held, data.balances, data.moments);
  if (rows.length === 0) return null;

  return (
    <div class="shortfall" data-strip="shortfall" role="status">
      <div class="shortfall-line">
        <strong>{t('shortfall.title')}</strong>
        <span>{rows.length === 1 ? t('shortfall.oneBelow') : `${rows.length} ${t('shortfall.manyBelow')}`}</span>
        <button type="button" class="link" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? t('shortfall.collapse') : t('shortfall.expand')}
        </button>
      </div>
      {open && (
        <div class="shortfall-body">
          <p>{t('shortfall.lead')}</p>
          <table class="list">
            <thead>
              <tr>
                <th>{t('portfolio.asset')}</th>
                <th>{t('shortfall.where')}</th>
                <th class="num">{t('shortfall.balance')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={`${r.scope}-${r.assetId}-${r.exchangeId ?? 'none'}`} data-shortfall={r.symbol}>
                  <td class="symbol">
                    {r.scope === 'overall' && <AssetIcon symbol={r.symbol} icon={r.icon} fiat={r.fiat} />}{' '}
                    <strong>{r.symbol}</strong>
                  </td>
                  <td>
                    {r.scope === 'overall' ? (
                      t('shortfall.everywhere')
                    ) : (
                      <>
                        {r.exchangeId === null ? (
                          t('portfolio.noVenue')
                        ) : (
                          <>
                            <VenueIcon kind={r.exchangeKind} t={t} />
                            {r.exchangeName}
                          </>
                        )}{' '}
                        <span class="dim">{t('shortfall.venueOnly')}</span>
                      </>
                    )}
                  </td>
                  <td class="num neg">
                    <Amount value={r.quantity} />
                  </td>
                  <td>
                    <button type="button" onClick={() => onFill(r.fill)}>
                      {t('shortfall.fillThis')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p>{t('shortfall.why')}</p>
          <ul>
            <li>{t('shortfall.why1')}</li>
            <li>{t('shortfall.why2')}</li>
            <li>{t('shortfall.why3')}</li>
            <li>{t('shortfall.why4')}</li>
          </ul>
          <p>{t('shortfall.effect')}</p>
          <div class="row">
            <button type="button" onClick={() => onGo('transfers')}>
              {t('shortfall.addTransfer')}
            </button>
            <button type="button" onClick={() => onGo('spot')}>
              {t('shortfall.openSpot')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

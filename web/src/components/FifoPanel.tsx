// The first-in-first-out proposals of the core, shown before anything is written: which sale would close which
// purchase is the reader's decision, so the panel only lists the plan and applies it when asked. It computes
// nothing itself.
import { useState } from 'preact/hooks';
import { applyFifo, type ProposedLink } from '../api';
import { signOf } from '../decimal';
import { formatTimestamp } from '../format';
import type { T } from '../i18n';
import { Amount } from './Amount';
import { PairName } from './PairName';
import './trade-panels.css';

export interface FifoPanelProps {
  t: T;
  plan: readonly ProposedLink[];
  /** The pair filter the plan was asked with; apply uses the same. */
  pairId: number | null;
  onError: (failure: unknown) => void;
  /** Closes the panel; the host reads its list again. Awaited. */
  onDone: () => void | Promise<void>;
}

export function FifoPanel({ t, plan, pairId, onError, onDone }: FifoPanelProps) {
  const [busy, setBusy] = useState(false);

  const apply = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await applyFifo(pairId);
    } catch (failure) {
      onError(failure);
    }
    await onDone();
  };

  if (plan.length === 0) {
    return (
      <section class="link-panel fifo-panel" data-testid="fifo-panel">
        <h3>{t('spot.fifoTitle')}</h3>
        <p>{t('spot.fifoNone')}</p>
        <div class="form-actions">
          <button type="button" onClick={() => void onDone()}>
            {t('common.close')}
          </button>
        </div>
      </section>
    );
  }

  return (
    <section class="link-panel fifo-panel" data-testid="fifo-panel">
      <h3>{t('spot.fifoTitle')}</h3>
      <p class="hint">{t('spot.fifoLead')}</p>
      <table class="list link-table fifo-table">
        <thead>
          <tr>
            <th>{t('spot.pair')}</th>
            <th>{t('spot.buy')}</th>
            <th>{t('spot.sell')}</th>
            <th class="num">{t('spot.linkQty')}</th>
            <th class="num">{t('spot.realized')}</th>
          </tr>
        </thead>
        <tbody>
          {plan.map((p) => (
            <tr key={`${p.buy_trade_id}-${p.sell_trade_id}`} data-buy={p.buy_trade_id} data-sell={p.sell_trade_id}>
              <td>
                <PairName base={p.base_symbol} quote={p.quote_symbol} />
              </td>
              <td>
                <Amount value={p.buy_price} /> · {formatTimestamp(p.buy_at)}
              </td>
              <td>
                <Amount value={p.sell_price} /> · {formatTimestamp(p.sell_at)}
              </td>
              <td class="num">
                <Amount value={p.matched_qty} />
              </td>
              <td class={`num ${signOf(p.gross_pnl) < 0 ? 'neg' : 'pos'}`} data-testid="fifo-realized">
                <Amount value={p.gross_pnl} suffix={p.quote_symbol} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="hint">{t('spot.fifoHint')}</p>
      <div class="form-actions">
        <button type="button" class="primary" disabled={busy} onClick={() => void apply()}>
          {t('spot.fifoApply')}
        </button>{' '}
        <button type="button" disabled={busy} onClick={() => void onDone()}>
          {t('common.cancel')}
        </button>
      </div>
    </section>
  );
}

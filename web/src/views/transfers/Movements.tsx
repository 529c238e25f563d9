// Movements between the user's own venues: withdrawals and deposits that look like the two ends of one movement,
// offered for pairing, and the pairs already recorded, which can be separated again. A pair changes no amount.
import type { LinkedTransfers, ProposedTransferPair } from '../../api';
import { Amount } from '../../components/Amount';
import { isZero } from '../../decimal';
import { formatTimestamp } from '../../format';
import { fillNamed, type T } from '../../i18n';

export interface MovementsProps {
  t: T;
  proposals: readonly ProposedTransferPair[];
  links: readonly LinkedTransfers[];
  busy: boolean;
  onPair: (p: ProposedTransferPair) => void;
  onPairAll: () => void;
  onUnpair: (link: LinkedTransfers) => void;
}

function Route({ t, from, to }: { t: T; from: string | null; to: string | null }) {
  return (
    <span class="route">
      {from ?? '—'} {t('move.arrow')} {to ?? '—'}
    </span>
  );
}

export function Movements({ t, proposals, links, busy, onPair, onPairAll, onUnpair }: MovementsProps) {
  if (proposals.length === 0 && links.length === 0) return null;
  return (
    <section class="card movements" data-testid="movements">
      <div class="card-head">
        <h3>{t('move.title')}</h3>
        {proposals.length > 1 && (
          <button type="button" class="primary" disabled={busy} onClick={onPairAll}>
            {fillNamed(t('move.pairAll'), { n: proposals.length })}
          </button>
        )}
      </div>
      {proposals.length > 0 ? (
        <>
          <p class="hint">{t('move.lead')}</p>
          <ul class="move-list">
            {proposals.map((p) => (
              <li key={`${p.withdrawal_id}-${p.deposit_id}`} class="move-line" data-proposal={`${p.withdrawal_id}-${p.deposit_id}`}>
                <span class="move-text">
                  <Amount value={p.amount_out} suffix={p.asset_symbol} /> · <Route t={t} from={p.from_exchange_name} to={p.to_exchange_name} /> ·{' '}
                  <span class="dim">{formatTimestamp(p.left_at)}</span>
                  {!isZero(p.difference) && (
                    <span class="move-fee">
                      {' '}
                      · {t('move.fee')} <Amount value={p.difference} />
                    </span>
                  )}
                </span>
                <button type="button" disabled={busy} onClick={() => onPair(p)}>
                  {t('move.pair')}
                </button>
              </li>
            ))}
          </ul>
          <p class="hint">{t('move.why')}</p>
        </>
      ) : (
        <p class="dim">{t('move.none')}</p>
      )}
      {links.length > 0 && (
        <>
          <h4>{t('move.linked')}</h4>
          <ul class="move-list">
            {links.map((l) => (
              <li key={l.id} class="move-line" data-link={l.id}>
                <span class="move-text">
                  <Amount value={l.amount_out} suffix={l.asset_symbol} /> · <Route t={t} from={l.from_exchange_name} to={l.to_exchange_name} /> ·{' '}
                  <span class="dim">{formatTimestamp(l.left_at)}</span>
                </span>
                <button type="button" disabled={busy} onClick={() => onUnpair(l)}>
                  {t('move.unpair')}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

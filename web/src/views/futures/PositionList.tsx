// The recorded positions, newest first, narrowed by status. Every figure is drawn as the core sent it; the row
// opens the position's panel or, on a second press, deletes it.
import { useState } from 'preact/hooks';
import type { Asset, FuturesPosition } from '../../api';
import { Amount } from '../../components/Amount';
import { AssetIcon } from '../../components/AssetIcon';
import { TwoPress } from '../../components/TwoPress';
import { formatTimestamp } from '../../format';
import { translateCode, type T } from '../../i18n';
import { STATUSES, type StatusFilter } from './model';
import { StackingTable } from '../../components/StackingTable';

export interface PositionListProps {
  t: T;
  positions: readonly FuturesPosition[];
  assets: readonly Asset[];
  status: StatusFilter;
  onStatus: (status: StatusFilter) => void;
  selected: number | null;
  onManage: (id: number | null) => void;
  onDelete: (position: FuturesPosition) => Promise<void>;
  busy: boolean;
  /** Opens the import panel; the button is held while busy or importing. */
  onImport?: () => void;
  importing?: boolean;
}

export function PositionList({ t, positions, assets, status, onStatus, selected, onManage, onDelete, busy, onImport, importing = false }: PositionListProps) {
  const [armed, setArmed] = useState<number | null>(null);

  return (
    <section class="card trade-list position-list" data-testid="position-list">
      <div class="card-head">
        <h3>{t('fut.positions')}</h3>
        {onImport && (
          <button type="button" data-testid="futures-import" disabled={busy || importing} onClick={onImport}>
            {t('fut.import')}
          </button>
        )}
        <select aria-label={t('fut.status')} value={status} onChange={(e) => onStatus(e.currentTarget.value as StatusFilter)}>
          <option value="">{t('fut.allStatuses')}</option>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {translateCode(t, 'fut.status.', s)}
            </option>
          ))}
        </select>
      </div>
      {positions.length === 0 ? (
        <p class="empty dim">{t('fut.empty')}</p>
      ) : (
        <StackingTable look="rows" class="list trade-table position-table">
          <thead>
            <tr>
              <th>{t('fut.openedAt')}</th>
              <th>{t('fut.pair')}</th>
              <th>{t('fut.direction')}</th>
              <th class="num">{t('fut.leverage')}</th>
              <th class="num">{t('fut.openNow')}</th>
              <th class="num">{t('fut.avgEntry')}</th>
              <th class="num">{t('fut.realized')}</th>
              <th>{t('fut.status')}</th>
              <th>{t('fut.note')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {positions.map((p) => {
              const base = assets.find((a) => a.symbol === p.base_symbol);
              const open = p.id === selected;
              return (
                <tr key={p.id} class={open ? 'trade-row is-editing' : 'trade-row'} data-position={p.id}>
                  <td class="date">{formatTimestamp(p.opened_at)}</td>
                  <td class="pair">
                    <AssetIcon symbol={p.base_symbol} icon={base?.icon} fiat={base?.kind === 'Fiat'} /> {p.base_symbol}
                    <span class="dim">/{p.quote_symbol}</span>
                  </td>
                  <td class={p.direction === 'Long' ? 'side is-buy' : 'side is-sell'}>{t(p.direction === 'Long' ? 'fut.long' : 'fut.short')}</td>
                  <td class="num" data-label={t('fut.leverage')}>
                    {p.leverage}×
                  </td>
                  <td class="num" data-label={t('fut.openNow')}>
                    <Amount value={p.qty_open_now} />
                  </td>
                  <td class="num" data-label={t('fut.avgEntry')}>
                    <Amount value={p.avg_entry_price} />
                  </td>
                  <td class="num realized" data-label={t('fut.realized')}>
                    <Amount value={p.realized_pnl} suffix={p.settle_symbol} />
                    {p.fees_outside_settle && (
                      <span class="tag warn fee-outside" title={t('fut.feeOutsideWhy')}>
                        {' '}
                        {t('fut.feeOutside')}
                      </span>
                    )}
                  </td>
                  <td class="status">{translateCode(t, 'fut.status.', p.status)}</td>
                  <td class="note clip" title={p.note ?? undefined}>
                    {p.note ?? ''}
                  </td>
                  <td class="actions">
                    <button type="button" aria-expanded={open} onClick={() => onManage(open ? null : p.id)}>
                      {t(open ? 'fut.hide' : 'fut.manage')}
                    </button>
                    <TwoPress
                      armed={armed === p.id}
                      label={t('common.delete')}
                      armedLabel={t('common.confirmDelete')}
                      class="danger"
                      disabled={busy}
                      data-delete={`position-${p.id}`}
                      onPress={() => (armed === p.id ? void onDelete(p).then(() => setArmed(null)) : setArmed(p.id))}
                      onDisarm={() => setArmed((a) => (a === p.id ? null : a))}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </StackingTable>
      )}
    </section>
  );
}

// The recorded movements, newest first (the 200 newest of the chosen kind), each with who typed it, its route
// and its fee, to be corrected in the form above or deleted with a second press.
import { useState } from 'preact/hooks';
import type { Transfer, TransferKind } from '../../api';
import { Amount } from '../../components/Amount';
import { TwoPress } from '../../components/TwoPress';
import { isZero } from '../../decimal';
import { formatTimestamp } from '../../format';
import type { T } from '../../i18n';
import { KINDS, routeOf } from './model';
import { kindLabel } from './TransferForm';
import { StackingTable } from '../../components/StackingTable';

export interface HistoryProps {
  t: T;
  rows: readonly Transfer[];
  /** The kind shown, or empty for every kind. */
  kind: TransferKind | '';
  onKind: (kind: TransferKind | '') => void;
  editingId: number | null;
  busy: boolean;
  onEdit: (r: Transfer) => void;
  onDelete: (r: Transfer) => void;
  /** Opens the import panel; the button is held while busy or importing. */
  onImport?: () => void;
  importing?: boolean;
}

export function History({ t, rows, kind, onKind, editingId, busy, onEdit, onDelete, onImport, importing = false }: HistoryProps) {
  const [armed, setArmed] = useState<number | null>(null);
  return (
    <section class="card transfer-list" data-testid="transfer-list">
      <div class="card-head">
        <h3>{t('transfer.history')}</h3>
        {onImport && (
          <button type="button" data-testid="transfers-import" disabled={busy || importing} onClick={onImport}>
            {t('transfer.import')}
          </button>
        )}
        <select aria-label={t('transfer.kind')} value={kind} onChange={(e) => onKind(e.currentTarget.value as TransferKind | '')}>
          <option value="">{t('transfer.allKinds')}</option>
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {kindLabel(t, k)}
            </option>
          ))}
        </select>
      </div>
      {rows.length === 0 ? (
        <p class="empty dim">{t('transfer.empty')}</p>
      ) : (
        <StackingTable look="rows" class="list transfer-table">
          <thead>
            <tr>
              <th>{t('transfer.date')}</th>
              <th>{t('transfer.kind')}</th>
              <th>{t('transfer.asset')}</th>
              <th class="num">{t('transfer.amount')}</th>
              <th>{t('transfer.route')}</th>
              <th class="num">{t('transfer.fee')}</th>
              <th>{t('transfer.note')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id} class={r.id === editingId ? 'transfer-row is-editing' : 'transfer-row'} data-transfer={r.id}>
                <td class="date">{formatTimestamp(r.occurred_at)}</td>
                <td class="kind">
                  {kindLabel(t, r.kind)}
                  {r.recorded_by === 'Hand' && ' '}
                  {r.recorded_by === 'Hand' && (
                    <span class="tag" title={t('record.byHandWhy')}>
                      {t('record.byHand')}
                    </span>
                  )}
                  {r.cost_basis_by === 'Hand' && ' '}
                  {r.cost_basis_by === 'Hand' && (
                    <span class="tag" title={t('record.basisByHandWhy')}>
                      {t('record.basisByHand')}
                    </span>
                  )}
                </td>
                <td class="asset">{r.asset_symbol}</td>
                <td class="num amount-cell" data-label={t('transfer.amount')}>
                  <Amount value={r.amount} />
                </td>
                <td class="route" data-label={t('transfer.route')}>
                  <span class="route-text">{routeOf(r)}</span>
                </td>
                <td class="num fee" data-label={t('transfer.fee')}>
                  {isZero(r.fee_amount) ? '—' : <Amount value={r.fee_amount} suffix={r.fee_symbol ?? ''} />}
                </td>
                <td class="note clip" title={r.note ?? undefined}>
                  {r.note ?? ''}
                </td>
                <td class="actions">
                  <button type="button" disabled={busy} onClick={() => onEdit(r)}>
                    {t('common.edit')}
                  </button>
                  <TwoPress
                    armed={armed === r.id}
                    label={t('common.delete')}
                    armedLabel={t('common.confirmDelete')}
                    class="danger"
                    disabled={busy}
                    data-delete={`transfer-${r.id}`}
                    onPress={() => {
                      if (armed !== r.id) {
                        setArmed(r.id);
                        return;
                      }
                      setArmed(null);
                      onDelete(r);
                    }}
                    onDisarm={() => setArmed((a) => (a === r.id ? null : a))}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </StackingTable>
      )}
    </section>
  );
}

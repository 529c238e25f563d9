// The arrivals a sale drew on without any recorded cost, and the box that states what one coin cost. The only
// arithmetic of the tab lives here: the exact product shown while a price is typed.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  clearTransferCostBasis,
  setTransferCostBasis,
  uncoveredArrivals,
  type UncoveredArrival,
} from '../../api';
import { Amount } from '../../components/Amount';
import { canonical, isValidDecimal, multiply, normalizeInput } from '../../decimal';
import { formatTimestamp } from '../../format';
import { fill, type T } from '../../i18n';
import { StackingTable } from '../../components/StackingTable';

export interface CostBasisProps {
  t: T;
  assetId: number;
  symbol: string;
  quoteAssetId: number;
  quoteSymbol: string;
  onError: (failure: unknown) => void;
  /** A basis was written or taken back: the host re-reads its figures. */
  onChanged: () => void;
  onClose: () => void;
}

interface Receipt {
  transferId: number;
  price: string;
  undone: boolean;
}

/** The typed text as a decimal, or null: "1,5" reads 1.5. */
function typedPrice(text: string): string | null {
  const normal = normalizeInput(text.trim());
  return normal !== '' && isValidDecimal(normal) ? canonical(normal) : null;
}

export function CostBasis({ t, assetId, symbol, quoteAssetId, quoteSymbol, onError, onChanged, onClose }: CostBasisProps) {
  const [rows, setRows] = useState<UncoveredArrival[] | null>(null);
  const [boxes, setBoxes] = useState<Record<number, string>>({});
  const [asking, setAsking] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [receipt, setReceipt] = useState<Receipt | null>(null);
  const [reads, setReads] = useState(0);
  const hooks = useRef({ onError, onChanged });
  hooks.current = { onError, onChanged };

  useEffect(() => {
    let current = true;
    uncoveredArrivals(assetId, quoteAssetId).then(
      (list) => {
        if (current) setRows(list);
      },
      (failure) => {
        if (current) hooks.current.onError(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [assetId, quoteAssetId, reads]);

  const written = () => {
    setReads((n) => n + 1);
    hooks.current.onChanged();
  };

  const save = async (row: UncoveredArrival) => {
    const price = typedPrice(boxes[row.transfer_id!] ?? '');
    if (row.transfer_id === null || price === null) return;
    setSaving(true);
    try {
      await setTransferCostBasis({ transfer_id: row.transfer_id, price: price as never, quote_asset_id: quoteAssetId });
      setBoxes((b) => ({ ...b, [row.transfer_id!]: '' }));
      setAsking(null);
      setReceipt({ transferId: row.transfer_id, price, undone: false });
      written();
    } catch (failure) {
      hooks.current.onError(failure);
    } finally {
      setSaving(false);
    }
  };

  const undo = async () => {
    if (!receipt) return;
    try {
      await clearTransferCostBasis(receipt.transferId);
      setReceipt({ ...receipt, undone: true });
      written();
    } catch (failure) {
      hooks.current.onError(failure);
    }
  };

  const receiptLine = receipt && (
    <p class="receipt" data-testid="gap-receipt">
      {receipt.undone ? (
        t('portfolio.gapUndone')
      ) : (
        <>
          {fill(t('portfolio.gapWritten'), receipt.price, quoteSymbol, symbol)}{' '}
          <button type="button" class="link" onClick={() => void undo()}>
            {t('portfolio.gapUndo')}
          </button>
        </>
      )}
    </p>
  );

  return (
    <div class="cost-basis" data-testid="cost-basis">
      {receiptLine}
      {rows !== null && rows.length === 0 && <p class="hint">{t('portfolio.gapEmpty')}</p>}
      {rows !== null && rows.length > 0 && (
        <StackingTable class="list gap-table">
            <thead>
              <tr>
                <th>{t('portfolio.gapArrival')}</th>
                <th class="num">{t('portfolio.gapDrawn')}</th>
                <th class="num">{t('portfolio.gapProceeds')}</th>
                <th>{t('portfolio.gapPrice')}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, i) => {
                const id = row.transfer_id;
                if (id === null) {
                  return (
                    <tr key={`none-${i}`} data-testid="gap-row">
                      <td>
                        <span class="tag" title={t('portfolio.gapUnexplainedWhy')}>
                          {t('portfolio.gapUnexplained')}
                        </span>
                      </td>
                      <td class="num" data-label={t('portfolio.gapDrawn')}>
                        <Amount value={row.attributed_quantity} />
                      </td>
                      <td class="num" data-label={t('portfolio.gapProceeds')}>
                        <Amount value={row.attributed_proceeds} suffix={quoteSymbol} />
                      </td>
                      <td />
                    </tr>
                  );
                }
                const text = boxes[id] ?? '';
                const price = typedPrice(text);
                const product = price !== null && row.amount !== null ? multiply(row.amount, price) : null;
                return (
                  <tr key={id} data-testid="gap-row">
                    <td>
                      {row.occurred_at !== null && <span>{formatTimestamp(row.occurred_at)}</span>} {row.venue ?? ''}{' '}
                      {row.amount !== null && <Amount value={row.amount} suffix={symbol} />}
                    </td>
                    <td class="num" data-label={t('portfolio.gapDrawn')}>
                      <Amount value={row.attributed_quantity} />
                    </td>
                    <td class="num" data-label={t('portfolio.gapProceeds')}>
                      <Amount value={row.attributed_proceeds} suffix={quoteSymbol} />
                    </td>
                    <td data-label={t('portfolio.gapPrice')}>
                      <input
                        class="gap-price"
                        inputMode="decimal"
                        value={text}
                        onInput={(e) => {
                          const next = (e.target as HTMLInputElement).value;
                          setBoxes((b) => ({ ...b, [id]: next }));
                          setAsking(null);
                        }}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter' && price !== null && !saving) setAsking(id);
                        }}
                      />
                      {product !== null && (
                        <div class="hint gap-total" data-testid="gap-total">
                          {fill(t('portfolio.gapTotal'), row.amount!, price!, product, quoteSymbol)}
                        </div>
                      )}
                      {asking === id && price !== null ? (
                        <div class="confirm" data-testid="gap-confirm">
                          <strong>{t('portfolio.gapConfirmAsk')}</strong>{' '}
                          <span>
                            {fill(t('portfolio.gapConfirmWhat'), row.amount ?? '', symbol, price, quoteSymbol, product ?? '')}
                          </span>{' '}
                          <button type="button" disabled={saving} onClick={() => void save(row)}>
                            {t('portfolio.gapConfirm')}
                          </button>
                          <button type="button" onClick={() => setAsking(null)}>
                            {t('portfolio.gapCancel')}
                          </button>
                        </div>
                      ) : (
                        <button type="button" disabled={price === null || saving} onClick={() => setAsking(id)}>
                          {t('portfolio.gapSave')}
                        </button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
        </StackingTable>
      )}
      <button type="button" class="link" onClick={onClose}>
        {t('portfolio.gapClose')}
      </button>
    </div>
  );
}

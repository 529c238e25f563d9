// "What if": trades only being considered, kept by the host view and sent along with the ticked entries so that
// the core works out the summary as if they had happened after everything recorded. Nothing here is stored.
import { useState } from 'preact/hooks';
import type { HypotheticalTrade, SelectionSummary, Side } from '../api';
import { canonical, isPositive, multiply, signOf } from '../decimal';
import type { T, TranslationKey } from '../i18n';
import { Amount } from './Amount';

export interface SimulatorProps {
  t: T;
  baseSymbol: string;
  quoteSymbol: string;
  /** The summary of the ticked entries alone, when there is one. */
  before: SelectionSummary | null;
  plan: readonly HypotheticalTrade[];
  /** The summary with the plan applied, once it has come. */
  after: SelectionSummary | null;
  onAdd: (trade: HypotheticalTrade) => void;
  onRemove: (index: number) => void;
  onClear: () => void;
}

function BeforeAfter({ before, after, suffix }: { before: string | null; after: string | null; suffix: string }) {
  if (after === null) return <>—</>;
  if (before === null || before === after) return <Amount value={after} maxDecimals={4} suffix={suffix} />;
  return (
    <>
      <Amount value={before} maxDecimals={4} suffix={suffix} /> → <Amount value={after} maxDecimals={4} suffix={suffix} />
    </>
  );
}

export function Simulator({ t, baseSymbol, quoteSymbol, before, plan, after, onAdd, onRemove, onClear }: SimulatorProps) {
  const [side, setSide] = useState<Side>('Buy');
  const [quantity, setQuantity] = useState('');
  const [price, setPrice] = useState('');
  const q = isPositive(quantity) ? canonical(quantity) : null;
  const p = isPositive(price) ? canonical(price) : null;
  const cost = q !== null && p !== null ? multiply(q, p) : null;

  const add = () => {
    if (q === null || p === null) return;
    onAdd({ side, quantity: q, price: p });
    setQuantity('');
    setPrice('');
  };

  const figures: { key: TranslationKey; field: 'avg_buy' | 'avg_remaining' | 'remaining_quantity'; suffix: string }[] = [
    { key: 'analysis.avgBuy', field: 'avg_buy', suffix: quoteSymbol },
    { key: 'analysis.avgRemaining', field: 'avg_remaining', suffix: quoteSymbol },
    { key: 'sim.holding', field: 'remaining_quantity', suffix: baseSymbol },
  ];

  return (
    <section class="card simulator" data-testid="simulator">
      <h3>{t('sim.title')}</h3>
      <form
        class="row sim-form"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <div class="seg" role="group">
          {(['Buy', 'Sell'] as const).map((s) => (
            <button key={s} type="button" aria-pressed={side === s} onClick={() => setSide(s)}>
              {t(s === 'Buy' ? 'spot.buy' : 'spot.sell')}
            </button>
          ))}
        </div>
        <label>
          {t('sim.quantity')}{' '}
          <input type="text" inputMode="decimal" autocomplete="off" value={quantity} onInput={(e) => setQuantity(e.currentTarget.value)} />
        </label>
        <label>
          {t('sim.price')}{' '}
          <input type="text" inputMode="decimal" autocomplete="off" value={price} onInput={(e) => setPrice(e.currentTarget.value)} />
        </label>
        <button type="submit" disabled={q === null || p === null}>
          {t('sim.add')}
        </button>
      </form>
      {cost !== null && (
        <p data-testid="sim-cost">
          {t('sim.wouldCost')} <Amount value={cost} maxDecimals={4} suffix={quoteSymbol} />
        </p>
      )}
      {plan.length > 0 && (
        <>
          <ol class="sim-plan">
            {plan.map((trade, i) => (
              <li key={i}>
                <span class={trade.side === 'Buy' ? 'pos' : 'neg'}>{t(trade.side === 'Buy' ? 'spot.buy' : 'spot.sell')}</span>{' '}
                <Amount value={trade.quantity} suffix={baseSymbol} /> @ <Amount value={trade.price} suffix={quoteSymbol} />{' '}
                <button type="button" title={t('common.delete')} aria-label={t('common.delete')} onClick={() => onRemove(i)}>
                  ×
                </button>
              </li>
            ))}
          </ol>
          <button type="button" class="link" onClick={onClear}>
            {t('sim.clear')}
          </button>
        </>
      )}
      {plan.length > 0 && after !== null && (
        <dl class="figures sim-figures" data-testid="sim-figures">
          {figures.map(({ key, field, suffix }) => (
            <div key={key} data-figure={field}>
              <dt>{t(key)}</dt>
              <dd>
                <BeforeAfter before={before?.[field] ?? null} after={after[field]} suffix={suffix} />
              </dd>
            </div>
          ))}
          {after.realized !== null && (
            <div data-figure="realized">
              <dt>{t('analysis.realized')}</dt>
              <dd class={signOf(after.realized) > 0 ? 'pos' : signOf(after.realized) < 0 ? 'neg' : undefined}>
                <Amount value={after.realized} maxDecimals={4} suffix={quoteSymbol} />
              </dd>
            </div>
          )}
        </dl>
      )}
    </section>
  );
}

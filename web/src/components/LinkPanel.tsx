// Matching one trade against trades of the other side of its pair: one box per counterpart saying how much the
// two cover between them. The boxes start from what is already matched and what is left; nothing is written
// until the reader saves, and then only what changed.
import { useState } from 'preact/hooks';
import {
  linkTrades,
  relinkTrades,
  unlinkTrades,
  type NewTradeLink,
  type SpotTrade,
  type TradeCoverage,
} from '../api';
import { canonical, isPositive, smaller, subtract, type Decimal } from '../decimal';
import { formatTimestamp } from '../format';
import type { T } from '../i18n';
import { Amount } from './Amount';
import { unreadable } from './FigureBox';
import { StackingTable } from './StackingTable';
import './trade-panels.css';

export interface Counterpart {
  trade: SpotTrade;
  coverage: TradeCoverage;
}

export interface LinkPanelProps {
  t: T;
  anchor: SpotTrade;
  anchorCoverage: TradeCoverage;
  /** All on the other side, in the host's order. */
  counterparts: readonly Counterpart[];
  /** Closes the panel; awaited. */
  onDone: () => void | Promise<void>;
  onError: (failure: unknown) => void;
}

/**
 * The boxes as the panel opens: an existing link shows its own figure and uses up nothing; the rest share what
 * the anchor has left, oldest counterpart first, each up to what it has left itself.
 */
export function openingFigures(anchorCoverage: TradeCoverage, counterparts: readonly Counterpart[]): Record<number, string> {
  let left: Decimal | null = anchorCoverage.remaining_qty;
  const oldestFirst = counterparts
    .map((c, i) => ({ c, i }))
    .sort((a, b) => a.c.trade.executed_at - b.c.trade.executed_at || a.i - b.i)
    .map(({ c }) => c);
  const boxes: Record<number, string> = {};
  for (const { trade, coverage } of oldestFirst) {
    const link = anchorCoverage.links.find((l) => l.counterpart_id === trade.id);
    if (link) {
      boxes[trade.id] = link.matched_qty;
      continue;
    }
    const take = left === null ? null : smaller(left, coverage.remaining_qty);
    if (take === null || !isPositive(take)) {
      boxes[trade.id] = '';
    } else {
      boxes[trade.id] = take;
      left = subtract(left!, take);
    }
  }
  return boxes;
}

export type LinkStep =
  | { op: 'unlink'; linkId: number }
  | { op: 'relink'; linkId: number; matchedQty: Decimal }
  | { op: 'link'; link: NewTradeLink };

/** The writes a save makes, in the host's order: what the boxes say against what is stored. */
export function linkSteps(
  anchor: SpotTrade,
  anchorCoverage: TradeCoverage,
  counterparts: readonly Counterpart[],
  boxes: Readonly<Record<number, string>>,
): LinkStep[] {
  const steps: LinkStep[] = [];
  for (const { trade } of counterparts) {
    const text = (boxes[trade.id] ?? '').trim();
    const wanted = text === '' ? null : canonical(text);
    const link = anchorCoverage.links.find((l) => l.counterpart_id === trade.id);
    if (wanted === null || !isPositive(wanted)) {
      if (link) steps.push({ op: 'unlink', linkId: link.link_id });
      continue;
    }
    if (link) {
      if (wanted !== link.matched_qty) steps.push({ op: 'relink', linkId: link.link_id, matchedQty: wanted });
      continue;
    }
    const anchorBuys = anchor.side === 'Buy';
    steps.push({
      op: 'link',
      link: {
        buy_trade_id: anchorBuys ? anchor.id : trade.id,
        sell_trade_id: anchorBuys ? trade.id : anchor.id,
        matched_qty: wanted,
      },
    });
  }
  return steps;
}

/** One line per box that holds something other than a number. */
export function linkProblems(t: T, counterparts: readonly Counterpart[], boxes: Readonly<Record<number, string>>): string[] {
  return counterparts
    .filter(({ trade }) => unreadable(boxes[trade.id] ?? ''))
    .map(({ trade }) => `${t('spot.linkBadNumber')} · ${trade.id}`);
}

function runStep(step: LinkStep): Promise<unknown> {
  switch (step.op) {
    case 'unlink':
      return unlinkTrades(step.linkId);
    case 'relink':
      return relinkTrades(step.linkId, step.matchedQty);
    case 'link':
      return linkTrades(step.link);
  }
}

function sideWord(t: T, trade: SpotTrade): string {
  return t(trade.side === 'Buy' ? 'spot.buy' : 'spot.sell');
}

export function LinkPanel({ t, anchor, anchorCoverage, counterparts, onDone, onError }: LinkPanelProps) {
  const [boxes, setBoxes] = useState<Record<number, string>>(() => openingFigures(anchorCoverage, counterparts));
  const [busy, setBusy] = useState(false);
  const problems = linkProblems(t, counterparts, boxes);

  const save = async () => {
    if (busy || problems.length > 0) return;
    setBusy(true);
    try {
      // One call at a time: the core checks each against what the previous ones left.
      for (const step of linkSteps(anchor, anchorCoverage, counterparts, boxes)) await runStep(step);
    } catch (failure) {
      onError(failure);
    } finally {
      setBusy(false);
      await onDone();
    }
  };

  const cancel = async () => {
    if (busy) return;
    await onDone();
  };

  return (
    <section class="link-panel" data-testid="link-panel">
      <h3>{t('spot.linkTitle')}</h3>
      <p class="hint">{t('spot.linkLead')}</p>
      <p class="link-anchor">
        <span class={anchor.side === 'Buy' ? 'side is-buy' : 'side is-sell'}>{sideWord(t, anchor)}</span>{' '}
        <Amount value={anchor.quantity} suffix={anchor.base_symbol} /> · {t('spot.price')}{' '}
        <Amount value={anchor.price} suffix={anchor.quote_symbol} /> · {formatTimestamp(anchor.executed_at)} · {t('spot.remaining')}{' '}
        <Amount value={anchorCoverage.remaining_qty} suffix={anchor.base_symbol} />
      </p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <StackingTable class="list link-table">
          <thead>
            <tr>
              <th>{t('spot.date')}</th>
              <th>{t('spot.side')}</th>
              <th class="num">{t('spot.price')}</th>
              <th class="num">{t('spot.remaining')}</th>
              <th class="num">{t('spot.linkQty')}</th>
            </tr>
          </thead>
          <tbody>
            {counterparts.map(({ trade, coverage }) => (
              <tr key={trade.id} data-trade={trade.id}>
                <td>{formatTimestamp(trade.executed_at)}</td>
                <td class={trade.side === 'Buy' ? 'side is-buy' : 'side is-sell'}>{sideWord(t, trade)}</td>
                <td class="num">
                  <Amount value={trade.price} suffix={trade.quote_symbol} />
                </td>
                <td class="num">
                  <Amount value={coverage.remaining_qty} suffix={trade.base_symbol} />
                </td>
                <td class="num">
                  <input
                    type="text"
                    inputMode="decimal"
                    autocomplete="off"
                    class={unreadable(boxes[trade.id] ?? '') ? 'link-box is-invalid' : 'link-box'}
                    aria-invalid={unreadable(boxes[trade.id] ?? '')}
                    placeholder="0"
                    aria-label={`${t('spot.linkQty')} ${trade.id}`}
                    value={boxes[trade.id] ?? ''}
                    disabled={busy}
                    onInput={(e) => {
                      const value = e.currentTarget.value;
                      setBoxes((b) => ({ ...b, [trade.id]: value }));
                    }}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </StackingTable>
        {problems.length > 0 && (
          <ul class="problems">
            {problems.map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
        )}
        <p class="hint">{t('spot.linkHint')}</p>
        <div class="form-actions">
          <button type="submit" class="primary" disabled={busy || problems.length > 0}>
            {t('spot.linkApply')}
          </button>{' '}
          <button type="button" disabled={busy} onClick={() => void cancel()}>
            {t('common.cancel')}
          </button>
        </div>
      </form>
    </section>
  );
}

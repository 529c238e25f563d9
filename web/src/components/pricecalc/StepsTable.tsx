// The steps of the calculator: for each distance, the price that far below and above the typed one with what it
// makes against the basis. A step's label edits it in place; + and − add and drop one at the end.
import { useEffect, useRef } from 'preact/hooks';
import type { T } from '../../i18n';
import { figureShown, nextStep, signedMoneyShown, stepCells, STEPS_MAX, type StepCell } from './model';

/** The step being edited and its text so far. */
export interface StepEdit {
  index: number;
  text: string;
}

export interface StepsTableProps {
  t: T;
  steps: readonly string[];
  editing: StepEdit | null;
  onEdit: (editing: StepEdit | null) => void;
  /** Ends the edit and stores what it changed. */
  onCommit: () => void;
  onSteps: (next: string[]) => void;
  /** The typed price and quantity when they are positive, canonical. */
  price: string | null;
  quantity: string | null;
  basis: string | null;
  short: boolean;
  /** The figures carry their money when selling and for a position. */
  withMoney: boolean;
  decimals: number;
}

export function StepsTable({ t, steps, editing, onEdit, onCommit, onSteps, price, quantity, basis, short, withMoney, decimals }: StepsTableProps) {
  const cell = ({ figure, money }: StepCell, dir: 'higher' | 'lower') => {
    const shown = figure ? figureShown(figure, decimals) : null;
    return (
      <div class={`calc-step-figure is-${dir}`} data-testid={`calc-${dir}`}>
        <span title={shown ?? undefined}>{shown ?? '—'}</span>
        {money !== null && (
          <span class="calc-money" title={signedMoneyShown(money, decimals)}>
            {signedMoneyShown(money, decimals)}
          </span>
        )}
      </div>
    );
  };
  // A step's box gives way to its button when the edit ends by a key: the keyboard goes back to that button.
  const table = useRef<HTMLDivElement>(null);
  const refocus = useRef<number | null>(null);
  useEffect(() => {
    const at = refocus.current;
    if (at === null || editing !== null) return;
    refocus.current = null;
    const labels = table.current?.querySelectorAll<HTMLElement>('.calc-step-label');
    // A step dropped by emptying it leaves the last one.
    if (labels && labels.length > 0) (labels[at] ?? labels[labels.length - 1]!).focus();
  });
  return (
    <div class="calc-steps" role="table" aria-label={t('calc.stepsHint')} ref={table}>
      {steps.map((s, i) => {
        const { lower, higher } = stepCells(s, price, quantity, basis, short, withMoney);
        return (
          <div class="calc-step" role="row" key={`${i}-${s}`}>
            {cell(lower, 'lower')}
            {editing?.index === i ? (
              <input
                class="calc-step-edit"
                aria-label={t('calc.changeStep')}
                value={editing.text}
                ref={(el) => el?.focus()}
                onInput={(e) => onEdit({ index: i, text: (e.target as HTMLInputElement).value })}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    refocus.current = i;
                    onCommit();
                  } else if (e.key === 'Escape') {
                    e.preventDefault();
                    e.stopPropagation();
                    refocus.current = i;
                    onEdit(null);
                  }
                }}
                onBlur={onCommit}
              />
            ) : (
              <button type="button" class="calc-step-label" title={t('calc.changeStep')} onClick={() => onEdit({ index: i, text: s })}>
                ±{s}%
              </button>
            )}
            {cell(higher, 'higher')}
          </div>
        );
      })}
      <div class="row">
        <button type="button" aria-label={t('calc.addStep')} title={t('calc.addStep')} disabled={steps.length >= STEPS_MAX} onClick={() => onSteps([...steps, nextStep(steps)])}>
          +
        </button>
        <button type="button" aria-label={t('calc.dropStep')} title={t('calc.dropStep')} disabled={steps.length <= 1} onClick={() => onSteps(steps.slice(0, -1))}>
          −
        </button>
      </div>
    </div>
  );
}

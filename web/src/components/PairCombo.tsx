import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { TradingPair } from '../api';
import type { T } from '../i18n';
import { useDismiss } from './useDismiss';
import './widgets.css';

/** A pair as the user writes it: BTC/USDT. */
export function pairLabel(pair: TradingPair): string {
  return `${pair.base.symbol}/${pair.quote.symbol}`;
}

/**
 * The pairs whose written form, base symbol or quote symbol holds the search text (trimmed, any case), in the
 * list's order. An empty search matches every pair.
 */
export function matchPairs(pairs: readonly TradingPair[], search: string): TradingPair[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...pairs];
  return pairs.filter(
    (p) =>
      pairLabel(p).toLowerCase().includes(needle) ||
      p.base.symbol.toLowerCase().includes(needle) ||
      p.quote.symbol.toLowerCase().includes(needle),
  );
}

export interface PairGroup {
  quote: string;
  pairs: TradingPair[];
}

/** Groups by quote symbol, the groups in the order their first pair appears, each keeping the list's order. */
export function groupByQuote(pairs: readonly TradingPair[]): PairGroup[] {
  const groups = new Map<string, TradingPair[]>();
  for (const p of pairs) {
    const group = groups.get(p.quote.symbol);
    if (group) group.push(p);
    else groups.set(p.quote.symbol, [p]);
  }
  return [...groups].map(([quote, members]) => ({ quote, pairs: members }));
}

export interface PairComboProps {
  t: T;
  pairs: readonly TradingPair[];
  /** The chosen pair's id as text; empty for none (or, in a filter, for every pair). */
  value: string;
  onChange: (value: string) => void;
  id?: string;
  disabled?: boolean;
  /** Makes the control a filter whose empty value means every pair, shown with this label. */
  allLabel?: string;
  /** A form lists a problem of this box: drawn and announced as refused. */
  invalid?: boolean;
}

/** A pair chosen by typing part of its name, or a pair filter. */
export function PairCombo({ t, pairs, value, onChange, id, disabled = false, allLabel, invalid = false }: PairComboProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close, button);

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  const chosen = value === '' ? undefined : pairs.find((p) => String(p.id) === value);
  const isFilter = allLabel !== undefined;
  const matches = open ? matchPairs(pairs, search) : [];
  const showAll = isFilter && search.trim() === '' && matches.length > 0;

  const choose = (next: string) => {
    // The list goes with the chosen entry: the control keeps the keyboard, so Tab goes on to the next box.
    button.current?.focus();
    onChange(next);
    setOpen(false);
  };

  const toggle = () => {
    if (open) {
      setOpen(false);
    } else {
      // A new opening never shows a list narrowed by something typed before.
      setSearch('');
      setOpen(true);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    // Only an unambiguous answer is taken: never a guess among several.
    if (matches.length === 1) choose(String(matches[0]!.id));
  };

  let closedText: string;
  let dim = false;
  if (chosen) closedText = pairLabel(chosen);
  else if (isFilter) closedText = allLabel;
  else {
    closedText = t('pair.choose');
    dim = true;
  }

  return (
    <div class="combo pair-combo" ref={root}>
      <button
        ref={button}
        type="button"
        id={id}
        class={['combo-button', dim ? 'is-placeholder' : '', invalid ? 'is-invalid' : ''].filter(Boolean).join(' ')}
        aria-haspopup="listbox"
        aria-invalid={invalid || undefined}
        aria-expanded={open}
        disabled={disabled}
        onClick={toggle}
      >
        <span class="combo-text">{closedText}</span>
        <span class="caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div class="combo-panel">
          <input
            ref={input}
            type="search"
            class="combo-search"
            value={search}
            placeholder={t('pair.search')}
            aria-label={t('pair.search')}
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => setSearch(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          {matches.length === 0 ? (
            <div class="combo-empty">{t('pair.noMatch')}</div>
          ) : (
            <div class="combo-list" role="listbox">
              {showAll && (
                <button
                  type="button"
                  role="option"
                  aria-selected={value === ''}
                  class={value === '' ? 'combo-option is-current' : 'combo-option'}
                  onClick={() => choose('')}
                >
                  {allLabel}
                </button>
              )}
              {groupByQuote(matches).map((group) => (
                <div class="combo-group" role="group" aria-label={group.quote} key={group.quote}>
                  <div class="combo-group-head" aria-hidden="true">
                    {group.quote.toUpperCase()}
                  </div>
                  {group.pairs.map((p) => {
                    const current = String(p.id) === value;
                    return (
                      <button
                        key={p.id}
                        type="button"
                        role="option"
                        aria-selected={current}
                        class={current ? 'combo-option is-current' : 'combo-option'}
                        onClick={() => choose(String(p.id))}
                      >
                        {pairLabel(p)}
                      </button>
                    );
                  })}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

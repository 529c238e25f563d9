import type { ComponentChildren } from 'preact';
import { useCallback, useRef, useState } from 'preact/hooks';
import type { Exchange } from '../api';
import type { T } from '../i18n';
import { usePopupList } from '../listKeys';
import { useDismiss } from './useDismiss';
import { VenueIcon } from './VenueIcon';
import './widgets.css';

export interface VenueComboProps {
  t: T;
  venues: readonly Exchange[];
  /** A venue id as text, or empty for every venue. */
  value: string;
  onChange: (value: string) => void;
  allLabel: string;
  id?: string;
  disabled?: boolean;
}

/** A venue filter: every venue with its kind mark, after the every-venue entry. No search box. */
export function VenueCombo({ t, venues, value, onChange, allLabel, id, disabled = false }: VenueComboProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close, button);
  const keys = usePopupList(open, setOpen, list, 'option');

  const chosen = value === '' ? undefined : venues.find((v) => String(v.id) === value);
  const choose = (next: string) => {
    // The chosen entry goes with the list: the keyboard goes back to the button.
    if (root.current?.contains(document.activeElement)) button.current?.focus();
    onChange(next);
    setOpen(false);
  };
  const option = (key: string, current: boolean, body: ComponentChildren, next: string) => (
    <button
      key={key}
      type="button"
      role="option"
      tabIndex={-1}
      aria-selected={current}
      class={current ? 'combo-option is-current' : 'combo-option'}
      onClick={() => choose(next)}
    >
      {body}
    </button>
  );

  return (
    <div class="combo venue-combo" ref={root}>
      <button
        ref={button}
        type="button"
        id={id}
        class="combo-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={keys.onButtonClick}
        onKeyDown={keys.onButtonKey}
      >
        <span class="combo-text">
          {chosen ? (
            <>
              <VenueIcon kind={chosen.kind} t={t} />
              <span class="clip" title={chosen.name}>
                {chosen.name}
              </span>
            </>
          ) : (
            allLabel
          )}
        </span>
        <span class="caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div class="combo-panel">
          <div ref={list} class="combo-list" role="listbox" onKeyDown={keys.onListKey}>
            {option('', !chosen, allLabel, '')}
            {venues.map((v) =>
              option(
                String(v.id),
                chosen?.id === v.id,
                <>
                  <VenueIcon kind={v.kind} t={t} />
                  <span class="clip" title={v.name}>
                    {v.name}
                  </span>
                </>,
                String(v.id),
              ),
            )}
          </div>
        </div>
      )}
    </div>
  );
}

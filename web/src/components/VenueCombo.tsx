import type { ComponentChildren } from 'preact';
import { useCallback, useRef, useState } from 'preact/hooks';
import type { Exchange } from '../api';
import type { T } from '../i18n';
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
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);

  const chosen = value === '' ? undefined : venues.find((v) => String(v.id) === value);
  const choose = (next: string) => {
    onChange(next);
    setOpen(false);
  };
  const option = (key: string, current: boolean, body: ComponentChildren, next: string) => (
    <button
      key={key}
      type="button"
      role="option"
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
        type="button"
        id={id}
        class="combo-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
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
          <div class="combo-list" role="listbox">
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

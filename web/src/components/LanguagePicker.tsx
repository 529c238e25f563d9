import { useCallback, useRef, useState } from 'preact/hooks';
import { LOCALE_FLAGS, LOCALE_NAMES, LOCALES, type Locale } from '../i18n';
import { usePopupList } from '../listKeys';
import { useDismiss } from './useDismiss';
import './widgets.css';

export interface LanguagePickerProps {
  value: Locale;
  onChange: (locale: Locale) => void;
  /** The accessible name of the menu. */
  label: string;
}

/** The language menu: each offered language with its flag and always its own name beside it. */
export function LanguagePicker({ value, onChange, label }: LanguagePickerProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close, button);
  const keys = usePopupList(open, setOpen, list, 'option');

  return (
    <div class="menu language-picker" ref={root}>
      <button
        ref={button}
        type="button"
        class="menu-button"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={keys.onButtonClick}
        onKeyDown={keys.onButtonKey}
      >
        <img class="flag" src={LOCALE_FLAGS[value]} alt="" />
        <span>{LOCALE_NAMES[value]}</span>
        <span class="caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div ref={list} class="menu-list" role="listbox" aria-label={label} onKeyDown={keys.onListKey}>
          {LOCALES.map((locale) => (
            <button
              key={locale}
              type="button"
              role="option"
              tabIndex={-1}
              lang={locale}
              aria-selected={locale === value}
              class={locale === value ? 'menu-item is-current' : 'menu-item'}
              onClick={() => {
                button.current?.focus();
                onChange(locale);
                setOpen(false);
              }}
            >
              <img class="flag" src={LOCALE_FLAGS[locale]} alt="" />
              <span>{LOCALE_NAMES[locale]}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

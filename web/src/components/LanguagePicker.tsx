// The language menu with flags, as the toolbar of the locked screens shows it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { LOCALES, LOCALE_FLAGS, LOCALE_NAMES, type Locale } from '../i18n';

export interface LanguagePickerProps {
  value: Locale;
  onChange: (locale: Locale) => void;
  label: string;
}

export function LanguagePicker({ value, onChange, label }: LanguagePickerProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('pointerdown', onPress);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onPress);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div class="menu language-picker" ref={box}>
      <button
        type="button"
        class="menu-button"
        aria-label={label}
        title={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <img class="flag" src={LOCALE_FLAGS[value]} alt="" />
        <span>{LOCALE_NAMES[value]}</span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <ul class="menu-list" role="listbox" aria-label={label}>
          {LOCALES.map((code) => (
            <li key={code} role="option" aria-selected={code === value}>
              <button
                type="button"
                class={code === value ? 'is-current' : undefined}
                onClick={() => {
                  setOpen(false);
                  onChange(code);
                }}
              >
                <img class="flag" src={LOCALE_FLAGS[code]} alt="" />
                <span>{LOCALE_NAMES[code]}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

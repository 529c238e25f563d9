// A box for one typed figure. A paste keeps only the number in the pasted text ("0.21 USDT" gives 0.21), and
// leaving the box writes what it holds in canonical form ("1,5" becomes 1.5); anything else stays as typed so
// the form can say what is wrong with it.
import type { ComponentChildren } from 'preact';
import { canonical, fromPaste, isValidDecimal } from '../decimal';

export interface FigureBoxProps {
  id: string;
  /** The box's name in its form, where a form tells its boxes apart by name. */
  name?: string;
  label: string;
  unit: string;
  value: string;
  placeholder: string;
  invalid: boolean;
  onValue: (value: string) => void;
  title?: string;
  /** A figure the form worked out rather than one typed: drawn quieter. */
  derived?: boolean;
  children?: ComponentChildren;
}

/** Typed text that does not read as a decimal; an empty box is only missing, not wrong. */
export function unreadable(text: string): boolean {
  return text.trim() !== '' && !isValidDecimal(text);
}

export function FigureBox({ id, name, label, unit, value, placeholder, invalid, onValue, title, derived = false, children }: FigureBoxProps) {
  const onPaste = (e: ClipboardEvent) => {
    const number = fromPaste(e.clipboardData?.getData('text') ?? '');
    if (number === '') return;
    e.preventDefault();
    const el = e.currentTarget as HTMLInputElement;
    const start = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? start;
    onValue(el.value.slice(0, start) + number + el.value.slice(end));
    const caret = start + number.length;
    setTimeout(() => el.setSelectionRange?.(caret, caret), 0);
  };
  return (
    <div class="field figure">
      <label for={id} title={title}>
        {label}
        {unit !== '' && <span class="unit"> {unit}</span>}
      </label>
      <input
        id={id}
        name={name}
        type="text"
        inputMode="decimal"
        autocomplete="off"
        spellcheck={false}
        class={[invalid ? 'is-invalid' : '', derived ? 'is-derived' : ''].join(' ').trim() || undefined}
        aria-invalid={invalid}
        value={value}
        placeholder={placeholder}
        onInput={(e) => onValue(e.currentTarget.value)}
        onPaste={onPaste}
        onBlur={(e) => {
          const text = e.currentTarget.value;
          const written = isValidDecimal(text) ? canonical(text) : null;
          if (written !== null && written !== text) onValue(written);
        }}
      />
      {children}
    </div>
  );
}

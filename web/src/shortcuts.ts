// Keyboard rules shared by the shell and the entry forms.
import { useEffect, useRef } from 'preact/hooks';

const NON_TEXT_INPUTS = new Set([
  'button',
  'checkbox',
  'color',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);

/**
 * Whether a key press landed where typing goes: a text box, a text area or editable content. A select box takes no
 * typed text with Ctrl held, so it is not one: nothing half-typed is lost by leaving it.
 */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea') return true;
  if (tag === 'input') return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  if (el.isContentEditable) return true;
  // Some engines leave isContentEditable unset; the attribute still says so.
  const editable = el.closest?.('[contenteditable]');
  return !!editable && editable.getAttribute('contenteditable') !== 'false';
}

function onlyCtrl(e: KeyboardEvent): boolean {
  return e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey;
}

/**
 * The tab position (1 to 9) a key press asks for, or null: Ctrl alone with a digit 1 to 9, outside any place
 * where typing goes, so a stray press never throws away a half-filled field.
 */
export function tabShortcut(e: KeyboardEvent): number | null {
  if (!onlyCtrl(e) || !/^[1-9]$/.test(e.key)) return null;
  if (isTypingTarget(e.target)) return null;
  return e.key.charCodeAt(0) - 48;
}

/**
 * Save and cancel keys of an entry form, while it is mounted. Ctrl+S is always taken from the web view (which
 * would otherwise offer to save the page) and saves when the form can; Escape cancels unless a dialog or
 * detail sheet is open, which closes itself instead.
 */
export function useFormKeys(onSave?: () => void, onCancel?: () => void): void {
  const handlers = useRef({ onSave, onCancel });
  handlers.current = { onSave, onCancel };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (onlyCtrl(e) && e.key === 's') {
        e.preventDefault();
        handlers.current.onSave?.();
      } else if (e.key === 'Escape') {
        if (document.querySelector('.detail')) return;
        handlers.current.onCancel?.();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** The button Enter presses in a form: its first submit button, as the browser picks it. */
export function defaultButton(form: HTMLFormElement): HTMLButtonElement | HTMLInputElement | null {
  for (const el of Array.from(form.elements)) {
    if ((el instanceof HTMLButtonElement || el instanceof HTMLInputElement) && el.type === 'submit') return el;
  }
  return null;
}

/**
 * For a form's key presses: Enter on a select box or a check box submits the form, as Enter in a text box
 * does (the browser submits from text boxes only). Like the browser, it goes through the default button, so
 * a form that is not ready to be sent, its button disabled, takes no Enter.
 */
export function enterSubmits(e: KeyboardEvent): void {
  if (e.key !== 'Enter' || e.isComposing || e.ctrlKey || e.altKey || e.metaKey) return;
  const target = e.target;
  const chooser =
    target instanceof HTMLSelectElement ||
    (target instanceof HTMLInputElement && (target.type === 'checkbox' || target.type === 'radio'));
  if (!chooser || !target.form) return;
  e.preventDefault();
  const button = defaultButton(target.form);
  if (button && !button.disabled) target.form.requestSubmit(button);
}

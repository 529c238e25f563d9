// @vitest-environment happy-dom
import { cleanup, render, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tabShortcut, useFormKeys } from './shortcuts';

function press(target: EventTarget, init: KeyboardEventInit): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

describe('tab shortcuts', () => {
  it.each([
    [{ key: '3', ctrlKey: true }, 3],
    [{ key: '1', ctrlKey: true }, 1],
    [{ key: '9', ctrlKey: true }, 9],
    [{ key: '0', ctrlKey: true }, null],
    [{ key: '3', ctrlKey: true, shiftKey: true }, null],
    [{ key: '3', ctrlKey: true, altKey: true }, null],
    [{ key: '3', ctrlKey: true, metaKey: true }, null],
    [{ key: '3', altKey: true }, null],
    [{ key: '3' }, null],
    [{ key: 's', ctrlKey: true }, null],
  ])('%o on the page asks for tab %s', (init, wanted) => {
    let seen: number | null | undefined;
    document.body.addEventListener('keydown', (e) => (seen = tabShortcut(e)), { once: true });
    press(document.body, init);
    expect(seen).toBe(wanted);
  });

  it.each([
    ['<input type="text">', null],
    ['<input>', null],
    ['<input type="password">', null],
    ['<input type="number">', null],
    ['<textarea></textarea>', null],
    ['<select><option>a</option></select>', 3],
    ['<div contenteditable="true"><span>x</span></div>', null],
    ['<input type="checkbox">', 3],
    ['<button>b</button>', 3],
  ])('Ctrl+3 inside %s asks for tab %s', (html, wanted) => {
    document.body.innerHTML = html;
    const el = document.body.querySelector('span') ?? document.body.firstElementChild!;
    let seen: number | null | undefined;
    window.addEventListener('keydown', (e) => (seen = tabShortcut(e)), { once: true });
    press(el, { key: '3', ctrlKey: true });
    expect(seen).toBe(wanted);
  });
});

describe('form keys', () => {
  function Form({ onSave, onCancel }: { onSave?: () => void; onCancel?: () => void }) {
    useFormKeys(onSave, onCancel);
    return <form />;
  }

  it('always takes Ctrl+S from the web view and saves when the form can', async () => {
    const onSave = vi.fn();
    const { unmount } = render(<Form onSave={onSave} />);
    expect(press(window, { key: 's', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(onSave).toHaveBeenCalledTimes(1);
    // Shifted or with another modifier it is not the save key.
    expect(press(window, { key: 'S', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false);
    expect(press(window, { key: 's', ctrlKey: true, altKey: true }).defaultPrevented).toBe(false);
    expect(onSave).toHaveBeenCalledTimes(1);
    unmount();
    // The listener goes with the form; a loaded machine may take a moment to run the clean-up.
    await waitFor(() => expect(press(window, { key: 's', ctrlKey: true }).defaultPrevented).toBe(false));
  });

  it('takes Ctrl+S even with nothing to save', () => {
    render(<Form />);
    expect(press(window, { key: 's', ctrlKey: true }).defaultPrevented).toBe(true);
  });

  it('cancels on Escape unless a detail sheet is open', () => {
    const onCancel = vi.fn();
    render(<Form onCancel={onCancel} />);
    const sheet = document.createElement('div');
    sheet.className = 'detail';
    document.body.appendChild(sheet);
    press(window, { key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
    sheet.remove();
    press(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

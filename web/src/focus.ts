// Where the keyboard goes when the page changes under it. A pressed button that disappears or turns disabled
// leaves the focus on the page body, from where Tab starts again at the top of the window; these helpers put it
// where the user's next step is instead, and keep it inside a floating panel while one is open.
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex]';
const BOXES = 'input:not([type="hidden"]), select, textarea';

function usable(el: HTMLElement): boolean {
  if ((el as HTMLButtonElement).disabled) return false;
  if (el.tabIndex < 0) return false;
  if (el.closest('[inert]')) return false;
  // Hidden parts take no focus; a document that lays nothing out (the page tests) counts everything as shown.
  return el.getClientRects().length > 0 || document.body.getClientRects().length === 0;
}

/** The places Tab stops at inside `root`, in document order. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(usable);
}

/** The first box that takes typing inside `root`, or its first Tab stop when it has no box. */
export function firstBoxIn(root: HTMLElement): HTMLElement | null {
  return [...root.querySelectorAll<HTMLElement>(BOXES)].find(usable) ?? tabStops(root)[0] ?? null;
}

/** Whether the keyboard has lost its place: nothing but the page itself has the focus. */
export function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement || !active.isConnected;
}

/**
 * Puts the focus on `target` when the keyboard has lost its place, or when it is still inside `from` (the part
 * of the page whose action just ended); a place the user has chosen meanwhile is kept.
 */
export function landOn(target: HTMLElement | null | undefined, from?: Element | null): boolean {
  if (!target || !target.isConnected) return false;
  const active = document.activeElement;
  if (!focusLost() && !(from && active && from.contains(active))) return false;
  target.focus();
  return document.activeElement === target;
}

/**
 * Waits until `find` gives an element that takes the focus (a view draws its parts after its first answers come
 * back) and puts the focus on it. A key or pointer press meanwhile ends the wait: the user has moved on. After `ms`
 * without it, `fallback` takes the focus if the keyboard has no place. Returns the function that stops waiting.
 */
export function focusWhenDrawn(
  find: () => HTMLElement | null,
  { ms = 4000, fallback }: { ms?: number; fallback?: () => HTMLElement | null } = {},
): () => void {
  let done = false;
  let observer: MutationObserver | null = null;
  const stop = () => {
    if (done) return;
    done = true;
    observer?.disconnect();
    clearTimeout(timer);
    window.removeEventListener('keydown', stop, true);
    window.removeEventListener('pointerdown', stop, true);
  };
  const attempt = () => {
    if (done) return;
    const el = find();
    if (el && usable(el)) {
      stop();
      el.focus();
    }
  };
  const timer = setTimeout(() => {
    if (done) return;
    stop();
    if (focusLost()) fallback?.()?.focus();
  }, ms);
  window.addEventListener('keydown', stop, true);
  window.addEventListener('pointerdown', stop, true);
  if (typeof MutationObserver !== 'undefined') {
    observer = new MutationObserver(attempt);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'inert'] });
  }
  // After the drawing under way has reached the document.
  queueMicrotask(attempt);
  return stop;
}

/**
 * Keeps the keyboard inside `root` when the control that had it turns disabled or goes away under it (a Save
 * that runs, a Cancel that hides itself with the edit it ended): the focus moves to `target` as soon as that can
 * take it. A press on a blank part of the page, which leaves the focus on the body on purpose, is left alone.
 */
export function useFocusKept(root: RefObject<HTMLElement | null>, target: (root: HTMLElement) => HTMLElement | null): void {
  const find = useRef(target);
  find.current = target;
  useEffect(() => {
    const el = root.current;
    if (!el) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let waiting = () => {};
    const onOut = (e: FocusEvent) => {
      const from = e.target as HTMLElement;
      if (e.relatedTarget !== null) return;
      // Read now: a quick save has set its button free again before the check below runs.
      const taken = (from as HTMLButtonElement).disabled === true;
      clearTimeout(timer);
      timer = setTimeout(() => {
        if (!focusLost() || !el.isConnected) return;
        if (!taken && from.isConnected) return;
        waiting();
        waiting = focusWhenDrawn(() => find.current(el), { ms: 3000 });
      }, 0);
    };
    // The engine takes the focus off a control that turns disabled only at its next style pass, and none at all when
    // the control is free again before that pass (an answer that comes back between two frames of a loaded
    // machine): the keyboard would stay on Save. Whether it has lost its place is read when the page shuts the
    // control, not when the engine gets round to it.
    const shut = new MutationObserver((records) => {
      const active = document.activeElement;
      if (!records.some((r) => r.target === active && (active as HTMLButtonElement).disabled === true)) return;
      clearTimeout(timer);
      waiting();
      waiting = focusWhenDrawn(() => find.current(el), { ms: 3000 });
    });
    shut.observe(el, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
    el.addEventListener('focusout', onOut);
    return () => {
      shut.disconnect();
      el.removeEventListener('focusout', onOut);
      clearTimeout(timer);
      waiting();
    };
  }, []);
}

/** Marks everything outside `el` inert (up to the body) and gives back what it marked, to unmark it later. */
function quietAround(el: HTMLElement): Element[] {
  const quieted: Element[] = [];
  for (let node: Element = el; node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute('inert') || sibling.tagName === 'SCRIPT') continue;
      sibling.setAttribute('inert', '');
      quieted.push(sibling);
    }
  }
  return quieted;
}

/**
 * Makes the element behind `root` a modal panel while it is mounted: the rest of the page is inert, Tab and
 * Shift+Tab go round inside the panel, and the panel's first box takes the focus unless the panel puts it
 * somewhere itself. When the panel goes, the focus returns to what had it when the panel came (the button that
 * opened it), if the keyboard would otherwise have no place.
 */
export function useModal(root: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const panel = root.current;
    if (!panel) return undefined;
    const opener = focusLost() ? null : (document.activeElement as HTMLElement);
    const quieted = quietAround(panel);
    if (!panel.contains(document.activeElement)) firstBoxIn(panel)?.focus();

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
      const stops = tabStops(panel);
      if (stops.length === 0) return;
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const edge = e.shiftKey ? at <= 0 : at === -1 || at === stops.length - 1;
      if (!edge) return;
      e.preventDefault();
      stops[e.shiftKey ? stops.length - 1 : 0]!.focus();
    };
    // Whatever still reaches the page behind (a part drawn after the panel opened) sends the focus back in.
    const onFocusIn = (e: FocusEvent) => {
      if (e.target instanceof Node && !panel.contains(e.target)) firstBoxIn(panel)?.focus();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocusIn);
      for (const el of quieted) el.removeAttribute('inert');
      if (opener && opener.isConnected && (focusLost() || panel.contains(document.activeElement))) opener.focus();
    };
  }, []);
}

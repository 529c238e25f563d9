// Moving a floating panel by its heading. The panel is only translated, never resized, and its place is not
// remembered: closed and opened again, it starts at its natural place.
import type { RefObject } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

/** How much of a dragged panel always stays inside the window. */
export const KEEP_VISIBLE = 80;

export interface Offset {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Clamps a wanted offset so that the panel cannot be lost: at least KEEP_VISIBLE px stay inside the window on
 * the left, right and bottom, and its top (the handle) never goes above the window's top. `box` is the panel as
 * drawn now, at offset `current`. A panel without a box, or with an empty one, is placed unclamped.
 */
export function clampOffset(want: Offset, current: Offset, box: Box | null, view: { width: number; height: number }): Offset {
  if (!box || (box.width === 0 && box.height === 0)) return want;
  const left = box.left - current.x;
  const top = box.top - current.y;
  const minX = KEEP_VISIBLE - left - box.width;
  const maxX = view.width - left - KEEP_VISIBLE;
  const minY = -top;
  const maxY = view.height - top - KEEP_VISIBLE;
  // In a window too small for both rules, the handle staying reachable wins.
  const x = Math.max(minX, Math.min(maxX, want.x));
  const y = Math.max(minY, Math.min(maxY, want.y));
  return { x, y };
}

/** Pressing one of these inside the handle keeps its own behaviour and never starts a drag. */
const INTERACTIVE = 'button, input, select, textarea, a, label';

export interface Draggable<E extends HTMLElement> {
  ref: RefObject<E | null>;
  style: { transform: string } | undefined;
  handleProps: {
    class: string;
    onPointerDown: (event: PointerEvent) => void;
  };
}

function viewSize() {
  return { width: window.innerWidth, height: window.innerHeight };
}

function boxOf(el: HTMLElement | null): Box | null {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

export function useDraggable<E extends HTMLElement = HTMLDivElement>(): Draggable<E> {
  const ref = useRef<E>(null);
  const [offset, setOffset] = useState<Offset | null>(null);
  const [dragging, setDragging] = useState(false);
  const current = useRef<Offset>({ x: 0, y: 0 });
  const stopDrag = useRef<(() => void) | null>(null);

  const place = useCallback((want: Offset) => {
    const next = clampOffset(want, current.current, boxOf(ref.current), viewSize());
    current.current = next;
    setOffset(next);
  }, []);

  const onPointerDown = useCallback(
    (event: PointerEvent) => {
      if (event.button !== 0) return;
      const target = event.target;
      const handle = event.currentTarget;
      const control = target instanceof Element ? target.closest(INTERACTIVE) : null;
      if (control && (!(handle instanceof Node) || handle.contains(control))) return;
      event.preventDefault();
      stopDrag.current?.();
      const startX = event.clientX;
      const startY = event.clientY;
      const from = current.current;
      // Moves are followed over the whole window, so a fast pointer never leaves the panel behind.
      const onMove = (e: PointerEvent) => place({ x: from.x + e.clientX - startX, y: from.y + e.clientY - startY });
      const stop = () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', stop);
        window.removeEventListener('pointercancel', stop);
        stopDrag.current = null;
        setDragging(false);
      };
      window.addEventListener('pointermove', onMove);
      window.addEventListener('pointerup', stop);
      window.addEventListener('pointercancel', stop);
      stopDrag.current = stop;
      setDragging(true);
    },
    [place],
  );

  // A panel parked near an edge comes back into view when the window narrows.
  const moved = offset !== null;
  useEffect(() => {
    if (!moved) return undefined;
    const onResize = () => place(current.current);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [moved, place]);

  useEffect(() => () => stopDrag.current?.(), []);

  return {
    ref,
    style: offset ? { transform: `translate(${offset.x}px, ${offset.y}px)` } : undefined,
    handleProps: { class: dragging ? 'drag-handle is-dragging' : 'drag-handle', onPointerDown },
  };
}

import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/**
 * Closes an open menu or list when the pointer is pressed anywhere outside `root`, or when Escape is pressed.
 * Escape pressed inside the list gives the focus back to `opener` (the button that opened it), so the keyboard
 * does not fall to the page body with the list. The listeners exist only while `open` is true, and from the moment
 * the list is drawn: a list opened from the keyboard takes the focus before it is painted, so an Escape pressed
 * before the next frame (a quick hand, a busy machine) must already close it.
 */
export function useDismiss(
  open: boolean,
  root: RefObject<HTMLElement | null>,
  close: () => void,
  opener?: RefObject<HTMLElement | null>,
): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useLayoutEffect(() => {
    if (!open) return undefined;
    const onPointerDown = (event: Event) => {
      const target = event.target;
      if (root.current && target instanceof Node && root.current.contains(target)) return;
      closeRef.current();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const active = document.activeElement;
      if (opener?.current && root.current && active && root.current.contains(active)) opener.current.focus();
      closeRef.current();
    };
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open, root, opener]);
}

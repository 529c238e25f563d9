import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { useModal } from '../focus';

/**
 * The dimmed layer behind a floating panel: a click that began and ended on it closes the panel. While it is
 * there the page behind is out of the keyboard's reach, and when it goes the focus returns to what opened it.
 */
export function Backdrop({ class: cls, onClose, children }: { class: string; onClose: () => void; children: ComponentChildren }) {
  const downOnBackdrop = useRef(false);
  const layer = useRef<HTMLDivElement>(null);
  useModal(layer);
  return (
    <div
      class={cls}
      ref={layer}
      onPointerDown={(e) => {
        downOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        // A drag that ends outside the panel is not a click on the backdrop.
        if (e.target === e.currentTarget && downOnBackdrop.current) onClose();
        downOnBackdrop.current = false;
      }}
    >
      {children}
    </div>
  );
}

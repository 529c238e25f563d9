import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';

/** The dimmed layer behind a floating panel: a click that began and ended on it closes the panel. */
export function Backdrop({ class: cls, onClose, children }: { class: string; onClose: () => void; children: ComponentChildren }) {
  const downOnBackdrop = useRef(false);
  return (
    <div
      class={cls}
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

// A table that keeps its columns while they fit its place and turns each row into a labelled block when they do
// not. Where the columns stop fitting depends on the language of the headings and on the figures in the cells, so
// no fixed window width can say it: the wrap lays the table out as columns whenever its own width or the table's
// content changes, and marks itself `is-stacked` when those columns are wider than it is. The stacked look itself
// is the stylesheet's (`.table-wrap.is-stacked`).
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/** Whether the columns reach past the wrap, measured with the table laid out as columns. */
function overflows(wrap: HTMLElement): boolean {
  wrap.classList.remove('is-stacked');
  return wrap.scrollWidth > wrap.clientWidth + 0.5;
}

/** Watches `wrap` and keeps its `is-stacked` mark true to what fits. Returns the function that stops watching. */
export function watchStacking(wrap: HTMLElement): () => void {
  if (typeof ResizeObserver === 'undefined' || typeof MutationObserver === 'undefined') return () => {};
  // The width the mark was last decided at, whoever asked.
  let width = -1;
  const measure = () => {
    width = wrap.clientWidth;
    if (width === 0) return;
    wrap.classList.toggle('is-stacked', overflows(wrap));
  };
  // Stacking changes the wrap's height, never its width: only a new width asks again.
  const ifWider = () => {
    if (wrap.clientWidth !== width) measure();
  };
  const resized = new ResizeObserver(ifWider);
  const changed = new MutationObserver((all) => {
    // The wrap's own mark is this watcher's answer, not a change of content.
    const records = all.filter((r) => r.target !== wrap);
    if (records.length === 0) return;
    // Rows added under a table that already stacks never make its columns narrower (a column is as wide as its
    // widest cell), so a page of older rows is not laid out twice more just to learn what is known.
    const onlyAdded = records.every((r) => r.type === 'childList' && r.removedNodes.length === 0);
    if (onlyAdded && wrap.classList.contains('is-stacked')) return;
    measure();
  });
  resized.observe(wrap);
  // A cell's class can widen it as much as its text can (a mark shown, a label made bold).
  changed.observe(wrap, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class', 'hidden'] });
  window.addEventListener('resize', ifWider);
  measure();
  return () => {
    resized.disconnect();
    changed.disconnect();
    window.removeEventListener('resize', ifWider);
  };
}

export interface StackingTableProps {
  children: ComponentChildren;
  /** The table's classes (`list` and its own). */
  class?: string;
  [data: `data-${string}`]: string | undefined;
}

/** A table in its measuring wrap: drawn as columns where they fit, stacked where they do not. */
export function StackingTable({ children, class: cls, ...data }: StackingTableProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => (ref.current ? watchStacking(ref.current) : undefined), []);
  return (
    <div ref={ref} class="table-wrap">
      <table class={cls} {...data}>
        {children}
      </table>
    </div>
  );
}

// A table that keeps its columns while they fit its place and turns each row into a labelled block when they do
// not. Where the columns stop fitting depends on the language of the headings and on the figures in the cells, so
// no fixed window width can say it: the wrap lays the table out as columns whenever its own width or the table's
// content changes, and marks itself `is-stacked` when those columns are wider than it is. The stacked look is this
// component's too: it gives the table the class of its look, and a figure cell that came without a label takes its
// column's name from the header row, so no table stacks into figures nobody can tell apart.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/** Whether the columns reach past the wrap, measured with the table laid out as columns. */
function overflows(wrap: HTMLElement): boolean {
  wrap.classList.remove('is-stacked');
  return wrap.scrollWidth > wrap.clientWidth + 0.5;
}

/** The cells of a row, headings and data alike (read from the tree: every engine has it). */
function cellsOf(row: Element): HTMLTableCellElement[] {
  return Array.from(row.children).filter((c): c is HTMLTableCellElement => c.tagName === 'TD' || c.tagName === 'TH');
}

/** How many columns a cell covers. */
function span(cell: HTMLTableCellElement): number {
  return Math.max(1, cell.colSpan || 1);
}

/** The names of a table's columns from its header row, a name per column (a heading over two columns names both). */
function columnNames(table: HTMLTableElement): string[] {
  const names: string[] = [];
  const head = table.querySelector(':scope > thead > tr');
  for (const cell of head ? cellsOf(head) : []) {
    const name = (cell.textContent ?? '').trim();
    for (let i = 0; i < span(cell); i++) names.push(name);
  }
  return names;
}

/** A cell that shows a figure: a number column's, or one holding an amount. */
function holdsFigure(cell: HTMLTableCellElement): boolean {
  return cell.classList.contains('num') || cell.querySelector('.amount') !== null;
}

/**
 * Gives every figure cell of the rows that has no label its column's name. The row's first cell is its heading
 * when stacked and goes unlabelled.
 */
export function labelFigures(table: HTMLTableElement, rows: Iterable<Element> = table.querySelectorAll(':scope > tbody > tr')): void {
  let names: string[] | null = null;
  for (const row of rows) {
    let column = 0;
    for (const cell of cellsOf(row)) {
      const at = column;
      column += span(cell);
      if (at === 0 || cell.tagName !== 'TD' || cell.hasAttribute('data-label') || !holdsFigure(cell)) continue;
      names ??= columnNames(table);
      if (names[at]) cell.setAttribute('data-label', names[at]!);
    }
  }
}

/** The table rows among added nodes (a row, or a body of rows). */
function addedRows(records: readonly MutationRecord[]): Element[] {
  const rows: Element[] = [];
  for (const r of records) {
    for (const node of Array.from(r.addedNodes)) {
      if (!(node instanceof Element)) continue;
      if (node.tagName === 'TR') rows.push(node);
      else if (node.tagName === 'TBODY') rows.push(...Array.from(node.querySelectorAll(':scope > tr')));
    }
  }
  return rows;
}

/** Watches `wrap` and keeps its `is-stacked` mark true to what fits. Returns the function that stops watching. */
export function watchStacking(wrap: HTMLElement): () => void {
  const table = wrap.querySelector('table');
  if (table) labelFigures(table);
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
    if (table) labelFigures(table, addedRows(records));
    // Rows added under a table that already stacks never make its columns narrower (a column is as wide as its
    // widest cell), so a page of older rows is not laid out twice more just to learn what is known.
    const onlyAdded = records.every((r) => r.type === 'childList' && r.removedNodes.length === 0);
    if (onlyAdded && wrap.classList.contains('is-stacked')) return;
    measure();
  });
  resized.observe(wrap);
  // A table can also grow with no change of its tree or of the wrap's width (an icon or a font arriving): columns
  // that no longer fit are stacked then too.
  const grown = new ResizeObserver(() => {
    if (!wrap.classList.contains('is-stacked') && wrap.scrollWidth > wrap.clientWidth + 0.5) measure();
  });
  if (table) grown.observe(table);
  // A cell's class can widen it as much as its text can (a mark shown, a label made bold).
  changed.observe(wrap, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class', 'hidden'] });
  window.addEventListener('resize', ifWider);
  measure();
  return () => {
    resized.disconnect();
    grown.disconnect();
    changed.disconnect();
    window.removeEventListener('resize', ifWider);
  };
}

/**
 * How a stacked row reads. `blocks`: the first cell is the row's heading on a line of its own, every other cell
 * follows it with its column's name in front. `rows`: a history's small block, its cells flowing after one
 * another, the figures named, the note on a line of its own and the actions last.
 */
export type StackedLook = 'blocks' | 'rows';

const LOOK_CLASS: Readonly<Record<StackedLook, string>> = { blocks: 'stacks', rows: 'row-blocks' };

export interface StackingTableProps {
  children: ComponentChildren;
  /** The table's own classes (`list` and its own); the stacked look's class is the component's. */
  class?: string;
  look?: StackedLook;
  [data: `data-${string}`]: string | undefined;
}

/** A table in its measuring wrap: drawn as columns where they fit, stacked where they do not. */
export function StackingTable({ children, class: cls, look = 'blocks', ...data }: StackingTableProps) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => (ref.current ? watchStacking(ref.current) : undefined), []);
  return (
    <div ref={ref} class="table-wrap">
      <table class={cls ? `${cls} ${LOOK_CLASS[look]}` : LOOK_CLASS[look]} {...data}>
        {children}
      </table>
    </div>
  );
}

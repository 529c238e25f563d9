// @vitest-environment happy-dom
// A table that may stack carries its stacked look and a label on every figure, whoever wrote it.
import { act, cleanup, render } from '@testing-library/preact';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { Amount } from './Amount';
import { StackingTable, type StackedLook } from './StackingTable';

afterEach(cleanup);

const css = ['../style.css', '../views/spot/spot.css', '../views/futures/futures.css']
  .map((f) => readFileSync(fileURLToPath(new URL(f, import.meta.url)), 'utf8'))
  .join('\n');

/** A position list as it was written: some figures labelled, one not, a pair and a status that are no figures. */
function Positions({ rows, look }: { rows: number; look?: StackedLook }) {
  return (
    <StackingTable class="list position-table" look={look}>
      <thead>
        <tr>
          <th>Pair</th>
          <th class="num">Leverage</th>
          <th class="num">Open now</th>
          <th colSpan={2}>Realised</th>
          <th>Status</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {Array.from({ length: rows }, (_, i) => (
          <tr key={i}>
            <td class="pair">BTC/USDT</td>
            <td class="num" data-label="Lev.">
              5×
            </td>
            <td class="num">
              <Amount value="1234567.89" />
            </td>
            <td class="dim">—</td>
            <td>
              <Amount value="2.3456" suffix="USDT" />
            </td>
            <td class="status">Open</td>
            <td class="num" />
          </tr>
        ))}
      </tbody>
    </StackingTable>
  );
}

const labels = (root: ParentNode) =>
  [...root.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.getAttribute('data-label')));

describe('a table that may stack', () => {
  it.each<{ look: StackedLook | undefined; cls: string }>([
    { look: undefined, cls: 'stacks' },
    { look: 'blocks', cls: 'stacks' },
    { look: 'rows', cls: 'row-blocks' },
  ])('takes the class of its look ($cls) beside its own, and the stylesheet draws that look with its labels', ({ look, cls }) => {
    const { container } = render(<Positions rows={1} look={look} />);
    const table = container.querySelector('table')!;
    expect([...table.classList]).toEqual(['list', 'position-table', cls]);
    expect(css).toMatch(new RegExp(`\\.table-wrap\\.is-stacked > table(\\.list)?\\.${cls} td\\[data-label\\]::before \\{\\s*content: attr\\(data-label\\)`));
    // A stacked row of that look hides the header: the labels are all that names a figure.
    expect(css).toMatch(new RegExp(`\\.table-wrap\\.is-stacked > (table\\.list\\.${cls}|:where\\(table\\.${cls}\\)) thead \\{\\s*display: none;`));
  });

  it("names each unlabelled figure by its column's heading, leaving the row's heading, words and given labels alone", () => {
    const { container } = render(<Positions rows={2} />);
    const row = [null, 'Lev.', 'Open now', null, 'Realised', null, null];
    expect(labels(container)).toEqual([row, row]);
  });

  it('names the figures of rows added later', async () => {
    const { container, rerender } = render(<Positions rows={1} />);
    rerender(<Positions rows={3} />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(labels(container).map((r) => r[2])).toEqual(['Open now', 'Open now', 'Open now']);
  });
});

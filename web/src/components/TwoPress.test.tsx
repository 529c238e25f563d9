// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it } from 'vitest';
import { TwoPress } from './TwoPress';

afterEach(cleanup);

const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

/** A row like the saved copies': a neighbour, then the two-press delete; records what the row looked like at
 *  the moment the neighbour's click ran. */
function Row({ seen }: { seen: string[] }) {
  const [armed, setArmed] = useState(false);
  const [deleted, setDeleted] = useState(0);
  return (
    <div>
      <button
        type="button"
        data-testid="restore"
        onClick={(e) => seen.push(e.currentTarget.parentElement!.querySelector('[data-testid="delete"]')!.textContent!)}
      >
        Restore
      </button>
      <TwoPress
        armed={armed}
        label="Delete"
        armedLabel="Really delete?"
        data-testid="delete"
        onPress={() => (armed ? (setArmed(false), setDeleted((n) => n + 1)) : setArmed(true))}
        onDisarm={() => setArmed(false)}
      />
      <output data-testid="deleted">{deleted}</output>
    </div>
  );
}

function mount() {
  const seen: string[] = [];
  const view = render(<Row seen={seen} />);
  const get = (id: string) => view.getByTestId(id) as HTMLButtonElement;
  return { seen, restore: () => get('restore'), del: () => get('delete'), deleted: () => get('deleted').textContent };
}

async function arm(del: HTMLButtonElement) {
  del.focus();
  fireEvent.pointerDown(del);
  fireEvent.pointerUp(del);
  fireEvent.click(del);
  await settle();
  expect(del.textContent).toBe('Really delete?');
}

describe('two-press button', () => {
  it('keeps the room of its longer label in both states, and names itself by what it shows', async () => {
    const { del } = mount();
    const label = () => del().querySelector('.two-press-label')!;
    expect([del().textContent, label().getAttribute('data-other'), del().getAttribute('aria-label')]).toEqual([
      'Delete',
      'Really delete?',
      'Delete',
    ]);
    await arm(del());
    expect([del().textContent, label().getAttribute('data-other'), del().getAttribute('aria-label')]).toEqual([
      'Really delete?',
      'Delete',
      'Really delete?',
    ]);
    expect(del().className).toContain('is-armed');
  });

  it('a press on a neighbour leaves it armed until that click has landed, then disarms', async () => {
    const { seen, restore, del, deleted } = mount();
    await arm(del());
    // The press takes the focus before the button is let go.
    fireEvent.pointerDown(restore());
    restore().focus();
    await settle();
    expect(del().textContent).toBe('Really delete?');
    fireEvent.pointerUp(restore());
    fireEvent.click(restore());
    expect(seen).toEqual(['Really delete?']);
    await settle();
    expect(del().textContent).toBe('Delete');
    expect(deleted()).toBe('0');
  });

  it('leaving by keyboard disarms at once, and the next press is a first press again', async () => {
    const { restore, del, deleted } = mount();
    await arm(del());
    restore().focus();
    await act(() => Promise.resolve());
    expect(del().textContent).toBe('Delete');
    await arm(del());
    fireEvent.click(del());
    await settle();
    expect(deleted()).toBe('1');
  });
});

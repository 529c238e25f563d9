// @vitest-environment happy-dom
// How the page shows two things through its stylesheet: what is chosen, and text drawn in a chart.
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './api-invoke';
import { AllocationDonut } from './components/charts/AllocationDonut';
import { asDecimal } from './decimal';
import { en, translator } from './i18n';
import { setTheme, withPageStyles } from './testing/stylesheet';
import { asset, fakeCore, pair } from './testing/fakeCore';
import { Analysis } from './views/Analysis';

const t = translator('en');
const d = asDecimal;

let dropStyles = () => {};
beforeEach(() => {
  dropStyles = withPageStyles();
});
afterEach(() => {
  cleanup();
  setTransport(null);
  dropStyles();
  document.documentElement.removeAttribute('data-theme');
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

const look = (el: Element) => {
  const s = getComputedStyle(el);
  return { background: s.backgroundColor, color: s.color };
};

describe('what is chosen', () => {
  it.each(['dark', 'light'] as const)('the chosen asset and pair chips and the pressed Buy toggle stand out from the rest (%s)', async (theme) => {
    setTheme(theme);
    const btc = asset(1, 'BTC');
    const eth = asset(2, 'ETH');
    const usdt = asset(3, 'USDT');
    fakeCore({
      outcome_report: () => [],
      list_assets: () => [btc, eth, usdt],
      list_pairs: () => [pair(10, btc, usdt), pair(11, btc, eth)],
      asset_peaks: () => ({ asset_id: 1, symbol: 'BTC', current_quantity: d('1'), records: [{ quantity: d('1'), at: 1000 }], top: null, rises: [] }),
      asset_insights: () => [],
      list_spot_trades: () => ({ trades: [], more: false }),
      list_transfers: () => [],
      selection_summary: () => null,
      target_average: () => null,
    });
    const view = render(<Analysis t={t} onError={vi.fn()} revision={0} openAsset={null} />);
    const q = within(view.container as HTMLElement);
    await settle();
    const options = (list: string) => within(q.getByRole('listbox', { name: list })).getAllByRole('option');
    const pick = async (list: string, name: string) => {
      fireEvent.click(options(list).find((o) => o.textContent!.trim() === name)!);
      await settle();
    };
    await pick(en['analysis.assets'], 'BTC');
    await pick(en['analysis.pairs'], 'BTC/USDT');

    for (const list of [en['analysis.assets'], en['analysis.pairs']]) {
      const [chosen, ...others] = [...options(list)].sort((a, b) => Number(b.getAttribute('aria-selected') === 'true') - Number(a.getAttribute('aria-selected') === 'true'));
      expect(chosen!.getAttribute('aria-selected')).toBe('true');
      expect(others.length).toBeGreaterThan(0);
      for (const other of others) expect(look(other), `${list}: ${other.textContent}`).not.toEqual(look(chosen!));
    }

    const toggles = [...q.getByTestId('simulator').querySelectorAll('button[aria-pressed]')];
    const pressed = toggles.filter((b) => b.getAttribute('aria-pressed') === 'true');
    const unpressed = toggles.filter((b) => b.getAttribute('aria-pressed') === 'false');
    expect(pressed.map((b) => b.textContent)).toEqual([en['spot.buy']]);
    expect(unpressed.map((b) => b.textContent)).toEqual([en['spot.sell']]);
    const [buy, sell] = [pressed[0]!, unpressed[0]!];
    const on = look(buy);
    const off = look(sell);
    expect(off).not.toEqual(on);
    fireEvent.click(sell);
    await settle();
    expect([look(buy), look(sell)]).toEqual([off, on]);
  });
});

describe('chart text', () => {
  it.each(['dark', 'light'] as const)("draws the donut's currency and total in the theme's text colour (%s)", (theme) => {
    setTheme(theme);
    const view = render(<AllocationDonut t={t} slices={[{ symbol: 'BTC', value: '900' }, { symbol: 'ETH', value: '100' }]} currency="EUR" total="1000" />);
    const text = getComputedStyle(document.documentElement).getPropertyValue('--text').trim();
    expect(text).toBe(theme === 'dark' ? '#e6e8ea' : '#1b1f24');
    for (const cls of ['donut-currency', 'donut-total']) {
      const el = view.container.querySelector(`.${cls}`)!;
      expect(getComputedStyle(el).fill, cls).toBe(text);
    }
  });
});

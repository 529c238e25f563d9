import { describe, expect, it } from 'vitest';
import { asset } from '../../testing/fakeCore';
import { assetsWithoutIcon, placeBalloon, symbolsForIds, type Box } from './model';

const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, width, height });

describe('placeBalloon', () => {
  // The page starts 100 px from the left and 50 px from the top of the view, 1000 px wide.
  const page = box(100, 50, 1000, 2000);

  it.each([
    // field (viewport frame), balloon height → placement
    ['above a field well inside the page', box(300, 400, 120, 30), 80, { left: 200, top: 260, tail: 24, side: 'bottom' }],
    ['clamped at the page’s left edge', box(90, 400, 120, 30), 80, { left: 0, top: 260, tail: 16, side: 'bottom' }],
    ['clamped at the right, the tail follows the field', box(1000, 400, 80, 30), 80, { left: 710, top: 260, tail: 214, side: 'bottom' }],
    ['tail capped at its far end', box(1080, 400, 20, 30), 80, { left: 710, top: 260, tail: 266, side: 'bottom' }],
    ['under a field too near the top', box(300, 100, 120, 30), 80, { left: 200, top: 90, tail: 24, side: 'top' }],
    ['exactly fitting above stays above', box(300, 140, 120, 30), 80, { left: 200, top: 0, tail: 24, side: 'bottom' }],
  ])('%s', (_what, field, height, expected) => {
    expect(placeBalloon(page, field, height)).toEqual({ loose: false, ...expected });
  });

  it('never goes left of the page when the page is narrower than the balloon', () => {
    expect(placeBalloon(box(0, 0, 200, 900), box(150, 300, 40, 20), 60)).toMatchObject({ left: 0, tail: 174 });
  });

  it('hangs under its field when the place above covers a box of its group and the place under does not', () => {
    // A button at 400 with the group's other field right above it, 100 px tall from 250.
    const add = box(120, 400, 60, 30);
    const other = box(120, 250, 300, 100);
    expect(placeBalloon(page, add, 80, [add, other])).toMatchObject({ top: 390, side: 'top' });
    // Nothing of the group above: it stays above.
    expect(placeBalloon(page, add, 80, [add])).toMatchObject({ top: 260, side: 'bottom' });
    // Covered either way: the place above, as without boxes to keep clear.
    expect(placeBalloon(page, add, 80, [add, other, box(120, 440, 300, 100)])).toMatchObject({ top: 260, side: 'bottom' });
  });

  it('stands loose without a field on screen', () => {
    expect(placeBalloon(page, null, 80)).toEqual({ loose: true });
  });
});

describe('icons', () => {
  const assets = [
    asset(1, 'BTC', { coingecko_id: 'bitcoin', icon: 'data:image/png;base64,' }),
    asset(2, 'ETH', { coingecko_id: 'ethereum', icon: '' }),
    asset(3, 'WETH', { coingecko_id: 'ethereum' }),
    asset(4, 'XYZ', { coingecko_id: '' }),
    asset(5, 'EUR', { kind: 'Fiat', coingecko_id: 'euro' }),
    asset(6, 'OLD', { coingecko_id: 'old-coin', is_archived: true }),
  ];

  it('counts coins with an id and no logo, archived ones too, never a fiat currency', () => {
    expect(assetsWithoutIcon(assets)).toBe(3);
  });

  it('names every coin behind a missing id, and the id itself when no coin has it', () => {
    expect(symbolsForIds(['ethereum', 'gone'], assets)).toEqual(['ETH', 'WETH', 'gone']);
  });
});

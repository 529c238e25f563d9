// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../api-invoke';
import { asDecimal } from '../decimal';
import { en, translator } from '../i18n';
import { apiError } from '../testing/fakeApi';
import { fakeCore, type Handler } from '../testing/fakeCore';
import { coverageOf, linkTo, trade } from '../testing/spotFixtures';
import { LinkPanel, linkProblems, linkSteps, openingFigures, type Counterpart } from './LinkPanel';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

// A sale of 5 with 2 matched elsewhere; an older purchase with 2 left and a newer one with 4 left, listed newest
// first as the host lists them.
const sale = trade(1, { side: 'Sell', quantity: asDecimal('5'), executed_at: 3000 });
const older = trade(2, { quantity: asDecimal('2'), executed_at: 1000 });
const newer = trade(3, { quantity: asDecimal('4'), executed_at: 2000 });
const elsewhere = trade(9, { quantity: asDecimal('2') });
const saleCoverage = coverageOf(sale, '2', [linkTo(70, elsewhere, '2')]);
const hostOrder: Counterpart[] = [
  { trade: newer, coverage: coverageOf(newer) },
  { trade: older, coverage: coverageOf(older) },
];

describe('opening figures', () => {
  it('shares what the anchor has left, oldest counterpart first', () => {
    expect(openingFigures(saleCoverage, hostOrder)).toEqual({ 2: '2', 3: '1' });
  });

  it('keeps an existing link at its figure without using up what is left', () => {
    const linked = coverageOf(sale, '3', [linkTo(70, elsewhere, '2'), linkTo(71, older, '1')]);
    const withOlderPartly = [{ trade: newer, coverage: coverageOf(newer) }, { trade: older, coverage: coverageOf(older, '1') }];
    expect(openingFigures(linked, withOlderPartly)).toEqual({ 2: '1', 3: '2' });
  });

  it('leaves a box empty when nothing is left on either side', () => {
    const done = coverageOf(sale, '5');
    expect(openingFigures(done, hostOrder)).toEqual({ 2: '', 3: '' });
  });
});

describe('what a save writes', () => {
  const linked = coverageOf(sale, '3', [linkTo(70, elsewhere, '2'), linkTo(71, older, '1')]);

  it.each([
    { name: 'the opening figures of a linked couple: nothing', boxes: { 2: '1', 3: '' }, steps: [] },
    { name: 'the same figure written differently: nothing', boxes: { 2: '1.0', 3: '' }, steps: [] },
    { name: 'a cleared box: unlink', boxes: { 2: '', 3: '' }, steps: [{ op: 'unlink', linkId: 71 }] },
    { name: 'a zero: unlink', boxes: { 2: '0', 3: '' }, steps: [{ op: 'unlink', linkId: 71 }] },
    { name: 'a changed figure: relink', boxes: { 2: '1,5', 3: '' }, steps: [{ op: 'relink', linkId: 71, matchedQty: '1.5' }] },
    {
      name: 'a new figure: link, the buy and the sell in their places, in host order',
      boxes: { 2: '1.5', 3: '0.5' },
      steps: [
        { op: 'link', link: { buy_trade_id: 3, sell_trade_id: 1, matched_qty: '0.5' } },
        { op: 'relink', linkId: 71, matchedQty: '1.5' },
      ],
    },
  ])('$name', ({ boxes, steps }) => {
    expect(linkSteps(sale, linked, hostOrder, boxes)).toEqual(steps);
  });

  it('puts a purchase anchor on the buy side', () => {
    const buy = trade(5, { quantity: asDecimal('3') });
    const sells = [{ trade: sale, coverage: coverageOf(sale) }];
    expect(linkSteps(buy, coverageOf(buy), sells, { 1: '3' })).toEqual([{ op: 'link', link: { buy_trade_id: 5, sell_trade_id: 1, matched_qty: '3' } }]);
  });

  it('names every box that is not a number', () => {
    expect(linkProblems(t, hostOrder, { 2: 'two', 3: ' ' })).toEqual([`${en['spot.linkBadNumber']} · 2`]);
  });
});

describe('the panel', () => {
  function mount(handlers: Record<string, Handler>, coverage = saleCoverage) {
    const core = fakeCore({ link_trades: () => 99, relink_trades: () => null, unlink_trades: () => null, ...handlers });
    const onDone = vi.fn();
    const onError = vi.fn();
    const view = render(<LinkPanel t={t} anchor={sale} anchorCoverage={coverage} counterparts={hostOrder} onDone={onDone} onError={onError} />);
    const box = (id: number) => within(view.container as HTMLElement).getByLabelText(`${en['spot.linkQty']} ${id}`) as HTMLInputElement;
    const press = async (name: string) => {
      fireEvent.click(within(view.container as HTMLElement).getByRole('button', { name }));
      await settle();
    };
    return { core, onDone, onError, view, box, press };
  }

  it('writes one call at a time in host order and stops at the first refusal, telling the host either way', async () => {
    const s = mount({
      link_trades: (args) => {
        if (args.link.buy_trade_id === 2) throw apiError('validation', 'trade 2 has only 2 left to match, not 3');
        return 99;
      },
    });
    expect([s.box(3).value, s.box(2).value]).toEqual(['1', '2']);
    fireEvent.input(s.box(2), { target: { value: '3' } });
    await settle();
    await s.press(en['spot.linkApply']);
    expect(s.core.sent.map((m) => m.cmd)).toEqual(['link_trades', 'link_trades']);
    expect(s.core.calls('link_trades').map((a) => a.link.buy_trade_id)).toEqual([3, 2]);
    expect(s.onError).toHaveBeenCalledWith(apiError('validation', 'trade 2 has only 2 left to match, not 3'));
    expect(s.onDone).toHaveBeenCalledTimes(1);
  });

  it('refuses to save while a box is not a number, and Cancel writes nothing', async () => {
    const s = mount({});
    fireEvent.input(s.box(3), { target: { value: 'abc' } });
    await settle();
    expect(s.view.container.textContent).toContain(`${en['spot.linkBadNumber']} · 3`);
    expect([s.box(3), s.box(2)].map((b) => b.getAttribute('aria-invalid'))).toEqual(['true', 'false']);
    expect(within(s.view.container as HTMLElement).getByRole('button', { name: en['spot.linkApply'] }).hasAttribute('disabled')).toBe(true);
    await s.press(en['common.cancel']);
    expect(s.core.sent).toEqual([]);
    expect(s.onDone).toHaveBeenCalledTimes(1);
  });
});

// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AssetMoment, ExchangeBalance, Holding } from '../api';
import { setTransport } from '../api-invoke';
import { en, translator } from '../i18n';
import { fakeCore } from '../testing/fakeCore';
import { ShortfallBar, shortfallRows } from './ShortfallBar';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const holding = (asset_id: number, symbol: string, quantity: string, kind: 'Crypto' | 'Fiat' = 'Crypto'): Holding => ({
  asset_id,
  symbol,
  kind,
  is_stablecoin: false,
  quantity: quantity as Holding['quantity'],
  last_movement_at: 1,
  icon: null,
});
const balance = (exchange_id: number | null, asset_id: number, asset_symbol: string, quantity: string): ExchangeBalance => ({
  exchange_id,
  exchange_name: exchange_id === null ? null : `Venue ${exchange_id}`,
  exchange_kind: exchange_id === null ? null : 'CEX',
  asset_id,
  asset_symbol,
  quantity: quantity as ExchangeBalance['quantity'],
});
const moment = (asset_id: number, symbol: string, first_at: number): AssetMoment => ({ asset_id, symbol, first_at });

const MARCH_10_0030 = Date.UTC(2026, 2, 10, 0, 30);
const MARCH_9_0030 = Date.UTC(2026, 2, 9, 0, 30);

describe('shortfallRows', () => {
  it('lists an asset short overall once, handing over its amount and the one venue below zero', () => {
    const rows = shortfallRows(
      [holding(4, 'USDT', '-5'), holding(3, 'BTC', '1')],
      [balance(1, 4, 'USDT', '-7'), balance(2, 4, 'USDT', '2'), balance(1, 3, 'BTC', '1')],
      [moment(4, 'USDT', MARCH_10_0030)],
    );
    expect(rows.map((r) => [r.scope, r.symbol, r.quantity])).toEqual([['overall', 'USDT', '-5']]);
    expect(rows[0]!.fill).toEqual({ symbol: 'USDT', amount: '5', exchangeId: 1, occurredAt: MARCH_9_0030 });
  });

  it('names no venue when two venues are below zero, and no moment without a first activity', () => {
    const rows = shortfallRows(
      [holding(4, 'USDT', '-5')],
      [balance(1, 4, 'USDT', '-3'), balance(2, 4, 'USDT', '-2')],
      [],
    );
    expect(rows).toHaveLength(1);
    expect(rows[0]!.fill).toEqual({ symbol: 'USDT', amount: '5', exchangeId: null, occurredAt: null });
  });

  it('lists a venue below zero of an asset not short overall, the venue-less line too', () => {
    const rows = shortfallRows(
      [holding(5, 'ETH', '0.5')],
      [balance(null, 5, 'ETH', '-0.25'), balance(1, 5, 'ETH', '-1'), balance(2, 5, 'ETH', '1.75')],
      [moment(5, 'ETH', MARCH_10_0030)],
    );
    expect(rows.map((r) => [r.scope, r.exchangeId, r.quantity])).toEqual([
      ['venue', null, '-0.25'],
      ['venue', 1, '-1'],
    ]);
    expect(rows[1]!.fill).toEqual({ symbol: 'ETH', amount: '1', exchangeId: 1, occurredAt: MARCH_9_0030 });
  });
});

describe('ShortfallBar', () => {
  afterEach(() => {
    cleanup();
    setTransport(null);
  });

  function mount(data: { held: Holding[]; balances: ExchangeBalance[]; moments?: AssetMoment[] }) {
    const core = fakeCore({
      holdings: () => data.held,
      balances_by_exchange: () => data.balances,
      first_activity: () => data.moments ?? [],
    });
    const props = { t, onError: vi.fn(), onGo: vi.fn(), onFill: vi.fn() };
    const view = render(<ShortfallBar {...props} revision={0} />);
    return { ...view, ...props, core, props };
  }

  it('draws nothing while no balance is below zero', async () => {
    const v = mount({ held: [holding(3, 'BTC', '1')], balances: [balance(1, 3, 'BTC', '1')] });
    await settle();
    expect(v.container.innerHTML).toBe('');
  });

  it('counts the shortfalls on one line, opens into the table, and hands a row to the transfer form', async () => {
    const v = mount({
      held: [holding(4, 'USDT', '-5'), holding(5, 'ETH', '1')],
      balances: [balance(null, 6, 'SOL', '-2'), balance(1, 4, 'USDT', '-5'), balance(2, 5, 'ETH', '-1'), balance(1, 5, 'ETH', '2')],
      moments: [moment(4, 'USDT', MARCH_10_0030)],
    });
    await settle();
    const strip = v.container.querySelector<HTMLElement>('[data-strip="shortfall"]')!;
    expect(strip.textContent).toBe(`${en['shortfall.title']}3 ${en['shortfall.manyBelow']}${en['shortfall.expand']}`);
    fireEvent.click(within(strip).getByRole('button', { name: en['shortfall.expand'] }));
    await settle();
    const rows = [...strip.querySelectorAll('tbody tr')].map((r) =>
      [...r.querySelectorAll('td')].slice(0, 3).map((c) => c.textContent!.trim()),
    );
    expect(rows).toEqual([
      ['USDT', en['shortfall.everywhere'], '-5'],
      ['SOL', `${en['portfolio.noVenue']} ${en['shortfall.venueOnly']}`, '-2'],
      ['ETH', `Venue 2 ${en['shortfall.venueOnly']}`, '-1'],
    ]);
    expect([...strip.querySelectorAll('thead th')].map((h) => h.textContent)).toEqual([
      en['portfolio.asset'],
      en['shortfall.where'],
      en['shortfall.balance'],
      '',
    ]);
    const fillButtons = within(strip).getAllByRole('button', { name: en['shortfall.fillThis'] });
    fireEvent.click(fillButtons[2]!);
    expect(v.onFill).toHaveBeenCalledWith({ symbol: 'ETH', amount: '1', exchangeId: 2, occurredAt: null });
    fireEvent.click(within(strip).getByRole('button', { name: en['shortfall.addTransfer'] }));
    fireEvent.click(within(strip).getByRole('button', { name: en['shortfall.openSpot'] }));
    expect(v.onGo.mock.calls).toEqual([['transfers'], ['spot']]);
    fireEvent.click(within(strip).getByRole('button', { name: en['shortfall.collapse'] }));
    await settle();
    expect(strip.querySelector('table')).toBeNull();
  });

  it('reads again when the revision changes, says "one balance" for one, and reports a failure', async () => {
    const data = { held: [] as Holding[], balances: [] as ExchangeBalance[] };
    const v = mount(data);
    await settle();
    expect(v.container.innerHTML).toBe('');
    data.balances = [balance(null, 5, 'ETH', '-1')];
    v.rerender(<ShortfallBar {...v.props} revision={1} />);
    await settle();
    expect(v.core.calls('holdings')).toHaveLength(2);
    expect(v.container.textContent).toContain(en['shortfall.oneBelow']);

    const broken = { kind: 'validation', message: 'validation error: decimal overflow while summing', args: [] };
    v.core.on('first_activity', () => {
      throw broken;
    });
    v.rerender(<ShortfallBar {...v.props} revision={2} />);
    await settle();
    expect(v.onError).toHaveBeenCalledWith(broken);
    // What was shown stays.
    expect(v.container.textContent).toContain(en['shortfall.oneBelow']);
  });
});

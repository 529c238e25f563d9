// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BalanceDifference, ExchangeCheck, ExchangeCheckOutcome } from '../api';
import { setTransport } from '../api-invoke';
import { formatTimestamp } from '../format';
import { en, fillNamed, translator } from '../i18n';
import { fakeCore, venue } from '../testing/fakeCore';
import { VenueCheck } from './VenueCheck';

const t = translator('en');

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const line = (asset_symbol: string, journal: string, stated: string | null, difference: string): BalanceDifference => ({
  asset_symbol,
  journal: journal as BalanceDifference['journal'],
  stated,
  difference: difference as BalanceDifference['difference'],
  agrees: stated !== null && difference === '0',
});
const VENUES = [venue(1, 'Binance'), venue(2, 'Ledger', 'WALLET')];
const STORED: Record<number, ExchangeCheck> = {
  1: { checked_at: Date.UTC(2026, 0, 5, 9, 0), lines: [line('SOL', '2', '1.688', '-0.312'), line('USDT', '710.93', '710.93', '0')] },
  2: { checked_at: null, lines: [line('BTC', '0.5', null, '0')] },
};

afterEach(() => {
  cleanup();
  setTransport(null);
});

function mount(answer?: (args: Record<string, any>) => ExchangeCheckOutcome) {
  const core = fakeCore({
    exchange_check: (args) => STORED[args.exchangeId],
    check_against_exchange: answer ?? (() => ({ check: STORED[1]!, unreadable: [], unknown: [] })),
  });
  const onError = vi.fn();
  const view = render(<VenueCheck t={t} venues={VENUES} onError={onError} revision={0} />);
  const pick = async (name: string) => {
    fireEvent.click(view.container.querySelector('.combo-button')!);
    fireEvent.click(view.getByRole('option', { name }));
    await settle();
  };
  const box = () => view.container.querySelector('textarea');
  const compare = () => view.getByRole('button', { name: en['check.compare'] }) as HTMLButtonElement;
  const tableRows = () =>
    [...view.container.querySelectorAll('[data-testid="check-lines"] tbody tr')].map((r) =>
      [...r.querySelectorAll('td')].map((c) => c.textContent),
    );
  return { ...view, core, onError, pick, box, compare, tableRows };
}

describe('VenueCheck', () => {
  it('shows a chosen venue’s stored comparison: only the differing lines, then how many agree', async () => {
    const v = mount();
    expect(v.box()).toBeNull();
    expect(v.container.textContent).toContain(en['check.noFix']);
    await v.pick('Binance');
    expect(v.core.calls('exchange_check')).toEqual([{ exchangeId: 1 }]);
    expect(v.getByTestId('last-checked').textContent).toBe(`${en['check.lastChecked']} ${formatTimestamp(STORED[1]!.checked_at!)}`);
    expect(v.tableRows()).toEqual([['SOL', '2', '1.688', '-0.312']]);
    expect(v.container.querySelector('[data-coin="SOL"] td:last-child')!.classList.contains('neg')).toBe(true);
    expect(v.container.textContent).toContain(fillNamed(en['check.othersAgree'], { n: 1 }));

    // Another venue shows its own stored comparison without a paste; an unstated coin is "not mentioned".
    await v.pick('Ledger');
    expect(v.tableRows()).toEqual([['BTC', '0.5', en['check.notSaid'], '']]);
    expect(v.queryByTestId('last-checked')).toBeNull();
    expect(v.container.textContent).not.toContain(en['check.allAgree']);
  });

  it('sends the paste untrimmed, empties the box, and lists what it could not read', async () => {
    const v = mount(() => ({
      check: { checked_at: 5, lines: [line('BTC', '1', '1', '0'), line('SOL', '1.7', '1.688', '-0.012')] },
      unreadable: ['1,234', 'ETH'],
      unknown: ['DOGE', 'PEPE'],
    }));
    await v.pick('Binance');
    expect(v.compare().disabled).toBe(true);
    fireEvent.input(v.box()!, { target: { value: '   \n ' } });
    await settle();
    expect(v.compare().disabled).toBe(true);
    const paste = '  BTC 1\nSOL Solana 1.688 $250.12\nETH 1,234\n';
    fireEvent.input(v.box()!, { target: { value: paste } });
    await settle();
    fireEvent.click(v.compare());
    await settle();
    expect(v.core.calls('check_against_exchange')).toEqual([{ exchangeId: 1, text: paste }]);
    expect(v.box()!.value).toBe('');
    expect([...v.getByTestId('check-unreadable').querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      '1,234',
      'ETH',
    ]);
    expect(v.getByTestId('check-unknown').textContent).toBe(fillNamed(en['check.unknown'], { coins: 'DOGE, PEPE' }));
    expect(v.tableRows()).toEqual([['SOL', '1.7', '1.688', '-0.012']]);
  });

  it('says every coin agrees without listing a line, and keeps the paste when the compare fails', async () => {
    const v = mount(() => ({ check: { checked_at: 5, lines: [line('USDT', '710.93', '710.93', '0')] }, unreadable: [], unknown: [] }));
    await v.pick('Binance');
    fireEvent.input(v.box()!, { target: { value: 'USDT 710.93' } });
    await settle();
    fireEvent.click(v.compare());
    await settle();
    expect(v.container.textContent).toContain(en['check.allAgree']);
    expect(v.tableRows()).toEqual([]);

    const failure = { kind: 'database', message: 'database error: FOREIGN KEY constraint failed', args: [] };
    v.core.on('check_against_exchange', () => {
      throw failure;
    });
    fireEvent.input(v.box()!, { target: { value: 'USDT 1' } });
    await settle();
    fireEvent.click(v.compare());
    await settle();
    expect(v.onError).toHaveBeenCalledWith(failure);
    expect(v.box()!.value).toBe('USDT 1');
    expect(v.compare().disabled).toBe(false);
  });

  it('“Put it away” drops the venue and the pasted text; a new revision reads the comparison again', async () => {
    const v = mount();
    await v.pick('Binance');
    fireEvent.input(v.box()!, { target: { value: 'BTC 1' } });
    await settle();
    fireEvent.click(v.getByRole('button', { name: en['check.fold'] }));
    await settle();
    expect(v.box()).toBeNull();
    expect(v.queryByTestId('check-result')).toBeNull();
    expect(v.container.querySelector('.combo-button')!.textContent).toContain(en['check.pickVenue']);
    await v.pick('Binance');
    expect(v.box()!.value).toBe('');

    v.rerender(<VenueCheck t={t} venues={VENUES} onError={v.onError} revision={1} />);
    await settle();
    expect(v.core.calls('exchange_check')).toHaveLength(3);
  });
});

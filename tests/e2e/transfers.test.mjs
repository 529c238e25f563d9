// The Transfers tab through the real window: a withdrawal typed as the exchange shows it (1.0005 with a fee of
// 0.0005 in the same coin) is stored as the 1 that arrived, and with the deposit at the other venue recorded
// beforehand the two are offered as one movement, with what the network took, and joined. A coin below zero,
// handed over from the shortfall strip, becomes an opening balance typed for the user.
import { equal } from './lib/assert.mjs';
import { bannerText, choose, click, core, js, makeJournal, saveScreenshot, trevlaCmd, type, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { closeWindow, failedWith, freshEnv, openWindow, waitFor } from './lib/program.mjs';

const PASSWORD = 'a long enough test password';
const MINUTE = 60_000;
const DAY = 86_400_000;

/** Runs requests after an unlock in one trevla-cmd session; every one must succeed. Resolves with their results. */
const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

export const tests = [
  {
    name: 'transfers: a withdrawal of 1.0005 with a fee of 0.0005 is stored as 1, then joined to its deposit',
    async run() {
      const env = freshEnv();
      await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
      const [btc, binance, kraken] = await cmds(env, [
        { cmd: 'create_asset', args: { asset: { symbol: 'BTC', name: 'Bitcoin', kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null } } },
        { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } },
        { cmd: 'create_exchange', args: { name: 'Kraken', kind: 'CEX' } },
      ]);
      // What was held at Binance, and the deposit at Kraken that the withdrawal typed below will have become.
      const [, deposit] = await cmds(env, [
        { cmd: 'create_transfer', args: { transfer: { kind: 'Opening', occurred_at: Date.now() - 60 * MINUTE, asset_id: btc.id, amount: '2', to_exchange_id: binance } } },
        { cmd: 'create_transfer', args: { transfer: { kind: 'Deposit', occurred_at: Date.now() + 30 * MINUTE, asset_id: btc.id, amount: '0.9995', to_exchange_id: kraken } } },
      ]);

      const app = await openWindow(env);
      const s = app.session;
      try {
        await unlock(s, PASSWORD);
        await click(s, '[role="tab"][data-tab="transfers"]');
        await waitElement(s, '[data-testid="transfer-form"]');
        await waitFor(() => js(s, `return document.activeElement?.id === 'transfer-kind'`), 5000, 'the kind box to take the focus');
        await waitElement(s, '[data-testid="transfer-list"] tr.transfer-row');

        await choose(s, '#transfer-kind', 'Withdrawal');
        await choose(s, '#transfer-asset', String(btc.id));
        await choose(s, '#transfer-from', String(binance));
        await type(s, '#transfer-twin', '1.0005');
        await type(s, '#transfer-fee', '0.0005');
        await choose(s, '#transfer-fee-asset', String(btc.id));
        equal(await js(s, `return document.querySelector('#transfer-amount').value`), '1', 'what arrived is worked out');
        await click(s, '[data-testid="transfer-form"] button[type="submit"]');
        await waitElement(s, '[data-testid="receipt"]', 'Withdrawal');

        const stored = (await core(s, 'list_transfers', { kind: 'Withdrawal' }))[0];
        equal(
          [stored.amount, stored.fee_amount, stored.fee_asset_id, stored.from_exchange_id, stored.to_exchange_id, stored.recorded_by],
          ['1', '0.0005', btc.id, binance, null, 'Hand'],
          'the stored withdrawal',
        );

        const line = `[data-testid="movements"] [data-proposal="${stored.id}-${deposit}"]`;
        await waitElement(s, line, 'the network took 0.0005');
        await saveScreenshot(s, 'transfers-proposal.png');
        await click(s, `${line} button`, 'These are one movement');
        await waitElement(s, '[data-testid="movements"] [data-link]', 'Separate them');
        const links = await core(s, 'linked_transfers');
        equal(links.map((l) => [l.withdrawal_id, l.deposit_id, l.amount_out, l.amount_in]), [[stored.id, deposit, '1', '0.9995']], 'the two joined');
        equal(await js(s, `return document.querySelectorAll('[data-testid="movements"] [data-proposal]').length`), 0, 'nothing left to pair');
        await js(s, 'window.scrollTo(0, 0)');
        await saveScreenshot(s, 'transfers.png');
        equal(await bannerText(s), null, 'no error');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
  {
    name: 'transfers: a coin below zero, handed over from the shortfall strip, is recorded as its opening balance',
    async run() {
      const env = freshEnv();
      await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
      const [btc, binance] = await cmds(env, [
        { cmd: 'create_asset', args: { asset: { symbol: 'BTC', name: 'Bitcoin', kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null } } },
        { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } },
      ]);
      // Coins leaving a venue the journal never saw arrive: the balance there goes below zero.
      const left = Date.now() - 2 * DAY;
      await cmds(env, [
        { cmd: 'create_transfer', args: { transfer: { kind: 'Withdrawal', occurred_at: left, asset_id: btc.id, amount: '0.3', from_exchange_id: binance } } },
      ]);

      const app = await openWindow(env);
      const s = app.session;
      try {
        await unlock(s, PASSWORD);
        await click(s, '[data-strip="shortfall"] button', 'Show');
        await click(s, '[data-strip="shortfall"] tr[data-shortfall="BTC"] button', 'Record this');
        await waitElement(s, '[data-testid="transfer-form"]');
        await waitFor(() => js(s, `return document.querySelector('#transfer-kind').value === 'Opening'`), 5000, 'an opening balance');
        equal(
          await js(s, `return ['#transfer-asset', '#transfer-amount', '#transfer-to'].map((b) => document.querySelector(b).value)`),
          [String(btc.id), '0.3', String(binance)],
          'the coin, the amount and the venue handed over',
        );
        await click(s, '[data-testid="transfer-form"] button[type="submit"]');
        await waitElement(s, '[data-testid="receipt"]', 'Opening balance');
        const [opening] = await core(s, 'list_transfers', { kind: 'Opening' });
        // A day before the first movement, to the minute the date box holds.
        const minute = Math.floor((left - DAY) / MINUTE) * MINUTE;
        equal([opening.amount, opening.to_exchange_id, opening.occurred_at], ['0.3', binance, minute], 'the stored opening balance');
        await waitFor(() => js(s, `return !document.querySelector('[data-strip="shortfall"]')`), 10000, 'the strip to go');
        equal(await bannerText(s), null, 'no error');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
];

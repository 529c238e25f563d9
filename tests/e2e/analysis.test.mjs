// The Analysis tab and the percentage calculator through the real window, on a journal made with trevla-cmd:
// SOL/USD bought 1 at 100 and sold 1 at 150 at Kraken, linked by hand, and ETH/USD bought 2 at 80. The outcome
// card carries the spot line; the calculator on ETH/USD at 100 for 2 shows +60.00 at 110 and +20.00 at 90, and a
// kept question comes back after a restart with "Kept from".
import { equal, ok } from './lib/assert.mjs';
import { bannerText, click, js, makeJournal, saveScreenshot, trevlaCmd, type, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { closeWindow, failedWith, freshEnv, openWindow, waitFor } from './lib/program.mjs';

export const PASSWORD = 'a long enough test password';

const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

const newAsset = (symbol) => ({
  cmd: 'create_asset',
  args: { asset: { symbol, name: null, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null } },
});

const idOf = (answer) => (typeof answer === 'number' ? answer : answer.id);

/** The golden journal of the report and analysis views. */
export async function goldenJournal(env) {
  await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
  const [assets] = await cmds(env, [{ cmd: 'list_assets', args: { includeArchived: true } }]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const [sol, eth, kraken] = await cmds(env, [newAsset('SOL'), newAsset('ETH'), { cmd: 'create_exchange', args: { name: 'Kraken', kind: 'CEX' } }]);
  const [solUsd, ethUsd] = await cmds(env, [
    { cmd: 'create_pair', args: { baseId: sol.id, quoteId: usd } },
    { cmd: 'create_pair', args: { baseId: eth.id, quoteId: usd } },
  ]);
  const trade = (pair, side, at, quantity, price, fee, exchange = null) => ({
    cmd: 'create_spot_trade',
    args: {
      trade: {
        pair_id: pair,
        exchange_id: exchange,
        side,
        executed_at: at,
        quantity,
        price,
        ...(fee === null ? {} : { fee_amount: fee, fee_asset_id: usd }),
      },
    },
  });
  const [buy, sell] = await cmds(env, [
    trade(solUsd, 'Buy', Date.UTC(2024, 4, 1, 10), '1', '100', '1'),
    trade(solUsd, 'Sell', Date.UTC(2024, 5, 15, 12), '1', '150', '1.5', kraken),
    trade(ethUsd, 'Buy', Date.UTC(2024, 6, 1, 9), '2', '80', null),
  ]);
  await cmds(env, [{ cmd: 'link_trades', args: { link: { buy_trade_id: idOf(buy), sell_trade_id: idOf(sell), matched_qty: '1', note: null } } }]);
}

async function openCalculator(s) {
  await click(s, '[role="tab"][data-tab="spot"]');
  await waitElement(s, '[data-testid="trade-form"]');
  await click(s, '.trade-form .menu-button', 'Tools');
  await click(s, '.trade-form [role="menuitem"]', 'Percentage calculator');
  await waitElement(s, '.calc-panel');
}

const texts = (s, selector) => js(s, `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, [selector]);

export const tests = [
  {
    name: 'analysis: the outcome card carries the spot line of the matched round trip',
    async run() {
      const env = freshEnv();
      await goldenJournal(env);
      const app = await openWindow(env);
      try {
        const s = app.session;
        await unlock(s, PASSWORD);
        await click(s, '[role="tab"][data-tab="analysis"]');
        await waitElement(s, '[data-testid="outcome-line"]');
        const lines = await texts(s, '[data-testid="outcome-line"]');
        equal(lines.length, 1, 'one outcome line');
        ok(lines[0].startsWith('Spot matched round trips · USD'), `the spot line: ${lines[0]}`);
        ok(lines[0].includes('50'), `the winner's figure: ${lines[0]}`);
        await saveScreenshot(s, 'analysis.png');
        equal(await bannerText(s), null, 'no error');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
  {
    name: 'calculator: ETH/USD at 100 for 2 shows +60.00 at 110 and +20.00 at 90, and a kept question survives a restart',
    async run() {
      const env = freshEnv();
      await goldenJournal(env);
      let app = await openWindow(env);
      try {
        const s = app.session;
        await unlock(s, PASSWORD);
        await openCalculator(s);
        await click(s, '#calc-pair');
        await click(s, '.calc-panel [role="option"]', 'ETH/USD');
        await type(s, '#calc-price', '100');
        await type(s, '#calc-quantity', '2');
        await waitFor(async () => (await texts(s, '[data-testid="calc-higher"]')).length === 3, 5000, 'three steps');
        const higher = await texts(s, '[data-testid="calc-higher"]');
        const lower = await texts(s, '[data-testid="calc-lower"]');
        ok(higher[2].startsWith('110.') && higher[2].endsWith('+60.00'), `110 makes +60.00: ${higher[2]}`);
        ok(lower[2].startsWith('90.') && lower[2].endsWith('+20.00'), `90 makes +20.00: ${lower[2]}`);
        await click(s, '.calc-keep input');
        await saveScreenshot(s, 'calculator.png');
        equal(await bannerText(s), null, 'no error');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
      app = await openWindow(env);
      try {
        const s = app.session;
        await unlock(s, PASSWORD);
        await openCalculator(s);
        await waitElement(s, '[data-testid="calc-kept"]', 'Kept from');
        const price = await js(s, `return document.querySelector('#calc-price').value`);
        equal(price, '100', 'the kept price');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
];

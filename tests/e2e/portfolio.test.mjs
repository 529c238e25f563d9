// The Portfolio and Charts tabs through the real window, on the worked journal: 50,000 USD opened at Kraken,
// 0.5 BTC bought at 41,000 and 4 ETH at 2,700, prices typed for both (60,000 and 3,000), and 2 SOL withdrawn
// from Kraken where no SOL was ever recorded. The figures are the core's; the page only lays them out.
import { equal, ok } from './lib/assert.mjs';
import { bannerText, click, js, makeJournal, PARSE_ANSWER, saveScreenshot, trevlaCmd, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { closeWindow, failedWith, freshEnv, openWindow, waitFor } from './lib/program.mjs';

const PASSWORD = 'a long enough test password';
const HOUR = 3_600_000;
const DAY = 86_400_000;
const MINUTE = 60_000;

const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

const coin = (symbol, name) => ({
  cmd: 'create_asset',
  args: { asset: { symbol, name, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null } },
});

/** The worked journal; resolves with the moment SOL left Kraken. */
async function workedJournal(env) {
  const [, assets] = await makeJournal(env, PASSWORD, [
    { cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } },
    { cmd: 'list_assets', args: { includeArchived: true } },
  ]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const [btc, eth, sol, kraken] = await cmds(env, [coin('BTC', 'Bitcoin'), coin('ETH', 'Ether'), coin('SOL', 'Solana'), { cmd: 'create_exchange', args: { name: 'Kraken', kind: 'CEX' } }]);
  const [btcUsd, ethUsd] = await cmds(env, [
    { cmd: 'create_pair', args: { baseId: btc.id, quoteId: usd } },
    { cmd: 'create_pair', args: { baseId: eth.id, quoteId: usd } },
  ]);
  const now = Date.now();
  const left = now - 2 * HOUR;
  const buy = (pair_id, quantity, price, at) => ({
    cmd: 'create_spot_trade',
    args: { trade: { pair_id, exchange_id: kraken, side: 'Buy', executed_at: at, quantity, price } },
  });
  await cmds(env, [
    { cmd: 'create_transfer', args: { transfer: { kind: 'Opening', occurred_at: now - 3 * DAY, asset_id: usd, amount: '50000', to_exchange_id: kraken } } },
    buy(btcUsd, '0.5', '41000', now - 2 * DAY),
    buy(ethUsd, '4', '2700', now - 2 * DAY + HOUR),
    { cmd: 'record_manual_price', args: { assetId: btc.id, price: '60000' } },
    { cmd: 'record_manual_price', args: { assetId: eth.id, price: '3000' } },
    { cmd: 'create_transfer', args: { transfer: { kind: 'Withdrawal', occurred_at: left, asset_id: sol.id, amount: '2', from_exchange_id: kraken } } },
  ]);
  return { left, kraken, sol: sol.id };
}

/**
 * The banner is empty. The invested summary is a command of the report subsystem: a core built without it
 * answers "not found", which is then the one error allowed.
 */
async function noErrorBut(s) {
  const banner = await bannerText(s);
  if (banner === null) return;
  const probe = await s.executeAsync(
    `const done = arguments[0];
     window.webkit.messageHandlers.trevla.postMessage({cmd: 'invested_summary', args: {fiatAssetId: null}}).then(${PARSE_ANSWER}).then(done, (e) => done({err: e}));`,
  );
  const missing = typeof probe?.err === 'string' && probe.err.includes('not found');
  equal(missing ? banner : null, missing ? 'Command invested_summary not found' : banner, 'no error');
}

const text = (s, selector) => js(s, `return document.querySelector(arguments[0])?.textContent.replace(/\\u202f/g, ' ') ?? null`, [selector]);

export const tests = [
  {
    name: 'portfolio: the worked journal valued, the venue check last, a shortfall recorded and the pin kept across a restart',
    async run() {
      const env = freshEnv();
      const { left, kraken, sol } = await workedJournal(env);
      let app = await openWindow(env);
      let s = app.session;
      try {
        await unlock(s, PASSWORD);
        await waitElement(s, '[data-testid="total"]');
        equal(await text(s, '[data-testid="total"]'), '60 700 USD', 'the total');
        const partial = await text(s, '[data-testid="partial-total"]');
        ok(partial.includes('This total is incomplete.') && partial.includes('SOL'), `SOL unpriced: ${partial}`);
        equal(
          await text(s, '[data-testid="cost-line"]'),
          'at cost 31 300.00 USD · difference on open positions 10 700.00 USD (+34.19%) for 2 of 3 assets',
          'the cost line',
        );
        const percents = await js(s, `return [...document.querySelectorAll('[data-testid="unrealized-row"]')].map((r) => [r.cells[0].textContent, r.cells[7].textContent])`);
        equal(percents, [['BTC/USD', '46.34%'], ['ETH/USD', '11.11%']], 'unrealised percentages');
        equal(await js(s, `return document.querySelector('.portfolio').lastElementChild.dataset.testid`), 'venue-check', 'the venue check is the last card');
        await saveScreenshot(s, 'portfolio.png');

        // The shortfall: SOL left Kraken without ever arriving.
        await waitElement(s, '[data-strip="shortfall"]', 'one balance is below zero');
        await click(s, '[data-strip="shortfall"] button', 'Show');
        await click(s, '[data-strip="shortfall"] tr[data-shortfall="SOL"] button', 'Record this');
        await waitElement(s, '[data-testid="transfer-form"]');
        await waitFor(() => js(s, `return document.querySelector('#transfer-kind').value === 'Opening'`), 5000, 'an opening balance');
        equal(
          await js(s, `return ['#transfer-asset', '#transfer-amount', '#transfer-to'].map((b) => document.querySelector(b).value)`),
          [String(sol), '2', String(kraken)],
          'the coin, the amount and the venue handed over',
        );
        await click(s, '[data-testid="transfer-form"] button[type="submit"]');
        await waitElement(s, '[data-testid="receipt"]', 'Opening balance');
        await waitFor(() => js(s, `return !document.querySelector('[data-strip="shortfall"]')`), 10000, 'the strip to go');
        const openings = await s.executeAsync(
          `const done = arguments[0];
           window.webkit.messageHandlers.trevla.postMessage({cmd: 'list_transfers', args: {kind: 'Opening'}}).then(${PARSE_ANSWER}).then(done, (e) => done({rejected: String(e)}));`,
        );
        const solOpening = openings.ok.find((o) => o.asset_id === sol);
        equal(solOpening.occurred_at, Math.floor((left - DAY) / MINUTE) * MINUTE, 'dated one day before the withdrawal');

        // The Charts tab: the composition of the same total.
        await click(s, '[role="tab"][data-tab="charts"]');
        await waitElement(s, '[data-testid="legend-row"]');
        const shares = await js(s, `return [...document.querySelectorAll('[data-testid="legend-row"]')].map((r) => [r.querySelector('.legend-name').textContent, r.querySelector('.legend-share').textContent])`);
        equal(shares, [['BTC', '49.4%'], ['USD', '30.8%'], ['ETH', '19.8%']], 'the donut');
        await saveScreenshot(s, 'charts.png');

        await click(s, '[role="tab"][data-tab="portfolio"]');
        await waitElement(s, '.valuation .pin-toggle input');
        await click(s, '.valuation .pin-toggle input');
        await waitElement(s, '[data-testid="pin-strip"]');
        equal(await js(s, "return localStorage.getItem('trevla.value.pinned')"), '1', 'the pin is stored');
        await noErrorBut(s);
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
      app = await openWindow(env);
      s = app.session;
      try {
        await unlock(s, PASSWORD);
        await waitElement(s, '[data-testid="pin-strip"]');
        equal(await js(s, `return document.querySelector('.valuation .pin-toggle input').checked`), true, 'still pinned after a restart');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
];

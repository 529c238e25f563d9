// The Spot tab through the real window: a purchase typed into the form and found first in the list, corrected
// with its total following, 101 trades paged, a third-coin fee given its cost in the fee-gap panel, and the notes
// opened from the form's Tools menu, and FIFO matching proposed, applied and read back from the coverage bars.
// Journals are made beforehand with trevla-cmd.
import { equal, ok } from './lib/assert.mjs';
import {
  bannerText,
  click,
  core,
  find,
  js,
  makeQuietJournal,
  newAsset,
  retype,
  saveScreenshot,
  type,
  unlock,
  unlockedCmds,
  waitElement,
} from './lib/page.mjs';
import { freshEnv, waitFor, withWindow } from './lib/program.mjs';

const PASSWORD = 'a long enough test password';
const HOUR = 3_600_000;

/** Runs requests after an unlock in one trevla-cmd session; every one must succeed. Resolves with their results. */
const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

/** A journal with BTC, USDT and BNB, the pair BTC/USDT and one venue; `trades` are recorded beforehand. */
async function spotJournal(env, trades = (ids) => []) {
  await makeQuietJournal(env, PASSWORD);
  const [btc, usdt, bnb, venue] = await cmds(env, [
    newAsset('BTC'),
    newAsset('USDT'),
    newAsset('BNB'),
    { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } },
  ]);
  const [pair] = await cmds(env, [{ cmd: 'create_pair', args: { baseId: btc.id, quoteId: usdt.id } }]);
  const ids = { btc: btc.id, usdt: usdt.id, bnb: bnb.id, venue, pair };
  const made = trades(ids);
  // In slices, so no single trevla-cmd session grows large.
  for (let i = 0; i < made.length; i += 50) {
    await cmds(env, made.slice(i, i + 50).map((trade) => ({ cmd: 'create_spot_trade', args: { trade } })));
  }
  return ids;
}

const newest = async (session) => (await core(session, 'list_spot_trades', { query: { limit: 1 } })).trades[0];

async function openSpot(session) {
  await click(session, '[role="tab"][data-tab="spot"]');
  await waitElement(session, '[data-testid="trade-form"]');
}

const rowCount = (session) => js(session, `return document.querySelectorAll('[data-testid="trade-list"] tr.trade-row').length`);
const firstRowText = (session) => js(session, `return document.querySelector('[data-testid="trade-list"] tr.trade-row')?.textContent ?? ''`);

export const tests = [
  {
    name: 'spot: a purchase typed into the form heads the list, and a corrected quantity takes its total along',
    async run() {
      const env = freshEnv();
      await spotJournal(env);
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openSpot(s);
        await waitFor(() => js(s, `return document.activeElement?.id === 'spot-pair'`), 5000, 'the pair box to take the focus');
        await click(s, '#spot-pair');
        await click(s, '.trade-form [role="option"]', 'BTC/USDT');
        await type(s, '#spot-quantity', '0,5');
        await type(s, '#spot-gross', '30000');
        equal(await js(s, `return document.querySelector('#spot-price').placeholder`), '60\u202f000', 'the price is worked out');
        await click(s, '.trade-form button[type="submit"]');
        await waitElement(s, '[data-testid="receipt"]');
        await waitFor(async () => (await firstRowText(s)).includes('0.5 BTC'), 10000, 'the purchase first in the list');
        const stored = await newest(s);
        equal([stored.quantity, stored.price, stored.gross_amount, stored.side], ['0.5', '60000', '30000', 'Buy'], 'the stored purchase');
        await saveScreenshot(s, 'spot-recorded.png');

        await click(s, '[data-testid="trade-list"] tr.trade-row td.actions button', 'Edit');
        await waitFor(() => js(s, `return document.querySelector('#spot-quantity').value === '0.5'`), 5000, 'the form filled');
        // The stored total is exactly quantity × price, so it is left to be worked out and follows the quantity.
        equal(await js(s, `return document.querySelector('#spot-gross').value`), '', 'the total is worked out');
        await retype(s, '#spot-quantity', '0.75');
        await click(s, '.trade-form button[type="submit"]');
        await waitFor(async () => (await firstRowText(s)).includes('0.75 BTC'), 10000, 'the corrected purchase');
        const corrected = await newest(s);
        equal([corrected.id, corrected.quantity, corrected.gross_amount], [stored.id, '0.75', '45000'], 'the total followed the quantity');
        equal(await bannerText(s), null, 'no error');
      });
    },
  },
  {
    name: 'spot: 101 trades are read 100 at a time, "Show older" brings the last',
    async run() {
      const env = freshEnv();
      const start = Date.now() - 200 * HOUR;
      await spotJournal(env, (ids) =>
        Array.from({ length: 101 }, (_, i) => ({
          pair_id: ids.pair,
          side: i % 2 === 0 ? 'Buy' : 'Sell',
          executed_at: start + i * HOUR,
          quantity: '0.01',
          price: String(50000 + i),
          note: i === 0 ? 'the oldest' : null,
        })),
      );
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openSpot(s);
        await waitFor(async () => (await rowCount(s)) === 100, 10000, 'the first page');
        await waitElement(s, '[data-testid="trade-list"] .paging', '100 so far');
        await click(s, '[data-testid="trade-list"] .paging button', 'Show older');
        await waitFor(async () => (await rowCount(s)) === 101, 10000, 'the last trade');
        ok(
          await js(s, `return [...document.querySelectorAll('[data-testid="trade-list"] tr.trade-row')].at(-1).textContent.includes('the oldest')`),
          'the oldest trade comes last',
        );
        equal(await find(s, '[data-testid="trade-list"] .paging button', 'Show older'), null, 'no more to show');
      });
    },
  },
  {
    name: 'spot: a fee paid in a third coin gets its cost typed as "1,23" in the fee-gap panel, and the notes open from Tools',
    async run() {
      const env = freshEnv();
      const ids = await spotJournal(env, (ids) => [
        {
          pair_id: ids.pair,
          exchange_id: ids.venue,
          side: 'Buy',
          executed_at: Date.now() - HOUR,
          quantity: '0.1',
          price: '60000',
          fee_amount: '0.01',
          fee_asset_id: ids.bnb,
        },
      ]);
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openSpot(s);
        await click(s, '[data-testid="fee-gaps"] button', 'Fees with no cost recorded');
        await type(s, '[data-testid="fee-gaps"] tr[data-gap] input', '1,23');
        await click(s, '[data-testid="fee-gaps"] tr[data-gap] td.actions button', 'Save');
        await waitElement(s, '[data-testid="fee-gaps"] .ok-line');
        const trade = await newest(s);
        equal([trade.fee_asset_id, trade.fee_value], [ids.bnb, '1.23'], 'the fee cost stored');
        equal(await core(s, 'fee_gaps'), [], 'no gap left');

        await click(s, '.trade-form .menu-button', 'Tools');
        await click(s, '.trade-form [role="menuitem"]', 'Notes');
        await waitElement(s, '.notes-panel');
        await saveScreenshot(s, 'spot-notes.png');
        await click(s, '.notes-panel .strip-close');
        await waitFor(() => js(s, `return !document.querySelector('.notes-panel')`), 5000, 'the notes to close');
        equal(await bannerText(s), null, 'no error');
      });
    },
  },
  {
    name: 'spot: FIFO matching lists its proposals, and once applied the coverage bars read closed and 75%',
    async run() {
      const env = freshEnv();
      const now = Date.now();
      await spotJournal(env, (ids) => [
        { pair_id: ids.pair, side: 'Buy', executed_at: now - 3 * HOUR, quantity: '1', price: '100' },
        { pair_id: ids.pair, side: 'Buy', executed_at: now - 2 * HOUR, quantity: '2', price: '110' },
        { pair_id: ids.pair, side: 'Sell', executed_at: now - HOUR, quantity: '2.5', price: '120' },
      ]);
      const labels = (s) =>
        js(
          s,
          `return [...document.querySelectorAll('[data-testid="trade-list"] tr.trade-row')]
             .map((r) => r.querySelector('.coverage-label')?.textContent ?? '-')`,
        );
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openSpot(s);
        // Newest first: the sale, the second buy, the first buy.
        await waitFor(async () => JSON.stringify(await labels(s)) === '["open","open","open"]', 10000, 'three open bars');
        await click(s, '[data-testid="spot-fifo"]', 'Match them automatically (FIFO)');
        await waitElement(s, '[data-testid="fifo-panel"]');
        const plan = await js(
          s,
          `return [...document.querySelectorAll('[data-testid="fifo-panel"] tbody tr')]
             .map((r) => [r.children[3].textContent, r.children[4].textContent])`,
        );
        equal(plan, [['1', '20 USDT'], ['1.5', '15 USDT']], 'the proposals');
        await saveScreenshot(s, 'spot-fifo-plan.png');
        await click(s, '[data-testid="fifo-panel"] button', 'Apply');
        await waitFor(() => js(s, `return !document.querySelector('[data-testid="fifo-panel"]')`), 10000, 'the panel to close');
        await waitFor(async () => JSON.stringify(await labels(s)) === '["closed","75%","closed"]', 10000, 'the bars after applying');
        await click(s, '[data-testid="trade-list"] tr.trade-row:nth-of-type(2) .coverage-bar');
        await waitElement(s, '[data-testid="band"]');
        equal(await js(s, `return document.querySelectorAll('[data-testid="band"] .band-table tbody tr').length`), 1, 'one match');
        await saveScreenshot(s, 'spot-fifo-applied.png');
        equal(await bannerText(s), null, 'no error');
      });
    },
  },
];

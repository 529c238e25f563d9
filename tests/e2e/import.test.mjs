// The import panel through the real window: a described trade file corrected, remembered and written from the
// Spot tab with its new coin's look-up failing; a deposit file whose clash with a typed deposit is accepted on
// the Transfers tab; and the kind a file opens as on the Futures tab. Journals are made beforehand with
// trevla-cmd, the files are written by the test, and the file dialog answers through TREVLA_TEST_DIALOG_ANSWER.
// The program runs with its HTTPS proxy at a closed local port, so the coin directory is out of reach alike on
// every machine.
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { bannerText, choose, click, core, ENTER, js, makeJournal, saveScreenshot, trevlaCmd, type, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { closeWindow, failedWith, freshEnv, openWindow, waitFor } from './lib/program.mjs';
import { freePort, sleep } from './lib/webdriver.mjs';

const PASSWORD = 'a long enough test password';

const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

const newAsset = (symbol) => ({
  cmd: 'create_asset',
  args: { asset: { symbol, name: null, kind: 'Crypto', is_stablecoin: false, pegged_to_id: null, coingecko_id: null } },
});

/** A fresh environment whose dialog answers `answerFile` and whose HTTPS goes to a port nobody listens on. */
async function importEnv() {
  const port = await freePort();
  const env = freshEnv({ https_proxy: `http://127.0.0.1:${port}`, HTTPS_PROXY: `http://127.0.0.1:${port}` });
  const answer = path.join(env.HOME, 'dialog-answer');
  env.TREVLA_TEST_DIALOG_ANSWER = answer;
  await makeJournal(env, PASSWORD, [{ cmd: 'set_app_setting', args: { key: 'update_check', value: '0' } }]);
  /** Writes an export into the home folder and makes it the dialog's next answer. */
  const offer = (name, text) => {
    const file = path.join(env.HOME, name);
    fs.writeFileSync(file, text);
    fs.writeFileSync(answer, `${file}\n`);
    return file;
  };
  return { env, offer };
}

const text = (s, selector) => js(s, `return document.querySelector(arguments[0])?.textContent ?? null`, [selector]);
const writeLabel = (s) => text(s, '[data-testid="import-write"]');
const writeDisabled = (s) => js(s, `return document.querySelector('[data-testid="import-write"]').disabled`);

async function withWindow(env, body) {
  const app = await openWindow(env);
  try {
    await unlock(app.session, PASSWORD);
    await body(app.session);
  } catch (e) {
    throw failedWith(app, e);
  } finally {
    await closeWindow(app);
  }
}

/** Chooses the offered file and waits for its face. */
async function chooseFile(s) {
  await click(s, '[data-testid="import-choose"]');
  await waitElement(s, '[data-testid="import-file"]');
}

/** A screenshot with the given part at the top of the view, just under the sticky header. */
async function shot(s, selector, name) {
  await js(
    s,
    `const e = document.querySelector(arguments[0]);
     const header = Math.max(...['.app-header', '.tabbar'].map((h) => document.querySelector(h)?.getBoundingClientRect().bottom ?? 0));
     window.scrollTo({ top: e.getBoundingClientRect().top + window.scrollY - header - 8, behavior: 'instant' });`,
    [selector],
  );
  await sleep(300);
  await saveScreenshot(s, name);
}

/** The page fits the narrowest window: nothing reaches past its right edge. */
async function fitsNarrow(s, where) {
  await s.setWindowRect({ width: 420, height: 560 });
  await waitFor(() => js(s, 'return window.innerWidth === 420'), 5000, 'a 420 px wide page');
  const seen = await js(
    s,
    `const out = [...document.querySelectorAll('[data-testid="import-panel"] *')]
       .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > window.innerWidth + 0.5)
       .slice(0, 5).map((e) => e.tagName.toLowerCase() + '.' + String(e.className));
     return { wide: document.documentElement.scrollWidth, out };`,
  );
  ok(seen.wide <= 420 && seen.out.length === 0, `${where}: ${seen.wide} px wide; sticking out: ${seen.out.join(', ')}`);
  await s.setWindowRect({ width: 1100, height: 800 });
}

export const tests = [
  {
    name: 'import: a described trade file corrected, remembered and written from the Spot tab; the new coin stays unlinked offline',
    async run() {
      const { env, offer } = await importEnv();
      const [btc, usdt] = await cmds(env, [newAsset('BTC'), newAsset('USDT')]);
      await cmds(env, [{ cmd: 'create_pair', args: { baseId: btc.id, quoteId: usdt.id } }]);
      offer(
        'kraken-spot.csv',
        [
          'Date(UTC),Market,Type,Side,Price,Amount,Total,Fee,Fee Coin',
          '2024-01-05 10:00:00,ETH/USDT,limit,buy,2000,0.5,1000,1,USDT',
          '2024-01-06 11:00:00,ETH/USDT,limit,sell,2100,0.2,420,0.42,USDT',
        ].join('\n') + '\n',
      );
      await withWindow(env, async (s) => {
        await click(s, '[role="tab"][data-tab="spot"]');
        await click(s, '[data-testid="spot-import"]', 'Import a file');
        await waitElement(s, '[data-testid="import-panel"]');
        await waitFor(() => js(s, `return document.activeElement?.dataset.testid === 'import-choose'`), 5000, 'the chooser to take the focus');
        await chooseFile(s);

        equal(await text(s, '[data-testid="import-file-name"]'), 'kraken-spot.csv', 'the file name');
        equal(
          await js(s, `return [...document.querySelectorAll('[data-role-of]')].map((b) => b.value)`),
          ['Time', 'Pair', 'Ignore', 'Side', 'Price', 'Gross', 'Ignore', 'Fee', 'FeeAsset'],
          'the guessed roles',
        );
        equal(
          await js(s, `return [...document.querySelectorAll('[data-testid="mapper-notes"] li')].map((l) => l.textContent)`),
          [
            '‘Type’ does not hold buys and sells, so ‘Side’ was taken as the side.',
            '‘Total’ says the same as ‘Amount’, so only the first is read.',
            'No column was recognised as the quantity.',
          ],
          'the three notes',
        );
        await shot(s, '[data-testid="import-file"]', 'import-file.png');
        await fitsNarrow(s, 'the file face with its mapper');

        await choose(s, '[data-role-of="5"]', 'Quantity');
        await choose(s, '[data-role-of="6"]', 'Gross');
        // Enter in the name box remembers the description.
        await type(s, '[data-testid="import-save-name"]', `Kraken spot${ENTER}`);
        await waitElement(s, '[data-testid="import-saved"] button', 'Kraken spot');
        equal(await js(s, `return document.querySelector('[data-testid="import-save-name"]').value`), '', 'the name box emptied');

        await click(s, '[data-testid="import-check"]');
        await waitElement(s, '[data-testid="import-preview"]');
        equal(await writeLabel(s), 'Import 2 trades with no venue', 'the write button');
        equal(await writeDisabled(s), true, 'held until the new coin is agreed to');
        ok((await text(s, '[data-testid="import-preview"]')).includes('Markets in this file: ETH/USDT'), 'the market named');
        await shot(s, '[data-testid="import-preview"]', 'import-preview.png');
        await fitsNarrow(s, 'the preview');

        await click(s, '[data-testid="import-agree"]');
        await waitFor(async () => !(await writeDisabled(s)), 5000, 'the write button to be free');
        await click(s, '[data-testid="import-write"]');
        await waitElement(s, '[data-testid="import-done"]');
        equal(await text(s, '[data-testid="import-done"]'), '2 trades imported. 0 were already here.', 'the outcome');
        equal(await text(s, '[data-testid="import-created"]'), 'Added to your assets: ETH', 'the coin added');
        await waitElement(s, '[data-testid="import-unlinked"]');
        const unlinked = await text(s, '[data-testid="import-unlinked"]');
        ok(/^Not linked to the coin directory: ETH \(.+\)$/.test(unlinked), `ETH unlinked with the failure: ${unlinked}`);
        equal(await bannerText(s), null, 'no failure shown for the look-up');
        equal(await core(s, 'refresh_cooldown'), 0, 'no rate refresh was asked');
        await shot(s, '[data-testid="import-panel"]', 'import-outcome.png');

        await click(s, '[data-testid="import-outcome"] button', 'Close');
        await waitFor(
          () => js(s, `return document.querySelectorAll('[data-testid="trade-list"] tr.trade-row').length === 2`),
          10000,
          'both trades in the list',
        );
        const rows = await js(s, `return [...document.querySelectorAll('[data-testid="trade-list"] tr.trade-row')].map((r) => r.textContent)`);
        ok(rows.every((r) => r.includes('ETH')), `the imported trades listed: ${rows.join(' | ')}`);
        const saved = await core(s, 'list_import_mappings');
        equal(saved.map((m) => [m.name, m.mapping.roles[5], m.mapping.roles[6]]), [['Kraken spot', 'Quantity', 'Gross']], 'the remembered description');
      });
    },
  },
  {
    name: 'import: a deposit that twins a typed one is written on the Transfers tab once it is said to be separate',
    async run() {
      const { env, offer } = await importEnv();
      const [eth, binance] = await cmds(env, [newAsset('ETH'), { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } }]);
      await cmds(env, [
        { cmd: 'create_transfer', args: { transfer: { kind: 'Deposit', occurred_at: Date.UTC(2024, 2, 1, 10), asset_id: eth.id, amount: '1.5', to_exchange_id: binance } } },
      ]);
      offer('deposits.csv', ['Date,Coin,Amount', '2024-03-01 12:00:00,ETH,1.5', '2024-03-02 09:00:00,ETH,0.25'].join('\n') + '\n');
      await withWindow(env, async (s) => {
        await click(s, '[role="tab"][data-tab="transfers"]');
        await click(s, '[data-testid="transfers-import"]');
        await chooseFile(s);
        equal(await js(s, `return document.querySelector('[data-testid="column-mapper"] [aria-pressed="true"]').textContent`), 'deposits', 'the kind');
        await click(s, '#import-venue');
        await click(s, '[data-testid="import-file"] [role="option"]', 'Binance');
        await click(s, '[data-testid="import-check"]');
        await waitElement(s, '[data-testid="import-clashes"]');
        ok((await text(s, '[data-testid="import-clashes"]')).includes('line 2'), 'the clash names its line');
        equal(await writeLabel(s), 'Import 1 movements', 'the clash held back');
        await click(s, '[data-testid="import-accept-typed"]');
        await waitFor(async () => (await writeLabel(s)) === 'Import 2 movements', 5000, 'the clash counted in');
        await click(s, '[data-testid="import-write"]');
        await waitElement(s, '[data-testid="import-done"]');
        equal(await text(s, '[data-testid="import-done"]'), '2 movements imported. 0 were already here.', 'the outcome');
        const stored = await core(s, 'list_transfers', {});
        equal(stored.length, 3, 'the typed deposit and the two imported ones');
      });
    },
  },
  {
    name: 'import: on the Futures tab a plain trade-shaped file opens as closed positions, a recognised one keeps its guess',
    async run() {
      const { env, offer } = await importEnv();
      const [btc, usdt] = await cmds(env, [newAsset('BTC'), newAsset('USDT')]);
      await cmds(env, [{ cmd: 'create_pair', args: { baseId: btc.id, quoteId: usdt.id } }]);
      offer('positions.csv', ['Time,Pair,Side,Price,Quantity', '2024-01-05 10:00:00,BTC/USDT,buy,42000,0.1'].join('\n') + '\n');
      await withWindow(env, async (s) => {
        await click(s, '[role="tab"][data-tab="futures"]');
        await click(s, '[data-testid="futures-import"]');
        await chooseFile(s);
        equal(await js(s, `return document.querySelector('[data-testid="column-mapper"] [aria-pressed="true"]').textContent`), 'closed positions', 'the host kind');

        offer('binance.csv', ['Time,Pair,Side,Price,Executed,Amount,Fee', '2024-01-05 10:00:00,BTCUSDT,BUY,42000,0.1BTC,4200USDT,0.0042USDT'].join('\n') + '\n');
        await chooseFile(s);
        await waitElement(s, '[data-testid="import-file-name"]', 'binance.csv');
        ok((await text(s, '[data-testid="import-file"]')).includes('recognised: Binance spot trade history'), 'recognised');
        equal(await js(s, `return document.querySelector('[data-testid="column-mapper"]')`), null, 'no mapper for a recognised file');
        await click(s, '[data-testid="import-check"]');
        await waitElement(s, '[data-testid="import-preview"]');
        ok(/^Import \d+ trades with no venue$/.test(await writeLabel(s)), `kept as trades: ${await writeLabel(s)}`);
      });
    },
  },
];

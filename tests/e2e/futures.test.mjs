// The Futures tab through the real window: the engine's worked long in the list, a position opened with its entry
// and closed by an exit fill from its panel, a short valued at a typed mark price, the risk widget's worked
// example and a refused stop, and the notes opened from Tools. A last test times once how long the panel of a
// position with 2,000 fills takes to draw (a measurement, printed; nothing is asserted about the time). Journals
// are made beforehand with trevla-cmd.
import { equal, ok } from './lib/assert.mjs';
import { bannerText, click, core, js, makeQuietJournal, newAsset, retype, saveScreenshot, type, typeKeys, unlock, unlockedCmds, waitElement } from './lib/page.mjs';
import { freshEnv, waitFor, withWindow } from './lib/program.mjs';
import { sleep } from './lib/webdriver.mjs';

const PASSWORD = 'a long enough test password';
const HOUR = 3_600_000;

/** Runs requests after an unlock in one trevla-cmd session; every one must succeed. Resolves with their results. */
const cmds = (env, requests) => unlockedCmds(env, PASSWORD, requests);

const fill = (position_id, kind, executed_at, quantity, price, fee = {}) => ({
  cmd: 'add_fill',
  args: { fill: { position_id, kind, executed_at, quantity, price, ...fee } },
});

/**
 * BTC, USDT (a stablecoin) and one venue; the worked long of the position engine (closed at −30.65 after fees and
 * funding) and an open short of 2 at 150.
 */
async function futuresJournal(env) {
  await makeQuietJournal(env, PASSWORD);
  const [assets] = await cmds(env, [{ cmd: 'list_assets', args: { includeArchived: true } }]);
  const usd = assets.find((a) => a.symbol === 'USD').id;
  const [btc, usdt, venue] = await cmds(env, [
    newAsset('BTC'),
    newAsset('USDT', { is_stablecoin: true, pegged_to_id: usd }),
    { cmd: 'create_exchange', args: { name: 'Binance', kind: 'CEX' } },
  ]);
  const [pair] = await cmds(env, [{ cmd: 'create_pair', args: { baseId: btc.id, quoteId: usdt.id } }]);
  const t0 = Date.now() - 48 * HOUR;
  const position = (direction, opened_at) => ({
    cmd: 'create_position',
    args: { position: { pair_id: pair, exchange_id: venue, direction, margin_mode: 'CROSS', leverage: '1', settle_asset_id: usdt.id, opened_at } },
  });
  const [long, short] = await cmds(env, [position('Long', t0), position('Short', t0 + 24 * HOUR)]);
  const fee = (amount) => ({ fee_amount: amount, fee_asset_id: usdt.id });
  await cmds(env, [
    fill(long, 'Open', t0 + 1000, '2', '100', fee('0.1')),
    fill(long, 'Open', t0 + 2000, '2', '110'),
    fill(long, 'Close', t0 + 3000, '1', '120', fee('0.05')),
    fill(long, 'Close', t0 + 4000, '3', '90'),
    { cmd: 'add_cashflow', args: { cashflow: { position_id: long, kind: 'Funding', occurred_at: t0 + 5000, amount: '-0.5', asset_id: usdt.id } } },
    fill(short, 'Open', t0 + 24 * HOUR + 1000, '2', '150'),
  ]);
  return { btc: btc.id, usdt: usdt.id, venue, pair, long, short, t0 };
}

async function openFutures(session) {
  await click(session, '[role="tab"][data-tab="futures"]');
  await waitElement(session, '[data-testid="position-form"]');
}

const row = (id) => `[data-testid="position-list"] tr[data-position="${id}"]`;
const panel = '[data-testid="position-detail"]';
const textOf = (session, selector) => js(session, `return document.querySelector(arguments[0])?.textContent ?? null`, [selector]);

export const tests = [
  {
    name: 'futures: the worked long is listed as sent, and a position opened with its entry is shown, then closed from its panel',
    async run() {
      const env = freshEnv();
      const ids = await futuresJournal(env);
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openFutures(s);
        await waitElement(s, row(ids.long));
        equal(await textOf(s, `${row(ids.long)} td.realized`), '-30.65 USDT', 'the long realised as the core sent it');
        ok((await textOf(s, row(ids.long))).includes('Closed'), 'the long is closed');
        await waitFor(() => js(s, `return document.activeElement?.id === 'fut-pair'`), 5000, 'the pair box to take the focus');
        await waitFor(async () => (await js(s, `return document.querySelector('#fut-settle').value`)) === String(ids.usdt), 5000, 'USDT as the settle asset');
        await saveScreenshot(s, 'futures-tab.png');

        await click(s, '#fut-pair');
        await click(s, '.position-form [role="option"]', 'BTC/USDT');
        await type(s, '#fut-quantity', '0,5');
        await type(s, '#fut-price', '200');
        await click(s, '.position-form button[type="submit"]');
        const opened = await waitFor(
          async () => (await core(s, 'list_positions', { status: null })).find((p) => p.id !== ids.long && p.id !== ids.short) ?? null,
          10000,
          'the new position',
        );
        await waitElement(s, `${panel}[data-position="${opened.id}"] [data-testid="fills"] tbody tr`);
        const entered = await core(s, 'get_position', { id: opened.id });
        equal([entered.qty_open_now, entered.avg_entry_price, entered.leverage], ['0.5', '200', '1'], 'opened with its entry fill');
        // The panel is brought to the top of the view, under the header, smoothly.
        await waitFor(
          () =>
            js(
              s,
              `const r = document.querySelector(arguments[0]).getBoundingClientRect();
               const header = document.querySelector('.app-header')?.getBoundingClientRect().bottom ?? 0;
               return r.top >= header - 1 && r.top < window.innerHeight / 2;`,
              [panel],
            ),
          10000,
          'the new panel in view',
        ).catch(async (e) => {
          const seen = await js(s, `const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return { top: r.top, header: document.querySelector('.app-header')?.getBoundingClientRect().bottom, h: window.innerHeight, y: window.scrollY };`, [panel]);
          throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
        });
        ok(await js(s, `return document.querySelector(arguments[0]).classList.contains('is-editing')`, [row(opened.id)]), 'its row is marked');
        await saveScreenshot(s, 'futures-panel.png');

        const fillForm = `${panel} [data-testid="fill-form"]`;
        await click(s, `${fillForm} .side-button`, 'Exit');
        await type(s, `${fillForm} input[name="quantity"]`, '0.5');
        await type(s, `${fillForm} input[name="price"]`, '210');
        await click(s, `${fillForm} button[type="submit"]`);
        await waitFor(async () => (await textOf(s, `${panel} .status`)) === 'Closed', 10000, 'the position closed');
        await waitFor(async () => (await textOf(s, `${row(opened.id)} td.status`)) === 'Closed', 10000, 'the list follows');
        equal((await core(s, 'get_position', { id: opened.id })).realized_pnl, '5', 'the result of the exit');
        equal(await bannerText(s), null, 'no error');
      });
    },
  },
  {
    name: 'futures: an empty press marks the pair; a 30-digit entry at 50000 and an opening typed as 01/01/1900 are refused at their boxes, and nothing is recorded',
    async run() {
      const env = freshEnv();
      const ids = await futuresJournal(env);
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openFutures(s);
        await waitElement(s, row(ids.long));
        const problems = () => js(s, `return [...document.querySelectorAll('.position-form [data-testid="form-problems"] li')].map((li) => li.textContent)`);
        const marked = () => js(s, `return [...document.querySelectorAll('.position-form [aria-invalid="true"]')].map((e) => e.id)`);
        const positionIds = async () => (await core(s, 'list_positions', { status: null })).map((p) => p.id).sort();
        const before = await positionIds();
        const press = () => click(s, '.position-form button[type="submit"]');

        await press();
        await waitFor(async () => (await problems()).includes('Choose a pair.'), 5000, 'the missing pair listed');
        equal(await marked(), ['fut-pair'], 'the pair box marked, and only it');
        // Marked as the other boxes are: the refusal colour on its border.
        equal(
          await js(s, `const b = getComputedStyle(document.querySelector('#fut-pair')).borderTopColor;
            const probe = document.createElement('i'); probe.style.color = 'var(--sell)'; document.body.append(probe);
            const sell = getComputedStyle(probe).color; probe.remove(); return b === sell;`),
          true,
          'the pair box drawn in the refusal colour',
        );
        await saveScreenshot(s, 'futures-refused-pair.png');

        await click(s, '#fut-pair');
        await click(s, '.position-form [role="option"]', 'BTC/USDT');
        await type(s, '#fut-quantity', '123456789012345678901234567890');
        await type(s, '#fut-price', '50000');
        await press();
        await waitFor(
          async () => (await problems()).join('|') === 'Quantity: too many digits — at most 28 in all, and none past the 28th decimal place.',
          5000,
          'the quantity refused with the rule',
        ).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await problems())}`);
        });
        equal(await marked(), ['fut-quantity'], 'the quantity box marked, and only it');
        await saveScreenshot(s, 'futures-refused-digits.png');

        await retype(s, '#fut-quantity', '1');
        // Typed into the date box as the user did: month, day and year with their slashes, the time left as it was.
        await js(s, `const box = document.querySelector('#fut-opened'); box.scrollIntoView({ block: 'center' }); box.focus();`);
        await typeKeys(s, '01/01/1900');
        await waitFor(async () => (await js(s, `return document.querySelector('#fut-opened').value`)).startsWith('1900-01-01T'), 5000, 'the box to read 1900').catch(
          async (e) => {
            throw new Error(`${e.message}: ${await js(s, `return document.querySelector('#fut-opened').value`)}`);
          },
        );
        await press();
        await waitFor(
          async () => (await problems()).join('|') === 'Only times after 1 January 1970 and up to 31 December 9999 can be recorded.',
          5000,
          'the date refused with the rule',
        ).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await problems())}`);
        });
        equal(await marked(), ['fut-opened'], 'the date box marked, and only it');
        await saveScreenshot(s, 'futures-refused-date.png');

        equal(await positionIds(), before, 'no position recorded');
        equal(await bannerText(s), null, 'no banner');
      });
    },
  },
  {
    name: 'futures: the short valued at "140,5" reads 19, the widget sizes the worked example and refuses a long stop above its entry, notes open from Tools',
    async run() {
      const env = freshEnv();
      const ids = await futuresJournal(env);
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openFutures(s);
        await click(s, `${row(ids.short)} td.actions button`, 'Manage');
        const mark = `${panel}[data-position="${ids.short}"] [data-testid="mark-block"]`;
        await type(s, `${mark} input`, '140,5');
        await click(s, `${mark} button.value-it`);
        await waitElement(s, `${panel} [data-testid="valuation"]`);
        equal(await textOf(s, `${panel} [data-testid="valuation"]`), 'Unrealized: 19 USDT', 'the short valued');

        const widget = '[data-testid="risk-size"]';
        // The widget names the size in the base of the pair chosen in the form.
        await click(s, '#fut-pair');
        await click(s, '.position-form [role="option"]', 'BTC/USDT');
        await type(s, '#risk-risk', '601');
        await type(s, '#risk-entry', '80');
        await type(s, '#risk-stop', '20');
        await type(s, '#risk-feeRate', '0.001');
        await type(s, '#risk-leverage', '2');
        await waitFor(async () => (await textOf(s, `${widget} [data-figure="margin"]`))?.includes('400 ') ?? false, 5000, 'the plan with its leverage');
        const figures = await js(
          s,
          `return ['size', 'notional', 'margin', 'loss'].map((f) => document.querySelector('[data-figure="' + f + '"] .amount').textContent);`,
        );
        equal(figures, ['10 BTC', '800 USDT', '400 USDT', '601 USDT'], 'size, value, money down, loss at the stop');
        ok((await textOf(s, `${widget} [data-figure="loss"]`)).includes('including the round trip: 1 USDT'), 'the fees of the round trip');
        await waitElement(s, `${widget} [data-testid="liquidated-first"]`);

        await retype(s, '#risk-stop', '90');
        await waitElement(s, `${widget} [data-testid="risk-refusal"]`, "a long's stop has to be below the entry");
        equal(await js(s, `return document.querySelector('[data-testid="risk-plan"]')`), null, 'no figures beside a refusal');

        // At the window's smallest the panel, the list and the widget fit its width.
        await s.setWindowRect({ width: 420, height: 560 });
        await waitFor(() => js(s, 'return window.innerWidth === 420'), 5000, 'a 420 px wide page');
        await sleep(500);
        const wide = await js(s, `window.scrollTo(10000, window.scrollY);
          const seen = { scrollWidth: document.documentElement.scrollWidth, scrolledX: window.scrollX };
          window.scrollTo(0, window.scrollY);
          return seen;`);
        equal(wide, { scrollWidth: 420, scrolledX: 0 }, 'no sideways scrolling at 420 px with the panel open');

        await click(s, '.position-form .menu-button', 'Tools');
        await click(s, '.position-form [role="menuitem"]', 'Notes');
        await waitElement(s, '.notes-panel');
        await click(s, '.notes-panel .strip-close');
        await waitFor(() => js(s, `return !document.querySelector('.notes-panel')`), 5000, 'the notes to close');
        equal(await bannerText(s), null, 'no error');
      });
    },
  },
  {
    name: 'futures: the panel of a position with 2,000 fills draws every fill (time from Manage measured once)',
    async run() {
      const env = freshEnv();
      const ids = await futuresJournal(env);
      const [big] = await cmds(env, [
        {
          cmd: 'create_position',
          args: { position: { pair_id: ids.pair, exchange_id: ids.venue, direction: 'Long', leverage: '1', settle_asset_id: ids.usdt, opened_at: ids.t0 } },
        },
      ]);
      // Every added fill replays the whole position, so the 2,000 go in slices.
      for (let i = 0; i < 2000; i += 250) {
        await cmds(
          env,
          Array.from({ length: 250 }, (_, k) => fill(big, 'Open', ids.t0 + (i + k + 1) * 1000, '0.001', String(100 + ((i + k) % 50)))),
        );
      }
      await withWindow(env, async (s) => {
        await unlock(s, PASSWORD);
        await openFutures(s);
        await waitElement(s, row(big));
        const t1 = Date.now();
        await core(s, 'list_fills', { positionId: big });
        console.log(`     list_fills of 2,000 through the channel: ${Date.now() - t1} ms`);
        const ms = await s.executeAsync(
          `const [selector, done] = arguments;
           const button = [...document.querySelectorAll(selector)].find((b) => b.textContent === 'Manage');
           const start = performance.now();
           button.click();
           const check = () => {
             if (document.querySelectorAll('[data-testid="fills"] tbody tr').length === 2000) {
               // One more frame: the rows are in the document; this waits until they are painted.
               requestAnimationFrame(() => done(performance.now() - start));
             } else requestAnimationFrame(check);
           };
           requestAnimationFrame(check);`,
          [`${row(big)} td.actions button`],
        );
        console.log(`     measured: Manage to a drawn panel of 2,000 fills in ${Math.round(ms)} ms`);
        equal(await js(s, `return document.querySelectorAll('[data-testid="fills"] tbody tr').length`), 2000, 'every fill drawn');
      });
    },
  },
];

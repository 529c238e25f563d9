// The Assets tab and the venue check through the real window: the guide on a fresh journal, assets, a venue
// and a pair typed in, a pair hidden and brought back, and a pasted holdings list compared. Nothing goes
// online: the coin has no CoinGecko id, so no icon fetch starts.
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { closeWindow, failedWith, freshEnv, openWindow, SCREENS, waitFor, waitForPage } from './lib/program.mjs';
import { core, invoke } from './lib/page.mjs';
import { sleep } from './lib/webdriver.mjs';

const PASSWORD = 'a long enough test password';

const idOf = (element) => Object.values(element)[0];

function present(session, css) {
  return session.execute('return !!document.querySelector(arguments[0])', [css]);
}

function textOf(session, css) {
  return session.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', [css]);
}

function waitCss(session, css, what = css, ms = 8000) {
  return waitFor(() => present(session, css), ms, what);
}

async function waitGone(session, css, ms = 8000) {
  await waitFor(async () => !(await present(session, css)), ms, `${css} to go`);
}

async function click(session, css) {
  await waitCss(session, css);
  const element = await session.findElement(css);
  await session.cmd('POST', `/element/${idOf(element)}/click`, {});
}

async function typeInto(session, css, text) {
  await waitCss(session, css);
  const element = await session.findElement(css);
  // A line break is typed as the Enter key: the driver drops a bare "\n".
  await session.cmd('POST', `/element/${idOf(element)}/value`, { text: text.replaceAll('\n', '\uE007') });
}

/** Picks the option whose text is `label` in a choice box, by clicking it. */
async function choose(session, selectCss, label) {
  await waitCss(session, selectCss);
  const option = await session.execute(
    'return [...document.querySelector(arguments[0]).options].find((o) => o.textContent === arguments[1]) || null',
    [selectCss, label],
  );
  ok(option, `option ${label} in ${selectCss}`);
  await session.cmd('POST', `/element/${idOf(option)}/click`, {});
  await waitFor(
    () =>
      session.execute(
        'const s = document.querySelector(arguments[0]); return s.options[s.selectedIndex].textContent === arguments[1]',
        [selectCss, label],
      ),
    3000,
    `${label} chosen in ${selectCss}`,
  );
}

async function clickText(session, css, label) {
  const element = await waitFor(
    () =>
      session.execute('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) || null', [
        css,
        label,
      ]),
    5000,
    `${css} reading ${label}`,
  );
  await session.cmd('POST', `/element/${idOf(element)}/click`, {});
}

function save(name, base64) {
  const png = Buffer.from(base64, 'base64');
  fs.mkdirSync(SCREENS, { recursive: true });
  fs.writeFileSync(path.join(SCREENS, name), png);
  ok(png.subarray(1, 4).toString() === 'PNG', `${name} is a PNG`);
}

async function openAssets(session) {
  await click(session, 'button[data-tab="assets"]');
  // The USD row means the lists have landed; the guide's own read goes out at the same moment.
  await waitCss(session, '[data-asset="USD"]', 'the asset list');
  await sleep(600);
}

async function lockAndUnlock(session) {
  await click(session, '.lock-button');
  await waitCss(session, '[data-state="locked"] form[data-screen="unlock"]', 'the unlock screen');
  await typeInto(session, '#password', PASSWORD);
  await click(session, 'form[data-screen="unlock"] button[type="submit"]');
  await waitCss(session, '[data-state="open"]', 'the open journal');
}

/** Answers the update question and closes the banner, so the screenshots show the page itself. */
async function quietStrips(session) {
  if (await present(session, '[data-strip="update-ask"]')) await clickText(session, '[data-strip="update-ask"] button', 'No, thanks');
  if (await present(session, '[data-strip="error"]')) await click(session, '[data-strip="error"] .strip-close');
  await waitGone(session, '[data-strip="update-ask"]');
  await waitGone(session, '[data-strip="error"]');
}

/** Waits until the element stops moving: each step scrolls its field to the middle of the view smoothly. */
async function still(session, css) {
  let last = null;
  await waitFor(
    async () => {
      const now = await session.execute(
        'const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top].join()',
        [css],
      );
      const same = now !== null && now === last;
      last = now;
      if (!same) await sleep(120);
      return same;
    },
    5000,
    `${css} to stand still`,
  );
}

/** Presses a button of the guide's balloon once it has come to rest. */
async function pressBalloon(session, css) {
  await still(session, '.tour-balloon');
  await click(session, `.tour-balloon ${css}`);
}

async function tourSeen(session) {
  return (await core(session, 'app_settings')).assets_tour_seen;
}

async function guide(session) {
  const app = await openWindow(freshEnv());
  const { session: s } = app;
  try {
    const recovery = await core(s, 'new_recovery_key');
    await core(s, 'create_database', { password: PASSWORD, recovery, hint: null });
    await s.execute('location.reload()');
    await waitForPage(s);
    await waitCss(s, '[data-state="open"]', 'the open journal');
    await session(s);
  } catch (e) {
    throw failedWith(app, e);
  } finally {
    await closeWindow(app);
  }
}

export const tests = [
  {
    name: 'assets: the guide opens on a fresh journal; Done without a venue stores nothing, Skip does',
    run: () =>
      guide(async (s) => {
        await openAssets(s);
        await waitCss(s, '.tour-balloon[data-step="1"]', 'the guide at its first step');
        equal(await textOf(s, '.tour-balloon .tour-head'), 'Add your coins · Step 1 of 9', 'first balloon head');
        ok(await present(s, '[data-guide="asset.symbol"].tour-target'), 'the symbol box is outlined');
        save('assets-guide.png', await s.screenshot());
        // Typing in the outlined box fades the balloon, and its Next still takes the first click.
        await typeInto(s, '#asset-symbol', 'btc');
        ok(await present(s, '.tour-balloon.is-faded'), 'the balloon fades while the symbol box has the focus');
        for (let step = 2; step <= 9; step++) {
          await pressBalloon(s, 'button.primary');
          await waitCss(s, `.tour-balloon[data-step="${step}"]`);
          await still(s, '.tour-balloon');
          // The balloon never stands over the step's field; pointing at Add, it leaves the CoinGecko box and Find
          // above it free, since the step asks for them again for the next coin.
          const covered = await s.execute(
            `const b = document.querySelector('.tour-balloon').getBoundingClientRect();
             const hit = (e) => { const r = e.getBoundingClientRect(); return r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom; };
             const out = hit(document.querySelector('.tour-target')) ? ['its own field'] : [];
             if (arguments[0] === 3) for (const e of [document.querySelector('#asset-gecko'), document.querySelector('[data-guide="asset.find"]')]) if (hit(e)) out.push(e.id || e.dataset.guide);
             return out;`,
            [step],
          );
          equal(covered, [], `step ${step}: what the balloon covers`);
        }
        equal(await textOf(s, '.tour-balloon .tour-head'), 'Add a venue · Step 9 of 9', 'last balloon head');
        await pressBalloon(s, 'button.primary'); // Done
        await waitGone(s, '.tour-balloon');
        equal(await tourSeen(s), false, 'Done without a venue leaves tour.assets unset');
        ok(await present(s, '[data-testid="tour-again"].is-new'), 'the guide button is marked new');

        // Not stored and still no pair: it opens by itself after the next unlock.
        await lockAndUnlock(s);
        await openAssets(s);
        await waitCss(s, '.tour-balloon[data-step="1"]', 'the guide again after an unlock');
        await pressBalloon(s, 'button.primary');
        await waitCss(s, '.tour-balloon[data-step="2"]');
        await pressBalloon(s, 'button.link'); // Skip the guide
        await waitGone(s, '.tour-balloon');
        await waitFor(() => tourSeen(s), 3000, 'tour.assets to be stored');

        await lockAndUnlock(s);
        await openAssets(s);
        ok(!(await present(s, '.tour-balloon')), 'after Skip the guide stays closed although there is no pair');
        equal(await core(s, 'list_pairs', { includeArchived: true }), [], 'pairs');
        ok(!(await present(s, '[data-testid="tour-again"].is-new')), 'the guide button is no longer marked');
      }),
  },
  {
    name: 'assets: add assets, a venue and a pair; hide the pair and undo; compare a pasted holdings list',
    run: () =>
      guide(async (s) => {
        await core(s, 'set_app_setting', { key: 'tour.assets', value: '1' });
        await openAssets(s);
        await quietStrips(s);

        await typeInto(s, '#asset-symbol', 'eur');
        equal(await s.execute("return document.querySelector('#asset-symbol').value"), 'EUR', 'symbol upper-cased as typed');
        await choose(s, '#asset-kind', 'Fiat');
        await click(s, '[data-guide="asset.add"]');
        await waitCss(s, '[data-asset="EUR"]', 'the EUR row');
        await choose(s, '#asset-kind', 'Crypto');
        await typeInto(s, '#asset-symbol', 'BTC');
        await typeInto(s, '#asset-name', 'Bitcoin');
        await click(s, '[data-guide="asset.add"]');
        await waitCss(s, '[data-asset="BTC"]', 'the BTC row');
        equal(
          await s.execute(
            "return [...document.querySelectorAll('[data-asset=\"BTC\"] td')].slice(0, 5).map((c) => c.textContent.trim())",
          ),
          ['BTC', 'Bitcoin', 'Crypto', '—', 'no price'],
          'the BTC row',
        );
        ok(!(await present(s, '[data-testid="fetch-icons"]')), 'no icon fetch is offered for a coin without an id');

        await typeInto(s, '[data-guide="venue.name"]', '  Kraken ');
        await choose(s, '[data-guide="venue.kind"]', 'Wallet');
        await click(s, '[data-guide="venue.add"]');
        await waitCss(s, '[data-venue="Kraken"]', 'the venue pill');

        await choose(s, '[data-guide="pair.base"]', 'BTC');
        await choose(s, '[data-guide="pair.quote"]', 'EUR');
        await click(s, '[data-guide="pair.add"]');
        await waitCss(s, '[data-pair="BTC/EUR"]', 'the pair pill');
        equal(await textOf(s, '[data-pair="BTC/EUR"]'), 'BTC/EURnever usedHide×', 'the pair pill');

        const archived = async () =>
          (await core(s, 'list_pairs', { includeArchived: true })).map((p) => [p.base.symbol, p.quote.symbol, p.is_archived]);
        await click(s, '[data-pair="BTC/EUR"] button.pill-button:not([data-delete])');
        await waitCss(s, '[data-testid="pair-hidden"]', 'the undo line');
        ok(!(await present(s, '[data-pair="BTC/EUR"]')), 'the hidden pair is not listed');
        ok((await textOf(s, '[data-testid="pair-hidden"]')).startsWith('BTC/EUR is hidden.'), 'undo line text');
        ok((await textOf(s, '[data-testid="pair-list"]')).includes('Show hidden (1)'), 'the hidden pairs are counted');
        equal(await archived(), [['BTC', 'EUR', true]], 'the pair is hidden in the journal');
        await click(s, '[data-testid="pair-hidden"] button');
        await waitCss(s, '[data-pair="BTC/EUR"]', 'the pair back');
        await waitGone(s, '[data-testid="pair-hidden"]');
        equal(await archived(), [['BTC', 'EUR', false]], 'the pair is shown again in the journal');
        await s.execute("document.querySelector('[data-testid=\"asset-list\"]').scrollIntoView({ block: 'center' })");
        await sleep(200);
        save('assets-page.png', await s.screenshot());

        // The venue check, the Portfolio tab's last card. A journal holding nothing shows the getting-started
        // guide there instead, so one dollar is recorded first, in a wallet: Kraken's comparison stays as it is.
        const usd = (await core(s, 'list_assets', { includeArchived: true })).find((a) => a.symbol === 'USD');
        const wallet = await core(s, 'create_exchange', { name: 'Wallet', kind: 'WALLET' });
        await core(s, 'create_transfer', {
          transfer: { kind: 'Opening', occurred_at: Date.now() - 60_000, asset_id: usd.id, amount: '1', to_exchange_id: wallet },
        });
        await click(s, 'button[data-tab="portfolio"]');
        // The venues come with the tab's other figures: the picker is opened once they are in.
        await waitCss(s, '[data-testid="holding-row"]', 'the holdings');
        await waitCss(s, '[data-testid="venue-check"]', 'the venue check panel');
        await click(s, '.venue-check .combo-button');
        await clickText(s, '.venue-check [role="option"]', 'Kraken');
        await waitCss(s, '.venue-check textarea', 'the paste box');
        await typeInto(s, '.venue-check textarea', 'BTC 0.5\nEUR 1,250.00\nDOGE 3\nXRP\nAvailable');
        equal(
          await s.execute("return document.querySelector('.venue-check textarea').value"),
          'BTC 0.5\nEUR 1,250.00\nDOGE 3\nXRP\nAvailable',
          'the typed holdings list',
        );
        await clickText(s, '.venue-check button.primary', 'Compare');
        await waitCss(s, '[data-testid="check-lines"]', 'the differences');
        const rows = await s.execute(
          "return [...document.querySelectorAll('[data-testid=\"check-lines\"] tbody tr')].map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent))",
        );
        equal(
          rows,
          [
            ['BTC', '0', '0.5', '0.5'],
            ['EUR', '0', '1\u202f250', '1\u202f250'],
          ],
          'the differences',
        );
        equal(
          await s.execute("return [...document.querySelectorAll('[data-testid=\"check-unreadable\"] li')].map((l) => l.textContent)"),
          ['XRP', 'Available'],
          'unreadable pieces',
        );
        ok((await textOf(s, '[data-testid="check-unknown"]')).includes('DOGE'), 'the unknown symbol is named');
        equal(await s.execute("return document.querySelector('.venue-check textarea').value"), '', 'the paste box is emptied');
        ok((await textOf(s, '[data-testid="last-checked"]')).startsWith('last checked '), 'the check is dated');
        await s.execute(
          `const panel = document.querySelector('[data-testid="venue-check"]');
           const header = document.querySelector('.app-header').getBoundingClientRect().height;
           window.scrollTo(0, panel.getBoundingClientRect().top + window.scrollY - header - 8);`,
        );
        await sleep(200);
        save('venue-check.png', await s.screenshot());
      }),
  },
];

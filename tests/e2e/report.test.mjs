// The Report tab through the real window on the golden journal (made with trevla-cmd): the realised line, the
// commission and the matched line, then the disposals file written through the test build's dialog seam and
// read back. Needs the report commands of the core (fee, funding and period reports).
import fs from 'node:fs';
import path from 'node:path';
import { equal, ok } from './lib/assert.mjs';
import { bannerText, click, js, saveScreenshot, unlock, waitElement } from './lib/page.mjs';
import { closeWindow, failedWith, freshEnv, openWindow } from './lib/program.mjs';
import { goldenJournal, PASSWORD } from './analysis.test.mjs';

const cells = (s, selector) =>
  js(s, `return [...document.querySelectorAll(arguments[0] + ' td')].map((c) => c.textContent)`, [selector]);

export const tests = [
  {
    name: 'report: the golden journal realises 47.5 USD, and its disposals file holds the round trip',
    async run() {
      const env = freshEnv();
      const file = path.join(env.HOME, 'disposals.csv');
      const answer = path.join(env.HOME, 'dialog-answer');
      fs.writeFileSync(answer, `${file}\n`);
      env.TREVLA_TEST_DIALOG_ANSWER = answer;
      await goldenJournal(env);
      const app = await openWindow(env);
      try {
        const s = app.session;
        await unlock(s, PASSWORD);
        await click(s, '[role="tab"][data-tab="report"]');
        await waitElement(s, '[data-testid="pnl-line"]');
        equal(await cells(s, '[data-testid="pnl-line"]'), ['USD', '47.5', '0', '47.5'], 'the realised line');
        equal((await cells(s, '[data-testid="cost-line"]'))[1], '2.5', 'the spot commission');
        equal(await cells(s, '[data-testid="matched-line"]'), ['USD', '1', '50', '2.5', '47.5'], 'the matched line');
        await saveScreenshot(s, 'report.png');

        await click(s, '[data-testid="report-export"] button', 'Save the disposals');
        await waitElement(s, '[data-testid="export-totals"]');
        const totals = await js(s, `return document.querySelector('[data-testid="export-totals"]').textContent`);
        equal(totals, '1 lines · They add up to · 47.5 USD', 'the totals line');
        const written = fs.readFileSync(file, 'utf8');
        ok(written.startsWith('\uFEFF'), 'a byte-order mark');
        const lines = written.slice(1).split('\r\n');
        equal(lines[2], '2024-05-01 10:00:00,2024-06-15 12:00:00,45,SOL,1,Kraken,100,150,47.5,USD,2.5,', 'the disposal line');
        equal(await bannerText(s), null, 'no error');
      } catch (e) {
        throw failedWith(app, e);
      } finally {
        await closeWindow(app);
      }
    },
  },
];

// End-to-end tests of the real window, driven through WebKitWebDriver. Run by run.sh inside
// xvfb-run and dbus-run-session; every launch gets fresh HOME, APPDATA and XDG_RUNTIME_DIR.
import { removeTemporaryFolders } from './lib/program.mjs';
import { tests as analysisTests } from './analysis.test.mjs';
import { tests as assetsTests } from './assets.test.mjs';
import { tests as futuresTests } from './futures.test.mjs';
import { tests as focusTests } from './focus.test.mjs';
import { tests as importTests } from './import.test.mjs';
import { tests as inViewTests } from './in-view.test.mjs';
import { tests as languagesTests } from './languages.test.mjs';
import { tests as layoutTests } from './layout.test.mjs';
import { tests as reportTests } from './report.test.mjs';
import { tests as portfolioTests } from './portfolio.test.mjs';
import { tests as settingsTests } from './settings.test.mjs';
import { tests as spotTests } from './spot.test.mjs';
import { tests as transfersTests } from './transfers.test.mjs';
import { tests as unlockTests } from './unlock.test.mjs';
import { tests as windowTests } from './window.test.mjs';

// Each module's tests under its name: E2E_ONLY is a module's whole name, or else part of a test's name.
const modules = { window: windowTests, unlock: unlockTests, assets: assetsTests, settings: settingsTests, spot: spotTests, futures: futuresTests, transfers: transfersTests, import: importTests, focus: focusTests, portfolio: portfolioTests, layout: layoutTests, 'in-view': inViewTests, analysis: analysisTests, report: reportTests, languages: languagesTests };
const all = Object.entries(modules).flatMap(([module, tests]) => tests.map((t) => ({ ...t, module })));
const only = process.env.E2E_ONLY;
let passed = 0;
let failed = 0;
for (const t of all) {
  if (only && (Object.hasOwn(modules, only) ? t.module !== only : !t.name.includes(only))) continue;
  const started = Date.now();
  try {
    await t.run();
    passed += 1;
    console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
  } catch (e) {
    failed += 1;
    console.log(`FAIL ${t.name} (${Date.now() - started} ms)\n     ${(e && e.stack) || e}`);
  }
}
removeTemporaryFolders();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

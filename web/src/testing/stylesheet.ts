// The page's stylesheet in a test document: every CSS file of the page, as the build joins them into one, put
// into the document's head so that computed styles follow the real rules.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
// Tests run from the page's folder (web/), whatever document environment they use.
const SRC = join(process.cwd(), 'src');

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return e.name === 'node_modules' ? [] : cssFiles(path);
    return e.name.endsWith('.css') ? [path] : [];
  });
}

/** Adds the page's rules to the document; returns a function that takes them away again. */
export function withPageStyles(): () => void {
  const style = document.createElement('style');
  // The shell's own sheet first, as in the bundle, then the views' and widgets'.
  const all = cssFiles(SRC).sort((a, b) => a.localeCompare(b));
  const files = [...all.filter((f) => f.endsWith('/style.css')), ...all.filter((f) => !f.endsWith('/style.css'))];
  style.textContent = files.map((f) => readFileSync(f, 'utf8')).join('\n');
  document.head.append(style);
  return () => style.remove();
}

/** The theme the shell sets on the document's root. */
export function setTheme(theme: 'dark' | 'light') {
  document.documentElement.setAttribute('data-theme', theme);
}

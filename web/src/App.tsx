import { BRAND } from './brand';

/**
 * The page's root. The shell (start-up flow, locked screen, tabs) is drawn here; until it exists the
 * root only names the program.
 */
export function App() {
  return (
    <main class="app-root" data-testid="app-root">
      <h1 class="app-brand">{BRAND}</h1>
    </main>
  );
}

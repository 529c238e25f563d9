// The names of the open journal's tabs, in the order of the bar (the position is also the Ctrl
// shortcut). Views that point at another tab import these; the views behind them are in tabs.ts.
import type { TranslationKey } from './i18n';

export const TABS = [
  'portfolio',
  'spot',
  'futures',
  'transfers',
  'charts',
  'analysis',
  'report',
  'assets',
  'settings',
] as const;

export type TabKey = (typeof TABS)[number];

export function tabLabelKey(tab: TabKey): TranslationKey {
  return `nav.${tab}`;
}

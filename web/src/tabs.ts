// The tabs of the open journal, in the order of the bar (the position is also the Ctrl shortcut), and the
// view each one mounts. A tab whose view is not written yet mounts nothing.
import type { ComponentType } from 'preact';
import type { TranslationKey } from './i18n';
import { Analysis } from './views/Analysis';
import { Assets } from './views/Assets';
import { Charts } from './views/Charts';
import { Futures } from './views/Futures';
import { Portfolio } from './views/Portfolio';
import { Report } from './views/Report';
import { Settings } from './views/Settings';
import { Spot } from './views/Spot';
import { Transfers } from './views/Transfers';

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

/** Everything the shell may hand a view; each view takes the part it needs. */
export type ViewProps = Record<string, unknown>;

/** The view behind each tab, filled in as the views are written. */
export const VIEWS: Partial<Record<TabKey, ComponentType<any>>> = {
  portfolio: Portfolio,
  spot: Spot,
  futures: Futures,
  transfers: Transfers,
  charts: Charts,
  analysis: Analysis,
  report: Report,
  assets: Assets,
  settings: Settings,
};

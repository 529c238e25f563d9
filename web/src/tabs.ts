// The view each tab of the open journal mounts (the tabs' names and order are in tab-names.ts). A tab
// whose view is not written yet mounts nothing.
import type { ComponentType } from 'preact';
import type { TabKey } from './tab-names';
import { Analysis } from './views/Analysis';
import { Assets } from './views/Assets';
import { Charts } from './views/Charts';
import { Futures } from './views/Futures';
import { Portfolio } from './views/Portfolio';
import { Report } from './views/Report';
import { Settings } from './views/Settings';
import { Spot } from './views/Spot';
import { Transfers } from './views/Transfers';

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

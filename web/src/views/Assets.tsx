// The Assets tab: the journal's vocabulary of assets, trading pairs and venues, with the coin search, the
// icon fetch and a step-by-step guide for a fresh journal, each a panel in assets/. Everything here can be
// corrected: assets edited, archived or (unused) deleted, pairs hidden or (unused) deleted, venues deleted
// while unused. The tab owns what the panels share: the lists as last read, the search text, the one busy flag
// and runner of every write, and the armed delete button. It also holds each panel's state (through the
// panel's hook), so that every change draws the whole tab and the guide's balloon is measured again.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { listAssets, listExchanges, listPairs, type Asset, type Exchange, type TradingPair } from '../api';
import type { T } from '../i18n';
import { AssetFormCard, useAssetForm } from './assets/AssetFormCard';
import { AssetListCard, useIconFetch } from './assets/AssetListCard';
import { GuideView, useGuide } from './assets/Guide';
import { PairFormCard, usePairForm } from './assets/PairFormCard';
import { PairListCard, usePairList } from './assets/PairListCard';
import { VenueFormCard, useVenueForm } from './assets/VenueFormCard';
import { VenueListCard } from './assets/VenueListCard';
import { useDeleteButtons, type Work } from './assets/work';
import './assets.css';

export interface AssetsProps {
  t: T;
  onError: (failure: unknown) => void;
  onChanged: () => void;
}

export function Assets({ t, onError, onChanged }: AssetsProps) {
  const [assets, setAssets] = useState<Asset[]>([]);
  const [pairs, setPairs] = useState<TradingPair[]>([]);
  const [exchanges, setExchanges] = useState<Exchange[]>([]);
  const [query, setQuery] = useState('');
  const [showArchived, setShowArchived] = useState(false);
  const [busy, setBusy] = useState(false);

  // The shell may hand new callbacks on every drawing; the work below always calls the latest.
  const hooks = useRef({ onError, onChanged });
  hooks.current = { onError, onChanged };
  const report = (failure: unknown) => hooks.current.onError(failure);
  const changed = () => hooks.current.onChanged();
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const reload = useCallback(async () => {
    try {
      const [a, p, e] = await Promise.all([listAssets(true), listPairs(true), listExchanges()]);
      if (!alive.current) return;
      setAssets(a);
      setPairs(p);
      setExchanges(e);
    } catch (failure) {
      if (alive.current) hooks.current.onError(failure);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const guide = useGuide(alive, report, pairs.length > 0 && exchanges.length > 0);

  const run = async (work: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      // A refused write is reported even when the tab was left meanwhile: the banner outlives the view.
      report(failure);
      if (alive.current) setBusy(false);
      return false;
    }
    await reload();
    changed();
    if (alive.current) setBusy(false);
    return true;
  };

  const deleteButton = useDeleteButtons(t, busy, run);
  const work: Work = { t, busy, run, alive, deleteButton };
  const activeAssets = assets.filter((a) => !a.is_archived);
  const icons = useIconFetch(reload, alive, changed);
  const assetForm = useAssetForm(assets, work, report, icons.fetch);
  const pairForm = usePairForm(activeAssets, work);
  const pairList = usePairList();
  const venueForm = useVenueForm(work);

  return (
    <section class="tab-view assets-page" data-tab="assets" ref={guide.page}>
      <GuideView t={t} guide={guide} />
      <AssetFormCard t={t} assets={assets} state={assetForm} mark={guide.mark} />
      <AssetListCard
        work={work}
        assets={assets}
        query={query}
        onQuery={setQuery}
        showArchived={showArchived}
        onShowArchived={setShowArchived}
        icons={icons}
        form={assetForm}
      />
      <PairFormCard work={work} activeAssets={activeAssets} state={pairForm} mark={guide.mark} />
      <PairListCard work={work} pairs={pairs} query={query} state={pairList} />
      <VenueFormCard work={work} state={venueForm} mark={guide.mark} />
      <VenueListCard work={work} venues={exchanges} query={query} />
    </section>
  );
}

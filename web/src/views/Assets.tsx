// The Assets tab: the journal's vocabulary of assets, trading pairs and venues, with the coin search, the
// icon fetch and a step-by-step guide for a fresh journal. Everything here can be corrected: assets edited,
// archived or (unused) deleted, pairs hidden or (unused) deleted, venues deleted while unused.
import type { JSX } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  appSettings,
  archiveAsset,
  archivePair,
  createAsset,
  createExchange,
  createPair,
  deleteAsset,
  deleteExchange,
  deletePair,
  fetchAssetIcons,
  isApiError,
  listAssets,
  listExchanges,
  listPairs,
  searchCoins,
  setAppSetting,
  updateAsset,
  type Asset,
  type AssetKind,
  type CoinMatch,
  type Exchange,
  type IconOutcome,
  type NewAsset,
  type TradingPair,
} from '../api';
import { AssetIcon } from '../components/AssetIcon';
import { TwoPress } from '../components/TwoPress';
import { VENUE_KINDS, VenueIcon, venueKindLabel } from '../components/VenueIcon';
import { fill, fillNamed, type T } from '../i18n';
import { enterSubmits } from '../shortcuts';
import {
  assetsWithoutIcon,
  BALLOON_WIDTH,
  GROUP_TITLES,
  GUIDE_STEPS,
  groupByQuote,
  isUsdAsset,
  pairLabel,
  placeBalloon,
  symbolsForIds,
  visibleAssets,
  visiblePairs,
  visibleVenues,
  type GuideMark,
  type Placement,
} from './assetsModel';
import './assets.css';

export interface AssetsProps {
  t: T;
  onError: (failure: unknown) => void;
  onChanged: () => void;
}

interface AssetForm {
  symbol: string;
  name: string;
  kind: AssetKind;
  stable: boolean;
  /** The chosen peg's id as text, or empty. */
  peg: string;
  gecko: string;
}

const EMPTY_FORM: AssetForm = { symbol: '', name: '', kind: 'Crypto', stable: false, peg: '', gecko: '' };

interface CoinResults {
  /** The text the coins were found for. */
  named: string;
  coins: CoinMatch[];
}

function formOf(a: Asset): AssetForm {
  return {
    symbol: a.symbol,
    name: a.name ?? '',
    kind: a.kind,
    stable: a.is_stablecoin,
    peg: a.pegged_to_id === null ? '' : String(a.pegged_to_id),
    gecko: a.coingecko_id ?? '',
  };
}

/** The id behind a choice box's text, looked up among the records it offered. */
function idIn(records: readonly { id: number }[], value: string): number | null {
  return value === '' ? null : (records.find((r) => String(r.id) === value)?.id ?? null);
}

function recordOf(form: AssetForm, assets: readonly Asset[]): NewAsset {
  const name = form.name.trim();
  const gecko = form.gecko.trim();
  return {
    symbol: form.symbol.trim(),
    name: name === '' ? null : name,
    kind: form.kind,
    is_stablecoin: form.stable,
    pegged_to_id: form.stable ? idIn(assets, form.peg) : null,
    coingecko_id: gecko === '' ? null : gecko,
  };
}

/** The failure's own message, for a line beside a button rather than the banner. */
function messageOf(failure: unknown): string {
  if (isApiError(failure)) return String(failure.message);
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export function Assets({ t, onError, onChanged }: AssetsProps) {
  const [assets, setAssets] = useState<Asset[]>([]);
  const [pairs, setPairs] = useState<TradingPair[]>([]);
  const [exchanges, setExchanges] = useState<Exchange[]>([]);
  const [showArchived, setShowArchived] = useState(false);
  const [showHiddenPairs, setShowHiddenPairs] = useState(false);
  const [justHidden, setJustHidden] = useState<{ id: number; label: string } | null>(null);
  const [query, setQuery] = useState('');
  const [editing, setEditing] = useState<Asset | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [icons, setIcons] = useState<IconOutcome | null>(null);
  const [iconError, setIconError] = useState<string | null>(null);
  const [fetches, setFetches] = useState(0);
  const [tour, setTour] = useState<number | null>(null);
  const [tourNew, setTourNew] = useState(false);

  const [form, setForm] = useState<AssetForm>(EMPTY_FORM);
  const [searching, setSearching] = useState(false);
  const [coins, setCoins] = useState<CoinResults | null>(null);
  const [base, setBase] = useState('');
  const [quote, setQuote] = useState('');
  const [venueName, setVenueName] = useState('');
  const [venueKind, setVenueKind] = useState<string>('CEX');

  // The shell may hand new callbacks on every drawing; the work below always calls the latest.
  const hooks = useRef({ onError, onChanged });
  hooks.current = { onError, onChanged };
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
    // The guide's own read: a failure here only means no guide, never a banner.
    Promise.all([appSettings(), listPairs(true)]).then(
      ([settings, existing]) => {
        if (!alive.current || settings.assets_tour_seen) return;
        setTourNew(true);
        if (existing.length === 0) setTour(0);
      },
      () => undefined,
    );
  }, [reload]);

  /** Every write: busy while it runs; on success the lists are read again and the shell is told. */
  const run = async (work: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      // A refused write is reported even when the tab was left meanwhile: the banner outlives the view.
      hooks.current.onError(failure);
      if (alive.current) setBusy(false);
      return false;
    }
    await reload();
    hooks.current.onChanged();
    if (alive.current) setBusy(false);
    return true;
  };

  // Icons ------------------------------------------------------------------------------------------------
  const fetchIcons = async (quiet: boolean) => {
    if (!quiet) {
      setIcons(null);
      setIconError(null);
    }
    setFetches((n) => n + 1);
    try {
      const outcome = await fetchAssetIcons();
      if (!alive.current) return;
      if (!quiet) setIcons(outcome);
      await reload();
      if (outcome.fetched > 0) hooks.current.onChanged();
    } catch (failure) {
      if (!quiet && alive.current) setIconError(messageOf(failure));
    } finally {
      if (alive.current) setFetches((n) => n - 1);
    }
  };

  // Two-click delete ---------------------------------------------------------------------------------------
  const armOrRun = (key: string, work: () => Promise<unknown>, after?: () => void) => {
    if (confirming !== key) {
      setConfirming(key);
      return;
    }
    setConfirming(null);
    void run(work).then((ok) => ok && after?.());
  };
  const disarm = (key: string) => setConfirming((c) => (c === key ? null : c));

  // Asset form -----------------------------------------------------------------------------------------------
  const fiats = assets.filter((a) => a.kind === 'Fiat' && !a.is_archived);
  const canSave =
    form.symbol.trim() !== '' && (!form.stable || (form.kind === 'Crypto' && form.peg !== '')) && !busy;

  const endEditing = () => {
    setEditing(null);
    setForm(EMPTY_FORM);
    setCoins(null);
  };

  const saveAsset = async () => {
    if (!canSave) return;
    const record = recordOf(form, assets);
    const was = editing;
    let saved: Asset | null = null;
    const ok = await run(async () => {
      saved = was ? await updateAsset(was.id, record) : await createAsset(record);
    });
    if (!ok || saved === null || !alive.current) return;
    const stored: Asset = saved;
    if (was) endEditing();
    else {
      setForm((f) => ({ ...EMPTY_FORM, kind: f.kind }));
      setCoins(null);
    }
    if (stored.kind === 'Crypto' && (stored.coingecko_id ?? '').trim() !== '' && (!was || (was.icon ?? '') === '')) {
      void fetchIcons(true);
    }
  };

  const formCard = useRef<HTMLFormElement>(null);
  const startEditing = (a: Asset) => {
    setEditing(a);
    setForm(formOf(a));
    setCoins(null);
    // The form sits above a list that may be long: bring it back into view.
    const card = formCard.current;
    if (card && typeof card.scrollIntoView === 'function') card.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  };

  const find = async () => {
    const gecko = form.gecko.trim();
    const name = form.name.trim();
    const symbol = form.symbol.trim();
    const asked = gecko || name || symbol;
    if (asked === '' || searching) return;
    setSearching(true);
    try {
      let found = await searchCoins(asked);
      let named = asked;
      if (found.length === 0 && symbol !== '' && symbol.toLowerCase() !== asked.toLowerCase()) {
        const bySymbol = await searchCoins(symbol);
        if (bySymbol.length > 0) {
          found = bySymbol;
          named = symbol;
        }
      }
      if (alive.current) setCoins({ named, coins: found });
    } catch (failure) {
      if (alive.current) hooks.current.onError(failure);
    } finally {
      if (alive.current) setSearching(false);
    }
  };

  const pickCoin = (coin: CoinMatch) => {
    setForm((f) => ({ ...f, gecko: coin.id, name: f.name.trim() === '' ? coin.name : f.name }));
    setCoins(null);
  };

  // The guide ------------------------------------------------------------------------------------------------
  const page = useRef<HTMLDivElement>(null);
  const balloon = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement>({ loose: true });
  const [faded, setFaded] = useState(false);
  const step = tour === null ? null : GUIDE_STEPS[tour]!;
  const markProps = (mark: GuideMark, cls?: string) => ({
    'data-guide': mark,
    class: [cls, step?.mark === mark ? 'tour-target' : null].filter(Boolean).join(' ') || undefined,
  });

  const targetOf = useCallback((): HTMLElement | null => {
    if (!step || !page.current) return null;
    const el = page.current.querySelector<HTMLElement>(`[data-guide="${step.mark}"]`);
    return el && el.getClientRects().length > 0 ? el : null;
  }, [step]);

  const measure = useCallback(() => {
    if (!step || !page.current) return;
    const root = page.current;
    const field = targetOf();
    // The places this group's steps work in (each mark with its labelled field) stay uncovered where they can.
    const keepClear = GUIDE_STEPS.filter((s) => s.group === step.group)
      .map((s) => root.querySelector<HTMLElement>(`[data-guide="${s.mark}"]`))
      .filter((el): el is HTMLElement => el !== null && el.getClientRects().length > 0)
      .map((el) => (el === field ? el : (el.closest('.field') ?? el)).getBoundingClientRect());
    const next = placeBalloon(root.getBoundingClientRect(), field ? field.getBoundingClientRect() : null, balloon.current?.offsetHeight ?? 0, keepClear);
    setPlacement((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
  }, [step, targetOf]);

  // Measured after every drawing (a list that grew moves the fields) and whenever the page or window resizes.
  useLayoutEffect(() => {
    measure();
  });
  useEffect(() => {
    if (tour === null || !page.current) return;
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure());
    observer?.observe(page.current);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [tour, measure]);

  // Each step brings its field to the middle of the view.
  useEffect(() => {
    setFaded(false);
    const field = targetOf();
    if (field && typeof field.scrollIntoView === 'function') field.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [tour]);

  // While the user works inside the outlined field the balloon steps aside.
  useEffect(() => {
    const root = page.current;
    if (tour === null || !root) return;
    const inside = (node: EventTarget | null) => {
      const field = targetOf();
      return !!field && node instanceof Node && field.contains(node);
    };
    const onIn = (e: FocusEvent) => setFaded(inside(e.target));
    const onOut = (e: FocusEvent) => setFaded(inside(e.relatedTarget));
    root.addEventListener('focusin', onIn);
    root.addEventListener('focusout', onOut);
    return () => {
      root.removeEventListener('focusin', onIn);
      root.removeEventListener('focusout', onOut);
    };
  }, [tour, targetOf]);

  const markSeen = () => {
    setTour(null);
    setTourNew(false);
    setAppSetting('tour.assets', '1').catch((failure) => hooks.current.onError(failure));
  };
  const finishGuide = () => {
    if (pairs.length > 0 && exchanges.length > 0) markSeen();
    else setTour(null);
  };

  // Lists ----------------------------------------------------------------------------------------------------
  const shownAssets = useMemo(() => visibleAssets(assets, query, showArchived), [assets, query, showArchived]);
  const shownPairs = useMemo(() => visiblePairs(pairs, query, showHiddenPairs), [pairs, query, showHiddenPairs]);
  const shownVenues = useMemo(() => visibleVenues(exchanges, query, t), [exchanges, query, t]);
  const archivedCount = assets.filter((a) => a.is_archived).length;
  const hiddenCount = pairs.filter((p) => p.is_archived).length;
  const missingIcons = assetsWithoutIcon(assets);
  const searchingText = query.trim() !== '';
  const pegSymbol = (id: number | null) => (id === null ? undefined : assets.find((a) => a.id === id)?.symbol);
  const activeAssets = assets.filter((a) => !a.is_archived);

  const deleteButton = (key: string, label: string, armedLabel: string, work: () => Promise<unknown>, after?: () => void, cls?: string) => (
    <TwoPress
      armed={confirming === key}
      label={label}
      armedLabel={armedLabel}
      name={t('common.delete')}
      armedName={t('common.confirmDelete')}
      class={cls}
      data-delete={key}
      disabled={busy}
      title={t('common.delete')}
      onPress={() => armOrRun(key, work, after)}
      onDisarm={() => disarm(key)}
    />
  );

  const guideButton = (
    <div class="tour-bar">
      <button
        type="button"
        class={tourNew ? 'tour-again is-new' : 'tour-again'}
        data-testid="tour-again"
        onClick={() => setTour(0)}
      >
        {t('tour.again')}
      </button>
    </div>
  );

  let balloonView: JSX.Element | null = null;
  if (step && tour !== null) {
    const last = tour === GUIDE_STEPS.length - 1;
    const style: Record<string, string> = placement.loose
      ? { left: '0px', top: '0px', width: `${BALLOON_WIDTH}px` }
      : { left: `${placement.left}px`, top: `${placement.top}px`, width: `${BALLOON_WIDTH}px` };
    balloonView = (
      <div
        ref={balloon}
        class={`tour-balloon${faded ? ' is-faded' : ''}`}
        data-tail={placement.loose ? 'none' : placement.side}
        data-step={tour + 1}
        role="dialog"
        aria-label={t(GROUP_TITLES[step.group])}
        style={style}
      >
        {!placement.loose && <span class="tour-tail" style={{ left: `${placement.tail}px` }} aria-hidden="true" />}
        <div class="tour-head">
          <strong>{t(GROUP_TITLES[step.group])}</strong>
          <span class="dim"> · {fill(t('tour.step'), tour + 1, GUIDE_STEPS.length)}</span>
        </div>
        <p class="tour-text">{t(step.text)}</p>
        <div class="row tour-buttons">
          {tour > 0 && (
            <button type="button" onClick={() => setTour(tour - 1)}>
              {t('tour.back')}
            </button>
          )}
          {last ? (
            <button type="button" class="primary" onClick={finishGuide}>
              {t('tour.done')}
            </button>
          ) : (
            <button type="button" class="primary" onClick={() => setTour(tour + 1)}>
              {t('tour.next')}
            </button>
          )}
          {!last && (
            <button type="button" class="link" onClick={markSeen}>
              {t('tour.skip')}
            </button>
          )}
        </div>
      </div>
    );
  }

  const canAddPair = base !== '' && quote !== '' && base !== quote && !busy;
  const addPair = () => {
    if (!canAddPair) return;
    const b = idIn(activeAssets, base);
    const q = idIn(activeAssets, quote);
    setBase('');
    setQuote('');
    if (b !== null && q !== null) void run(() => createPair(b, q));
  };

  const canAddVenue = venueName.trim() !== '' && !busy;
  const addVenue = () => {
    if (!canAddVenue) return;
    const name = venueName.trim();
    const kind = venueKind;
    setVenueName('');
    void run(() => createExchange(name, kind));
  };

  const pegChoices = fiats.some((f) => String(f.id) === form.peg)
    ? fiats
    : [...fiats, ...assets.filter((a) => String(a.id) === form.peg)];

  return (
    <section class="tab-view assets-page" data-tab="assets" ref={page}>
      {balloonView ?? guideButton}

      {/* Asset form */}
      <form
        class="card asset-form"
        data-testid="asset-form"
        ref={formCard}
        onSubmit={(e) => {
          e.preventDefault();
          void saveAsset();
        }}
        onKeyDown={enterSubmits}
      >
        <h3>
          {editing ? (
            <>
              {t('assets.editing')} <span class="mono">{editing.symbol}</span>
            </>
          ) : (
            t('assets.new')
          )}
        </h3>
        <div class="form-grid">
          <div class="field">
            <label for="asset-symbol">{t('assets.symbol')}</label>
            <input
              id="asset-symbol"
              aria-describedby="asset-symbol-hint"
              {...markProps('asset.symbol')}
              value={form.symbol}
              placeholder="BTC / ADA / EUR"
              autocomplete="off"
              spellcheck={false}
              onInput={(e) => {
                const v = e.currentTarget.value.toUpperCase();
                setForm((f) => ({ ...f, symbol: v }));
              }}
            />
            <small class="hint" id="asset-symbol-hint">
              {t('assets.symbolHint')}
            </small>
          </div>
          <div class="field">
            <label for="asset-name">{t('assets.name')}</label>
            <input
              id="asset-name"
              aria-describedby="asset-name-hint"
              value={form.name}
              placeholder="Bitcoin / Cardano / Euro"
              autocomplete="off"
              onInput={(e) => {
                const v = e.currentTarget.value;
                setForm((f) => ({ ...f, name: v }));
              }}
            />
            <small class="hint" id="asset-name-hint">
              {t('assets.nameHint')}
            </small>
          </div>
          <div class="field">
            <label for="asset-kind">{t('assets.kind')}</label>
            <select
              id="asset-kind"
              value={form.kind}
              onChange={(e) => {
                const kind = e.currentTarget.value as AssetKind;
                setForm((f) => ({ ...f, kind, stable: kind === 'Fiat' ? false : f.stable }));
              }}
            >
              <option value="Crypto">{t('assets.crypto')}</option>
              <option value="Fiat">{t('assets.fiat')}</option>
            </select>
          </div>
          {form.kind === 'Crypto' && (
            <div class="field check">
              <label>
                <input
                  type="checkbox"
                  aria-describedby="asset-stable-hint"
                  checked={form.stable}
                  onChange={(e) => {
                    const on = e.currentTarget.checked;
                    setForm((f) => ({ ...f, stable: on }));
                  }}
                />{' '}
                {t('assets.isStablecoin')}
              </label>
              <small class="hint" id="asset-stable-hint">
                {t('assets.stablecoinHint')}
              </small>
            </div>
          )}
          {form.stable && form.kind === 'Crypto' && (
            <div class="field">
              <label for="asset-peg">{t('assets.peggedTo')}</label>
              <select
                id="asset-peg"
                value={form.peg}
                onChange={(e) => {
                  const peg = e.currentTarget.value;
                  setForm((f) => ({ ...f, peg }));
                }}
              >
                <option value="">—</option>
                {pegChoices.map((f) => (
                  <option key={f.id} value={String(f.id)}>
                    {f.symbol}
                  </option>
                ))}
              </select>
              {fiats.length === 0 && <small class="hint warn">{t('assets.needFiat')}</small>}
            </div>
          )}
          {form.kind === 'Crypto' && (
            <div class="field gecko">
              <label for="asset-gecko">{t('assets.geckoId')}</label>
              <div class="row">
                <input
                  id="asset-gecko"
                  aria-describedby="asset-gecko-hint"
                  value={form.gecko}
                  placeholder="bitcoin"
                  autocomplete="off"
                  spellcheck={false}
                  onInput={(e) => {
                    const v = e.currentTarget.value.toLowerCase();
                    setForm((f) => ({ ...f, gecko: v }));
                  }}
                />
                <button
                  type="button"
                  {...markProps('asset.find')}
                  disabled={searching || (form.gecko.trim() === '' && form.name.trim() === '' && form.symbol.trim() === '')}
                  onClick={() => void find()}
                >
                  {searching ? t('assets.searching') : t('assets.findCoin')}
                </button>
              </div>
              <small class="hint" id="asset-gecko-hint">
                {t('assets.geckoHint')}
              </small>
            </div>
          )}
        </div>
        {coins && (
          <div class="coin-results" data-testid="coin-results">
            {coins.coins.length > 0 ? (
              <>
                <p>{fill(t('assets.pickCoinFor'), coins.named)}</p>
                <div class="coin-list">
                  {coins.coins.map((c) => (
                    <button
                      type="button"
                      key={c.id}
                      class="coin-choice"
                      title={t('assets.pickCoin')}
                      onClick={() => pickCoin(c)}
                    >
                      <strong>{c.symbol}</strong> {c.name} <span class="mono dim">{c.id}</span>{' '}
                      <span class="dim">
                        {c.rank === null ? t('assets.unranked') : `${t('assets.rank')} ${c.rank}`}
                      </span>
                    </button>
                  ))}
                </div>
              </>
            ) : (
              <p class="dim">{fill(t('assets.noMatchesFor'), coins.named)}</p>
            )}
          </div>
        )}
        <div class="row form-actions">
          <button type="submit" {...markProps('asset.add', 'primary')} disabled={!canSave}>
            {editing ? t('common.save') : t('common.add')}
          </button>
          {editing && (
            <button type="button" onClick={endEditing}>
              {t('common.cancel')}
            </button>
          )}
        </div>
      </form>

      {/* Asset list */}
      <section class="card asset-list" data-testid="asset-list">
        <div class="card-head">
          <h3>{t('assets.list')}</h3>
          <input
            type="search"
            class="search"
            value={query}
            placeholder={t('assets.search')}
            title={t('assets.searchHint')}
            aria-label={t('assets.search')}
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
          {archivedCount > 0 && (
            <label class="tick">
              <input type="checkbox" checked={showArchived} onChange={(e) => setShowArchived(e.currentTarget.checked)} />{' '}
              {t('assets.showArchived')} ({archivedCount})
            </label>
          )}
          {(missingIcons > 0 || fetches > 0) && (
            <button type="button" disabled={fetches > 0} onClick={() => void fetchIcons(false)} data-testid="fetch-icons">
              {fetches > 0 ? t('assets.fetchingIcons') : fillNamed(t('assets.fetchIcons'), { n: missingIcons })}
            </button>
          )}
        </div>
        {icons && (
          <p class="icon-outcome" data-testid="icon-outcome">
            {fillNamed(t('assets.iconsFetched'), { n: icons.fetched })}
            {icons.missing.length > 0 && ` ${t('assets.iconsMissing')} ${symbolsForIds(icons.missing, assets).join(', ')}.`}
          </p>
        )}
        {iconError !== null && (
          <p class="icon-outcome warn" data-testid="icon-error">
            {fillNamed(t('assets.iconsFailed'), { why: iconError })}
          </p>
        )}
        <p class="hint">{t('assets.archiveVsDelete')}</p>
        {shownAssets.length === 0 ? (
          <p class="dim empty">{searchingText ? t('assets.noMatch') : t('assets.empty')}</p>
        ) : (
          <table class="list asset-table">
            <thead>
              <tr>
                <th>{t('assets.symbol')}</th>
                <th class="name">{t('assets.name')}</th>
                <th>{t('assets.kind')}</th>
                <th title={t('assets.peggedToHint')}>{t('assets.peggedTo')}</th>
                <th class="gecko">{t('assets.geckoId')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {shownAssets.map((a) => {
                const peg = pegSymbol(a.pegged_to_id);
                const key = `asset-${a.id}`;
                return (
                  <tr key={a.id} data-asset={a.symbol} class={a.is_archived ? 'is-archived' : undefined}>
                    <td class="symbol">
                      <AssetIcon symbol={a.symbol} icon={a.icon} fiat={a.kind === 'Fiat'} />{' '}
                      <strong class="clip" title={a.symbol}>
                        {a.symbol}
                      </strong>
                      {a.is_archived && <span class="tag">{t('assets.archived')}</span>}
                    </td>
                    <td class={a.name === null ? 'name clip is-none' : 'name clip'} title={a.name ?? undefined}>
                      {a.name ?? '—'}
                    </td>
                    <td class="kind">{a.kind === 'Fiat' ? t('assets.fiat') : t('assets.crypto')}</td>
                    <td class={a.is_stablecoin ? 'peg' : 'peg is-none'} data-label={t('assets.peggedTo')}>
                      {!a.is_stablecoin ? (
                        '—'
                      ) : peg !== undefined ? (
                        peg
                      ) : (
                        <span class="tick-mark" title={t('assets.peggedUnknown')}>
                          ✓
                        </span>
                      )}
                    </td>
                    <td
                      class={a.kind === 'Fiat' ? 'gecko clip is-none' : 'gecko clip'}
                      title={a.coingecko_id ?? undefined}
                      data-label={t('assets.geckoId')}
                    >
                      {a.kind === 'Fiat' ? (
                        '—'
                      ) : a.coingecko_id ? (
                        <span class="mono">{a.coingecko_id}</span>
                      ) : (
                        <span class="tag warn">{t('assets.noPrice')}</span>
                      )}
                    </td>
                    <td class="actions">
                      <button type="button" disabled={busy} onClick={() => startEditing(a)}>
                        {t('common.edit')}
                      </button>
                      {isUsdAsset(a) ? (
                        <span class="pivot dim" title={t('assets.pivotWhy')}>
                          {t('assets.pivot')}
                        </span>
                      ) : (
                        <>
                          <button type="button" disabled={busy} onClick={() => void run(() => archiveAsset(a.id, !a.is_archived))}>
                            {a.is_archived ? t('assets.restore') : t('assets.archive')}
                          </button>
                          {deleteButton(
                            key,
                            t('common.delete'),
                            t('common.confirmDelete'),
                            () => deleteAsset(a.id),
                            () => {
                              if (editing?.id === a.id) endEditing();
                            },
                          )}
                        </>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </section>

      {/* Pair form */}
      <form
        class="card pair-form"
        data-testid="pair-form"
        onSubmit={(e) => {
          e.preventDefault();
          addPair();
        }}
        onKeyDown={enterSubmits}
      >
        <h3>{t('assets.newPair')}</h3>
        <div class="row">
          <label class="field">
            <span>{t('assets.base')}</span>
            <select {...markProps('pair.base')} value={base} onChange={(e) => setBase(e.currentTarget.value)}>
              <option value="">—</option>
              {activeAssets.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.symbol}
                </option>
              ))}
            </select>
          </label>
          <label class="field">
            <span>{t('assets.quote')}</span>
            <select {...markProps('pair.quote')} value={quote} onChange={(e) => setQuote(e.currentTarget.value)}>
              <option value="">—</option>
              {activeAssets.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {a.symbol}
                </option>
              ))}
            </select>
          </label>
          <button type="submit" {...markProps('pair.add', 'primary')} disabled={!canAddPair}>
            {t('common.add')}
          </button>
        </div>
        {base !== '' && base === quote && <p class="hint warn">{t('assets.samePair')}</p>}
      </form>

      {/* Pair list */}
      <section class="card pair-list" data-testid="pair-list">
        <div class="card-head">
          <h3>{t('assets.pairs')}</h3>
          {hiddenCount > 0 && (
            <label class="tick">
              <input
                type="checkbox"
                checked={showHiddenPairs}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setShowHiddenPairs(on);
                  if (on) setJustHidden(null);
                }}
              />{' '}
              {t('assets.showArchivedPairs')} ({hiddenCount})
            </label>
          )}
        </div>
        {justHidden && !showHiddenPairs && (
          <p class="undo-line" data-testid="pair-hidden">
            {fillNamed(t('assets.pairHidden'), { pair: justHidden.label })}{' '}
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                const { id } = justHidden;
                void run(() => archivePair(id, false)).then((ok) => {
                  if (ok && alive.current) setJustHidden(null);
                });
              }}
            >
              {t('common.undo')}
            </button>
          </p>
        )}
        {shownPairs.length === 0 ? (
          <p class="dim empty">{searchingText ? t('assets.noMatch') : t('assets.noPairs')}</p>
        ) : (
          groupByQuote(shownPairs).map((g) => (
            <div class="pair-group" key={g.quote} data-quote={g.quote}>
              <h4 class="clip" title={g.quote}>
                {g.quote}
              </h4>
              <div class="pills">
                {g.pairs.map((p) => (
                  <span class={p.is_archived ? 'pill is-hidden' : 'pill'} key={p.id} data-pair={pairLabel(p)}>
                    <strong class="clip" title={pairLabel(p)}>
                      {pairLabel(p)}
                    </strong>
                    <span class="dim" title={p.uses > 0 ? t('assets.pairInUse') : undefined}>
                      {p.uses === 0 ? t('assets.unused') : fillNamed(t('assets.uses'), { n: p.uses })}
                    </span>
                    <button
                      type="button"
                      class="pill-button"
                      disabled={busy}
                      onClick={() => {
                        const hide = !p.is_archived;
                        void run(() => archivePair(p.id, hide)).then((ok) => {
                          if (!ok || !alive.current) return;
                          setJustHidden(hide ? { id: p.id, label: pairLabel(p) } : null);
                        });
                      }}
                    >
                      {p.is_archived ? t('assets.showPair') : t('assets.hidePair')}
                    </button>
                    {p.uses === 0 && deleteButton(`pair-${p.id}`, '×', '?', () => deletePair(p.id), undefined, 'pill-button pill-x')}
                  </span>
                ))}
              </div>
            </div>
          ))
        )}
      </section>

      {/* Venue form */}
      <form
        class="card venue-form"
        data-testid="venue-form"
        onSubmit={(e) => {
          e.preventDefault();
          addVenue();
        }}
        onKeyDown={enterSubmits}
      >
        <h3>{t('assets.newExchange')}</h3>
        <div class="row">
          <label class="field">
            <span>{t('assets.exchangeName')}</span>
            <input
              {...markProps('venue.name')}
              value={venueName}
              autocomplete="off"
              onInput={(e) => setVenueName(e.currentTarget.value)}
            />
          </label>
          <label class="field">
            <span>{t('assets.kind')}</span>
            <select {...markProps('venue.kind')} value={venueKind} onChange={(e) => setVenueKind(e.currentTarget.value)}>
              {VENUE_KINDS.map((k) => (
                <option key={k} value={k}>
                  {venueKindLabel(k, t)}
                </option>
              ))}
            </select>
          </label>
          <button type="submit" {...markProps('venue.add', 'primary')} disabled={!canAddVenue}>
            {t('common.add')}
          </button>
        </div>
      </form>

      {/* Venue list */}
      <section class="card venue-list" data-testid="venue-list">
        <h3>{t('assets.exchanges')}</h3>
        {shownVenues.length === 0 ? (
          <p class="dim empty">{searchingText ? t('assets.noMatch') : t('assets.noExchanges')}</p>
        ) : (
          <div class="pills">
            {shownVenues.map((v) => (
              <span class="pill" key={v.id} data-venue={v.name}>
                <VenueIcon kind={v.kind} t={t} />
                <strong class="clip" title={v.name}>
                  {v.name}
                </strong>
                <span class="dim">{venueKindLabel(v.kind, t)}</span>
                {deleteButton(`exchange-${v.id}`, '×', '?', () => deleteExchange(v.id), undefined, 'pill-button pill-x')}
              </span>
            ))}
          </div>
        )}
      </section>
    </section>
  );
}

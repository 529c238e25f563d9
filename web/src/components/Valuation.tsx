// What the journal is worth in one fiat currency: the total, the price behind each holding beside the cost of
// its open units, and the ways prices come in (refresh, a typed price, a typed rate). The panel only compares
// times and adds figures it shows side by side; every figure comes from the core.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  appSettings,
  investedTotals,
  listAssets,
  recordManualFiatRate,
  recordManualPrice,
  refreshCooldown,
  refreshRates,
  setDisplayFiat,
  valuation,
  type Asset,
  type AssetValuation,
  type PortfolioValuation,
  type RefreshOutcome,
  type UnrealizedPnl,
} from '../api';
import { canonical, isPositive, isValidDecimal, normalizeInput, signOf } from '../decimal';
import { formatTimestamp } from '../format';
import { fill, fillNamed, type T } from '../i18n';
import { Amount } from './Amount';
import { AssetIcon } from './AssetIcon';
import { Invested, PinStrip } from './Invested';
import { PinToggle, usePinned } from './PinToggle';
import { ShowMore, usePage } from './ShowMore';
import {
  CLOCK_TICK_MS,
  costFigures,
  costLine,
  eligibleQuotes,
  isStale,
  quoteNames,
  sourceName,
  waitSeconds,
} from './valuation-model';
import { StackingTable } from './StackingTable';
import '../views/portfolio/portfolio.css';

export interface ValuationProps {
  t: T;
  onError: (failure: unknown) => void;
  /** Bumped by every write; the panel reads again. */
  revision: number;
  /** The open spot positions at today's prices, from the host. */
  open: readonly UnrealizedPnl[];
  /** A price or rate came in: the host re-reads its own figures. */
  onPriced: () => void;
  onReport?: () => void;
}

/** A typed amount as the core wants it ("1,5" is 1.5), or null when it is no positive decimal. */
export function typedPositive(text: string): string | null {
  const normal = normalizeInput(text.trim());
  if (normal === '' || !isValidDecimal(normal) || !isPositive(normal)) return null;
  return canonical(normal);
}

function signClass(value: string): string {
  const s = signOf(value);
  return s > 0 ? 'pos' : s < 0 ? 'neg' : '';
}

interface TypedBox {
  text: string;
  onText: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
  label: string;
  t: T;
}

function TypeBox({ text, onText, onSave, onCancel, label, t }: TypedBox) {
  return (
    <span class="type-box">
      <input
        aria-label={label}
        placeholder={label}
        inputMode="decimal"
        value={text}
        autoFocus
        onInput={(e) => onText((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onSave();
          if (e.key === 'Escape') onCancel();
        }}
      />
      <button type="button" onClick={onSave}>
        {t('common.save')}
      </button>
      <button type="button" onClick={onCancel}>
        {t('common.cancel')}
      </button>
    </span>
  );
}

export function Valuation({ t, onError, revision, open, onPriced, onReport }: ValuationProps) {
  const [assets, setAssets] = useState<Asset[] | null>(null);
  const [value, setValue] = useState<PortfolioValuation | null>(null);
  const [sources, setSources] = useState<string[]>([]);
  const [outcome, setOutcome] = useState<RefreshOutcome | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [wait, setWait] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const [priceBox, setPriceBox] = useState<{ assetId: number; text: string } | null>(null);
  const [rateBox, setRateBox] = useState<string | null>(null);
  const [notice, setNotice] = useState(false);
  const [pinned, setPinned] = usePinned('trevla.value.pinned');
  // The total and the cost line count every row; the table draws a page of them.
  const [rowsShown, moreRows] = usePage();
  const hooks = useRef({ onError, onPriced });
  hooks.current = { onError, onPriced };
  const chosen = useRef<number | null>(null);
  // The currency the shown valuation was asked in (null: the display currency); the invested line asks the same.
  const askedIn = useRef<number | null>(null);
  const latest = useRef(0);
  const mounted = useRef(true);
  const report = (failure: unknown) => {
    if (mounted.current) hooks.current.onError(failure);
  };

  const load = async (fiatId: number | null) => {
    const request = ++latest.current;
    try {
      const list = await listAssets(false);
      if (request !== latest.current) return;
      setAssets(list);
      if (!list.some((a) => a.kind === 'Fiat')) return;
      // The names of the price sources and the invested figures do not wait for the valuation: all three are
      // asked at once. The invested line under the total asks again once drawn and joins this read while it
      // is still under way, instead of queueing behind every read the page sent meanwhile.
      const settings = appSettings();
      settings.catch(() => undefined);
      const asked = valuation(fiatId);
      investedTotals(fiatId).catch(() => undefined);
      const v = await asked;
      if (request !== latest.current) return;
      askedIn.current = fiatId;
      setValue(v);
      chosen.current = v.fiat_asset_id;
      const names = (await settings).price_sources.filter((s) => s.enabled).map((s) => sourceName(s.id));
      if (request !== latest.current) return;
      setSources(names);
    } catch (failure) {
      if (request === latest.current) report(failure);
    }
  };

  const askWait = () =>
    refreshCooldown().then(
      (ms) => mounted.current && setWait(waitSeconds(ms)),
      () => mounted.current && setWait(0),
    );

  useEffect(() => {
    mounted.current = true;
    void askWait();
    const clock = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => {
      mounted.current = false;
      latest.current++;
      clearInterval(clock);
    };
  }, []);

  // Sent as the panel is drawn, before the reads of the rest of the page (those wait for the frame to be
  // painted): the core answers in the order asked, the asset list costs next to nothing, and the valuation and
  // the invested line wait for it.
  useLayoutEffect(() => {
    void load(null);
  }, [revision]);

  const waiting = wait > 0;
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => setWait((w) => Math.max(0, w - 1)), 1000);
    return () => clearInterval(timer);
  }, [waiting]);

  const priced = async (write: () => Promise<unknown>) => {
    try {
      await write();
      await load(chosen.current);
      hooks.current.onPriced();
    } catch (failure) {
      report(failure);
    }
  };

  const refresh = async () => {
    if (refreshing || wait > 0) return;
    setRefreshing(true);
    try {
      const result = await refreshRates();
      if (!mounted.current) return;
      setOutcome(result);
      await load(chosen.current);
      hooks.current.onPriced();
    } catch (failure) {
      report(failure);
    } finally {
      if (mounted.current) {
        setRefreshing(false);
        void askWait();
      }
    }
  };

  if (assets === null) return <section class="card valuation" data-testid="valuation" />;
  const fiats = assets.filter((a) => a.kind === 'Fiat');
  if (fiats.length === 0) {
    return (
      <section class="card valuation" data-testid="valuation">
        <p class="hint">{t('value.noFiat')}</p>
      </section>
    );
  }
  if (value === null) return <section class="card valuation" data-testid="valuation" />;

  const symbol = value.fiat_symbol;
  // The invested figures follow every refresh and typed price, not only writes elsewhere.
  const investedKey = `${value.total}|${value.priced_at ?? ''}|${revision}`;
  const stale = isStale(value.priced_at, now);
  const dated = value.rows.filter((r) => r.priced_at !== null);
  const allStale = dated.length > 0 && dated.every((r) => isStale(r.priced_at, now));
  const figures = costFigures(value.rows, open, eligibleQuotes(value.fiat_asset_id, symbol, assets));
  const withCost = value.rows.some((r) => r.value !== null && figures.has(r.asset_id));
  const counted = [...figures.values()].map((f) => f.row);
  const heads = quoteNames(counted);
  const line = costLine(value.rows, figures);
  const pegged = new Set(assets.filter((a) => a.pegged_to_id !== null).map((a) => a.id));
  const refreshLabel = refreshing ? t('value.refreshing') : wait > 0 ? `${t('value.refresh')} (${wait})` : t('value.refresh');
  const refreshOff = refreshing || wait > 0;
  const updated = outcome ? outcome.prices_updated + outcome.fiat_rates_updated : 0;
  const unavailable = outcome ? outcome.unavailable.map(sourceName) : [];

  const row = (r: AssetValuation) => {
    const f = withCost && r.value !== null ? figures.get(r.asset_id) : undefined;
    const canType = r.kind !== 'Fiat' && !r.assumed_peg && !pegged.has(r.asset_id);
    return (
      <tr key={r.asset_id} data-testid="value-row" data-asset={r.symbol} class={`value-row${r.value === null ? ' is-unvalued' : ''}`}>
        <td>
          <AssetIcon symbol={r.symbol} icon={r.icon} fiat={r.kind === 'Fiat'} />{' '}
          <span class="symbol-text clip" title={r.symbol}>
            {r.symbol}
          </span>
          {r.assumed_peg && <span class="tag">peg</span>}
          {!allStale && isStale(r.priced_at, now) && (
            <span class="tag warn" data-testid="row-stale">
              {t('value.stale')}
            </span>
          )}
          {r.quoted_in && (
            <span class="tag" title={fillNamed(t('value.quotedInWhy'), { source: sourceName(r.priced_by ?? ''), currency: r.quoted_in })}>
              {r.quoted_in}
            </span>
          )}
          {f?.partial && (
            <span class="tag" data-testid="partial" title={t('value.partialWhy')}>
              {t('value.partialMark')}
            </span>
          )}
        </td>
        <td class="num" data-label={t('portfolio.quantity')}>
          <Amount value={r.quantity} />
        </td>
        <td class="num" data-label={t('value.price')}>
          {r.price !== null ? <Amount value={r.price} maxDecimals={4} /> : '—'}
          {f && (
            <>
              {' / '}
              <Amount value={f.row.avg_cost} maxDecimals={4} />
              {f.row.pnl_percent !== null && (
                <span class={signClass(f.row.pnl_percent)}>
                  {' '}
                  {signOf(f.row.pnl_percent) > 0 ? '+' : ''}
                  {f.row.pnl_percent}%
                </span>
              )}
            </>
          )}
          {canType && ' '}
          {canType &&
            (priceBox?.assetId === r.asset_id ? (
              <TypeBox
                t={t}
                label={fillNamed(t('value.typePriceFor'), { s: r.symbol })}
                text={priceBox.text}
                onText={(text) => setPriceBox({ assetId: r.asset_id, text })}
                onCancel={() => setPriceBox(null)}
                onSave={() => {
                  const price = typedPositive(priceBox.text);
                  if (price === null) return;
                  setPriceBox(null);
                  void priced(() => recordManualPrice(r.asset_id, price));
                }}
              />
            ) : (
              <button
                type="button"
                class="link"
                title={t('value.typePriceWhy')}
                onClick={() => setPriceBox({ assetId: r.asset_id, text: '' })}
              >
                {r.price === null ? t('value.typePrice') : '✎'}
              </button>
            ))}
        </td>
        <td class="num" data-label={t('value.value')}>
          {r.value !== null ? <Amount value={r.value} maxDecimals={2} /> : '—'}
          {f && (
            <>
              {' / '}
              <Amount value={f.row.cost_value} maxDecimals={2} minDecimals={2} />
            </>
          )}
        </td>
        {withCost && (
          <td class={`num ${f?.row.pnl ? signClass(f.row.pnl) : ''}`} data-label={t('portfolio.difference')}>
            {f?.row.pnl != null ? <Amount value={f.row.pnl} maxDecimals={2} minDecimals={2} /> : null}
          </td>
        )}
      </tr>
    );
  };

  return (
    <section class={`card valuation${pinned ? ' is-pinned' : ''}`} data-testid="valuation">
      {pinned && (
        <div class="pin-strip">
          <PinStrip
            t={t}
            onError={report}
            fiatAssetId={askedIn.current}
            revisionKey={investedKey}
            total={value.total}
            symbol={symbol}
            onReport={onReport}
          />
        </div>
      )}
      <div class="card-head">
        <h3>{t('value.title')}</h3>
        <PinToggle t={t} checked={pinned} onChange={setPinned} title={t('value.freezeWhy')} />
      </div>
      <div class="controls">
        <label>
          {t('value.shownIn')}{' '}
          <select
            value={String(value.fiat_asset_id)}
            onChange={(e) => {
              const picked = (e.target as HTMLSelectElement).value;
              const id = fiats.find((f) => String(f.id) === picked)?.id;
              if (id === undefined) return;
              void (async () => {
                try {
                  await setDisplayFiat(id);
                  await load(id);
                } catch (failure) {
                  report(failure);
                }
              })();
            }}
          >
            {fiats.map((f) => (
              <option key={f.id} value={String(f.id)}>
                {f.symbol}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          class={stale && !refreshOff ? 'primary' : ''}
          disabled={refreshOff}
          title={wait > 0 ? t('value.cooldownWhy') : undefined}
          data-testid="refresh"
          onClick={() => void refresh()}
        >
          {refreshLabel}
        </button>
      </div>
      {sources.length > 0 && (
        <p class="hint">
          {t('value.pricedBy')} {sources.join(', ')}{' '}
          <button type="button" class="link info-mark" title={t('value.disclaimerOpen')} aria-label={t('value.disclaimerOpen')} onClick={() => setNotice((n) => !n)}>
            i
          </button>
        </p>
      )}
      {notice && (
        <div class="notice" role="note">
          <strong>{t('value.disclaimerTitle')}</strong>
          <p>{t('value.disclaimerBody')}</p>
          <p>{t('value.disclaimerAdvice')}</p>
          <p>{t('value.disclaimerKey')}</p>
          <button type="button" onClick={() => setNotice(false)}>
            {t('value.disclaimerClose')}
          </button>
        </div>
      )}
      <div class="figure">
        <span class="dim">{t('value.total')}</span>{' '}
        <span class={`total ${signClass(value.total)}`} data-testid="total">
          <Amount value={value.total} maxDecimals={2} suffix={symbol} />
        </span>
      </div>
      {line && (
        <p class="cost-line" data-testid="cost-line">
          {t('value.atCost')} <Amount value={line.cost} maxDecimals={2} minDecimals={2} suffix={line.quotes} />
          {line.difference !== null && (
            <>
              {' · '}
              {t('value.openDifference')}{' '}
              <span class={signClass(line.difference)}>
                <Amount value={line.difference} maxDecimals={2} minDecimals={2} suffix={line.quotes} />
                {line.percent !== null && ` (${signOf(line.percent) > 0 ? '+' : ''}${line.percent}%)`}
              </span>
            </>
          )}
          {line.counted < line.valued && (
            <span class="dim" title={t('value.costScopeWhy')}>
              {' '}
              {fillNamed(t('value.costScope'), { n: line.counted, of: line.valued })}
            </span>
          )}
        </p>
      )}
      <Invested
        key={investedKey}
        t={t}
        onError={report}
        fiatAssetId={askedIn.current}
        revisionKey={investedKey}
        onReport={onReport}
      />
      {value.unpriced.length > 0 && (
        <div class="warning" data-testid="partial-total">
          <p>
            <strong>{t('value.partial')}</strong> {t('value.unpriced')} {value.unpriced.join(', ')}
          </p>
          <p class="hint">{value.last_sync === null ? t('value.refreshFirst') : t('value.needsGeckoId')}</p>
        </div>
      )}
      {value.assumed_pegs && <p class="hint">{t('value.assumedPeg')}</p>}
      {stale && (
        <div class="warning" data-testid="stale">
          <span class="tag warn">{t('value.stale')}</span>{' '}
          {fillNamed(t('value.stalePrices'), { when: formatTimestamp(value.priced_at!) })}{' '}
          <button type="button" disabled={refreshOff} onClick={() => void refresh()}>
            {t('value.refreshNow')}
          </button>
        </div>
      )}
      {symbol !== 'USD' && (
        <p class="rate-line" data-testid="rate-line">
          {value.fx_rate === null ? (
            <>
              {t('value.noRate')} <span class="hint">{fillNamed(t('value.noRateWhy'), { s: symbol })}</span>
            </>
          ) : (
            <>
              {t('value.rate')} 1 USD = <Amount value={value.fx_rate} maxDecimals={4} suffix={symbol} />
              {value.fx_date && ` ${t('value.rateFrom')} ${value.fx_date}`}
            </>
          )}{' '}
          {rateBox === null ? (
            <button type="button" class="link" title={t('value.typeRateWhy')} onClick={() => setRateBox('')}>
              {t('value.typeRate')}
            </button>
          ) : (
            <TypeBox
              t={t}
              label={fillNamed(t('value.typeRateFor'), { s: symbol })}
              text={rateBox}
              onText={setRateBox}
              onCancel={() => setRateBox(null)}
              onSave={() => {
                const rate = typedPositive(rateBox);
                if (rate === null) return;
                setRateBox(null);
                const id = value.fiat_asset_id;
                void priced(() => recordManualFiatRate(id, rate));
              }}
            />
          )}
        </p>
      )}
      <p class="hint" data-testid="as-of">
        {value.priced_at !== null && `${t('value.asOf')} ${formatTimestamp(value.priced_at)} · `}
        {value.last_sync === null ? t('value.never') : `${t('value.lastSync')} ${formatTimestamp(value.last_sync)}`}
        {outcome && ` · ${fillNamed(t('value.refreshed'), { prices: outcome.prices_updated, fiat: outcome.fiat_rates_updated })}`}
      </p>
      {value.rows.some((r) => r.priced_by === 'coingecko') && <p class="hint">{t('value.dataByCoinGecko')}</p>}
      {unavailable.length > 0 &&
        (updated > 0 ? (
          <p class="hint" data-testid="unavailable">
            {fill(t('value.unavailableCovered'), unavailable.join(', '))}
          </p>
        ) : (
          <div class="warning" data-testid="unavailable">
            {t('value.unavailable')} {unavailable.join(', ')} <span class="hint">{t('value.unavailableWhy')}</span>
          </div>
        ))}
      {outcome && outcome.skipped.length > 0 && (
        <p class="hint" data-testid="skipped">
          {t('value.skipped')} {outcome.skipped.join(', ')}
        </p>
      )}
      <StackingTable class="list">
          <thead>
            <tr>
              <th>{t('portfolio.asset')}</th>
              <th class="num">{t('portfolio.quantity')}</th>
              <th class="num" title={withCost ? t('value.vsCostWhy') : undefined}>
                {t('value.price')}
                {withCost && ` / ${fill(t('value.vsCost'), heads)}`}
              </th>
              <th class="num">
                {t('value.value')}
                {withCost && ` / ${t('value.atCost')}`}
              </th>
              {withCost && <th class="num">{t('portfolio.difference')}</th>}
            </tr>
          </thead>
          <tbody>{value.rows.slice(0, rowsShown).map(row)}</tbody>
      </StackingTable>
      <ShowMore t={t} total={value.rows.length} shown={rowsShown} onMore={moreRows} testId="value-more" />
      {open.length > 0 && counted.length === 0 && <p class="hint">{t('value.costsWithheld')}</p>}
    </section>
  );
}

// The percentage calculator: for a market and a typed price, the prices a set of distances above and below,
// set beside the user's own averages on that market. It records nothing but the preferred distances, two look
// settings and, when asked, the question being typed (in local storage, so it comes back after a restart).
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import { canonical, compare, group, isPositive, multiply, normalizeInput, subtract, sum } from '../decimal';
import { useDraggable } from '../drag';
import { formatTimestamp } from '../format';
import { fillNamed, type T } from '../i18n';
import { Amount } from './Amount';
import { PairField } from './PairField';
import {
  afterBuy,
  BLUR_MAX,
  coinsDifference,
  DECIMAL_CHOICES,
  distance,
  fixed,
  FULL_PLACES,
  moneyText,
  nextStep,
  openSalesAverage,
  quantityAtShare,
  shareOf,
  sharePercent,
  signed,
  stepMoney,
  stepPrice,
  STEPS_MAX,
  toPlaces,
  trimZeros,
  typedPlaces,
} from './priceCalcModel';
import './notes.css';
import './price-calc.css';

export const KEEP_KEY = 'trevla.calc.keep';
export const KEPT_KEY = 'trevla.calc.kept';

/** When this page was loaded: a kept question from before it is one from an earlier run. */
const PAGE_LOADED = Date.now();

export interface CalcPosition {
  pair_id: number;
  qty_open_now: string;
  avg_entry_price: string;
  direction: api.Direction;
}

export interface PriceCalcProps {
  t: T;
  pairs: readonly api.TradingPair[];
  assets: readonly api.Asset[];
  onPairsChanged: () => void | Promise<void>;
  onError: (failure: unknown) => void;
  onClose: () => void;
  /** Handed in by the futures view only; puts the panel in position mode. */
  positions?: readonly CalcPosition[];
}

interface Kept {
  pairId: string;
  price: string;
  quantity: string;
  savedAt: number;
}

/** The question kept from an earlier run, when keeping is on and it reads; storage errors count as nothing. */
export function readKept(): Kept | null {
  try {
    if (localStorage.getItem(KEEP_KEY) !== '1') return null;
    const raw = localStorage.getItem(KEPT_KEY);
    if (raw === null) return null;
    const v: unknown = JSON.parse(raw);
    if (typeof v !== 'object' || v === null) return null;
    const o = v as Record<string, unknown>;
    if (typeof o.price !== 'string') return null;
    return {
      pairId: typeof o.pairId === 'string' ? o.pairId : '',
      price: o.price,
      quantity: typeof o.quantity === 'string' ? o.quantity : '',
      savedAt: typeof o.savedAt === 'number' ? o.savedAt : 0,
    };
  } catch {
    return null;
  }
}

function writeKept(keep: boolean, kept: Omit<Kept, 'savedAt'>) {
  try {
    localStorage.setItem(KEEP_KEY, keep ? '1' : '0');
    if (keep) localStorage.setItem(KEPT_KEY, JSON.stringify({ ...kept, savedAt: Date.now() }));
    else localStorage.removeItem(KEPT_KEY);
  } catch {
    // A full or refused storage only means the question is not kept.
  }
}

interface Lot {
  id: number;
  executed_at: number;
  price: string;
  remaining: string;
}

type Way = 'selling' | 'buying';

interface Row {
  label: string;
  average: string | null;
  caption?: string | null;
  money?: string | null;
  missing?: string;
  good?: 1 | -1 | 0;
}

export function PriceCalc({ t, pairs, assets, onPairsChanged, onError, onClose, positions }: PriceCalcProps) {
  const positionMode = positions !== undefined;
  const [restored] = useState(readKept);
  const [pairId, setPairId] = useState(restored?.pairId ?? '');
  const [price, setPrice] = useState(restored?.price ?? '');
  const [quantity, setQuantity] = useState(restored?.quantity ?? '');
  const [keep, setKeep] = useState(restored !== null);
  const [way, setWay] = useState<Way>('selling');
  const [lotId, setLotId] = useState<number | null>(null);
  const [saleId, setSaleId] = useState<number | null>(null);
  const [decimals, setDecimals] = useState(FULL_PLACES);
  const [otherDecimals, setOtherDecimals] = useState('');
  const [steps, setSteps] = useState<string[]>([]);
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const [solid, setSolid] = useState(100);
  const [blur, setBlur] = useState(25);
  const [averages, setAverages] = useState<api.AveragePrices[]>([]);
  const [lastPrice, setLastPrice] = useState<[string, number | null] | null>(null);
  const [lots, setLots] = useState<Lot[]>([]);
  const [sales, setSales] = useState<api.UnboughtSale[]>([]);
  const cut = useRef<{ from: string; to: string } | null>(null);
  const drag = useDraggable<HTMLDivElement>();
  const live = useRef({ onError, editing });
  live.current = { onError, editing };
  const report = (failure: unknown) => live.current.onError(failure);
  const priceBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    priceBox.current?.focus();
    let gone = false;
    api.appSettings().then(
      (s) => {
        if (gone) return;
        setSteps(s.calc_steps);
        setSolid(s.calc_solid);
        setBlur(s.calc_blur);
      },
      (e) => !gone && report(e),
    );
    api.averagePrices().then(
      (a) => !gone && setAverages(a),
      (e) => !gone && report(e),
    );
    return () => {
      gone = true;
    };
  }, []);

  // Keeping follows every change of the switch and the three texts.
  const first = useRef(true);
  useEffect(() => {
    if (first.current && restored === null) {
      first.current = false;
      return;
    }
    first.current = false;
    writeKept(keep, { pairId, price, quantity });
  }, [keep, pairId, price, quantity]);

  const pair = pairs.find((p) => String(p.id) === pairId) ?? null;
  const baseAsset = pair ? (assets.find((a) => a.id === pair.base.id) ?? null) : null;
  const precision = baseAsset?.precision ?? FULL_PLACES;

  useEffect(() => {
    setLastPrice(null);
    setLots([]);
    setSales([]);
    if (!pair) return;
    let gone = false;
    const id = pair.id;
    api.pairPrice(id).then(
      (p) => !gone && setLastPrice(p),
      () => !gone && setLastPrice(null),
    );
    if (!positionMode) {
      Promise.all([api.listSpotTrades({ pair_id: id, coverage: 'Unfinished', limit: 1000 }), api.pairCoverage(id)]).then(
        ([page, coverage]) => {
          if (gone) return;
          const left = new Map(coverage.map((c) => [c.trade_id, c.remaining_qty as string]));
          const open = page.trades
            .filter((tr) => tr.side === 'Buy' && isPositive(left.get(tr.id) ?? '0'))
            .map((tr) => ({ id: tr.id, executed_at: tr.executed_at, price: tr.price, remaining: left.get(tr.id)! }))
            .sort((a, b) => a.executed_at - b.executed_at || a.id - b.id);
          setLots(open);
        },
        (e) => !gone && report(e),
      );
      api.unboughtSales(id).then(
        (s) => !gone && setSales(s),
        (e) => !gone && report(e),
      );
    }
    return () => {
      gone = true;
    };
  }, [pair?.id]);

  const chooseMarket = (value: string) => {
    if (value === pairId) return;
    setPairId(value);
    setPrice('');
    setQuantity('');
    setDecimals(FULL_PLACES);
    setOtherDecimals('');
    setLotId(null);
    setSaleId(null);
    cut.current = null;
  };

  const storeSteps = (next: string[]) => {
    setSteps(next);
    api.setAppSetting('calc_steps', next.join(',')).catch(report);
  };

  const commitEdit = () => {
    const e = live.current.editing;
    if (!e) return;
    setEditing(null);
    const text = e.text.trim();
    if (text === '') {
      if (steps.length > 1) storeSteps(steps.filter((_, i) => i !== e.index));
      return;
    }
    const value = normalizeInput(text);
    if (!isPositive(value)) return;
    if (value === steps[e.index]) return;
    storeSteps(steps.map((s, i) => (i === e.index ? value : s)));
  };

  const storeLook = (key: 'calc_solid' | 'calc_blur', value: number) => {
    api.setAppSetting(key, String(value)).catch(report);
  };

  // The figures of the market.
  const avgRow = pair ? (averages.find((a) => a.asset_id === pair.base.id && a.quote_asset_id === pair.quote.id) ?? null) : null;
  const openOnMarket = positionMode && pair ? positions!.filter((p) => p.pair_id === pair.id && isPositive(p.qty_open_now)) : [];
  const position = openOnMarket.length === 1 ? openOnMarket[0] : null;
  const lot = lots.find((l) => l.id === lotId) ?? null;
  const sale = sales.find((s) => s.trade_id === saleId) ?? null;
  const validPrice = isPositive(price) ? (canonical(price) as string) : null;
  const validQty = isPositive(quantity) ? (canonical(quantity) as string) : null;
  const quote = pair?.quote.symbol ?? '';
  const base = pair?.base.symbol ?? '';

  let available: string | null = null;
  let allLabel = '';
  if (positionMode) {
    if (position) [available, allLabel] = [position.qty_open_now, t('calc.allOpen')];
  } else if (way === 'buying') {
    if (sale) [available, allLabel] = [sale.remaining_quantity, t('calc.allOfSale')];
    else {
      const total = sum(sales.map((s) => s.remaining_quantity));
      if (total !== null && isPositive(total)) [available, allLabel] = [total, t('calc.allUnbought')];
    }
  } else if (lot) [available, allLabel] = [lot.remaining, t('calc.allOfLot')];
  else if (avgRow && isPositive(avgRow.remaining_quantity)) [available, allLabel] = [avgRow.remaining_quantity, t('calc.allHeld')];

  const pickLot = (id: number | null, remaining: string | null, setter: (id: number | null) => void) => {
    setter(id);
    if (remaining !== null) {
      if (validQty !== null && compare(remaining, validQty) === -1) {
        cut.current = { from: quantity, to: remaining };
        setQuantity(remaining);
      }
    } else if (cut.current) {
      if (quantity === cut.current.to) setQuantity(cut.current.from);
      cut.current = null;
    }
  };

  // Figures are written grouped, as everywhere on the page; the sign stays in front of the grouped digits.
  const grouped = (text: string) => (text.startsWith('+') ? `+${group(text.slice(1))}` : group(text));
  const money = (value: string) => grouped(moneyText(value, decimals));
  const signedMoney = (value: string) => grouped(signed(moneyText(value, decimals)));
  const shown = (value: string) => grouped(fixed(value, decimals) ?? value);

  // The basis the step figures are measured against.
  let basis: string | null = null;
  let short = false;
  if (positionMode) {
    if (position) [basis, short] = [position.avg_entry_price, position.direction === 'Short'];
  } else if (way === 'selling') basis = lot ? lot.price : (avgRow?.avg_remaining_price ?? null);

  const rows: Row[] = [];
  const moneyAgainst = (avg: string | null) =>
    avg !== null && validPrice && validQty ? multiply(subtract(validPrice, avg) ?? '0', validQty) : null;
  if (pair && !positionMode && way === 'selling') {
    const cost = lot ? lot.price : (avgRow?.avg_remaining_price ?? null);
    rows.push({ label: lot ? t('calc.lotCost') : t('calc.avgBuy'), average: cost, caption: t('calc.ifSoldNow'), money: moneyAgainst(cost) });
    rows.push({ label: t('calc.avgBuyEver'), average: avgRow?.avg_buy_price ?? null });
    const sell = avgRow?.avg_sell_price ?? null;
    const m = moneyAgainst(sell);
    rows.push({
      label: t('calc.avgSell'),
      average: sell,
      caption: sell !== null && validPrice ? (compare(validPrice, sell)! >= 0 ? t('calc.betterThanTook') : t('calc.worseThanTook')) : null,
      money: m === null ? null : m.replace('-', ''),
    });
  }
  if (pair && !positionMode && way === 'buying') {
    rows.push({ label: t('calc.avgBuy'), average: avgRow?.avg_remaining_price ?? null });
    const avg = sale ? sale.price : openSalesAverage(sales);
    const below = avg !== null && validPrice ? compare(validPrice, avg)! <= 0 : false;
    let caption: string | null = null;
    if (avg !== null && validPrice) {
      caption = below ? t('calc.cheaperThanTook') : t('calc.dearerThanTook');
      const coins = validQty ? coinsDifference(validQty, validPrice, avg) : null;
      if (coins) caption += ` ${fillNamed(t(coins.more ? 'calc.moreCoins' : 'calc.fewerCoins'), { n: coins.n, s: base })}`;
    }
    rows.push({
      label: sale ? t('calc.thatSale') : t('calc.openSells'),
      average: avg,
      caption,
      missing: t('calc.noOpenSells'),
      good: avg !== null && validPrice ? (below ? 1 : -1) : 0,
    });
    rows.push({ label: t('calc.avgSellEver'), average: avgRow?.avg_sell_price ?? null });
  }
  if (pair && positionMode) {
    if (position)
      rows.push({
        label: t(position.direction === 'Short' ? 'calc.entryShort' : 'calc.entryLong'),
        average: position.avg_entry_price,
        caption: t('calc.ifClosedNow'),
        money: stepMoney(validPrice ?? '0', validPrice ? position.avg_entry_price : null, validQty ?? '0', short),
      });
    else if (openOnMarket.length > 1) rows.push({ label: t('calc.position'), average: null, missing: t('calc.manyPositions') });
    else rows.push({ label: t('calc.position'), average: null, missing: t('calc.noPosition') });
  }

  const after = !positionMode && way === 'buying' && avgRow && validPrice && validQty ? afterBuy(avgRow.remaining_quantity, avgRow.remaining_cost, validQty, validPrice) : null;
  const afterNone = !positionMode && way === 'buying' && !avgRow && validPrice && validQty ? afterBuy('0', '0', validQty, validPrice) : null;
  const afterShown = after ?? afterNone;

  let hint = '';
  if (positionMode) hint = position ? t('calc.positionHint') : t('calc.noPositionBasis');
  else if (way === 'buying') hint = t('calc.buyHint');
  else hint = basis !== null ? t('calc.worthHint') : t('calc.noCostBasis');

  const keptShown =
    restored !== null &&
    restored.savedAt > 0 &&
    restored.savedAt < PAGE_LOADED &&
    pairId === restored.pairId &&
    price === restored.price &&
    quantity === restored.quantity;

  const share = available !== null ? shareOf(validQty ?? '0', available) : 0;
  const sharePct = available !== null ? sharePercent(validQty ?? '0', available) : 0;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !live.current.editing) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const downOnBackdrop = useRef(false);
  const blurPx = Math.round((blur * BLUR_MAX) / 100);
  // The page behind is blurred with a filter on its parts: a backdrop filter on the fixed layer stops
  // WebKitGTK from repainting the panel while it is open.
  useEffect(() => {
    document.body.classList.add('calc-open');
    return () => {
      document.body.classList.remove('calc-open');
      document.body.style.removeProperty('--calc-blur');
    };
  }, []);
  useEffect(() => {
    document.body.style.setProperty('--calc-blur', `${blurPx}px`);
  }, [blurPx]);

  return (
    <div
      class="notes-backdrop calc-backdrop"
      onPointerDown={(e) => {
        downOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && downOnBackdrop.current) onClose();
        downOnBackdrop.current = false;
      }}
    >
      <div
        class="notes-panel detail calc-panel"
        role="dialog"
        aria-label={t('calc.title')}
        ref={drag.ref}
        style={{ ...(drag.style ?? {}), '--calc-solid': `${solid}%` }}
      >
        <div class={`notes-head ${drag.handleProps.class}`} onPointerDown={drag.handleProps.onPointerDown} title={t('tools.drag')}>
          <span class="grab-bar" aria-hidden="true" />
          <h2>{t('calc.title')}</h2>
          <button type="button" class="strip-close" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
            ×
          </button>
        </div>
        <p class="hint-line">{t('calc.lead')}</p>
        {keptShown && (
          <p class="calc-kept" data-testid="calc-kept">
            {t('calc.keptFrom')} {formatTimestamp(restored.savedAt)}
          </p>
        )}
        <form
          class="calc-form"
          onSubmit={(e) => {
            e.preventDefault();
          }}
        >
          <div class="calc-field">
            <label for="calc-pair">{t('calc.pair')}</label>
            <PairField
              id="calc-pair"
              t={t}
              pairs={pairs}
              assets={assets}
              value={pairId}
              onChange={chooseMarket}
              onCreated={async (id) => {
                await onPairsChanged();
                chooseMarket(id);
              }}
              onError={report}
            />
          </div>
          {!positionMode && (
            <div class="row" role="group" aria-label={t('calc.way')}>
              {(['selling', 'buying'] as const).map((w) => (
                <button key={w} type="button" class={way === w ? 'seg is-on' : 'seg'} aria-pressed={way === w} onClick={() => setWay(w)}>
                  {t(w === 'selling' ? 'calc.selling' : 'calc.buying')}
                </button>
              ))}
            </div>
          )}
          <label class="calc-field">
            <span>{t('calc.price')}</span>
            <input id="calc-price" ref={priceBox} inputMode="decimal" value={price} onInput={(e) => setPrice((e.target as HTMLInputElement).value)} />
          </label>
          {lastPrice && (
            <button type="button" class="link-button" onClick={() => setPrice(toPlaces(lastPrice[0], decimals) ?? lastPrice[0])}>
              {t('fut.useLastPrice')} ({shown(lastPrice[0])}
              {', '}
              {lastPrice[1] === null ? t('fut.lastPriceUndated') : `${t('fut.lastPriceFrom')} ${formatTimestamp(lastPrice[1])}`})
            </button>
          )}
          <label class="calc-field">
            <span>{t('calc.quantity')}</span>
            <input id="calc-quantity" inputMode="decimal" value={quantity} onInput={(e) => setQuantity((e.target as HTMLInputElement).value)} />
          </label>
          {available !== null && (
            <div class="calc-share">
              <button type="button" class="link-button" onClick={() => setQuantity(available!)}>
                {allLabel}
              </button>
              <label>
                <span>{t('calc.share')}</span>
                <input
                  type="range"
                  min={0}
                  max={100}
                  step={1}
                  value={share}
                  onInput={(e) => {
                    const q = quantityAtShare((e.target as HTMLInputElement).valueAsNumber, available!, precision);
                    if (q !== null) setQuantity(trimZeros(q));
                  }}
                />
                <span class={sharePct > 100.5 ? 'calc-over' : ''} data-testid="calc-share">
                  {Math.round(sharePct)}%
                </span>
              </label>
            </div>
          )}
          {!positionMode && way === 'selling' && lots.length > 1 && (
            <label class="calc-field">
              <span>{t('calc.measureFrom')}</span>
              <select
                value={lotId === null ? '' : String(lotId)}
                onChange={(e) => {
                  const v = (e.target as HTMLSelectElement).value;
                  const l = lots.find((x) => String(x.id) === v) ?? null;
                  pickLot(l ? l.id : null, l ? l.remaining : null, setLotId);
                }}
              >
                <option value="">{t('calc.fromAll')}</option>
                {lots.map((l) => (
                  <option key={l.id} value={String(l.id)}>
                    {formatTimestamp(l.executed_at)} · {l.price} {quote} · {l.remaining} {base} {t('calc.lotLeft')}
                  </option>
                ))}
              </select>
            </label>
          )}
          {!positionMode && way === 'buying' && sales.length > 1 && (
            <label class="calc-field">
              <span>{t('calc.buyBackInto')}</span>
              <select
                value={saleId === null ? '' : String(saleId)}
                onChange={(e) => {
                  const v = (e.target as HTMLSelectElement).value;
                  const s = sales.find((x) => String(x.trade_id) === v) ?? null;
                  pickLot(s ? s.trade_id : null, s ? s.remaining_quantity : null, setSaleId);
                }}
              >
                <option value="">{t('calc.fromAllSales')}</option>
                {sales.map((s) => (
                  <option key={s.trade_id} value={String(s.trade_id)}>
                    {formatTimestamp(s.executed_at)} · {s.price} {quote} · {s.remaining_quantity} {base} {t('calc.saleLeft')}
                  </option>
                ))}
              </select>
            </label>
          )}
        </form>

        {validPrice && validQty && (
          <p class="calc-total" data-testid="calc-total">
            {t(positionMode ? 'calc.position' : way === 'buying' ? 'calc.youPay' : 'calc.youGet')}:{' '}
            <strong>
              {money(multiply(validPrice, validQty)!)} {quote}
            </strong>{' '}
            <span class="hint">
              ({group(trimZeros(validQty))} × {group(trimZeros(validPrice))})
            </span>
          </p>
        )}

        {pair && (
          <div class="calc-averages">
            {rows.map((r) => (
              <div class="calc-row" key={r.label} data-testid="calc-average">
                <span class="calc-label">{r.label}</span>
                {r.average === null ? (
                  <span class="hint">{r.missing ?? t('calc.noAverage')}</span>
                ) : (
                  <span class="calc-figure">
                    <Amount value={r.average} maxDecimals={28} /> {quote}
                    {validPrice && <span class="calc-distance"> {distance(validPrice, r.average)}%</span>}
                    {r.caption && <span class="hint"> {r.caption}</span>}
                    {r.money && validQty && (
                      <span class={`calc-money${r.good === 1 ? ' pos' : r.good === -1 ? ' neg' : ''}`}>
                        {' '}
                        {signedMoney(r.money)} {quote}
                      </span>
                    )}
                  </span>
                )}
              </div>
            ))}
            {afterShown && (
              <div class="calc-row" data-testid="calc-after">
                <span class="calc-label">{t('calc.afterBuy')}</span>
                <span class="calc-figure">
                  {group(trimZeros(afterShown.held))} {base} {t('calc.atAverage')} {group(trimZeros(afterShown.average))} {quote}, {money(afterShown.spent)} {quote}{' '}
                  {t('calc.spent')}
                </span>
              </div>
            )}
          </div>
        )}

        {validQty && (
          <div class="calc-effect">
            <h3>{t('calc.effect')}</h3>
            <p class="hint">{hint}</p>
          </div>
        )}

        <div class="calc-steps" role="table" aria-label={t('calc.stepsHint')}>
          {steps.map((s, i) => {
            const up = validPrice ? stepPrice(validPrice, s, 1) : null;
            const down = validPrice ? stepPrice(validPrice, s, -1) : null;
            const cell = (figure: string | null, dir: 'higher' | 'lower') => {
              const m = figure && validQty && way === 'selling' ? stepMoney(figure, basis, validQty, short) : null;
              const mm = figure && validQty && positionMode ? stepMoney(figure, basis, validQty, short) : m;
              return (
                <div class={`calc-step-figure is-${dir}`} data-testid={`calc-${dir}`}>
                  <span title={figure ? shown(figure) : undefined}>{figure ? shown(figure) : '—'}</span>
                  {mm !== null && mm !== undefined && (
                    <span class="calc-money" title={signedMoney(mm)}>
                      {signedMoney(mm)}
                    </span>
                  )}
                </div>
              );
            };
            return (
              <div class="calc-step" role="row" key={`${i}-${s}`}>
                {cell(down, 'lower')}
                {editing?.index === i ? (
                  <input
                    class="calc-step-edit"
                    aria-label={t('calc.changeStep')}
                    value={editing.text}
                    ref={(el) => el?.focus()}
                    onInput={(e) => setEditing({ index: i, text: (e.target as HTMLInputElement).value })}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') {
                        e.preventDefault();
                        commitEdit();
                      } else if (e.key === 'Escape') {
                        e.preventDefault();
                        e.stopPropagation();
                        setEditing(null);
                      }
                    }}
                    onBlur={commitEdit}
                  />
                ) : (
                  <button type="button" class="calc-step-label" title={t('calc.changeStep')} onClick={() => setEditing({ index: i, text: s })}>
                    ±{s}%
                  </button>
                )}
                {cell(up, 'higher')}
              </div>
            );
          })}
          <div class="row">
            <button type="button" aria-label={t('calc.addStep')} title={t('calc.addStep')} disabled={steps.length >= STEPS_MAX} onClick={() => storeSteps([...steps, nextStep(steps)])}>
              +
            </button>
            <button type="button" aria-label={t('calc.dropStep')} title={t('calc.dropStep')} disabled={steps.length <= 1} onClick={() => storeSteps(steps.slice(0, -1))}>
              −
            </button>
          </div>
        </div>

        <div class="calc-look">
          <div class="row" role="group" aria-label={t('calc.decimals')}>
            <span>{t('calc.decimals')}</span>
            {DECIMAL_CHOICES.map((d) => (
              <button
                key={d}
                type="button"
                class={decimals === d && otherDecimals === '' ? 'seg is-on' : 'seg'}
                onClick={() => {
                  setDecimals(d);
                  setOtherDecimals('');
                }}
              >
                {d}
              </button>
            ))}
            <input
              class="calc-decimals-other"
              aria-label={t('calc.decimalsOther')}
              placeholder={t('calc.decimalsOther')}
              size={t('calc.decimalsOther').length + 2}
              value={otherDecimals}
              onInput={(e) => {
                const v = (e.target as HTMLInputElement).value;
                setOtherDecimals(v);
                const n = typedPlaces(v);
                if (n !== null) setDecimals(n);
              }}
            />
          </div>
          <label>
            <span>{t('calc.solid')}</span>
            <input
              type="range"
              min={0}
              max={75}
              value={100 - solid}
              onInput={(e) => setSolid(100 - (e.target as HTMLInputElement).valueAsNumber)}
              onPointerUp={() => storeLook('calc_solid', solid)}
              onKeyUp={() => storeLook('calc_solid', solid)}
              onBlur={() => storeLook('calc_solid', solid)}
            />
          </label>
          <label>
            <span>{t('calc.blur')}</span>
            <input
              type="range"
              min={0}
              max={100}
              value={blur}
              onInput={(e) => setBlur((e.target as HTMLInputElement).valueAsNumber)}
              onPointerUp={() => storeLook('calc_blur', blur)}
              onKeyUp={() => storeLook('calc_blur', blur)}
              onBlur={() => storeLook('calc_blur', blur)}
            />
          </label>
          <label class="calc-keep">
            <input type="checkbox" checked={keep} onChange={(e) => setKeep((e.target as HTMLInputElement).checked)} />
            <span>{t('calc.keep')}</span>
          </label>
        </div>
      </div>
    </div>
  );
}


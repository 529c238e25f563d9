// The percentage calculator: for a market and a typed price, the prices a set of distances above and below,
// set beside the user's own averages on that market. It records nothing but the preferred distances, two look
// settings and, when asked, the question being typed (in local storage, so it comes back after a restart).
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import * as api from '../../api';
import { compare, group, isPositive, multiply } from '../../decimal';
import { useDraggable } from '../../drag';
import { formatTimestamp } from '../../format';
import type { T } from '../../i18n';
import { Amount } from '../Amount';
import { Backdrop } from '../Backdrop';
import { PairField } from '../PairField';
import {
  answerOf,
  BLUR_MAX,
  DECIMAL_CHOICES,
  distance,
  editedSteps,
  figureShown,
  FULL_PLACES,
  moneyShown,
  quantityAtShare,
  readKept,
  shareOf,
  sharePercent,
  signedMoneyShown,
  toPlaces,
  trimZeros,
  typedPlaces,
  writeKept,
  type CalcPosition,
  type Lot,
  type Way,
} from './model';
import { StepsTable, type StepEdit } from './StepsTable';
import '../notes.css';
import './price-calc.css';

/** When this page was loaded: a kept question from before it is one from an earlier run. */
const PAGE_LOADED = Date.now();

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
  const [editing, setEditing] = useState<StepEdit | null>(null);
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
    const next = editedSteps(steps, e.index, e.text);
    if (next !== null) storeSteps(next);
  };

  const storeLook = (key: 'calc_solid' | 'calc_blur', value: number) => {
    api.setAppSetting(key, String(value)).catch(report);
  };

  const { validPrice, validQty, available, allLabel, basis, short, rows, after, hint } =
    answerOf({ t, pair, positions, way, averages, lots, lotId, sales, saleId, price, quantity });
  const quote = pair?.quote.symbol ?? '';
  const base = pair?.base.symbol ?? '';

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

  const money = (value: string) => moneyShown(value, decimals);

  const keptShown =
    restored !== null &&
    restored.savedAt > 0 &&
    restored.savedAt < PAGE_LOADED &&
    pairId === restored.pairId &&
    price === restored.price &&
    quantity === restored.quantity;

  const share = available !== null ? shareOf(validQty ?? '0', available) : 0;
  const sharePct = available !== null ? sharePercent(validQty ?? '0', available) : 0;

  // Attached before the panel is painted: it takes the focus at once, so an Escape pressed before the next frame
  // must already close it.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !live.current.editing) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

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
    <Backdrop class="notes-backdrop calc-backdrop" onClose={onClose}>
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
              {t('fut.useLastPrice')} ({figureShown(lastPrice[0], decimals)}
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
                        {signedMoneyShown(r.money, decimals)} {quote}
                      </span>
                    )}
                  </span>
                )}
              </div>
            ))}
            {after && (
              <div class="calc-row" data-testid="calc-after">
                <span class="calc-label">{t('calc.afterBuy')}</span>
                <span class="calc-figure">
                  {group(trimZeros(after.held))} {base} {t('calc.atAverage')} {group(trimZeros(after.average))} {quote}, {money(after.spent)} {quote}{' '}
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

        <StepsTable
          t={t}
          steps={steps}
          editing={editing}
          onEdit={setEditing}
          onCommit={commitEdit}
          onSteps={storeSteps}
          price={validPrice}
          quantity={validQty}
          basis={basis}
          short={short}
          withMoney={positionMode || way === 'selling'}
          decimals={decimals}
        />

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
    </Backdrop>
  );
}


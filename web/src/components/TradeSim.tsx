// What the trade being typed would do: cost, money in place, the position before and after, exposure and, once
// an exit is given, what reaching it would make or lose. It weighs a draft and records nothing; it says what the
// trade is, never whether to make it.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { simulateSpotTrade, type SimDraft, type Simulation } from '../api';
import { canonical, compare, isPositive, isZero, signOf, type Decimal } from '../decimal';
import { fill, type T } from '../i18n';
import type { SimBlock } from '../views/spot/model';
import { Amount } from './Amount';
import './trade-panels.css';

export type { SimBlock };

export interface TradeSimProps {
  t: T;
  /** The trade as it would be saved, or null while the form is not complete enough. */
  draft: SimDraft | null;
  /** Why there is no draft, or null. */
  blocked: SimBlock | null;
  /** The host's error handler; the simulation's own failures stay in the panel. */
  onError: (failure: unknown) => void;
}

/** An exit box's figure as sent: a positive number in canonical form, or nothing. */
export function exitPrice(text: string): Decimal | null {
  return isPositive(text) ? canonical(text) : null;
}

/** Reward for the risk below 1 (and above 0): the trade has to be right more often than wrong to come out even. */
export function isThin(riskReward: string | null): boolean {
  return riskReward !== null && signOf(riskReward) > 0 && compare(riskReward, '1') === -1;
}

type Mark = 'good' | 'bad' | 'dim' | null;

function Row({ label, value, suffix, mark = null, after }: { label: string; value: string; suffix?: string; mark?: Mark; after?: ComponentChildren }) {
  return (
    <div class={mark ? `sim-row is-${mark}` : 'sim-row'}>
      <span class="sim-label">{label}</span>
      <span class="sim-value">
        <Amount value={value} suffix={suffix} />
        {after}
      </span>
    </div>
  );
}

function signMark(value: string): Mark {
  return signOf(value) < 0 ? 'bad' : 'good';
}

function Figures({ t, sim }: { t: T; sim: Simulation }) {
  const q = sim.quote_symbol;
  const b = sim.base_symbol;
  const thin = isThin(sim.risk_reward);
  const verdict = sim.target_profit !== null || sim.stop_loss !== null;
  const at = (avg: string | null) =>
    avg === null ? null : (
      <span class="sim-at">
        {' @ '}
        <Amount value={avg} suffix={q} />
      </span>
    );
  return (
    <div class="sim-figures">
      {verdict && (
        <div class="sim-group" data-group="verdict">
          {sim.target_profit !== null && (
            <Row
              label={t('trial.targetProfit')}
              value={sim.target_profit}
              suffix={q}
              mark={signMark(sim.target_profit)}
              after={sim.target_move !== null && <span class="sim-move"> <Amount value={sim.target_move} suffix="%" /></span>}
            />
          )}
          {sim.stop_loss !== null && (
            <Row
              label={t('trial.stopLoss')}
              value={sim.stop_loss}
              suffix={q}
              mark="bad"
              after={sim.stop_move !== null && <span class="sim-move"> <Amount value={sim.stop_move} suffix="%" /></span>}
            />
          )}
          {sim.risk_reward !== null && <Row label={t('trial.riskReward')} value={sim.risk_reward} mark={thin ? 'bad' : 'good'} />}
          {sim.risk_share !== null && <Row label={t('trial.riskShare')} value={sim.risk_share} suffix="%" />}
          {thin && <p class="sim-note">{t('trial.rrThin')}</p>}
        </div>
      )}
      <div class="sim-group" data-group="cost">
        <Row label={t('trial.gross')} value={sim.gross} suffix={q} />
        {sim.fee_in_quote !== null && !isZero(sim.fee_in_quote) && <Row label={t('trial.fee')} value={sim.fee_in_quote} suffix={q} />}
        <Row label={t('trial.net')} value={sim.net} suffix={q} />
        {sim.fee_unconverted !== null && <p class="sim-note">{fill(t('trial.feeUnconverted'), sim.fee_unconverted)}</p>}
      </div>
      <div class="sim-group" data-group="money">
        <Row label={t('trial.needed')} value={sim.needed} suffix={sim.spend_symbol} />
        {sim.available_here !== null ? (
          <Row label={t('trial.availableHere')} value={sim.available_here} suffix={sim.spend_symbol} />
        ) : (
          <Row label={t('trial.availableHere')} value={sim.available_total} suffix={sim.spend_symbol} mark="dim" />
        )}
        {sim.shortfall !== null && <Row label={t('trial.shortfall')} value={sim.shortfall} suffix={sim.spend_symbol} mark="bad" />}
        {sim.shortfall !== null && sim.venues.length > 0 && (
          <div class="sim-venues">
            <span class="sim-label">{t('spot.onHand')}</span>
            <ul>
              {sim.venues.map((v) => (
                <li key={v.exchange_id ?? 'none'}>
                  <span class="clip">{v.exchange_name ?? t('portfolio.noVenue')}</span> <Amount value={v.quantity} suffix={sim.spend_symbol} />
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      <div class="sim-group" data-group="position">
        <Row label={t('trial.positionBefore')} value={sim.position_before} suffix={b} after={at(sim.avg_before)} />
        <Row label={t('trial.positionAfter')} value={sim.position_after} suffix={b} after={at(sim.avg_after)} />
        {sim.break_even !== null && <Row label={t('trial.breakEven')} value={sim.break_even} suffix={q} />}
        {sim.realized !== null && <Row label={t('trial.realized')} value={sim.realized} suffix={q} mark={signMark(sim.realized)} />}
        {sim.uncovered !== null && <p class="sim-note">{fill(t('trial.uncovered'), sim.uncovered, b)}</p>}
      </div>
      <div class="sim-group" data-group="exposure">
        {sim.share_after !== null && <Row label={t('trial.share')} value={sim.share_after} suffix="%" />}
        {sim.move_10 !== null && (
          <div class="sim-row">
            <span class="sim-label">{t('trial.move10')}</span>
            <span class="sim-value">
              ± <Amount value={sim.move_10} suffix={q} />
            </span>
          </div>
        )}
      </div>
    </div>
  );
}

export function TradeSim({ t, draft, blocked }: TradeSimProps) {
  const [open, setOpen] = useState(false);
  const [large, setLarge] = useState(false);
  const [sim, setSim] = useState<Simulation | null>(null);
  const [failed, setFailed] = useState(false);
  const [target, setTarget] = useState('');
  const [stop, setStop] = useState('');
  const latest = useRef(0);

  const asked: SimDraft | null = draft === null ? null : { ...draft, target_price: exitPrice(target), stop_price: exitPrice(stop) };
  const key = asked === null ? '' : JSON.stringify(asked);

  // Every change is asked about at once, as the reader types; only the newest question's answer lands.
  useEffect(() => {
    const request = ++latest.current;
    if (!open || asked === null) {
      setSim(null);
      setFailed(false);
      return undefined;
    }
    simulateSpotTrade(asked).then(
      (answer) => {
        if (request !== latest.current) return;
        setSim(answer);
        setFailed(false);
      },
      () => {
        if (request !== latest.current) return;
        setSim(null);
        setFailed(true);
      },
    );
    return () => {
      // A closed panel or a newer question: whatever is on its way belongs to no one.
      if (request === latest.current) latest.current++;
    };
  }, [open, key]);

  // Attached before the enlarged view is painted, so an Escape pressed at once already shrinks it.
  useLayoutEffect(() => {
    if (!large) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        setLarge(false);
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [large]);

  const toggle = (
    <button
      type="button"
      class={open ? 'sim-toggle is-open' : 'sim-toggle'}
      aria-expanded={open}
      title={t('trial.hint')}
      onClick={() => {
        setOpen((o) => !o);
        setLarge(false);
      }}
    >
      <span>{t('trial.title')}</span>
      <span class="caret" aria-hidden="true">
        {open ? '▴' : '▾'}
      </span>
    </button>
  );

  if (!open) return <section class="trade-sim" data-testid="trade-sim">{toggle}</section>;

  let body: ComponentChildren = null;
  if (blocked !== null) {
    body = <p class="sim-blocked">{fill(t(blocked.key), blocked.field ?? '', blocked.other ?? '')}</p>;
  } else if (failed) {
    body = <p class="sim-blocked">{t('trial.noAnswer')}</p>;
  } else if (sim !== null) {
    body = (
      <>
        <div class="sim-exit" role="group" aria-label={t('trial.exitHead')}>
          <p class="sim-note">{t('trial.exitWhy')}</p>
          <div class="sim-exit-boxes">
            <label class="field" title={t('trial.targetWhy')}>
              <span>{t('trial.target')}</span>
              <input
                type="text"
                inputMode="decimal"
                autocomplete="off"
                value={target}
                placeholder={sim.break_even ?? ''}
                onInput={(e) => setTarget(e.currentTarget.value)}
              />
            </label>
            <label class="field" title={t('trial.stopWhy')}>
              <span>{t('trial.stop')}</span>
              <input type="text" inputMode="decimal" autocomplete="off" value={stop} onInput={(e) => setStop(e.currentTarget.value)} />
            </label>
          </div>
        </div>
        <Figures t={t} sim={sim} />
        <p class="sim-note sim-advice">{t('trial.notAdvice')}</p>
      </>
    );
  }

  const panel = (
    <section class={large ? 'trade-sim is-open is-large detail' : 'trade-sim is-open'} data-testid="trade-sim" role={large ? 'dialog' : undefined}>
      <div class="sim-head">
        {toggle}
        <button type="button" class="chip" onClick={() => setLarge((l) => !l)}>
          {large ? t('common.close') : t('trial.enlarge')}
        </button>
      </div>
      {body}
    </section>
  );

  if (!large) return panel;
  return (
    <div
      class="sim-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) setLarge(false);
      }}
    >
      {panel}
    </div>
  );
}

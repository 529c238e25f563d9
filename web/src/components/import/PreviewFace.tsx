// What an import would do, in the order the reader weighs it: the zone the times were read in, the counts,
// look-alikes of records already kept, balances before and after, fees taken in the moved coin, the markets,
// the agreement to new coins, the lines left out, rows that clash with movements typed by hand, the warnings,
// and the write button. Every text that comes from the file is drawn as text.
import type { FileKind, ImportInspection, Resembling } from '../../api';
import { signOf } from '../../decimal';
import { formatTimestamp } from '../../format';
import { fill, fillNamed, type T } from '../../i18n';
import { Amount } from '../Amount';
import { zoneLabel } from '../ColumnMapper';
import {
  leavingOut,
  needsVenue,
  shownBalances,
  shownNewAssets,
  venuelessTrades,
  willWrite,
  writeLabel,
  type Switches,
} from './model';

/** Problems listed by line; the rest are only counted. */
export const PROBLEMS_SHOWN = 20;

export interface PreviewFaceProps {
  t: T;
  inspection: ImportInspection;
  kind: FileKind;
  venue: string;
  switches: Switches;
  onSwitch: (name: keyof Switches, on: boolean) => void;
  busy: boolean;
  writable: boolean;
  onWrite: () => void;
  onCancel: () => void;
}

function sideWord(t: T, r: Resembling): string {
  return t(r.side === 'Buy' ? 'spot.buy' : 'spot.sell');
}

function LookAlike({ t, r }: { t: T; r: Resembling }) {
  return (
    <li data-line={r.line} data-testid="look-alike">
      <div>
        <span class="dim">{t('import.fromFile')}:</span> {formatTimestamp(r.incoming_at)} · {sideWord(t, r)} {r.base_symbol}/
        {r.quote_symbol} · {r.incoming_quantity} @ {r.incoming_price}
      </div>
      {r.slices > 1 && (
        <div>
          {fillNamed(t('import.slicesTogether'), { n: r.slices })} <Amount value={r.together_quantity} /> @{' '}
          <Amount value={r.together_price} />
        </div>
      )}
      <div>
        <span class="dim">{t('import.alreadyRecorded')}:</span> {formatTimestamp(r.recorded_at)} ·{' '}
        <Amount value={r.recorded_quantity} /> @ <Amount value={r.recorded_price} />
        {r.recorded_has_fee && <> · {t('import.withFee')}</>}
        {r.recorded_by_hand && (
          <>
            {' '}
            · <span class="tag">{t('import.recordedByHand')}</span>
          </>
        )}
      </div>
    </li>
  );
}

function Tick({ label, on, onChange, disabled, testid }: { label: string; on: boolean; onChange: (on: boolean) => void; disabled: boolean; testid: string }) {
  return (
    <label class="import-tick">
      <input type="checkbox" data-testid={testid} checked={on} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />{' '}
      <span>{label}</span>
    </label>
  );
}

export function PreviewFace({ t, inspection, kind, venue, switches, onSwitch, busy, writable, onWrite, onCancel }: PreviewFaceProps) {
  const p = inspection.preview;
  const count = willWrite(p, switches);
  const left = leavingOut(p, switches);
  const balances = shownBalances(p, switches);
  const newAssets = shownNewAssets(p, switches);
  const short = balances.some((b) => signOf(b.after) < 0);
  const typedTwin = p.resembling.some((r) => r.recorded_by_hand);

  return (
    <form
      class="import-preview"
      data-testid="import-preview"
      onSubmit={(e) => {
        e.preventDefault();
        if (writable) onWrite();
      }}
    >
      <p class="import-zone" data-testid="import-zone">
        {t('mapper.zone')} {zoneLabel(inspection.offset_minutes)}
        {inspection.offset_from_name && ` · ${t('import.zoneFromName')}`}
      </p>

      <table class="list import-counts">
        <tbody>
          <tr>
            <th>{t('import.rows')}</th>
            <td class="num">{p.rows}</td>
          </tr>
          <tr>
            <th>{t('import.ready')}</th>
            <td class="num" data-testid="import-ready">
              {count}
              {left > 0 && <span class="dim"> · {fillNamed(t('import.leavingOut'), { n: left })}</span>}
            </td>
          </tr>
          <tr>
            <th>{t('import.duplicates')}</th>
            <td class="num">{p.duplicates}</td>
          </tr>
          <tr class={p.problems.length > 0 ? 'is-marked' : undefined}>
            <th>{t('import.unreadable')}</th>
            <td class="num" data-testid="import-unreadable">
              {p.problems.length}
            </td>
          </tr>
        </tbody>
      </table>
      {p.duplicates > 0 && <p class="hint">{t('import.duplicatesWhy')}</p>}

      {p.resembling.length > 0 && (
        <div class="import-block">
          <p class="import-lead">{t('import.resemblingLead')}</p>
          <ul class="import-list">
            {p.resembling.map((r, i) => (
              <LookAlike key={`${r.line}-${i}`} t={t} r={r} />
            ))}
          </ul>
          <p class="hint">{t('import.resemblingWhy')}</p>
          {typedTwin && (
            <Tick
              testid="import-skip-typed"
              label={t('import.skipTyped')}
              on={switches.skipTyped}
              disabled={busy}
              onChange={(on) => onSwitch('skipTyped', on)}
            />
          )}
        </div>
      )}

      {balances.length > 0 && (
        <div class="import-block">
          <p class="import-lead">{t('import.balancesLead')}</p>
          <table class="list import-balances" data-testid="import-balances">
            <thead>
              <tr>
                <th />
                <th class="num">{t('import.balanceNow')}</th>
                <th class="num">{t('import.balanceAfter')}</th>
              </tr>
            </thead>
            <tbody>
              {balances.map((b) => (
                <tr key={b.symbol} data-symbol={b.symbol}>
                  <td>{b.symbol}</td>
                  <td class="num">
                    <Amount value={b.before} />
                  </td>
                  <td class={signOf(b.after) < 0 ? 'num neg is-short' : 'num'}>
                    {signOf(b.after) < 0 && '⚠ '}
                    <Amount value={b.after} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {short && <p class="warn-line">{t('import.shortWhy')}</p>}
          <p class="hint">{t('import.balancesCheck')}</p>
        </div>
      )}

      {p.fees_in_moved_coin.length > 0 && (
        <div class="import-block">
          <p class="import-lead">{t('import.feesInMovedCoin')}</p>
          <ul class="import-list">
            {p.fees_in_moved_coin.map((f) => (
              <li key={f.symbol}>
                <Amount value={f.amount} suffix={f.symbol} /> · {fill(t('import.feesInMovedCoinRows'), f.rows)}
              </li>
            ))}
          </ul>
          <p class="hint">{t('import.feesInMovedCoinWhy')}</p>
        </div>
      )}

      {p.new_pairs.length > 0 && (
        <p class="import-pairs">
          {t('import.pairs')} {p.new_pairs.join(' · ')}
        </p>
      )}

      {newAssets.length > 0 && (
        <div class="import-block">
          <Tick
            testid="import-agree"
            label={`${t('import.agreeAssets')} ${newAssets.join(', ')}`}
            on={switches.agreed}
            disabled={busy}
            onChange={(on) => onSwitch('agreed', on)}
          />
          <p class="hint">{t('import.agreeWhy')}</p>
        </div>
      )}

      {p.problems.length > 0 && (
        <div class="import-block" data-testid="import-problems">
          <p class="import-lead">
            {t('import.problemsLead')} <span class="tag warn">{p.problems.length}</span>
          </p>
          <ul class="import-list">
            {p.problems.slice(0, PROBLEMS_SHOWN).map((pr, i) => (
              <li key={i}>{`${t('import.line')} ${pr.line}: ${pr.reason}`}</li>
            ))}
            {p.problems.length > PROBLEMS_SHOWN && <li class="dim">…</li>}
          </ul>
        </div>
      )}

      {p.typed_clashes.length > 0 && (
        <div class="import-block" data-testid="import-clashes">
          <p class="import-lead">{fillNamed(t('import.typedClashLead'), { n: p.typed_clashes.length })}</p>
          <ul class="import-list">
            {p.typed_clashes.map((c) => (
              <li key={c.line} data-line={c.line}>
                {t('import.line')} {c.line} · <Amount value={c.amount} suffix={c.asset_symbol} /> · {t('import.typedClashRecorded')}{' '}
                {formatTimestamp(c.recorded_at)}
              </li>
            ))}
          </ul>
          <Tick
            testid="import-accept-typed"
            label={t('import.typedClashAccept')}
            on={switches.acceptTyped}
            disabled={busy}
            onChange={(on) => onSwitch('acceptTyped', on)}
          />
          <p class="hint">{t('import.typedClashWhy')}</p>
        </div>
      )}

      {needsVenue(kind, venue) && <p class="warn-line" data-testid="import-venue-needed">{t('import.venueNeeded')}</p>}
      {venuelessTrades(kind, venue) && <p class="warn-line">{t('import.noVenueWarning')}</p>}
      <p class="hint">{t('import.copyFirst')}</p>

      <div class="form-actions">
        <button type="submit" class="primary" data-testid="import-write" disabled={!writable}>
          {writeLabel(t, kind, count, venue)}
        </button>{' '}
        <button type="button" disabled={busy} onClick={onCancel}>
          {t('common.cancel')}
        </button>
      </div>
    </form>
  );
}

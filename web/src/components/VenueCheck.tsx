// The check of a venue's balances: the user pastes the holdings list the venue shows on its own screen and
// sees where the journal disagrees with it. Nothing is corrected here; a difference is only reported.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  checkAgainstExchange,
  exchangeCheck,
  type Exchange,
  type ExchangeCheckOutcome,
} from '../api';
import { isZero } from '../decimal';
import { formatTimestamp } from '../format';
import { fillNamed, type T } from '../i18n';
import { Amount } from './Amount';
import { VenueCombo } from './VenueCombo';
import '../views/assets.css';

/** The check table shows every digit a stated amount can carry. */
const CHECK_DECIMALS = 18;

export interface VenueCheckProps {
  t: T;
  venues: readonly Exchange[];
  onError: (failure: unknown) => void;
  revision: number;
}

export function VenueCheck({ t, venues, onError, revision }: VenueCheckProps) {
  const [venue, setVenue] = useState('');
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<ExchangeCheckOutcome | null>(null);
  const report = useRef(onError);
  report.current = onError;
  // Answers for a venue that is no longer chosen are dropped.
  const chosen = useRef(venue);
  chosen.current = venue;

  const venueId = venue === '' ? null : (venues.find((v) => String(v.id) === venue)?.id ?? null);

  useEffect(() => {
    if (venueId === null) return;
    let current = true;
    exchangeCheck(venueId).then(
      (check) => {
        if (current) setOutcome({ check, unreadable: [], unknown: [] });
      },
      (failure) => {
        if (current) report.current(failure);
      },
    );
    return () => {
      current = false;
    };
  }, [venueId, revision]);

  const compare = async () => {
    if (venueId === null || busy || text.trim() === '') return;
    const asked = venue;
    setBusy(true);
    try {
      const answer = await checkAgainstExchange(venueId, text);
      if (chosen.current === asked) {
        setOutcome(answer);
        setText('');
      }
    } catch (failure) {
      report.current(failure);
    } finally {
      setBusy(false);
    }
  };

  const fold = () => {
    setVenue('');
    setText('');
    setOutcome(null);
  };

  const lines = outcome?.check.lines ?? [];
  const differing = lines.filter((l) => !l.agrees);
  const agreeing = lines.length - differing.length;

  return (
    <section class="card venue-check" data-testid="venue-check">
      <h3>{t('check.title')}</h3>
      <p class="hint">{t('check.lead')}</p>
      <div class="row">
        <VenueCombo
          t={t}
          venues={venues}
          value={venue}
          onChange={(next) => {
            if (next !== venue) setOutcome(null);
            setVenue(next);
          }}
          allLabel={t('check.pickVenue')}
        />
        {outcome?.check.checked_at != null && (
          <span class="dim" data-testid="last-checked">
            {t('check.lastChecked')} {formatTimestamp(outcome.check.checked_at)}
          </span>
        )}
        {venue !== '' && (
          <button type="button" class="link" onClick={fold}>
            {t('check.fold')}
          </button>
        )}
      </div>
      {venue !== '' && (
        <>
          <label class="field paste">
            <span>{t('check.paste')}</span>
            <textarea
              rows={5}
              value={text}
              placeholder={t('check.placeholder')}
              spellcheck={false}
              onInput={(e) => setText(e.currentTarget.value)}
            />
            <small class="hint">{t('check.pasteHint')}</small>
          </label>
          <div class="row">
            <button type="button" class="primary" disabled={busy || text.trim() === ''} onClick={() => void compare()}>
              {busy ? t('check.working') : t('check.compare')}
            </button>
          </div>
          {outcome && (
            <div class="check-result" data-testid="check-result">
              {outcome.unreadable.length > 0 && (
                <div class="warn-block" data-testid="check-unreadable">
                  <p>{t('check.unreadable')}</p>
                  <ul>
                    {outcome.unreadable.map((piece, i) => (
                      <li key={i} class="mono">
                        {piece}
                      </li>
                    ))}
                  </ul>
                </div>
              )}
              {outcome.unknown.length > 0 && (
                <p class="warn-block" data-testid="check-unknown">
                  {fillNamed(t('check.unknown'), { coins: outcome.unknown.join(', ') })}
                </p>
              )}
              {differing.length > 0 && (
                <table class="list check-table" data-testid="check-lines">
                  <thead>
                    <tr>
                      <th class="coin">{t('check.coin')}</th>
                      <th class="num">{t('check.journal')}</th>
                      <th class="num">{t('check.exchange')}</th>
                      <th class="num">{t('check.difference')}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {differing.map((l, i) => (
                      <tr key={`${l.asset_symbol}-${i}`} data-coin={l.asset_symbol}>
                        <td class="coin">
                          <strong class="clip" title={l.asset_symbol}>
                            {l.asset_symbol}
                          </strong>
                        </td>
                        <td class="num" data-label={t('check.journal')}>
                          <Amount value={l.journal} maxDecimals={CHECK_DECIMALS} />
                        </td>
                        <td class="num" data-label={t('check.exchange')}>
                          {l.stated === null ? (
                            <span class="dim">{t('check.notSaid')}</span>
                          ) : (
                            <Amount value={l.stated} maxDecimals={CHECK_DECIMALS} />
                          )}
                        </td>
                        <td
                          class={l.stated !== null && !isZero(l.difference) ? 'num neg' : 'num'}
                          data-label={t('check.difference')}
                        >
                          {l.stated !== null && <Amount value={l.difference} maxDecimals={CHECK_DECIMALS} />}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              {lines.length > 0 && differing.length === 0 && <p class="ok-line">{t('check.allAgree')}</p>}
              {differing.length > 0 && agreeing > 0 && (
                <p class="dim">{fillNamed(t('check.othersAgree'), { n: agreeing })}</p>
              )}
            </div>
          )}
        </>
      )}
      <p class="hint">{t('check.noFix')}</p>
    </section>
  );
}

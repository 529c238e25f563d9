// The venue form: a trimmed name and its kind; after an add the kind stays chosen for the next one.
import { useRef, useState } from 'preact/hooks';
import { createExchange } from '../../api';
import { VENUE_KINDS, venueKindLabel } from '../../components/VenueIcon';
import { landOn } from '../../focus';
import { enterSubmits } from '../../shortcuts';
import type { MarkProps } from './Guide';
import type { Work } from './work';

export type VenueForm = ReturnType<typeof useVenueForm>;

export function useVenueForm({ busy, run }: Work) {
  const [name, setName] = useState('');
  const [kind, setKind] = useState<string>('CEX');
  const card = useRef<HTMLFormElement>(null);
  const canAdd = name.trim() !== '' && !busy;
  const add = () => {
    if (!canAdd) return;
    const trimmed = name.trim();
    const chosen = kind;
    setName('');
    // The emptied name disables Add: the keyboard goes back to the name box, for the next venue.
    void run(() => createExchange(trimmed, chosen)).then(() => landOn(card.current?.querySelector('input'), card.current));
  };
  return { name, setName, kind, setKind, canAdd, add, card };
}

export function VenueFormCard({ work: { t }, state, mark }: { work: Work; state: VenueForm; mark: MarkProps }) {
  return (
    <form
      class="card venue-form"
      data-testid="venue-form"
      ref={state.card}
      onSubmit={(e) => {
        e.preventDefault();
        state.add();
      }}
      onKeyDown={enterSubmits}
    >
      <h3>{t('assets.newExchange')}</h3>
      <div class="row">
        <label class="field">
          <span>{t('assets.exchangeName')}</span>
          <input
            {...mark('venue.name')}
            value={state.name}
            autocomplete="off"
            onInput={(e) => state.setName(e.currentTarget.value)}
          />
        </label>
        <label class="field">
          <span>{t('assets.kind')}</span>
          <select {...mark('venue.kind')} value={state.kind} onChange={(e) => state.setKind(e.currentTarget.value)}>
            {VENUE_KINDS.map((k) => (
              <option key={k} value={k}>
                {venueKindLabel(k, t)}
              </option>
            ))}
          </select>
        </label>
        <button type="submit" {...mark('venue.add', 'primary')} disabled={!state.canAdd}>
          {t('common.add')}
        </button>
      </div>
    </form>
  );
}

// The venue list: a pill per exchange or wallet with its kind; an unused venue is deleted with two presses.
import { useMemo } from 'preact/hooks';
import { deleteExchange, type Exchange } from '../../api';
import { VenueIcon, venueKindLabel } from '../../components/VenueIcon';
import { visibleVenues } from './model';
import type { Work } from './work';

export function VenueListCard({ work, venues, query }: { work: Work; venues: readonly Exchange[]; query: string }) {
  const { t, deleteButton } = work;
  const shown = useMemo(() => visibleVenues(venues, query, t), [venues, query, t]);
  return (
    <section class="card venue-list" data-testid="venue-list">
      <h3>{t('assets.exchanges')}</h3>
      {shown.length === 0 ? (
        <p class="dim empty">{query.trim() !== '' ? t('assets.noMatch') : t('assets.noExchanges')}</p>
      ) : (
        <div class="pills">
          {shown.map((v) => (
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
  );
}

// The asset list: the search box that filters all three lists of the tab, archived assets behind a counted
// tick box, the logo fetch for coins that have none yet, and each row's edit, archive and delete.
import { useMemo, useState } from 'preact/hooks';
import { archiveAsset, deleteAsset, fetchAssetIcons, isApiError, type Asset, type IconOutcome } from '../../api';
import { AssetIcon } from '../../components/AssetIcon';
import { fillNamed } from '../../i18n';
import type { AssetForm } from './AssetFormCard';
import { assetsWithoutIcon, isUsdAsset, symbolsForIds, visibleAssets } from './model';
import type { Work } from './work';

/** The failure's own message, for a line beside a button rather than the banner. */
function messageOf(failure: unknown): string {
  if (isApiError(failure)) return String(failure.message);
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export type IconFetch = ReturnType<typeof useIconFetch>;

/** The logo fetch: its outcome and failure, and how many fetches still run (a quiet one among them). */
export function useIconFetch(reload: () => Promise<void>, alive: Work['alive'], changed: () => void) {
  const [outcome, setOutcome] = useState<IconOutcome | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [fetches, setFetches] = useState(0);

  const fetch = async (quiet: boolean) => {
    if (!quiet) {
      setOutcome(null);
      setError(null);
    }
    setFetches((n) => n + 1);
    try {
      const got = await fetchAssetIcons();
      if (!alive.current) return;
      if (!quiet) setOutcome(got);
      await reload();
      if (got.fetched > 0) changed();
    } catch (failure) {
      if (!quiet && alive.current) setError(messageOf(failure));
    } finally {
      if (alive.current) setFetches((n) => n - 1);
    }
  };

  return { outcome, error, fetches, fetch };
}

export interface AssetListProps {
  work: Work;
  assets: readonly Asset[];
  query: string;
  onQuery: (query: string) => void;
  showArchived: boolean;
  onShowArchived: (on: boolean) => void;
  icons: IconFetch;
  form: AssetForm;
}

export function AssetListCard({ work, assets, query, onQuery, showArchived, onShowArchived, icons, form }: AssetListProps) {
  const { t, busy, run, deleteButton } = work;
  const shown = useMemo(() => visibleAssets(assets, query, showArchived), [assets, query, showArchived]);
  const archivedCount = assets.filter((a) => a.is_archived).length;
  const missingIcons = assetsWithoutIcon(assets);
  const pegSymbol = (id: number | null) => (id === null ? undefined : assets.find((a) => a.id === id)?.symbol);

  return (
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
          onInput={(e) => onQuery(e.currentTarget.value)}
        />
        {archivedCount > 0 && (
          <label class="tick">
            <input type="checkbox" checked={showArchived} onChange={(e) => onShowArchived(e.currentTarget.checked)} />{' '}
            {t('assets.showArchived')} ({archivedCount})
          </label>
        )}
        {(missingIcons > 0 || icons.fetches > 0) && (
          <button type="button" disabled={icons.fetches > 0} onClick={() => void icons.fetch(false)} data-testid="fetch-icons">
            {icons.fetches > 0 ? t('assets.fetchingIcons') : fillNamed(t('assets.fetchIcons'), { n: missingIcons })}
          </button>
        )}
      </div>
      {icons.outcome && (
        <p class="icon-outcome" data-testid="icon-outcome">
          {fillNamed(t('assets.iconsFetched'), { n: icons.outcome.fetched })}
          {icons.outcome.missing.length > 0 &&
            ` ${t('assets.iconsMissing')} ${symbolsForIds(icons.outcome.missing, assets).join(', ')}.`}
        </p>
      )}
      {icons.error !== null && (
        <p class="icon-outcome warn" data-testid="icon-error">
          {fillNamed(t('assets.iconsFailed'), { why: icons.error })}
        </p>
      )}
      <p class="hint">{t('assets.archiveVsDelete')}</p>
      {shown.length === 0 ? (
        <p class="dim empty">{query.trim() !== '' ? t('assets.noMatch') : t('assets.empty')}</p>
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
            {shown.map((a) => {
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
                    <button type="button" disabled={busy} onClick={() => form.startEditing(a)}>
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
                            if (form.editing?.id === a.id) form.endEditing();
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
  );
}

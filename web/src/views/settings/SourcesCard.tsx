// The price sources in the order they are asked, each switched on or off and moved, and behind "Advanced" the
// API keys of the sources that take one. The key boxes are for writing only: a stored key is never shown.
import { useState } from 'preact/hooks';
import type * as api from '../../api';
import { useMounted } from './hooks';
import { movedSources, sourceName, sourcesValue, toggledSources, type PanelProps } from './model';

export function SourcesCard({ t, save, settings }: PanelProps & { settings: api.AppSettings }) {
  const [typedKeys, setTypedKeys] = useState<Record<string, string>>({});
  const [advanced, setAdvanced] = useState(false);
  const mounted = useMounted();

  const sources = settings.price_sources;
  const enabledCount = sources.filter((s) => s.enabled).length;
  const saveSources = (list: api.PriceSourceChoice[]) => {
    const value = sourcesValue(list);
    // Moving a source that is switched off, or past one, leaves the asked order as it was: nothing to write.
    if (value === sourcesValue(sources)) return;
    void save('price_sources', value);
  };

  const saveKey = async (id: string, value: string) => {
    await save(`price_source_key.${id}`, value);
    // The box is for writing only: what was typed goes, whether or not it was stored.
    if (mounted.current) setTypedKeys((k) => ({ ...k, [id]: '' }));
  };

  return (
    <div class="card" data-card="sources">
      <h2>{t('settings.sources')}</h2>
      <p class="hint-line">{t('settings.sourcesWhy')}</p>
      <ol class="source-list">
        {sources.map((s, i) => {
          const name = sourceName(s.id);
          const onlyOne = s.enabled && enabledCount === 1;
          return (
            <li key={s.id} class={s.enabled ? 'source-row' : 'source-row is-off'} data-source={s.id}>
              {/* The row is laid out as a flex box, which draws no list marker: the place is written out. */}
              <span class="source-rank">{i + 1}.</span>
              <label class="check-row">
                <input
                  type="checkbox"
                  checked={s.enabled}
                  disabled={onlyOne}
                  onChange={() => saveSources(toggledSources(sources, i))}
                />
                <span>{name}</span>
              </label>
              {s.quote_currency !== 'USD' && (
                <span class="tag" title={t('settings.sourceUsdtWhy')}>
                  {t('settings.sourceQuotes')} {s.quote_currency}
                </span>
              )}
              <span class="source-moves">
                <button
                  type="button"
                  class="icon-button"
                  aria-label={`${t('settings.sourceUp')}: ${name}`}
                  title={`${t('settings.sourceUp')}: ${name}`}
                  disabled={i === 0}
                  onClick={() => saveSources(movedSources(sources, i, -1))}
                >
                  ↑
                </button>
                <button
                  type="button"
                  class="icon-button"
                  aria-label={`${t('settings.sourceDown')}: ${name}`}
                  title={`${t('settings.sourceDown')}: ${name}`}
                  disabled={i === sources.length - 1}
                  onClick={() => saveSources(movedSources(sources, i, 1))}
                >
                  ↓
                </button>
              </span>
            </li>
          );
        })}
      </ol>
      {enabledCount === 1 && <p class="hint-line">{t('settings.sourceLast')}</p>}
      <button type="button" class="link disclosure" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
        {advanced ? '▾' : '▸'} {t('settings.advanced')}
      </button>
      {advanced && (
        <div class="api-keys">
          <p class="hint-line">{t('settings.advancedWhy')}</p>
          {sources
            .filter((s) => s.accepts_key)
            .map((s) => {
              const typed = typedKeys[s.id] ?? '';
              const inputId = `api-key-${s.id}`;
              return (
                <div class="api-key" key={s.id} data-key-source={s.id}>
                  <label for={inputId} class="setting-label">
                    {sourceName(s.id)} — {t('settings.apiKey')}
                  </label>
                  <p class="hint-line">{t('settings.apiKeyNotExchange')}</p>
                  {s.id === 'coingecko' && <p class="hint-line">{t('settings.apiKeyHow.coingecko')}</p>}
                  <form
                    class="row"
                    onSubmit={(e) => {
                      e.preventDefault();
                      if (typed.trim() !== '') void saveKey(s.id, typed.trim());
                    }}
                  >
                    <input
                      id={inputId}
                      type="password"
                      autoComplete="off"
                      spellcheck={false}
                      value={typed}
                      onInput={(e) => {
                        const v = e.currentTarget.value;
                        setTypedKeys((k) => ({ ...k, [s.id]: v }));
                      }}
                    />
                    <button type="submit" disabled={typed.trim() === ''}>
                      {t('settings.apiKeySave')}
                    </button>
                    {s.has_key && (
                      <button type="button" onClick={() => void saveKey(s.id, '')}>
                        {t('settings.apiKeyClear')}
                      </button>
                    )}
                  </form>
                  <p class="hint-line" data-key-status={s.has_key ? 'saved' : 'none'}>
                    {s.has_key ? t('settings.apiKeySaved') : t('settings.apiKeyNone')} {t('settings.apiKeyStored')}
                  </p>
                </div>
              );
            })}
        </div>
      )}
    </div>
  );
}

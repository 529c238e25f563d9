// What may go online by itself: the refresh at start and the check for a newer version.
import type * as api from '../../api';
import type { PanelProps } from './model';

export function NetworkCard({ t, save, settings }: PanelProps & { settings: api.AppSettings }) {
  return (
    <div class="card" data-card="network">
      <h2>{t('settings.network')}</h2>
      <label class="check-row">
        <input
          type="checkbox"
          checked={settings.refresh_on_start}
          onChange={(e) => void save('refresh_on_start', e.currentTarget.checked ? '1' : '0')}
        />
        <span>{t('settings.refreshOnStart')}</span>
      </label>
      <p class="hint-line">{t('settings.refreshOnStartWhy')}</p>
      <label class="check-row">
        <input
          type="checkbox"
          checked={settings.update_check === true}
          onChange={(e) => void save('update_check', e.currentTarget.checked ? '1' : '0')}
        />
        <span>{t('settings.updateCheck')}</span>
      </label>
      <p class="hint-line">{t('settings.updateCheckWhy')}</p>
    </div>
  );
}

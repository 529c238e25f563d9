// Where the journal lives and where copies go, with the copies' folder chosen or put back.
import * as api from '../../api';
import type { PanelProps } from './model';

interface LocationCardProps extends PanelProps {
  location: api.StorageLocation;
  report: (failure: unknown) => void;
}

export function LocationCard({ t, save, location, report }: LocationCardProps) {
  const chooseFolder = async () => {
    let folder: string | null;
    try {
      folder = await api.pickBackupFolder();
    } catch (e) {
      report(e);
      return;
    }
    if (folder !== null && folder !== undefined) await save('backup_root', folder);
  };

  return (
    <div class="card" data-card="location">
      <h2>{t('backup.location')}</h2>
      <p class="path" data-testid="database-path">
        {location.database_path}
      </p>
      <p>
        {t('settings.backupsLiveIn')} <span class="path">{location.backup_root}</span>
      </p>
      {location.backup_root_synced && <p class="warn-line">{t('settings.backupRootSynced')}</p>}
      <div class="row">
        <button type="button" onClick={() => void chooseFolder()}>
          {t('settings.backupRootChoose')}
        </button>
        {!location.backup_root_is_default && (
          <button type="button" onClick={() => void save('backup_root', '')}>
            {t('settings.backupRootDefault')}
          </button>
        )}
      </div>
      {!location.backup_root_is_default && <p class="hint-line">{t('settings.backupRootMoved')}</p>}
      <p class="hint-line">{t('backup.restore')}</p>
      <p class="hint-line">{t('backup.csvNote')}</p>
    </div>
  );
}

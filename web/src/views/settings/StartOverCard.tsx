// Clearing every record (assets and settings stay), with a second press and the receipt of what went.
import { useState } from 'preact/hooks';
import * as api from '../../api';
import { TwoPress } from '../../components/TwoPress';
import { fillNamed, type T } from '../../i18n';
import { useMounted } from './hooks';
import type { WorkProps } from './model';

interface StartOverCardProps extends Pick<WorkProps, 'busy' | 'busyWhile' | 'reload'> {
  t: T;
  onRestored: () => void;
}

export function StartOverCard({ t, busy, busyWhile, reload, onRestored }: StartOverCardProps) {
  const [clearArmed, setClearArmed] = useState(false);
  const [cleared, setCleared] = useState<api.ClearedRecords | null>(null);
  const mounted = useMounted();

  const pressClear = async () => {
    if (!clearArmed) {
      setClearArmed(true);
      return;
    }
    setClearArmed(false);
    await busyWhile(async () => {
      const receipt = await api.clearRecords();
      if (!mounted.current) return;
      setCleared(receipt);
      onRestored();
      await reload();
    });
  };

  return (
    <div class="card" data-card="start-over">
      <h2>{t('settings.startOver')}</h2>
      <p class="hint-line">{t('settings.startOverWhat')}</p>
      <p class="hint-line">{t('settings.startOverKeeps')}</p>
      {cleared === null ? (
        <div class="row">
          <TwoPress
            armed={clearArmed}
            label={t('settings.clearRecords')}
            armedLabel={t('settings.clearConfirm')}
            class="danger"
            disabled={busy}
            onPress={() => void pressClear()}
            onDisarm={() => setClearArmed(false)}
          />
          {clearArmed && <span class="warn-line">{t('settings.clearWarning')}</span>}
        </div>
      ) : (
        <div class="receipt" data-testid="clear-receipt">
          <p>{fillNamed(t('settings.cleared'), { n: cleared.records, a: cleared.assets_kept })}</p>
          {cleared.backup_path !== null && (
            <p>
              {t('settings.clearedCopy')} <span class="path">{cleared.backup_path}</span>
            </p>
          )}
        </div>
      )}
    </div>
  );
}

// The language, with the note when dates follow it only after a restart, and the idle lock of an encrypted
// journal.
import { useState } from 'preact/hooks';
import * as api from '../../api';
import { LanguagePicker } from '../../components/LanguagePicker';
import { fill, type Locale } from '../../i18n';
import { useMounted } from './hooks';
import { LOCK_CHOICES, type PanelProps } from './model';

interface GeneralCardProps extends PanelProps {
  settings: api.AppSettings;
  locale: Locale;
  onLocale: (code: Locale) => void;
  encrypted: boolean;
  report: (failure: unknown) => void;
}

export function GeneralCard({ t, save, settings, locale, onLocale, encrypted, report }: GeneralCardProps) {
  const [datesLag, setDatesLag] = useState(false);
  const mounted = useMounted();

  const chooseLanguage = async (code: Locale) => {
    onLocale(code);
    await save('language', code);
    try {
      const lag = await api.datesNeedRestart(code);
      if (mounted.current) setDatesLag(lag === true);
    } catch (e) {
      report(e);
    }
  };

  const lockLabel = (minutes: number) =>
    minutes === 0
      ? t('settings.lockNever')
      : minutes === 1
        ? t('settings.lockOneMinute')
        : fill(t('settings.lockMinutes'), minutes);

  return (
    <div class="card" data-card="general">
      <h2>{t('settings.general')}</h2>
      <div class="setting-row">
        <LanguagePicker value={locale} onChange={(code) => void chooseLanguage(code)} label={t('app.language')} />
      </div>
      {datesLag && <p class="hint-line">{t('settings.datesAfterRestart')}</p>}
      {encrypted && (
        <>
          <label class="setting-row">
            <span class="setting-label">{t('settings.lockAfter')}</span>
            <select value={String(settings.lock_after)} onChange={(e) => void save('lock_after', e.currentTarget.value)}>
              {LOCK_CHOICES.map((m) => (
                <option key={m} value={String(m)}>
                  {lockLabel(m)}
                </option>
              ))}
            </select>
          </label>
          <p class="hint-line">{t('settings.lockAfterHint')}</p>
        </>
      )}
    </div>
  );
}

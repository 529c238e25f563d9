// The Settings tab: preferences, price sources and their keys, backups and restore, the password, the
// recovery code and its reminder, clearing the records and where the journal lives, each a panel in
// settings/. It keeps no preference of its own: every change is a command, after which everything is read
// again, so the screen shows what the core holds and nothing it merely hoped to write. The tab owns what the
// panels share: the settings, the location and the copies as last read, and the one busy flag that holds
// every button starting a longer command while one runs.
import { useEffect, useRef, useState } from 'preact/hooks';
import * as api from '../api';
import type { Locale, T } from '../i18n';
import { BackupCard } from './settings/BackupCard';
import { CopiesCard } from './settings/CopiesCard';
import { GeneralCard } from './settings/GeneralCard';
import { useMounted } from './settings/hooks';
import { LocationCard } from './settings/LocationCard';
import { NetworkCard } from './settings/NetworkCard';
import { PasswordCard } from './settings/PasswordCard';
import { RecoveryCard } from './settings/RecoveryCard';
import { SourcesCard } from './settings/SourcesCard';
import { StartOverCard } from './settings/StartOverCard';
import './settings/settings.css';

export interface SettingsProps {
  t: T;
  locale: Locale;
  onLocale: (code: Locale) => void;
  onError: (failure: unknown) => void;
  /** Records changed wholesale (a restore or a clear-out): every screen fetches again. */
  onRestored: () => void;
  /** A setting was written: the shell reads the settings again. */
  onSettingsChanged: () => void;
  /** The store turned out to be locked (a restore failed after closing it): the shell shows the locked screen. */
  onLockedOut?: () => void;
}

export function Settings({ t, locale, onLocale, onError, onRestored, onSettingsChanged, onLockedOut }: SettingsProps) {
  const [settings, setSettings] = useState<api.AppSettings | null>(null);
  const [location, setLocation] = useState<api.StorageLocation | null>(null);
  const [backups, setBackups] = useState<api.BackupEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [versionFailed, setVersionFailed] = useState(false);
  const [, redraw] = useState(0);
  const mounted = useMounted();
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const report = (failure: unknown) => {
    if (mounted.current) onErrorRef.current(failure);
  };

  /** Settings, location and backups together; what answered is kept, the first failure is reported. */
  const reload = async () => {
    const [s, l, b] = await Promise.allSettled([api.appSettings(), api.storageLocation(), api.listBackups()]);
    if (!mounted.current) return;
    if (s.status === 'fulfilled') setSettings(s.value);
    if (l.status === 'fulfilled') setLocation(l.value);
    if (b.status === 'fulfilled') setBackups(Array.isArray(b.value) ? b.value : []);
    const failed = [s, l, b].find((r) => r.status === 'rejected');
    if (failed && failed.status === 'rejected') report(failed.reason);
  };

  useEffect(() => {
    void reload();
    api.appVersion().then(
      (v) => mounted.current && setVersion(v),
      () => mounted.current && setVersionFailed(true),
    );
  }, []);

  /** Writes one setting; on success reads everything again and tells the shell. */
  const save = async (key: string, value: string): Promise<boolean> => {
    try {
      await api.setAppSetting(key, value);
    } catch (e) {
      report(e);
      // The control the user touched already shows the refused value; drawing again puts it back.
      if (mounted.current) redraw((n) => n + 1);
      return false;
    }
    await reload();
    onSettingsChanged();
    return true;
  };

  const busyWhile = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      report(e);
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  if (settings === null) return null;

  const encrypted = location?.encrypted === true;
  const work = { busy, busyWhile, report, reload };

  return (
    <section class="tab-view settings-view" data-tab="settings">
      <GeneralCard
        t={t}
        save={save}
        settings={settings}
        locale={locale}
        onLocale={onLocale}
        encrypted={encrypted}
        report={report}
      />
      <NetworkCard t={t} save={save} settings={settings} />
      <SourcesCard t={t} save={save} settings={settings} />
      <BackupCard
        t={t}
        save={save}
        {...work}
        settings={settings}
        location={location}
        version={version}
        versionFailed={versionFailed}
      />
      {encrypted && <PasswordCard t={t} {...work} />}
      {encrypted && <RecoveryCard t={t} onError={report} />}
      <CopiesCard
        t={t}
        {...work}
        backups={backups}
        onRestored={onRestored}
        onSettingsChanged={onSettingsChanged}
        onLockedOut={onLockedOut}
      />
      <StartOverCard t={t} {...work} onRestored={onRestored} />
      {location !== null && <LocationCard t={t} save={save} location={location} report={report} />}
    </section>
  );
}

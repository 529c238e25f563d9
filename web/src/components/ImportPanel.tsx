// The one place an exchange export comes in: choose a file, see what it would do, agree, write. Choosing and
// checking write nothing; only the write button commits. A recognised export goes through its own reader, any
// other through the description of its columns that the user corrects and may keep under a name. A preview
// answers for one file, one description and one venue: changing any of them takes it away.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  commitImport,
  commitMappedImport,
  createExchange,
  linkImportedCoins,
  listExchanges,
  listImportMappings,
  pickImportFile,
  previewImport,
  previewMappedImport,
  refreshRates,
  saveImportMapping,
  sniffImportFile,
  type CoinLinks,
  type Exchange,
  type FileKind,
  type ImportInspection,
  type ImportOutcome,
  type Mapping,
  type SavedMapping,
  type Sniffed,
} from '../api';
import { focusLost, focusWhenDrawn } from '../focus';
import { fill, type T } from '../i18n';
import { FileFace } from './import/FileFace';
import { canWrite, fileNameOf, startingMapping, willWrite, type Switches } from './import/model';
import { OutcomeFace } from './import/OutcomeFace';
import { PreviewFace } from './import/PreviewFace';
import './import/import.css';
import './trade-panels.css';

export interface ImportPanelProps {
  t: T;
  /** The host's venues; those added here join them. */
  venues: readonly Exchange[];
  /** What the host's records are, for a file whose contents do not say. */
  startKind?: FileKind | null;
  onError: (failure: unknown) => void;
  onClose: () => void;
  /** Records were written (again once the new coins were looked up). */
  onImported: () => void;
}

const SWITCHES_OFF: Switches = { agreed: false, acceptTyped: false, skipTyped: false };

export function ImportPanel({ t, venues, startKind = null, onError, onClose, onImported }: ImportPanelProps) {
  const [path, setPath] = useState<string | null>(null);
  const [sniffed, setSniffed] = useState<Sniffed | null>(null);
  const [mapping, setMapping] = useState<Mapping | null>(null);
  const [found, setFound] = useState<ImportInspection | null>(null);
  const [saved, setSaved] = useState<SavedMapping[]>([]);
  const [saveName, setSaveName] = useState('');
  const [switches, setSwitches] = useState<Switches>(SWITCHES_OFF);
  const [done, setDone] = useState<ImportOutcome | null>(null);
  const [links, setLinks] = useState<CoinLinks | null>(null);
  const [linking, setLinking] = useState(false);
  const [venue, setVenue] = useState('');
  const [added, setAdded] = useState<Exchange[]>([]);
  const [newVenue, setNewVenue] = useState('');
  const [busy, setBusy] = useState(false);
  /** The count being written, while a write runs. */
  const [writing, setWriting] = useState<number | null>(null);

  const hooks = useRef({ onError, onImported });
  hooks.current = { onError, onImported };
  const report = (failure: unknown) => hooks.current.onError(failure);
  // Held at once, so a second press before the screen has caught up starts nothing.
  const running = useRef(false);
  const chooser = useRef<HTMLButtonElement>(null);

  const kind: FileKind = mapping?.kind ?? 'Trades';
  const shownVenues = [...venues, ...added.filter((a) => !venues.some((v) => v.id === a.id))];
  const venueId = shownVenues.find((v) => String(v.id) === venue)?.id ?? null;
  const preview = found?.preview ?? null;
  const writable = canWrite({ preview, switches, kind, venue, busy });

  // Closing gives the keyboard back to the button that opened the panel, once its host has set it free again.
  const panel = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const opener = focusLost() ? null : (document.activeElement as HTMLElement);
    const root = panel.current;
    return () => {
      if (!opener || !(focusLost() || root?.contains(document.activeElement))) return;
      focusWhenDrawn(() => (opener.isConnected ? opener : null), { ms: 2000 });
    };
  }, []);

  useEffect(() => {
    chooser.current?.focus();
    listImportMappings().then(setSaved, report);
  }, []);

  /** One command sequence at a time; a failure goes to the host and leaves everything as it was. */
  const run = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      report(failure);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const clearPreview = () => {
    setFound(null);
    setSwitches((s) => ({ ...s, agreed: false, acceptTyped: false }));
  };

  const choose = () =>
    run(async () => {
      const picked = await pickImportFile();
      if (picked === null) return;
      const sniff = await sniffImportFile(picked, null);
      setPath(picked);
      setSniffed(sniff);
      setMapping(startingMapping(sniff, startKind));
      clearPreview();
    });

  const editMapping = (next: Mapping) => {
    setMapping(next);
    clearPreview();
  };

  const chooseSaved = (chosen: SavedMapping) => {
    setMapping(chosen.mapping);
    // A venue deleted or hidden since is not one the user can see chosen: the choice stays as it is.
    if (chosen.exchange_id !== null && shownVenues.some((v) => v.id === chosen.exchange_id)) setVenue(String(chosen.exchange_id));
    clearPreview();
  };

  const changeVenue = (next: string) => {
    setVenue(next);
    clearPreview();
  };

  const addVenue = () => {
    const name = newVenue.trim();
    if (name === '') return;
    void run(async () => {
      const id = await createExchange(name);
      const made = (await listExchanges()).find((v) => v.id === id);
      setNewVenue('');
      if (!made) return;
      setAdded((list) => (list.some((v) => v.id === id) ? list : [...list, made]));
      setVenue(String(id));
      clearPreview();
    });
  };

  const remember = () => {
    const name = saveName.trim();
    const current = mapping;
    if (name === '' || current === null) return;
    void run(async () => {
      await saveImportMapping(name, venueId, current);
      setSaveName('');
      setSaved(await listImportMappings());
    });
  };

  const check = () => {
    if (path === null || sniffed === null || mapping === null) return;
    void run(async () => {
      const inspection =
        sniffed.recognised !== null ? await previewImport(path, venueId, null) : await previewMappedImport(path, mapping, venueId);
      setFound(inspection);
      setSwitches((s) => ({ ...s, agreed: false, skipTyped: inspection.preview.typed_twins > 0 }));
    });
  };

  const write = () => {
    if (!writable || path === null || sniffed === null || mapping === null || found === null) return;
    const { agreed, acceptTyped, skipTyped } = switches;
    setWriting(willWrite(found.preview, switches));
    void run(async () => {
      const outcome =
        sniffed.recognised !== null
          ? await commitImport(path, venueId, found.offset_minutes, agreed, skipTyped)
          : await commitMappedImport(path, mapping, venueId, agreed, acceptTyped, skipTyped);
      setDone(outcome);
      setWriting(null);
      hooks.current.onImported();
      if (outcome.created_assets.length === 0) return;
      setLinking(true);
      try {
        const result = await linkImportedCoins(outcome.created_assets);
        setLinks(result);
        if (result.linked.length > 0) {
          // New rates are welcome, not needed: the import stands without them.
          await refreshRates().catch(() => undefined);
        }
      } catch (failure) {
        report(failure);
      } finally {
        setLinking(false);
      }
      hooks.current.onImported();
    }).finally(() => setWriting(null));
  };

  return (
    <section class="card import-panel" data-testid="import-panel" ref={panel}>
      <div class="card-head import-head">
        <h3>{t('import.title')}</h3>
        <button type="button" class="link-button" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      {done !== null ? (
        <OutcomeFace t={t} kind={kind} outcome={done} linking={linking} links={links} onClose={onClose} />
      ) : (
        <>
          <p class="hint">{t('import.lead')}</p>
          <div class="form-actions import-chooser">
            <button ref={chooser} type="button" data-testid="import-choose" disabled={busy} onClick={() => void choose()}>
              {t('import.choose')}
            </button>
          </div>
          {path !== null && sniffed !== null && mapping !== null && (
            <FileFace
              t={t}
              fileName={found?.file_name ?? fileNameOf(path)}
              sniffed={sniffed}
              mapping={mapping}
              onMapping={editMapping}
              saved={saved}
              onSaved={chooseSaved}
              saveName={saveName}
              onSaveName={setSaveName}
              onRemember={remember}
              venues={shownVenues}
              venue={venue}
              onVenue={changeVenue}
              newVenue={newVenue}
              onNewVenue={setNewVenue}
              onAddVenue={addVenue}
              busy={busy}
              onCheck={check}
            />
          )}
          {found !== null && (
            <PreviewFace
              t={t}
              inspection={found}
              kind={kind}
              venue={venue}
              switches={switches}
              onSwitch={(name, on) => setSwitches((s) => ({ ...s, [name]: on }))}
              busy={busy}
              writable={writable}
              onWrite={write}
              onCancel={onClose}
            />
          )}
          {writing !== null && (
            <p class="hint" role="status" data-testid="import-writing">
              {fill(t('import.writing'), writing)}
            </p>
          )}
        </>
      )}
    </section>
  );
}

// The chosen file: its name, the venue it comes from, and which way in it takes. A recognised export needs no
// more; any other is described from its headers, with the saved descriptions to reuse, the column mapper and
// a name to keep the description under.
import type { Exchange, Mapping, SavedMapping, Sniffed } from '../../api';
import type { T } from '../../i18n';
import { ColumnMapper } from '../ColumnMapper';
import { VenueCombo } from '../VenueCombo';

export interface FileFaceProps {
  t: T;
  fileName: string;
  sniffed: Sniffed;
  mapping: Mapping;
  onMapping: (next: Mapping) => void;
  saved: readonly SavedMapping[];
  onSaved: (chosen: SavedMapping) => void;
  saveName: string;
  onSaveName: (name: string) => void;
  onRemember: () => void;
  venues: readonly Exchange[];
  venue: string;
  onVenue: (venue: string) => void;
  newVenue: string;
  onNewVenue: (name: string) => void;
  onAddVenue: () => void;
  busy: boolean;
  onCheck: () => void;
}

export function FileFace(props: FileFaceProps) {
  const { t, sniffed, mapping, busy } = props;
  const recognised = sniffed.recognised;
  return (
    <div class="import-file" data-testid="import-file">
      <p class="import-file-name">
        <span class="dim">{t('import.whichFile')}:</span> <span data-testid="import-file-name">{props.fileName}</span>
      </p>
      <div class="import-venue">
        <span class="field-label">{t('transfer.venue')}</span>
        <VenueCombo t={t} id="import-venue" venues={props.venues} value={props.venue} onChange={props.onVenue} allLabel={t('import.noVenue')} disabled={busy} />
        <form
          class="import-add-venue"
          onSubmit={(e) => {
            e.preventDefault();
            props.onAddVenue();
          }}
        >
          <input
            type="text"
            autocomplete="off"
            aria-label={t('transfer.venue')}
            placeholder={t('transfer.venue')}
            value={props.newVenue}
            disabled={busy}
            onInput={(e) => props.onNewVenue(e.currentTarget.value)}
          />
          <button type="submit" disabled={busy || props.newVenue.trim() === ''}>
            {t('common.add')}
          </button>
        </form>
      </div>
      {recognised !== null ? (
        <div class="import-way" data-way="recognised">
          <p>
            {t('import.recognised')} <strong>{recognised}</strong>
          </p>
          <p class="hint">{t('import.recognisedWhy')}</p>
        </div>
      ) : (
        <div class="import-way" data-way="described">
          <p>{t('import.described')}</p>
          {props.saved.length > 0 && (
            <div class="chips import-saved" role="group" aria-label={t('mapper.reuse')} data-testid="import-saved">
              <span class="mapper-lead">{t('mapper.reuse')}</span>
              {props.saved.map((s) => (
                <button key={s.id} type="button" class="chip" disabled={busy} onClick={() => props.onSaved(s)}>
                  {s.name}
                </button>
              ))}
            </div>
          )}
          <ColumnMapper t={t} sniffed={sniffed} mapping={mapping} onChange={props.onMapping} disabled={busy} />
          <form
            class="import-remember"
            onSubmit={(e) => {
              e.preventDefault();
              props.onRemember();
            }}
          >
            <label class="field">
              <span>{t('mapper.saveAs')}</span>
              <input
                type="text"
                autocomplete="off"
                data-testid="import-save-name"
                placeholder={t('mapper.savePlaceholder')}
                value={props.saveName}
                disabled={busy}
                onInput={(e) => props.onSaveName(e.currentTarget.value)}
              />
            </label>
            <button type="submit" disabled={busy || props.saveName.trim() === ''}>
              {t('mapper.save')}
            </button>
          </form>
        </div>
      )}
      <div class="form-actions">
        <button type="button" class="primary" data-testid="import-check" disabled={busy} onClick={props.onCheck}>
          {t('import.check')}
        </button>
      </div>
    </div>
  );
}

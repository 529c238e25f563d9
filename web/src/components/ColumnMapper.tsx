// What the columns of a described export mean: the file's kind, one role (and, for amounts, a shape) per column
// beside the first samples, the zone its times are in, and what the guess worked out. It keeps nothing itself:
// every edit is handed on as a whole new mapping.
import { FILE_KINDS, type ColumnRole, type FileKind, type MapperNote, type Mapping, type Sniffed, type ValueShape } from '../api';
import { fill, translateCode, type T, type TranslationKey } from '../i18n';
import './import/import.css';

/** The roles a column may take in a file of each kind, in the order they are offered. */
export const ROLES_BY_KIND: Readonly<Record<FileKind, readonly ColumnRole[]>> = {
  Trades: ['Ignore', 'Time', 'Pair', 'Base', 'Quote', 'Side', 'Price', 'Quantity', 'Gross', 'Fee', 'FeeAsset', 'ExternalId'],
  Deposits: ['Ignore', 'Time', 'Asset', 'Quantity', 'Paid', 'PaidAsset', 'Fee', 'FeeAsset', 'Status', 'ExternalId'],
  Withdrawals: ['Ignore', 'Time', 'Asset', 'Quantity', 'Paid', 'PaidAsset', 'Fee', 'FeeAsset', 'Status', 'ExternalId'],
  Positions: ['Ignore', 'Time', 'ClosedAt', 'Pair', 'Side', 'Price', 'ExitPrice', 'Quantity', 'Fee', 'FeeAsset', 'RealizedPnl', 'MarginMode', 'Status'],
  Funding: ['Ignore', 'Time', 'Pair', 'Asset', 'FlowType', 'Quantity'],
};

/** Only amounts may carry their coin glued to the number. */
const SHAPED_ROLES: ReadonlySet<ColumnRole> = new Set<ColumnRole>(['Quantity', 'Gross', 'Fee']);
const SHAPE_KEYS = { Plain: 'mapper.shape.Plain', NumberAndSymbol: 'mapper.shape.NumberAndSymbol' } as const satisfies Record<
  ValueShape,
  TranslationKey
>;
const SHAPES: readonly ValueShape[] = ['Plain', 'NumberAndSymbol'];

/** The zones offered, in minutes east of UTC. */
export const ZONE_OFFSETS: readonly number[] = [-720, -480, -300, -180, 0, 60, 120, 180, 240, 330, 480, 540, 600];

/** An offset as "UTC+5:30", "UTC-5", "UTC+0": minutes only when the offset is not a whole hour. */
export function zoneLabel(minutes: number): string {
  const sign = minutes < 0 ? '-' : '+';
  const abs = Math.abs(Math.trunc(minutes));
  const hours = Math.floor(abs / 60);
  const rest = abs % 60;
  return `UTC${sign}${hours}${rest === 0 ? '' : `:${String(rest).padStart(2, '0')}`}`;
}

/** A note of the guess as a sentence; the words of a missing role are first turned into the role's label. */
export function noteText(t: T, note: MapperNote): string {
  const values = note.code === 'missing' ? note.values.map((w) => translateCode(t, 'mapper.role.', w)) : note.values;
  return fill(translateCode(t, 'mapper.note.', note.code), ...values);
}

/** A header as shown: an empty one is named by its 1-based position. */
export function headerLabel(header: string, index: number): string {
  return header === '' ? `#${index + 1}` : header;
}

/** The column's cells in the first two sample rows, the empty ones left out. */
export function sampleText(samples: readonly (readonly string[])[], index: number): string {
  return samples
    .slice(0, 2)
    .map((row) => row[index] ?? '')
    .filter((cell) => cell !== '')
    .join(' · ');
}

/** A copy of the list with one entry replaced; a list too short for it is first filled with `blank`. */
function replaced<V>(list: readonly V[], index: number, value: V, blank: V): V[] {
  const next = [...list];
  while (next.length <= index) next.push(blank);
  next[index] = value;
  return next;
}

export interface ColumnMapperProps {
  t: T;
  sniffed: Sniffed;
  mapping: Mapping;
  onChange: (next: Mapping) => void;
  disabled?: boolean;
}

export function ColumnMapper({ t, sniffed, mapping, onChange, disabled = false }: ColumnMapperProps) {
  const offered = ROLES_BY_KIND[mapping.kind] ?? ROLES_BY_KIND.Trades;
  // A zone read from a file name may lie outside the list; it is shown rather than misstated.
  const zones = ZONE_OFFSETS.includes(mapping.offset_minutes)
    ? ZONE_OFFSETS
    : [...ZONE_OFFSETS, mapping.offset_minutes].sort((a, b) => a - b);

  return (
    <div class="column-mapper" data-testid="column-mapper">
      <div class="chips mapper-kinds" role="group" aria-label={t('mapper.kind')}>
        <span class="mapper-lead">{t('mapper.kind')}</span>
        {FILE_KINDS.map((kind) => (
          <button
            key={kind}
            type="button"
            class={mapping.kind === kind ? 'chip is-pressed' : 'chip'}
            aria-pressed={mapping.kind === kind}
            data-kind={kind}
            disabled={disabled}
            onClick={() => onChange({ ...mapping, kind })}
          >
            {translateCode(t, 'mapper.kind.', kind)}
          </button>
        ))}
      </div>
      {sniffed.notes.length > 0 && (
        <div class="mapper-notes" data-testid="mapper-notes">
          <p class="mapper-lead">{t('mapper.notesLead')}</p>
          <ul>
            {sniffed.notes.map((note, i) => (
              <li key={i} data-code={note.code}>
                {noteText(t, note)}
              </li>
            ))}
          </ul>
        </div>
      )}
      <table class="list mapper-table">
        <thead>
          <tr>
            <th>{t('mapper.column')}</th>
            <th>{t('mapper.role')}</th>
            <th>{t('mapper.shape')}</th>
            <th>{t('mapper.sample')}</th>
          </tr>
        </thead>
        <tbody>
          {sniffed.headers.map((header, i) => {
            const role = mapping.roles[i] ?? 'Ignore';
            const shape = mapping.shapes[i] ?? 'Plain';
            const roles = offered.includes(role) ? offered : [...offered, role];
            const name = headerLabel(header, i);
            return (
              <tr key={i} data-column={i} class={role === 'Ignore' ? 'is-ignored' : undefined}>
                <td class="mapper-header">{name}</td>
                <td>
                  <select
                    aria-label={`${t('mapper.role')}: ${name}`}
                    data-role-of={i}
                    value={role}
                    disabled={disabled}
                    onChange={(e) =>
                      onChange({ ...mapping, roles: replaced(mapping.roles, i, e.currentTarget.value as ColumnRole, 'Ignore') })
                    }
                  >
                    {roles.map((r) => (
                      <option key={r} value={r}>
                        {translateCode(t, 'mapper.role.', r)}
                      </option>
                    ))}
                  </select>
                </td>
                <td>
                  {SHAPED_ROLES.has(role) ? (
                    <select
                      aria-label={`${t('mapper.shape')}: ${name}`}
                      data-shape-of={i}
                      value={shape}
                      disabled={disabled}
                      onChange={(e) =>
                        onChange({ ...mapping, shapes: replaced(mapping.shapes, i, e.currentTarget.value as ValueShape, 'Plain') })
                      }
                    >
                      {SHAPES.map((s) => (
                        <option key={s} value={s}>
                          {t(SHAPE_KEYS[s])}
                        </option>
                      ))}
                    </select>
                  ) : (
                    <span class="dim">—</span>
                  )}
                </td>
                <td class="mapper-sample">{sampleText(sniffed.samples, i)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <label class="field mapper-zone">
        <span>{t('mapper.zone')}</span>
        <select
          data-testid="mapper-zone"
          value={String(mapping.offset_minutes)}
          disabled={disabled}
          onChange={(e) => {
            const value = e.currentTarget.value;
            const chosen = zones.find((z) => String(z) === value);
            if (chosen !== undefined) onChange({ ...mapping, offset_minutes: chosen });
          }}
        >
          {zones.map((z) => (
            <option key={z} value={String(z)}>
              {zoneLabel(z)}
            </option>
          ))}
        </select>
      </label>
      <p class="hint">{t('mapper.zoneWhy')}</p>
    </div>
  );
}

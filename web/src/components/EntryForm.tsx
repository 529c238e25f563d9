// The pieces the entry forms (a trade, a position, a movement) are built from: the card with its form, the rows
// the forms have in common and the blocks under them. Each form reads as the list of its own boxes, and a box
// looks and answers alike on every tab.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import type { Decimal, Exchange, ExchangeBalance, Note, TradingPair } from '../api';
import { beyondLimit, isPositive, productBeyondLimit, sum } from '../decimal';
import { useFocusKept } from '../focus';
import { keptMoment } from '../format';
import { fill, type T, type TranslationKey } from '../i18n';
import { enterSubmits } from '../shortcuts';
import { Amount } from './Amount';
import { NoteHint } from './NoteHint';
import { PairField, type PairFieldProps } from './PairField';
import { VenueField, type DefaultVenue } from './VenueField';
import './entry-form.css';

export interface EntryFormProps {
  /** The card's own class beside "card". */
  className: string;
  testid: string;
  title: string;
  /** Beside the title. */
  tools?: ComponentChildren;
  onSubmit: () => void;
  children: ComponentChildren;
  /** Under the form, still in its card. */
  after?: ComponentChildren;
}

/** Where an entry begins: the form's first box (the pair, the kind of movement). */
function entryStart(within: Element | null): HTMLElement | null {
  return within?.querySelector<HTMLElement>('form .combo-button, form input, form select, form textarea, .combo-button, input, select, textarea') ?? null;
}

/** The card of an entry form. Enter anywhere in it saves, as the button does; the browser's own checks stay off. */
export function EntryForm({ className, testid, title, tools, onSubmit, children, after }: EntryFormProps) {
  const card = useRef<HTMLElement>(null);
  // Save turns disabled while it runs: the keyboard returns to where an entry begins.
  useFocusKept(card, entryStart);
  return (
    <section class={`card ${className}`} data-testid={testid} ref={card}>
      <div class="card-head">
        <h3>{title}</h3>
        {tools}
      </div>
      <form
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
        onKeyDown={enterSubmits}
      >
        {children}
      </form>
      {after}
    </section>
  );
}

export interface SideChoice<V extends string> {
  value: V;
  label: string;
  /** The colour it is filled with when chosen. */
  tone: 'is-buy' | 'is-sell';
}

/** Two buttons side by side, one of them pressed: the side of a trade, the direction of a position. */
export function SideSwitch<V extends string>(props: { label: string; choices: readonly SideChoice<V>[]; value: V; onPick: (value: V) => void }) {
  const { label, choices, value, onPick } = props;
  return (
    <div class="field">
      <span>{label}</span>
      <div class="side-switch" role="group" aria-label={label}>
        {choices.map((c) => (
          <button
            key={c.value}
            type="button"
            class={value === c.value ? `side-button ${c.tone} is-pressed` : 'side-button'}
            aria-pressed={value === c.value}
            onClick={() => onPick(c.value)}
          >
            {c.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export interface PairRowProps extends Omit<PairFieldProps, 'id'> {
  id: string;
  label: string;
  /** The chosen pair, whose notes are recalled under the box. */
  pair: TradingPair | null;
  notes: readonly Note[];
  /** A problem the form lists is the pair's own ("Choose a pair."). */
  problem?: boolean;
}

/** The pair of the entry, with the notes kept for it; its box has the focus when the form opens. */
export function PairRow({ label, pair, notes, problem = false, ...field }: PairRowProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector<HTMLElement>(`#${field.id}`)?.focus();
  }, []);
  return (
    <>
      <div class="field" ref={box}>
        <label for={field.id}>{label}</label>
        <PairField {...field} invalid={problem} />
      </div>
      {pair && <NoteHint t={field.t} notes={notes} pair={pair} />}
    </>
  );
}

/** The venue of the entry, with the default that the form's `useDefaultVenue` keeps. */
export function VenueRow(props: { t: T; label: string; venues: readonly Exchange[]; value: string; venue: DefaultVenue; nudged?: boolean }) {
  const { t, label, venues, value, venue, nudged } = props;
  return (
    <VenueField
      t={t}
      label={label}
      venues={venues}
      value={value}
      onPick={venue.pick}
      defaultId={venue.defaultId}
      onDefault={(id) => void venue.setDefault(id)}
      fromDefault={venue.fromDefault}
      nudged={nudged}
    />
  );
}

export interface ChoiceFieldProps {
  id: string;
  /** The box's name in its form, where a form tells its boxes apart by name. */
  name?: string;
  label: string;
  /** The chosen id as text, or empty. */
  value: string;
  options: readonly { id: number; name: string }[];
  /** A problem the form lists is this choice's own. */
  problem?: boolean;
  onPick: (value: string) => void;
  /** The field's own class beside "field". */
  className?: string;
  /** Under the box: a hint. */
  children?: ComponentChildren;
  /** Whether "—" (none) is offered first; a choice that always has a record offers none. */
  blank?: boolean;
}

/** A choice of one record (an asset, a venue) by its id, "—" for none. */
export function ChoiceField({ id, name, label, value, options, problem = false, onPick, className, children, blank = true }: ChoiceFieldProps) {
  return (
    <div class={className ? `field ${className}` : 'field'}>
      <label for={id}>{label}</label>
      <select id={id} name={name} class={problem ? 'is-invalid' : undefined} aria-invalid={problem} value={value} onChange={(e) => onPick(e.currentTarget.value)}>
        {blank && <option value="">—</option>}
        {options.map((o) => (
          <option key={o.id} value={String(o.id)}>
            {o.name}
          </option>
        ))}
      </select>
      {children}
    </div>
  );
}

/** The moment of the entry, as the date-time box of the page's local time. */
export function DateField(props: { id: string; name?: string; label: string; value: string; problem: boolean; onValue: (value: string) => void }) {
  const { id, name, label, value, problem, onValue } = props;
  return (
    <div class="field">
      <label for={id}>{label}</label>
      <input
        id={id}
        name={name}
        type="datetime-local"
        class={problem ? 'is-invalid' : undefined}
        aria-invalid={problem}
        value={value}
        onInput={(e) => onValue(e.currentTarget.value)}
      />
    </div>
  );
}

/** The entry's free note. */
export function NoteField(props: { id: string; label: string; value: string; onValue: (value: string) => void }) {
  const { id, label, value, onValue } = props;
  return (
    <div class="field note-field">
      <label for={id}>{label}</label>
      <input id={id} type="text" value={value} onInput={(e) => onValue(e.currentTarget.value)} />
    </div>
  );
}

/** What one asset holds at each venue, a line a venue: the venue's name gives way (cut, whole in its tooltip), the figure never. */
function BalanceRows({ t, rows, maxDecimals }: { t: T; rows: readonly ExchangeBalance[]; maxDecimals?: number }) {
  return (
    <ul>
      {rows.map((r) => {
        const name = r.exchange_name ?? t('portfolio.noVenue');
        return (
          <li key={`${r.exchange_id}`}>
            <span class="clip" title={name}>
              {name}
            </span>{' '}
            <Amount value={r.quantity} maxDecimals={maxDecimals} />
          </li>
        );
      })}
    </ul>
  );
}

export interface OnHandGroup {
  symbol: string;
  total: Decimal;
  rows: ExchangeBalance[];
}

/** The on-hand rows by asset, in the order they came, each with its exact total. */
export function onHandGroups(rows: readonly ExchangeBalance[]): OnHandGroup[] {
  const groups = new Map<string, ExchangeBalance[]>();
  for (const row of rows) {
    const list = groups.get(row.asset_symbol);
    if (list) list.push(row);
    else groups.set(row.asset_symbol, [row]);
  }
  return [...groups].map(([symbol, list]) => ({ symbol, total: sum(list.map((r) => r.quantity)) ?? ('0' as Decimal), rows: list }));
}

export interface OnHandProps {
  t: T;
  testid: string;
  /** What is on hand, a row per asset and venue. */
  rows: readonly ExchangeBalance[];
  /** The most places a venue's line shows (the totals show two). */
  maxDecimals?: number;
  /** Under the totals: a hint. */
  children?: ComponentChildren;
}

/**
 * The block of what is on hand at the entry's moment (a trade's coins, a position's margin): a total per asset
 * with a line per venue. Nothing while nothing is on hand.
 */
export function OnHand({ t, testid, rows, maxDecimals, children }: OnHandProps) {
  const groups = onHandGroups(rows);
  if (groups.length === 0) return null;
  return (
    <div class="on-hand" data-testid={testid}>
      <span class="field-label">{t('spot.onHand')}</span>
      {groups.map((g) => (
        <div key={g.symbol} class="on-hand-asset">
          <strong class="on-hand-total">
            <Amount value={g.total} maxDecimals={2} minDecimals={2} suffix={g.symbol} />
          </strong>
          <BalanceRows t={t} rows={g.rows} maxDecimals={maxDecimals} />
        </div>
      ))}
      {children}
    </div>
  );
}

/** A problem of one or more boxes, named in its text by their labels ({0}, {1}) in the form's language. */
export interface BoxProblem {
  key: TranslationKey;
  /** The form's own names of the boxes, in the order the text names them. */
  boxes: readonly string[];
}

/** What a form lists: a catalogue text, or a text about the boxes it names. */
export type Problem = TranslationKey | BoxProblem;

/** The figure boxes of a form whose figure the journal cannot keep (beyond the core's decimal), each listed. */
export function digitsProblems(figures: readonly (readonly [box: string, text: string])[]): BoxProblem[] {
  return figures.filter(([, text]) => beyondLimit(text)).map(([box]) => ({ key: 'form.err.digits', boxes: [box] }));
}

/** Two figures the core multiplies once they are saved, each with the name of its box. */
export type Product = readonly [readonly [box: string, text: string], readonly [box: string, text: string]];

/**
 * The products the core will work out from a form's figures (quantity × price, an amount × its price per coin)
 * whose whole part its decimal cannot hold, each listed at both its boxes. Only figures above zero that the
 * core can keep are multiplied: any other figure is its own box's problem, listed by that box's own check.
 */
export function productProblems(products: readonly Product[]): BoxProblem[] {
  return products
    .filter(([[, a], [, b]]) => isPositive(a) && isPositive(b) && !beyondLimit(a) && !beyondLimit(b) && productBeyondLimit(a, b))
    .map(([[a], [b]]) => ({ key: 'form.err.product', boxes: [a, b] }));
}

/** The date box's problem: none, unreadable, or a moment the journal does not keep. */
export function dateProblem<K extends TranslationKey>(at: number | null, unreadable: K): K | 'form.err.dateRange' | null {
  if (at === null) return unreadable;
  return keptMoment(at) ? null : 'form.err.dateRange';
}

/** Whether a listed problem is the given catalogue text, or names the given box: either way the box is marked. */
export function listed(problems: readonly Problem[], ...what: string[]): boolean {
  return problems.some((p) => (typeof p === 'string' ? what.includes(p) : p.boxes.some((b) => what.includes(b))));
}

/**
 * For a form that lists its problems while they hold, before any press (the position panel's small forms): a box
 * is marked for a listed problem of its own once it holds something; a blank box is only missing, not wrong.
 */
export function listedAt(problems: readonly Problem[], text: string, ...what: string[]): boolean {
  return text.trim() !== '' && listed(problems, ...what);
}

/** The boxes' labels by the names a form's problems use for them. */
export type BoxLabels = Readonly<Record<string, string>>;

/** One listed problem: its text in the reader's language, and a key for its line. */
export function problemLine(t: T, p: Problem, labels: BoxLabels): { key: string; text: string } {
  if (typeof p === 'string') return { key: p, text: t(p) };
  return { key: `${p.key}:${p.boxes.join(',')}`, text: fill(t(p.key), ...p.boxes.map((b) => labels[b] ?? b)) };
}

/** What stops the save, once one was tried: nothing while the list is empty. */
export function ProblemList({ t, problems, labels = {} }: { t: T; problems: readonly Problem[]; labels?: BoxLabels }) {
  if (problems.length === 0) return null;
  return (
    <ul class="problems" data-testid="form-problems">
      {problems.map((p) => {
        const line = problemLine(t, p, labels);
        return <li key={line.key}>{line.text}</li>;
      })}
    </ul>
  );
}

export interface WarnListProps<I> {
  /** What the block warns of; also its test id. */
  kind: 'alike' | 'overdraw';
  title: string;
  why: string;
  items: readonly I[];
  /** One item's line, an <li> with its key. */
  line: (item: I) => ComponentChildren;
}

/** Advice beside the form (look-alikes, an overdraw): a question, never a refusal. Nothing while there is none. */
export function WarnList<I>({ kind, title, why, items, line }: WarnListProps<I>) {
  if (items.length === 0) return null;
  return (
    <div class={`warn-block ${kind}`} data-testid={kind}>
      <p>{title}</p>
      <ul>{items.map(line)}</ul>
      <p class="hint">{why}</p>
    </div>
  );
}

/** What the last save did, shown beside the button. */
export interface Saved {
  edited: boolean;
  /** The entry's side or kind, as the reader sees it. */
  what: string;
  amount: Decimal;
  symbol: string;
}

export interface FormActionsProps {
  t: T;
  /** The save button's text. */
  label: string;
  busy: boolean;
  /** Given while an entry is edited: the button that ends the edit. */
  onCancel?: () => void;
  saved?: Saved | null;
  children?: ComponentChildren;
}

/** The save button, the cancel button of an edit, the receipt of the last save and anything the form adds. */
export function FormActions({ t, label, busy, onCancel, saved, children }: FormActionsProps) {
  return (
    <div class="form-actions row">
      <button type="submit" class="primary" disabled={busy}>
        {label}
      </button>
      {onCancel && (
        <button
          type="button"
          onClick={(e) => {
            // The button goes with the edit it ends; the keyboard goes to the start of the emptied form.
            entryStart(e.currentTarget.closest('form'))?.focus();
            onCancel();
          }}
        >
          {t('common.cancel')}
        </button>
      )}
      {saved && (
        <span class="receipt-line" data-testid="receipt">
          {t(saved.edited ? 'spot.savedEdit' : 'spot.savedNew')} {saved.what} <Amount value={saved.amount} suffix={saved.symbol} />
        </span>
      )}
      {children}
    </div>
  );
}

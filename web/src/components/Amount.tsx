import { compact, display, isValidDecimal, MAX_DISPLAY_DECIMALS, type Displayed } from '../decimal';
import './widgets.css';

export interface AmountOptions {
  suffix?: string | null;
  /** The column's cap on fractional digits. */
  maxDecimals?: number;
  /** Pad to at least this many fractional digits (money columns use 2); ignored with `scaled`. */
  minDecimals?: number;
  /** Shorten very large figures with a scale mark. */
  scaled?: boolean;
}

/** Appends zeros (and a point when there is none) up to `min` fractional digits. */
function pad(text: string, min: number): string {
  const point = text.indexOf('.');
  const have = point < 0 ? 0 : text.length - point - 1;
  if (have >= min) return text;
  return `${text}${point < 0 ? '.' : ''}${'0'.repeat(min - have)}`;
}

/** The text of a figure as drawn, the full value for its tooltip and whether digits were dropped. */
export function formatAmount(value: string, options: AmountOptions = {}): Displayed {
  const { suffix, maxDecimals = MAX_DISPLAY_DECIMALS, minDecimals, scaled = false } = options;
  const shown = scaled ? compact(value, maxDecimals) : display(value, maxDecimals);
  let text = shown.text;
  // Added zeros never mark a figure as rounded; text that is no decimal is drawn as it stands.
  if (!scaled && minDecimals !== undefined && minDecimals > 0 && isValidDecimal(value)) text = pad(text, minDecimals);
  const tail = suffix ? ` ${suffix}` : '';
  return { text: `${text}${tail}`, full: `${shown.full}${tail}`, rounded: shown.rounded };
}

export interface AmountProps extends AmountOptions {
  value: string;
}

/**
 * One decimal amount. A figure whose digits were dropped is underlined with the full value in its tooltip; the
 * text stays a plain decimal, so it can be copied back into an input.
 */
export function Amount({ value, ...options }: AmountProps) {
  const shown = formatAmount(value, options);
  const { suffix } = options;
  // The figure never breaks, whatever its place lets other text do; its unit may go to the next line, and a unit
  // too long for its place is cut.
  const body = suffix ? (
    <>
      <span class="fig">{shown.text.slice(0, shown.text.length - suffix.length - 1)}</span>{' '}
      <span class="unit" title={suffix.length > 10 ? suffix : undefined}>
        {suffix}
      </span>
    </>
  ) : (
    <span class="fig">{shown.text}</span>
  );
  if (!shown.rounded) return <span class="amount">{body}</span>;
  return (
    <span class="amount is-rounded" title={shown.full}>
      {body}
    </span>
  );
}

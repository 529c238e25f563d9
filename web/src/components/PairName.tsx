// A pair as the page writes it, base/quote, and a coin's symbol. Each is one name: it never breaks across lines, and
// one too long for its place is cut with the whole name as its tooltip.
import './widgets.css';

export function PairName({ base, quote }: { base: string; quote: string }) {
  const name = `${base}/${quote}`;
  return (
    <span class="pair clip" title={name}>
      {name}
    </span>
  );
}

/** A coin's symbol in a place that may be narrower than it: cut with the whole symbol as its tooltip. */
export function SymbolName({ symbol }: { symbol: string }) {
  return (
    <span class="symbol-text clip" title={symbol}>
      {symbol}
    </span>
  );
}

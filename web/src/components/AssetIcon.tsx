import { currencySign } from '../format';
import './widgets.css';

export interface AssetIconProps {
  symbol: string;
  /** The stored logo, as a `data:` image address. */
  icon?: string | null;
  fiat?: boolean;
}

/** Only an inline image is drawn: a logo never makes the page fetch anything or run anything. */
function isImageData(icon: string | null | undefined): icon is string {
  return typeof icon === 'string' && /^data:image\//i.test(icon);
}

/**
 * The small round mark before an asset's symbol: its logo, else a fiat currency's sign, else an empty disc.
 * The symbol is printed beside it, so the mark is hidden from assistive technology.
 */
export function AssetIcon({ symbol, icon, fiat = false }: AssetIconProps) {
  if (isImageData(icon)) {
    return <img class="asset-icon" src={icon} alt="" width={18} height={18} aria-hidden="true" />;
  }
  const sign = fiat ? currencySign(symbol) : null;
  if (sign !== null) {
    return (
      <span class="asset-icon is-sign" data-len={[...sign].length} title={symbol} aria-hidden="true">
        {sign}
      </span>
    );
  }
  return <span class="asset-icon is-empty" title={symbol} aria-hidden="true" />;
}

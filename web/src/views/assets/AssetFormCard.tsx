// The asset form: a new asset, or the one being edited, with the search of the coin directory that fills in
// its CoinGecko id. A saved coin with an id and no logo yet fetches its logo quietly.
import { useRef, useState } from 'preact/hooks';
import { createAsset, searchCoins, updateAsset, type Asset, type AssetKind, type CoinMatch, type NewAsset } from '../../api';
import { landOn } from '../../focus';
import { fill, type T } from '../../i18n';
import { enterSubmits } from '../../shortcuts';
import type { MarkProps } from './Guide';
import { idIn } from './model';
import type { Work } from './work';

interface AssetDraft {
  symbol: string;
  name: string;
  kind: AssetKind;
  stable: boolean;
  /** The chosen peg's id as text, or empty. */
  peg: string;
  gecko: string;
}

const EMPTY_DRAFT: AssetDraft = { symbol: '', name: '', kind: 'Crypto', stable: false, peg: '', gecko: '' };

interface CoinResults {
  /** The text the coins were found for. */
  named: string;
  coins: CoinMatch[];
}

function draftOf(a: Asset): AssetDraft {
  return {
    symbol: a.symbol,
    name: a.name ?? '',
    kind: a.kind,
    stable: a.is_stablecoin,
    peg: a.pegged_to_id === null ? '' : String(a.pegged_to_id),
    gecko: a.coingecko_id ?? '',
  };
}

function recordOf(form: AssetDraft, assets: readonly Asset[]): NewAsset {
  const name = form.name.trim();
  const gecko = form.gecko.trim();
  return {
    symbol: form.symbol.trim(),
    name: name === '' ? null : name,
    kind: form.kind,
    is_stablecoin: form.stable,
    pegged_to_id: form.stable ? idIn(assets, form.peg) : null,
    coingecko_id: gecko === '' ? null : gecko,
  };
}

export type AssetForm = ReturnType<typeof useAssetForm>;

export function useAssetForm(
  assets: readonly Asset[],
  { busy, run, alive }: Work,
  report: (failure: unknown) => void,
  /** The logo fetch; quiet, it shows neither its outcome nor its failure. */
  fetchIcons: (quiet: boolean) => Promise<void>,
) {
  const [form, setForm] = useState<AssetDraft>(EMPTY_DRAFT);
  const [editing, setEditing] = useState<Asset | null>(null);
  const [searching, setSearching] = useState(false);
  const [coins, setCoins] = useState<CoinResults | null>(null);
  const card = useRef<HTMLFormElement>(null);
  const symbolBox = () => card.current?.querySelector<HTMLElement>('#asset-symbol') ?? null;

  const canSave =
    form.symbol.trim() !== '' && (!form.stable || (form.kind === 'Crypto' && form.peg !== '')) && !busy;

  const endEditing = () => {
    setEditing(null);
    setForm(EMPTY_DRAFT);
    setCoins(null);
  };

  const save = async () => {
    if (!canSave) return;
    const record = recordOf(form, assets);
    const was = editing;
    let saved: Asset | null = null;
    const ok = await run(async () => {
      saved = was ? await updateAsset(was.id, record) : await createAsset(record);
    });
    // The Add button turned disabled while it ran: the keyboard goes back to the symbol, for the next asset or
    // for the correction a refusal asks for.
    if (alive.current) landOn(symbolBox(), card.current);
    if (!ok || saved === null || !alive.current) return;
    const stored: Asset = saved;
    if (was) endEditing();
    else {
      setForm((f) => ({ ...EMPTY_DRAFT, kind: f.kind }));
      setCoins(null);
    }
    if (stored.kind === 'Crypto' && (stored.coingecko_id ?? '').trim() !== '' && (!was || (was.icon ?? '') === '')) {
      void fetchIcons(true);
    }
  };

  const startEditing = (a: Asset) => {
    setEditing(a);
    setForm(draftOf(a));
    setCoins(null);
    // The form sits above a list that may be long: bring it back into view, with the keyboard in it.
    const el = card.current;
    if (el && typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    symbolBox()?.focus({ preventScroll: true });
  };

  const find = async () => {
    const gecko = form.gecko.trim();
    const name = form.name.trim();
    const symbol = form.symbol.trim();
    const asked = gecko || name || symbol;
    if (asked === '' || searching) return;
    setSearching(true);
    try {
      let found = await searchCoins(asked);
      let named = asked;
      if (found.length === 0 && symbol !== '' && symbol.toLowerCase() !== asked.toLowerCase()) {
        const bySymbol = await searchCoins(symbol);
        if (bySymbol.length > 0) {
          found = bySymbol;
          named = symbol;
        }
      }
      if (alive.current) setCoins({ named, coins: found });
    } catch (failure) {
      if (alive.current) report(failure);
    } finally {
      if (alive.current) setSearching(false);
    }
  };

  const pickCoin = (coin: CoinMatch) => {
    setForm((f) => ({ ...f, gecko: coin.id, name: f.name.trim() === '' ? coin.name : f.name }));
    setCoins(null);
  };

  return { form, setForm, editing, searching, coins, card, canSave, save, startEditing, endEditing, find, pickCoin };
}

export function AssetFormCard({ t, assets, state, mark }: { t: T; assets: readonly Asset[]; state: AssetForm; mark: MarkProps }) {
  const { form, setForm, editing, searching, coins } = state;
  const fiats = assets.filter((a) => a.kind === 'Fiat' && !a.is_archived);
  const pegChoices = fiats.some((f) => String(f.id) === form.peg)
    ? fiats
    : [...fiats, ...assets.filter((a) => String(a.id) === form.peg)];

  return (
    <form
      class="card asset-form"
      data-testid="asset-form"
      ref={state.card}
      onSubmit={(e) => {
        e.preventDefault();
        void state.save();
      }}
      onKeyDown={enterSubmits}
    >
      <h3>
        {editing ? (
          <>
            {t('assets.editing')} <span class="mono">{editing.symbol}</span>
          </>
        ) : (
          t('assets.new')
        )}
      </h3>
      <div class="form-grid">
        <div class="field">
          <label for="asset-symbol">{t('assets.symbol')}</label>
          <input
            id="asset-symbol"
            aria-describedby="asset-symbol-hint"
            {...mark('asset.symbol')}
            value={form.symbol}
            placeholder="BTC / ADA / EUR"
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => {
              const v = e.currentTarget.value.toUpperCase();
              setForm((f) => ({ ...f, symbol: v }));
            }}
          />
          <small class="hint" id="asset-symbol-hint">
            {t('assets.symbolHint')}
          </small>
        </div>
        <div class="field">
          <label for="asset-name">{t('assets.name')}</label>
          <input
            id="asset-name"
            aria-describedby="asset-name-hint"
            value={form.name}
            placeholder="Bitcoin / Cardano / Euro"
            autocomplete="off"
            onInput={(e) => {
              const v = e.currentTarget.value;
              setForm((f) => ({ ...f, name: v }));
            }}
          />
          <small class="hint" id="asset-name-hint">
            {t('assets.nameHint')}
          </small>
        </div>
        <div class="field">
          <label for="asset-kind">{t('assets.kind')}</label>
          <select
            id="asset-kind"
            value={form.kind}
            onChange={(e) => {
              const kind = e.currentTarget.value as AssetKind;
              setForm((f) => ({ ...f, kind, stable: kind === 'Fiat' ? false : f.stable }));
            }}
          >
            <option value="Crypto">{t('assets.crypto')}</option>
            <option value="Fiat">{t('assets.fiat')}</option>
          </select>
        </div>
        {form.kind === 'Crypto' && (
          <div class="field check">
            <label>
              <input
                type="checkbox"
                aria-describedby="asset-stable-hint"
                checked={form.stable}
                onChange={(e) => {
                  const on = e.currentTarget.checked;
                  setForm((f) => ({ ...f, stable: on }));
                }}
              />{' '}
              {t('assets.isStablecoin')}
            </label>
            <small class="hint" id="asset-stable-hint">
              {t('assets.stablecoinHint')}
            </small>
          </div>
        )}
        {form.stable && form.kind === 'Crypto' && (
          <div class="field">
            <label for="asset-peg">{t('assets.peggedTo')}</label>
            <select
              id="asset-peg"
              value={form.peg}
              onChange={(e) => {
                const peg = e.currentTarget.value;
                setForm((f) => ({ ...f, peg }));
              }}
            >
              <option value="">—</option>
              {pegChoices.map((f) => (
                <option key={f.id} value={String(f.id)}>
                  {f.symbol}
                </option>
              ))}
            </select>
            {fiats.length === 0 && <small class="hint warn">{t('assets.needFiat')}</small>}
          </div>
        )}
        {form.kind === 'Crypto' && (
          <div class="field gecko">
            <label for="asset-gecko">{t('assets.geckoId')}</label>
            <div class="row">
              <input
                id="asset-gecko"
                aria-describedby="asset-gecko-hint"
                value={form.gecko}
                placeholder="bitcoin"
                autocomplete="off"
                spellcheck={false}
                onInput={(e) => {
                  const v = e.currentTarget.value.toLowerCase();
                  setForm((f) => ({ ...f, gecko: v }));
                }}
              />
              <button
                type="button"
                {...mark('asset.find')}
                disabled={searching || (form.gecko.trim() === '' && form.name.trim() === '' && form.symbol.trim() === '')}
                onClick={() => void state.find()}
              >
                {searching ? t('assets.searching') : t('assets.findCoin')}
              </button>
            </div>
            <small class="hint" id="asset-gecko-hint">
              {t('assets.geckoHint')}
            </small>
          </div>
        )}
      </div>
      {coins && (
        <div class="coin-results" data-testid="coin-results">
          {coins.coins.length > 0 ? (
            <>
              <p>{fill(t('assets.pickCoinFor'), coins.named)}</p>
              <div class="coin-list">
                {coins.coins.map((c) => (
                  <button
                    type="button"
                    key={c.id}
                    class="coin-choice"
                    title={t('assets.pickCoin')}
                    onClick={() => state.pickCoin(c)}
                  >
                    <strong>{c.symbol}</strong> {c.name} <span class="mono dim">{c.id}</span>{' '}
                    <span class="dim">
                      {c.rank === null ? t('assets.unranked') : `${t('assets.rank')} ${c.rank}`}
                    </span>
                  </button>
                ))}
              </div>
            </>
          ) : (
            <p class="dim">{fill(t('assets.noMatchesFor'), coins.named)}</p>
          )}
        </div>
      )}
      <div class="row form-actions">
        <button type="submit" {...mark('asset.add', 'primary')} disabled={!state.canSave}>
          {editing ? t('common.save') : t('common.add')}
        </button>
        {editing && (
          <button type="button" onClick={state.endEditing}>
            {t('common.cancel')}
          </button>
        )}
      </div>
    </form>
  );
}

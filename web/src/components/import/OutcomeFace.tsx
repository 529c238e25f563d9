// After a write only this stays: what went in, the coins that were added and how their look-up in the coin
// directory went.
import { useEffect, useRef } from 'preact/hooks';
import type { CoinLinks, FileKind, ImportOutcome } from '../../api';
import { landOn } from '../../focus';
import type { T } from '../../i18n';
import { doneText } from './model';

export interface OutcomeFaceProps {
  t: T;
  kind: FileKind;
  outcome: ImportOutcome;
  linking: boolean;
  links: CoinLinks | null;
  onClose: () => void;
}

export function OutcomeFace({ t, kind, outcome, linking, links, onClose }: OutcomeFaceProps) {
  const close = useRef<HTMLButtonElement>(null);
  // The write button went with the preview: the keyboard waits on Close, the one step left here.
  useEffect(() => {
    landOn(close.current, close.current?.closest('.import-panel'));
  }, []);
  const unlinked = links && links.unlinked.length > 0 ? links.unlinked.join(', ') + (links.failure ? ` (${links.failure})` : '') : null;
  return (
    <div class="import-outcome" data-testid="import-outcome">
      <p class="ok-line" data-testid="import-done">
        {doneText(t, kind, outcome)}
      </p>
      {outcome.created_assets.length > 0 && (
        <p data-testid="import-created">
          {t('import.createdAssets')} {outcome.created_assets.join(', ')}
        </p>
      )}
      {linking && <p class="hint" role="status">{t('import.linking')}</p>}
      {links && links.linked.length > 0 && (
        <p data-testid="import-linked">
          {t('import.linked')} {links.linked.map((c) => `${c.symbol} (${c.name})`).join(', ')}
        </p>
      )}
      {unlinked !== null && (
        <p class="warn-line" data-testid="import-unlinked">
          {t('import.unlinked')} {unlinked}
        </p>
      )}
      {kind === 'Trades' && <p class="hint">{t('import.tradesOnlyWarning')}</p>}
      <div class="form-actions">
        <button ref={close} type="button" class="primary" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
    </div>
  );
}

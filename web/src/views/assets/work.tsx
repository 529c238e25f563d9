// What the Assets panels share from their tab: the one busy flag and runner every write goes through, whether
// the tab is still on screen, and the two-press delete buttons, of which at most one is armed at a time.
import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import { TwoPress } from '../../components/TwoPress';
import type { T } from '../../i18n';

/**
 * A delete that takes two presses: `key` names it among the tab's delete buttons; `after` runs once the delete
 * went through.
 */
export type DeleteButton = (
  key: string,
  label: string,
  armedLabel: string,
  work: () => Promise<unknown>,
  after?: () => void,
  cls?: string,
) => JSX.Element;

export interface Work {
  t: T;
  busy: boolean;
  /** Every write: busy while it runs; on success the lists are read again and the shell is told. */
  run: (work: () => Promise<unknown>) => Promise<boolean>;
  /** False once the tab has left the screen: a late answer changes nothing then. */
  alive: { readonly current: boolean };
  deleteButton: DeleteButton;
}

/** The tab's delete buttons: arming one disarms any other, the second press runs the delete through `run`. */
export function useDeleteButtons(t: T, busy: boolean, run: Work['run']): DeleteButton {
  const [confirming, setConfirming] = useState<string | null>(null);

  const armOrRun = (key: string, work: () => Promise<unknown>, after?: () => void) => {
    if (confirming !== key) {
      setConfirming(key);
      return;
    }
    setConfirming(null);
    void run(work).then((ok) => ok && after?.());
  };
  const disarm = (key: string) => setConfirming((c) => (c === key ? null : c));

  return (key, label, armedLabel, work, after, cls) => (
    <TwoPress
      armed={confirming === key}
      label={label}
      armedLabel={armedLabel}
      name={t('common.delete')}
      armedName={t('common.confirmDelete')}
      class={cls}
      data-delete={key}
      disabled={busy}
      title={t('common.delete')}
      onPress={() => armOrRun(key, work, after)}
      onDisarm={() => disarm(key)}
    />
  );
}

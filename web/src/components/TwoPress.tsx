// The button that asks twice before it throws something away: the first press arms it (its label turns into
// the question), the second runs the work, and moving away disarms it. The host keeps the armed state, so a
// page can let arming one button disarm another.
//
// Disarming must never move the page under the pointer. A press on a neighbour takes the focus away from the
// armed button while the mouse button is still down; if the label shrank right then, the neighbour would slide
// away before the release and its click would be lost. So the button always keeps the width of its longer
// label, and a disarm caused by a press elsewhere waits until that press has been let go and its click has
// landed.
import { useEffect, useRef } from 'preact/hooks';

export interface TwoPressProps {
  armed: boolean;
  /** The label at rest. */
  label: string;
  /** The question shown while armed. */
  armedLabel: string;
  /** Every press; the host decides between arming and running. */
  onPress: () => void;
  /** The button was left; the host drops its armed state (if it still is this button's). */
  onDisarm: () => void;
  class?: string;
  disabled?: boolean;
  title?: string;
  /** The accessible names at rest and armed, when a label alone says too little (a bare "×" or "?"). */
  name?: string;
  armedName?: string;
  /**
   * Whether the button keeps the room of its longer label (the default). A small mark beside a pill, whose
   * question is far longer than itself, can let it go: its disarm still waits until a press elsewhere has landed.
   */
  keepRoom?: boolean;
  [data: `data-${string}`]: string | undefined;
}

// Whether a pointer is pressed anywhere in the window, followed from the capture phase so it is known before the
// press moves the focus.
let pressed = false;
let watching = false;
function watchPointer() {
  if (watching || typeof window === 'undefined') return;
  watching = true;
  window.addEventListener('pointerdown', () => (pressed = true), true);
  const release = () => (pressed = false);
  window.addEventListener('pointerup', release, true);
  window.addEventListener('pointercancel', release, true);
}

/** Runs `then` once the press under way has been let go and the click it makes has been handled. */
function afterRelease(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const done = () => {
    window.removeEventListener('pointerup', done, true);
    window.removeEventListener('pointercancel', done, true);
    // The click follows the release in the same turn of the event loop: a timer runs after it.
    timer = setTimeout(then, 0);
  };
  window.addEventListener('pointerup', done, true);
  window.addEventListener('pointercancel', done, true);
  return () => {
    window.removeEventListener('pointerup', done, true);
    window.removeEventListener('pointercancel', done, true);
    if (timer !== undefined) clearTimeout(timer);
  };
}

export function TwoPress({
  armed,
  label,
  armedLabel,
  onPress,
  onDisarm,
  class: cls,
  disabled,
  title,
  name,
  armedName,
  keepRoom = true,
  ...data
}: TwoPressProps) {
  watchPointer();
  const latest = useRef(onDisarm);
  latest.current = onDisarm;
  const pending = useRef<(() => void) | null>(null);
  const cancel = () => {
    pending.current?.();
    pending.current = null;
  };
  useEffect(() => cancel, []);

  const leave = () => {
    cancel();
    if (!pressed) {
      latest.current();
      return;
    }
    pending.current = afterRelease(() => {
      pending.current = null;
      latest.current();
    });
  };

  const shown = armed ? armedLabel : label;
  return (
    <button
      type="button"
      class={['two-press', cls, armed ? 'is-armed' : null].filter(Boolean).join(' ')}
      disabled={disabled}
      title={title}
      aria-label={armed ? (armedName ?? armedLabel) : (name ?? label)}
      onClick={onPress}
      onBlur={leave}
      {...data}
    >
      {/* The other label is laid under the shown one, invisible, so both take the same room. */}
      <span class="two-press-label" data-other={keepRoom ? (armed ? label : armedLabel) : undefined}>
        <span>{shown}</span>
      </span>
    </button>
  );
}

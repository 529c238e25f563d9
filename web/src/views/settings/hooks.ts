// Two small hooks of the Settings panels: whether the panel is still on screen, and a short-lived flag.
import { useEffect, useRef, useState } from 'preact/hooks';
import { FLASH_MS } from './model';

/** A flag that is true while the component is on screen: answers arriving later change nothing. */
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** A flag set for FLASH_MS, then cleared; a timer still running when the screen goes is dropped. */
export function useFlash(): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const flash = () => {
    if (timer.current) clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setOn(false);
    }, FLASH_MS);
  };
  return [on, flash];
}

// The step-by-step guide of the Assets tab: a balloon beside the field each step is about, over the tab's own
// panels, or while it is closed the button that opens it again. The tab holds the guide's state, so the
// balloon is measured again after every drawing of the tab (a list that grew moves the fields).
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { appSettings, listPairs, setAppSetting } from '../../api';
import { fill, type T } from '../../i18n';
import { BALLOON_WIDTH, GROUP_TITLES, GUIDE_STEPS, placeBalloon, type GuideMark, type Placement } from './model';

/** The attributes that let the guide find a field, and outline it while its step is shown. */
export type MarkProps = (mark: GuideMark, cls?: string) => { 'data-guide': GuideMark; class: string | undefined };

export type Guide = ReturnType<typeof useGuide>;

export function useGuide(
  alive: { readonly current: boolean },
  report: (failure: unknown) => void,
  /** Whether the journal has a pair and a venue: Done then means the guide has done its work. */
  finished: boolean,
) {
  const [tour, setTour] = useState<number | null>(null);
  const [tourNew, setTourNew] = useState(false);
  const page = useRef<HTMLElement>(null);
  const balloon = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement>({ loose: true });
  const [faded, setFaded] = useState(false);
  const step = tour === null ? null : GUIDE_STEPS[tour]!;

  useEffect(() => {
    // The guide's own read: a failure here only means no guide, never a banner.
    Promise.all([appSettings(), listPairs(true)]).then(
      ([settings, existing]) => {
        if (!alive.current || settings.assets_tour_seen) return;
        setTourNew(true);
        if (existing.length === 0) setTour(0);
      },
      () => undefined,
    );
  }, []);

  const mark: MarkProps = (m, cls) => ({
    'data-guide': m,
    class: [cls, step?.mark === m ? 'tour-target' : null].filter(Boolean).join(' ') || undefined,
  });

  const targetOf = useCallback((): HTMLElement | null => {
    if (!step || !page.current) return null;
    const el = page.current.querySelector<HTMLElement>(`[data-guide="${step.mark}"]`);
    return el && el.getClientRects().length > 0 ? el : null;
  }, [step]);

  const measure = useCallback(() => {
    if (!step || !page.current) return;
    const root = page.current;
    const field = targetOf();
    // The places this group's steps work in (each mark with its labelled field) stay uncovered where they can.
    const keepClear = GUIDE_STEPS.filter((s) => s.group === step.group)
      .map((s) => root.querySelector<HTMLElement>(`[data-guide="${s.mark}"]`))
      .filter((el): el is HTMLElement => el !== null && el.getClientRects().length > 0)
      .map((el) => (el === field ? el : (el.closest('.field') ?? el)).getBoundingClientRect());
    const next = placeBalloon(root.getBoundingClientRect(), field ? field.getBoundingClientRect() : null, balloon.current?.offsetHeight ?? 0, keepClear);
    setPlacement((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
  }, [step, targetOf]);

  // Measured after every drawing (a list that grew moves the fields) and whenever the page or window resizes.
  useLayoutEffect(() => {
    measure();
  });
  useEffect(() => {
    if (tour === null || !page.current) return;
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => measure());
    observer?.observe(page.current);
    return () => {
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [tour, measure]);

  // Each step brings its field to the middle of the view.
  useEffect(() => {
    setFaded(false);
    const field = targetOf();
    if (field && typeof field.scrollIntoView === 'function') field.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [tour]);

  // While the user works inside the outlined field the balloon steps aside.
  useEffect(() => {
    const root = page.current;
    if (tour === null || !root) return;
    const inside = (node: EventTarget | null) => {
      const field = targetOf();
      return !!field && node instanceof Node && field.contains(node);
    };
    const onIn = (e: FocusEvent) => setFaded(inside(e.target));
    const onOut = (e: FocusEvent) => setFaded(inside(e.relatedTarget));
    root.addEventListener('focusin', onIn);
    root.addEventListener('focusout', onOut);
    return () => {
      root.removeEventListener('focusin', onIn);
      root.removeEventListener('focusout', onOut);
    };
  }, [tour, targetOf]);

  const markSeen = () => {
    setTour(null);
    setTourNew(false);
    setAppSetting('tour.assets', '1').catch(report);
  };
  const finish = () => {
    if (finished) markSeen();
    else setTour(null);
  };

  return { page, balloon, tour, setTour, tourNew, step, placement, faded, mark, markSeen, finish };
}

/** The open guide's balloon, or while it is closed the button that opens it at its first step. */
export function GuideView({ t, guide }: { t: T; guide: Guide }) {
  const { tour, step, placement, faded, setTour } = guide;
  if (!step || tour === null) {
    return (
      <div class="tour-bar">
        <button
          type="button"
          class={guide.tourNew ? 'tour-again is-new' : 'tour-again'}
          data-testid="tour-again"
          onClick={() => setTour(0)}
        >
          {t('tour.again')}
        </button>
      </div>
    );
  }
  const last = tour === GUIDE_STEPS.length - 1;
  const style: Record<string, string> = placement.loose
    ? { left: '0px', top: '0px', width: `${BALLOON_WIDTH}px` }
    : { left: `${placement.left}px`, top: `${placement.top}px`, width: `${BALLOON_WIDTH}px` };
  return (
    <div
      ref={guide.balloon}
      class={`tour-balloon${faded ? ' is-faded' : ''}`}
      data-tail={placement.loose ? 'none' : placement.side}
      data-step={tour + 1}
      role="dialog"
      aria-label={t(GROUP_TITLES[step.group])}
      style={style}
    >
      {!placement.loose && <span class="tour-tail" style={{ left: `${placement.tail}px` }} aria-hidden="true" />}
      <div class="tour-head">
        <strong>{t(GROUP_TITLES[step.group])}</strong>
        <span class="dim"> · {fill(t('tour.step'), tour + 1, GUIDE_STEPS.length)}</span>
      </div>
      <p class="tour-text">{t(step.text)}</p>
      <div class="row tour-buttons">
        {tour > 0 && (
          <button type="button" onClick={() => setTour(tour - 1)}>
            {t('tour.back')}
          </button>
        )}
        {last ? (
          <button type="button" class="primary" onClick={guide.finish}>
            {t('tour.done')}
          </button>
        ) : (
          <button type="button" class="primary" onClick={() => setTour(tour + 1)}>
            {t('tour.next')}
          </button>
        )}
        {!last && (
          <button type="button" class="link" onClick={guide.markSeen}>
            {t('tour.skip')}
          </button>
        )}
      </div>
    </div>
  );
}

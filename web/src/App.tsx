// The page's root: the locked screens until a journal is open, then the toolbar, the tab bar, the warning
// strips and the view of the chosen tab. It runs what follows every unlock, locks the window after idleness,
// owns the tab shortcuts and turns every failure it is handed into the one error banner.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import * as api from './api';
import { BRAND, SITE } from './brand';
import { LanguagePicker } from './components/LanguagePicker';
import { NoteAlert } from './components/NoteAlert';
import { ShortfallBar, type ShortfallFill } from './components/ShortfallBar';
import { focusLost, focusWhenDrawn } from './focus';
import { setDateLanguage } from './format';
import { fill, offeredLocale, translator, type Locale } from './i18n';
import { listKeys } from './listKeys';
import { tabShortcut } from './shortcuts';
import { TABS, tabLabelKey, type TabKey } from './tab-names';
import { VIEWS, type ViewProps } from './tabs';
import { NewPasswordForm, UnlockForm, type UnlockHow } from './views/Unlock';
import { NO_FILTERS, type SpotFilters } from './views/spot/model';

export type Theme = 'dark' | 'light';

/** Days without a copy taken by hand before the reminder shows. */
export const COPY_NAG_DAYS = 30;
/** How often the idle lock looks at the time since the last activity. */
export const IDLE_CHECK_MS = 10_000;
export const DAY_MS = 86_400_000;
export const MINUTE_MS = 60_000;

const ACTIVITY_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel'] as const;

/**
 * Whole days since the newest copy taken by hand, -1 when none was ever taken. Copies taken on the program's
 * own account do not count: they sit on the same disk.
 */
export function handCopyAgeOf(entries: readonly api.BackupEntry[], now: number): number {
  let newest: number | null = null;
  for (const e of entries) {
    if (e.kind !== 'manual') continue;
    if (newest === null || e.taken_at > newest) newest = e.taken_at;
  }
  if (newest === null) return -1;
  return Math.max(0, Math.floor((now - newest) / DAY_MS));
}

function themeOf(text: string | null | undefined): Theme {
  return text === 'light' ? 'light' : 'dark';
}

function PinIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" class="icon">
      <path
        d="M6 2h4l-.6 4.2L12 8.6v1.2H8.6V14L8 15l-.6-1V9.8H4V8.6l2.6-2.4z"
        fill="none"
        stroke="currentColor"
        stroke-width="1.3"
        stroke-linejoin="round"
      />
    </svg>
  );
}

function CloseButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" class="strip-close" aria-label={label} title={label} onClick={onClick}>
      ×
    </button>
  );
}

export function App() {
  const [unlocked, setUnlocked] = useState(false);
  const [encrypted, setEncrypted] = useState<boolean | null>(null);
  const [recoveredWith, setRecoveredWith] = useState<string | null>(null);
  const [convertedNotice, setConvertedNotice] = useState(false);
  const [tab, setTab] = useState<TabKey>('portfolio');
  const [locale, setLocale] = useState<Locale>('en');
  const [theme, setTheme] = useState<Theme>('dark');
  const [onTop, setOnTop] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [revision, setRevision] = useState(0);
  const [noteRevision, setNoteRevision] = useState(0);
  const [settings, setSettings] = useState<api.AppSettings | null>(null);
  const [handCopyAge, setHandCopyAge] = useState<number | null>(null);
  const [copyNagOff, setCopyNagOff] = useState(false);
  const [newVersion, setNewVersion] = useState<string | null>(null);
  const [versionClosed, setVersionClosed] = useState(false);
  const [analysisAsset, setAnalysisAsset] = useState<number | null>(null);
  const [spotFilters, setSpotFilters] = useState<SpotFilters>(NO_FILTERS);
  const [feeGapsWanted, setFeeGapsWanted] = useState(false);
  const [prefill, setPrefill] = useState<ShortfallFill | null>(null);
  // Each unlock and each lock starts a new session; an answer that belongs to an older one is dropped.
  const session = useRef(0);
  // Whether a journal is open right now, known at once (the drawn state follows a moment later).
  const journalOpen = useRef(false);
  // How many times the locked screen has been shown: every showing starts the form afresh.
  const [lockedShowings, setLockedShowings] = useState(0);
  // The look file speaks for the locked screens only; once a journal's settings are read, they decide.
  const settingsDecide = useRef(false);
  const lastSeen = useRef(Date.now());
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const header = useRef<HTMLElement>(null);
  const content = useRef<HTMLElement>(null);
  // The wait for a view's part that a hand-over promised the keyboard to; a newer action ends an older wait.
  const landing = useRef<() => void>(() => {});

  const t = useMemo(() => translator(locale), [locale]);
  const tRef = useRef(t);
  tRef.current = t;

  const report = useCallback((e: unknown) => setError(api.errorText(e, tRef.current)), []);
  // A view's command still under way when the window locked is answered "no journal open" (the wrong-password
  // kind); the locked screen already says so, and the same words in the banner read as a wrong password once
  // the user is back in. Other failures still show: a restore that closed the store keeps its error.
  const reportFromView = useCallback(
    (e: unknown) => {
      if (journalOpen.current || !(api.isApiError(e) && e.kind === 'bad_password')) report(e);
    },
    [report],
  );

  useEffect(() => {
    setDateLanguage(locale);
    document.documentElement.lang = locale;
  }, [locale]);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  // Activity anywhere in the window, seen before any element handles it. Storing a time stamp is all it does.
  useEffect(() => {
    const seen = () => {
      lastSeen.current = Date.now();
    };
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, seen, { capture: true, passive: true });
    return () => {
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, seen, { capture: true });
    };
  }, []);

  const applySettingsLook = (s: api.AppSettings) => {
    settingsDecide.current = true;
    setTheme(themeOf(s.theme));
    const loc = offeredLocale(s.language);
    if (loc) setLocale(loc);
  };

  /** The after-unlock sequence: settings, version check, start-up backup, then refresh and snapshot. */
  const runAfterUnlock = async (alive: () => boolean) => {
    let s: api.AppSettings;
    try {
      s = await api.appSettings();
    } catch (e) {
      if (alive()) report(e);
      return;
    }
    if (!alive()) return;
    setSettings(s);
    applySettingsLook(s);
    if (s.update_check === true) {
      api.checkForUpdate().then(
        (v) => {
          if (alive() && v != null) setNewVersion(v);
        },
        () => {},
      );
    }
    if (s.backup_on_start) {
      try {
        await api.createBackup('startup');
      } catch (e) {
        if (alive()) report(e);
        return;
      }
      if (!alive()) return;
    }
    if (s.refresh_on_start) {
      // The day's snapshot waits for fresh prices, so it is never taken from the stale ones.
      api.refreshRates().then(
        () => {
          if (!alive()) return;
          setRevision((r) => r + 1);
          api.takeSnapshot().catch(() => {});
        },
        () => {},
      );
    } else {
      api.takeSnapshot().catch(() => {});
    }
  };

  const beginSession = () => {
    const id = ++session.current;
    const alive = () => session.current === id;
    journalOpen.current = true;
    setUnlocked(true);
    setHandCopyAge(null);
    api.listBackups().then(
      (list) => {
        if (alive()) setHandCopyAge(handCopyAgeOf(list, Date.now()));
      },
      () => {},
    );
    void runAfterUnlock(alive);
  };

  const onUnlocked = (how: UnlockHow) => {
    if (how.converted) setConvertedNotice(true);
    setRecoveredWith(how.recovery);
    beginSession();
  };

  const endSession = () => {
    session.current++;
    journalOpen.current = false;
    setUnlocked(false);
    // The recovery text is held only until a new password is set; a lock ends that too.
    setRecoveredWith(null);
    setLockedShowings((n) => n + 1);
  };

  const lockNow = () =>
    api.lock().then(
      () => {
        // A failure shown before a lock belongs to the session the lock ended.
        setError(null);
        endSession();
      },
      (e) => report(e),
    );

  // Page load: three independent questions.
  useEffect(() => {
    api.isUnlocked().then(
      (open) => {
        // A journal opened through the form meanwhile has already started its own session.
        if (open === true && session.current === 0) beginSession();
      },
      () => {},
    );
    api.storageIsEncrypted().then(
      (enc) => setEncrypted(typeof enc === 'boolean' ? enc : null),
      () => {},
    );
    api.look().then(
      (l) => {
        if (!l || settingsDecide.current) return;
        setTheme(themeOf(l.theme));
        const loc = offeredLocale(l.language);
        if (loc) setLocale(loc);
      },
      () => {},
    );
  }, []);

  // Idle lock: runs only while open and lock_after is above zero; starting it counts as activity.
  const lockAfter = settings?.lock_after ?? 0;
  useEffect(() => {
    if (!unlocked || !(lockAfter > 0)) return;
    lastSeen.current = Date.now();
    let sending = false;
    const timer = setInterval(() => {
      if (sending || Date.now() - lastSeen.current < lockAfter * MINUTE_MS) return;
      sending = true;
      lockNow().finally(() => {
        sending = false;
      });
    }, IDLE_CHECK_MS);
    return () => clearInterval(timer);
  }, [unlocked, lockAfter]);

  // Tab shortcuts, only while open.
  useEffect(() => {
    if (!unlocked) return;
    const onKey = (e: KeyboardEvent) => {
      const n = tabShortcut(e);
      if (n === null) return;
      e.preventDefault();
      chooseTab(TABS[n - 1]!);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [unlocked]);

  // Panels pinned below the header need its height.
  useLayoutEffect(() => {
    const el = header.current;
    if (!el) return;
    const write = () =>
      document.documentElement.style.setProperty('--header-h', `${Math.round(el.getBoundingClientRect().height)}px`);
    write();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(write);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  /** The current tab's button: where the keyboard stands when a view offers no better place. */
  const currentTab = () => header.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]') ?? null;
  /** The place a view marks as its first step (the guide's first open step), if it has drawn one. */
  const viewLanding = () => content.current?.querySelector<HTMLElement>('[data-landing]') ?? null;

  /**
   * Puts the keyboard where the view's next step is once the view has drawn it: `selector` names the part, else
   * the view's own landing mark; the current tab's button stands in until then, and for a view without either.
   */
  const land = (selector?: string) => {
    landing.current();
    if (focusLost()) currentTab()?.focus();
    const find = () => (selector ? content.current?.querySelector<HTMLElement>(selector) ?? null : viewLanding());
    landing.current = focusWhenDrawn(find, { fallback: currentTab });
  };
  useEffect(() => () => landing.current(), []);

  /**
   * A tab chosen by the user (its button pressed, or its shortcut): the keyboard stands on the tab's button, as a
   * press leaves it, and moves on to the first step the new view marks once it is drawn. The view that had the
   * focus goes away with the switch, so the button takes it first and the keyboard never falls to the page body.
   */
  const chooseTab = (key: TabKey) => {
    setTab(key);
    landing.current();
    header.current?.querySelector<HTMLElement>(`[role="tab"][data-tab="${key}"]`)?.focus();
    // The old view is still drawn until the switch is: only the new view's mark counts.
    const mark = () => content.current?.querySelector<HTMLElement>(`.tab-view[data-tab="${key}"] [data-landing]`) ?? null;
    landing.current = focusWhenDrawn(mark, { fallback: currentTab });
  };
  const tabKeys = listKeys('tab', 'horizontal');

  // A journal just opened (created, unlocked, or its new password set): the form that had the keyboard is gone.
  const open = unlocked && recoveredWith === null;
  useEffect(() => {
    if (open) land();
  }, [open]);

  const chooseLanguage = (code: Locale) => {
    setLocale(code);
    api
      .setLook({ language: code })
      .then(() => api.datesNeedRestart(code))
      .then((restart) => (restart ? api.relaunch() : null))
      .catch(report);
  };

  const switchTheme = () => {
    const next: Theme = theme === 'dark' ? 'light' : 'dark';
    setTheme(next);
    api.setLook({ theme: next }).catch(report);
  };

  const toggleOnTop = () => {
    const wanted = !onTop;
    api.setAlwaysOnTop(wanted).then(() => setOnTop(wanted), report);
  };

  const answerUpdate = (allow: boolean) => {
    // The question's strip goes with its buttons.
    const strip = document.querySelector('[data-strip="update-ask"]');
    if (focusLost() || strip?.contains(document.activeElement)) {
      const target = viewLanding() ?? currentTab();
      if (target) target.focus();
    }
    const id = session.current;
    const alive = () => session.current === id;
    // Silent throughout: the user asked nothing of the network here yet, and the question stays until answered.
    api
      .setAppSetting('update_check', allow ? '1' : '0')
      .then(() => {
        if (!alive()) return;
        setSettings((s) => (s ? { ...s, update_check: allow } : s));
        return api.appSettings().then((s) => {
          if (!alive()) return;
          setSettings(s);
          if (allow) {
            api.checkForUpdate().then(
              (v) => {
                if (alive() && v != null) setNewVersion(v);
              },
              () => {},
            );
          }
        });
      })
      .catch(() => {});
  };

  // Hand-over callbacks for the views.
  const onChanged = () => {
    setRevision((r) => r + 1);
    // A write that finished after the window locked has no journal left to copy.
    if (journalOpen.current && settingsRef.current?.backup_after_entry) {
      const id = session.current;
      api.createBackup('entry').catch((e) => {
        if (session.current === id) report(e);
      });
    }
  };
  const onSettingsChanged = () => {
    // A save that was still under way when the window locked: no journal to read the settings from.
    if (!journalOpen.current) return;
    const id = session.current;
    api.appSettings().then(
      (s) => {
        if (session.current === id) setSettings(s);
      },
      (e) => {
        if (session.current === id) report(e);
      },
    );
  };
  const onGo = (key: TabKey, focus?: string) => {
    setTab(key);
    land(focus);
  };
  const onFill = (record: ShortfallFill) => {
    setPrefill(record);
    setTab('transfers');
  };
  const onFeeGaps = () => {
    setFeeGapsWanted(true);
    setTab('spot');
  };

  const viewProps = (key: TabKey): ViewProps => {
    const base = { t, onError: reportFromView };
    switch (key) {
      case 'portfolio':
        return { ...base, revision, noteRevision, onGo, onFeeGaps };
      case 'charts':
        return {
          ...base,
          revision,
          onAnalyse: (assetId: number) => {
            setAnalysisAsset(assetId);
            setTab('analysis');
          },
        };
      case 'analysis':
        return { ...base, revision, openAsset: analysisAsset };
      case 'spot':
        return {
          ...base,
          onChanged,
          onNotesChanged: () => setNoteRevision((r) => r + 1),
          filters: spotFilters,
          onFilters: setSpotFilters,
          openFeeGaps: feeGapsWanted,
          onFeeGapsOpened: () => setFeeGapsWanted(false),
        };
      case 'futures':
        return { ...base, onChanged, onNotesChanged: () => setNoteRevision((r) => r + 1) };
      case 'transfers':
        return { ...base, onChanged, prefill, onPrefilled: () => setPrefill(null) };
      case 'report':
        return { ...base, revision, onFeeGaps };
      case 'settings':
        return {
          ...base,
          locale,
          onLocale: (code: string) => {
            const loc = offeredLocale(code);
            if (loc) setLocale(loc);
          },
          onRestored: () => {
            setRevision((r) => r + 1);
            // A restore brings the copy's notes with it; the toolbar mark must not keep showing the old ones.
            setNoteRevision((r) => r + 1);
          },
          onSettingsChanged,
          // The store closed under the page (a restore that failed half-way): show the locked screen, as Lock does.
          // The banner keeps the restore's error.
          onLockedOut: endSession,
        };
      case 'assets':
        return { ...base, onChanged };
    }
  };

  const View = VIEWS[tab];
  const showNag =
    unlocked && !copyNagOff && handCopyAge !== null && (handCopyAge === -1 || handCopyAge >= COPY_NAG_DAYS);
  const askUpdate = unlocked && settings !== null && settings.update_check === null;
  const themeKey = theme === 'dark' ? 'app.theme.light' : 'app.theme.dark';

  return (
    <div class="app" data-testid="app-root" data-state={unlocked ? (open ? 'open' : 'new-password') : 'locked'}>
      <header class="app-header" ref={header}>
        <div class="toolbar">
          <span class="brand">{BRAND}</span>
          {unlocked && <NoteAlert t={t} revision={noteRevision} onError={reportFromView} />}
          {!unlocked && <LanguagePicker value={locale} onChange={chooseLanguage} label={t('app.language')} />}
          <button
            type="button"
            class={onTop ? 'tool is-on' : 'tool'}
            aria-pressed={onTop}
            aria-label={t('app.alwaysOnTop')}
            title={t('app.alwaysOnTop')}
            onClick={toggleOnTop}
          >
            <PinIcon />
          </button>
          <button type="button" class="tool theme-button" aria-label={t(themeKey)} title={t(themeKey)} onClick={switchTheme}>
            {theme === 'dark' ? '☀' : '☾'}
          </button>
          {unlocked && (
            <button type="button" class="tool lock-button" onClick={() => void lockNow()}>
              {t('app.lock')}
            </button>
          )}
        </div>
        {unlocked && (
          <nav class="tabbar" role="tablist" onKeyDown={tabKeys}>
            {TABS.map((key, i) => {
              const label = t(tabLabelKey(key));
              return (
                <button
                  key={key}
                  type="button"
                  role="tab"
                  data-tab={key}
                  aria-selected={tab === key}
                  tabIndex={tab === key ? 0 : -1}
                  class={tab === key ? 'tab is-current' : 'tab'}
                  title={`${label} (Ctrl+${i + 1})`}
                  onClick={() => chooseTab(key)}
                >
                  {label}
                </button>
              );
            })}
          </nav>
        )}
      </header>

      <div class="strips">
        {encrypted === false && (
          <div class="strip" data-strip="plaintext">
            <span>{t('app.plaintextWarning')}</span>
          </div>
        )}
        {unlocked && convertedNotice && (
          <div class="strip" data-strip="converted">
            <span>{t('app.convertedNotice')}</span>
            <button
              type="button"
              onClick={() => {
                setConvertedNotice(false);
                setTab('settings');
              }}
            >
              {t('app.convertedGo')}
            </button>
            <CloseButton label={t('common.close')} onClick={() => setConvertedNotice(false)} />
          </div>
        )}
        {showNag && (
          <div class="strip" data-strip="backup">
            <span>
              {handCopyAge === -1 ? t('backup.neverByHand') : fill(t('backup.byHandAge'), handCopyAge!)}
            </span>
            <button type="button" onClick={() => setTab('settings')}>
              {t('backup.takeOne')}
            </button>
            <CloseButton label={t('common.close')} onClick={() => setCopyNagOff(true)} />
          </div>
        )}
        {askUpdate && (
          <div class="strip" data-strip="update-ask">
            <span>{t('update.ask')}</span>
            <button type="button" onClick={() => answerUpdate(true)}>
              {t('update.allow')}
            </button>
            <button type="button" onClick={() => answerUpdate(false)}>
              {t('update.deny')}
            </button>
          </div>
        )}
        {unlocked && newVersion !== null && !versionClosed && (
          <div class="strip" data-strip="new-version">
            <span>{fill(t('update.available'), newVersion)}</span>
            <button type="button" onClick={() => api.openExternal(SITE).catch(report)}>
              {t('update.open')}
            </button>
            <CloseButton label={t('common.close')} onClick={() => setVersionClosed(true)} />
          </div>
        )}
        {error !== null && (
          <div class="error-banner" role="alert" data-strip="error">
            <span class="error-text">{error}</span>
            <CloseButton label="Dismiss" onClick={() => setError(null)} />
          </div>
        )}
        {unlocked && <ShortfallBar t={t} revision={revision} onError={reportFromView} onGo={onGo} onFill={onFill} />}
      </div>

      <main class="content" ref={content}>
        {!unlocked ? (
          <UnlockForm key={lockedShowings} t={t} onUnlocked={onUnlocked} onError={report} />
        ) : recoveredWith !== null ? (
          <NewPasswordForm t={t} recovery={recoveredWith} onDone={() => setRecoveredWith(null)} onError={report} />
        ) : View ? (
          <View key={tab} {...viewProps(tab)} />
        ) : (
          <section class="tab-view" data-tab={tab} />
        )}
      </main>
    </div>
  );
}

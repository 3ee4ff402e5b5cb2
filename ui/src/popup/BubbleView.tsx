// The popup page's root view. While something shows (a capture, processing, the closing pill, a
// shake or a notice) five independent timers poll the native side at the pace of a dictation.
// Idle, it draws nothing and polls only when the native side nudges it (an event whenever
// something it polls changes) or, as a safety net, every IDLE_POLL_MS. The drawn state changes
// only when a polled value differs, and the zones are sent only when they change, so an idle
// popup costs next to nothing. Every failed command is swallowed and leaves the state as its
// fallback says.
import { type CSSProperties, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  type CaptureSnapshot,
  popupAudioLevel,
  popupGetConfig,
  popupGetNotice,
  popupProcessing,
  popupSetNotice,
  popupSetZones,
  recordingStatus,
} from "../bindings";
import { listen } from "../bridge";
import { readLevel } from "../components/waveformTick";
import { ContentBoundary } from "./ContentBoundary";
import { type Notice, noticeIdentity, parseNotice } from "./notice";
import { mergeConfigText } from "./popupConfigText";
import { NoticeCard } from "./RecordingPill/NoticeCard";
import { PillContainer } from "./RecordingPill/PillContainer";
import { PillContent } from "./RecordingPill/PillContent";
import { pillGeometry } from "./RecordingPill/pillGeometry";
import { DEFAULT_POPUP_CONFIG, type PopupConfig, processingStyle } from "./RecordingPill/popupConfig";
import { type PopupThemeName, popupThemes } from "./RecordingPill/popupThemes";
import { ProcessingBar } from "./RecordingPill/ProcessingBar";
import { ProcessingLoop } from "./RecordingPill/ProcessingLoop";
import { readPopupTheme } from "./RecordingPill/readPopupTheme";
import { ShakeView } from "./RecordingPill/ShakeView";

export const CONFIG_POLL_MS = 250;
export const STATUS_POLL_MS = 120;
export const LEVEL_POLL_MS = 60;
export const NOTICE_POLL_MS = 250;
export const ZONES_POLL_MS = 80;
/**
 * Idle, the safety poll: a nudge that went missing is made up for within this time. Seldom, as
 * each one wakes the web engine from rest (its helper threads, a script context on the native
 * side): at every 10 s that alone was a third of a percent of a core.
 */
export const IDLE_POLL_MS = 60_000;
/** The native side's nudge: something the page polls has changed. */
export const POPUP_CHANGED_EVENT = "popup-state-changed";
export const CLOSING_MS = 340;
export const SHAKE_MS = 450;
const MIN_HIT_OPACITY = 0.05;

type ViewState = {
  config: PopupConfig;
  /** The running capture's elapsed milliseconds; null when the last status poll found none. */
  elapsedMs: number | null;
  /** The elapsed milliseconds of the last capture seen. */
  lastElapsedMs: number;
  processing: boolean;
  level: number;
  theme: PopupThemeName;
  notice: Notice | null;
  /** Counts notices with a new identity, so that each one gets a fresh card. */
  noticeSerial: number;
  shaking: boolean;
  closing: boolean;
};

type Polls = {
  pollConfig: () => Promise<void>;
  pollStatus: () => Promise<void>;
  pollLevel: () => Promise<void>;
  pollNotice: () => Promise<void>;
  reportHitZones: () => void;
  pollChanged: () => void;
};

function isSnapshot(value: unknown): value is CaptureSnapshot {
  return typeof value === "object" && value !== null;
}

function elapsedOf(snapshot: CaptureSnapshot): number {
  const ms = snapshot.elapsed_ms;
  return typeof ms === "number" && Number.isFinite(ms) && ms > 0 ? ms : 0;
}

/** The rectangles of the visible `data-pop-hit` elements, flat: x, y, width, height, ... */
export function measureHitZones(root: ParentNode = document): number[] {
  const zones: number[] = [];
  for (const el of root.querySelectorAll("[data-pop-hit]")) {
    const opacity = Number.parseFloat(getComputedStyle(el).opacity);
    if ((Number.isNaN(opacity) ? 1 : opacity) < MIN_HIT_OPACITY) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    zones.push(r.x, r.y, r.width, r.height);
  }
  return zones;
}

export function BubbleView() {
  const [view, setView] = useState<ViewState>(() => ({
    config: { ...DEFAULT_POPUP_CONFIG },
    elapsedMs: null,
    lastElapsedMs: 0,
    processing: false,
    level: 0,
    theme: readPopupTheme(),
    notice: null,
    noticeSerial: 0,
    shaking: false,
    closing: false,
  }));
  // The latest state, read by the timers; kept in step by `apply`.
  const viewRef = useRef(view);
  const lastConfigText = useRef("");
  const lastNoticeText = useRef("");
  const noticeId = useRef("");
  const wasActive = useRef(false);
  const dismissals = useRef(0);
  const shakeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const closingTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  /** The zones last sent (as JSON text), null when none was sent or the last send failed. */
  const sentZones = useRef<string | null>(null);
  /** The polls of the mounted page, for the timers of the current mode. */
  const polls = useRef<Polls | null>(null);

  /** Sets the members of `patch` that differ; nothing at all when none does. */
  const apply = useCallback((patch: Partial<ViewState>) => {
    const current = viewRef.current;
    let changed = false;
    for (const key of Object.keys(patch) as (keyof ViewState)[]) {
      if (!Object.is(patch[key], current[key])) changed = true;
    }
    if (!changed) return;
    viewRef.current = { ...current, ...patch };
    setView(viewRef.current);
  }, []);

  const dismiss = useCallback(() => {
    dismissals.current += 1;
    popupSetNotice("").catch(() => {});
    clearTimeout(shakeTimer.current);
    noticeId.current = "";
    lastNoticeText.current = "";
    apply({ notice: null, shaking: false });
  }, [apply]);

  useEffect(() => {
    let alive = true;

    const refreshTheme = () => {
      if (alive) apply({ theme: readPopupTheme() });
    };

    const pollConfig = async () => {
      let text: unknown;
      try {
        text = await popupGetConfig();
      } catch {
        return;
      }
      if (!alive || typeof text !== "string" || text === "" || text === lastConfigText.current) return;
      lastConfigText.current = text;
      apply({ config: mergeConfigText(viewRef.current.config, text) });
    };

    const pollStatus = async () => {
      let snapshot: unknown = null;
      try {
        snapshot = await recordingStatus();
      } catch {
        snapshot = null;
      }
      let processing = false;
      try {
        processing = (await popupProcessing()) === true;
      } catch {
        processing = false;
      }
      if (!alive) return;
      const elapsedMs = isSnapshot(snapshot) ? elapsedOf(snapshot) : null;
      const active = elapsedMs !== null || processing;
      const patch: Partial<ViewState> = { elapsedMs, processing, theme: readPopupTheme() };
      if (elapsedMs !== null) patch.lastElapsedMs = elapsedMs;
      if (active) {
        clearTimeout(closingTimer.current);
        patch.closing = false;
      } else if (wasActive.current) {
        // A finished dictation contracts with the processing view, whatever ended it.
        clearTimeout(closingTimer.current);
        patch.closing = true;
        closingTimer.current = setTimeout(() => apply({ closing: false }), CLOSING_MS);
      }
      wasActive.current = active;
      apply(patch);
    };

    const pollLevel = async () => {
      if (viewRef.current.elapsedMs === null) {
        apply({ level: 0 });
        return;
      }
      let level: unknown;
      try {
        level = await popupAudioLevel();
      } catch {
        return;
      }
      if (alive) apply({ level: readLevel(level) });
    };

    const pollNotice = async () => {
      const asked = dismissals.current;
      let answer: unknown;
      try {
        answer = await popupGetNotice();
      } catch {
        return;
      }
      // An answer to a poll sent before a dismissal may still carry the dismissed text.
      if (!alive || asked !== dismissals.current) return;
      const text = typeof answer === "string" ? answer : "";
      if (text === lastNoticeText.current) return;
      lastNoticeText.current = text;
      const notice = parseNotice(text);
      const identity = noticeIdentity(notice);
      const patch: Partial<ViewState> = { notice };
      if (identity !== noticeId.current) {
        noticeId.current = identity;
        clearTimeout(shakeTimer.current);
        if (notice?.kind === "error") {
          patch.shaking = true;
          shakeTimer.current = setTimeout(() => apply({ shaking: false }), SHAKE_MS);
        } else {
          patch.shaking = false;
        }
        if (notice !== null) patch.noticeSerial = viewRef.current.noticeSerial + 1;
      }
      apply(patch);
    };

    // Sent only when they differ from what was last sent; a failed send is tried again.
    const reportHitZones = () => {
      const zones = measureHitZones();
      const text = JSON.stringify(zones);
      if (text === sentZones.current) return;
      sentZones.current = text;
      popupSetZones(zones).catch(() => {
        if (sentZones.current === text) sentZones.current = null;
      });
    };

    // What the native side's nudge and the idle safety poll ask.
    const pollChanged = () => {
      void pollConfig();
      void pollStatus();
      void pollNotice();
    };

    polls.current = { pollConfig, pollStatus, pollLevel, pollNotice, reportHitZones, pollChanged };
    const unlisten = listen(POPUP_CHANGED_EVENT, () => {
      if (alive) pollChanged();
    });
    pollChanged();
    reportHitZones();

    window.addEventListener("storage", refreshTheme);
    let scheme: MediaQueryList | null = null;
    try {
      scheme = window.matchMedia("(prefers-color-scheme: dark)");
      scheme.addEventListener("change", refreshTheme);
    } catch {
      scheme = null;
    }
    refreshTheme();

    return () => {
      alive = false;
      polls.current = null;
      unlisten();
      clearTimeout(shakeTimer.current);
      clearTimeout(closingTimer.current);
      window.removeEventListener("storage", refreshTheme);
      scheme?.removeEventListener("change", refreshTheme);
    };
  }, [apply]);

  const { config, elapsedMs, lastElapsedMs, processing, level, theme, notice, noticeSerial, shaking, closing } = view;
  const recording = elapsedMs !== null;
  const active = recording || processing;
  // Something is shown or about to change by itself: poll at the pace of a dictation.
  const busy = active || closing || shaking || notice !== null;

  useEffect(() => {
    const p = polls.current;
    if (p === null) return;
    if (busy) {
      const timers = [
        setInterval(p.pollConfig, CONFIG_POLL_MS),
        setInterval(p.pollStatus, STATUS_POLL_MS),
        setInterval(p.pollLevel, LEVEL_POLL_MS),
        setInterval(p.pollNotice, NOTICE_POLL_MS),
        setInterval(p.reportHitZones, ZONES_POLL_MS),
      ];
      return () => timers.forEach(clearInterval);
    }
    // Nothing is drawn any more: the zones are reported once more (empty), then only nudges
    // and the safety poll remain.
    p.reportHitZones();
    if (viewRef.current.level !== 0) apply({ level: 0 });
    const safety = setInterval(p.pollChanged, IDLE_POLL_MS);
    return () => clearInterval(safety);
  }, [busy, apply]);
  const geometry = useMemo(
    () => pillGeometry(config),
    [config.grabIndicador, config.grabTiempo], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const rootStyle = useMemo(
    () =>
      ({
        position: "fixed",
        inset: 0,
        background: "transparent",
        display: "flex",
        alignItems: "flex-end",
        justifyContent: "center",
        paddingBottom: 14,
        boxSizing: "border-box",
        ...popupThemes[theme],
      }) as CSSProperties,
    [theme],
  );

  const pillContent = (processingMode: boolean) => (
    <PillContent
      key="pill-content"
      indicator={config.grabIndicador}
      showTime={config.grabTiempo}
      waveformStyle={config.fajasMin}
      density={config.densidad}
      processing={processingMode}
      elapsedMs={recording ? elapsedMs : lastElapsedMs}
      level={recording ? level : 0}
    />
  );
  const processingView = () => {
    switch (processingStyle(config.procEstilo)) {
      case "barra":
        return <ProcessingBar key="processing-bar" />;
      case "lazo":
        return <ProcessingLoop key="processing-loop" />;
      default:
        return pillContent(true);
    }
  };

  let child;
  let drawn: string;
  if (notice !== null && !shaking) {
    drawn = `notice-${noticeSerial}`;
    child = <NoticeCard key={drawn} notice={notice} onClose={dismiss} />;
  } else {
    let content = null;
    if (shaking) {
      drawn = "shaking";
      content = <ShakeView key="shake" />;
    } else if (recording) {
      drawn = "recording";
      content = pillContent(false);
    } else if (processing || closing) {
      drawn = "processing";
      content = processingView();
    } else {
      drawn = "closed";
    }
    const clip = active || shaking ? "open" : closing ? "closing" : "closed";
    child = (
      <PillContainer key="pill" geometry={geometry} clip={clip}>
        {content}
      </PillContainer>
    );
  }

  return (
    <div className="bubble-root" data-theme-name={theme} style={rootStyle}>
      <ContentBoundary resetKey={drawn}>{child}</ContentBoundary>
    </div>
  );
}

// The main window's root: the state the screens and views share, the start-up calls, the
// native events, and the choice of screen on every render.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import {
  authCompleteOnboarding,
  authLogout,
  historyList,
  hotkeyPaused,
  listAudioDevices,
  recordingStatus,
  sessionStatus,
  setHotkeyPaused,
  type AudioDevice,
  type SessionInfo,
  type TranscriptionResult,
} from "./bindings";
import { osPlatform } from "./bridge";
import { MinimalTitleBar } from "./components/MinimalTitleBar";
import { ResizeHandles } from "./components/ResizeHandles";
import { installTooltips } from "./components/tooltips";
import { toErrorInfo } from "./services/errors";
import { useIpcEvent } from "./services/ipcEvents";
import { hideSplash } from "./services/splash";
import { heldPause, onHeldPause, setHeldPause } from "./views/Onboarding/pauseQueue";
import {
  LAB_CHANGED_EVENT,
  STORAGE_KEYS,
  readLabFlag,
  readProfileName,
  readStored,
  switchPageAccount,
} from "./services/storage";
import { useTheme } from "./services/theme";
import { clearSwrCache } from "./services/useSwr";
import { ShellScreen } from "./shell/ShellScreen";
import { accountSummary } from "./shell/accountSummary";
import { useSettingsCopy } from "./shell/useSettingsCopy";
import { checkOnce, startVersionGate } from "./shell/versionGate";
import { screens, startupTasks, type FinaleVariant } from "./views";

/** The splash never stays longer than this, whatever the start-up calls do. */
export const SPLASH_TIMEOUT_MS = 4000;

type Session = { signedIn: boolean | null; email: string | null; needsOnboarding: boolean };

const ignore = () => {};

// The gate's call: any authorised call will do; a service that refuses this version answers 426,
// which the client maps to "upgrade_required".
const gateCall = () => historyList(1, null, null);

function finaleVariant(): FinaleVariant {
  const stored = readStored(STORAGE_KEYS.labOnboardingFinale);
  return stored === "ondas" || stored === "directo" ? stored : "marca";
}

export function MainApp() {
  const [view, setView] = useState("home");
  const [commentsOn, setCommentsOn] = useState(() => readLabFlag("comentarios"));
  const [collapsed, setCollapsed] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const [session, setSession] = useState<Session>({ signedIn: null, email: null, needsOnboarding: false });
  const [paused, setPaused] = useState(false);
  const [recording, setRecording] = useState(false);
  const [lastTranscript, setLastTranscript] = useState<TranscriptionResult | null>(null);
  const [forcedUpdate, setForcedUpdate] = useState(false);
  const [finaleShowing, setFinaleShowing] = useState(false);
  const [notesFocusSignal, setNotesFocusSignal] = useState(0);
  const [platform, setPlatform] = useState<string | null>(null);

  const { settings, patch, read: readSettings, saveNotice } = useSettingsCopy(hideSplash);
  useTheme(settings?.theme);

  // The name and switches in page storage become the arriving account's before it is shown.
  const takeSession = useCallback((next: Session, claimUnowned: boolean) => {
    if (next.signedIn && next.email !== null) switchPageAccount(next.email, claimUnowned);
    setSession(next);
  }, []);

  // Whoever signs in next starts afresh: on the first view, with no overlay over the shell.
  const leaveAccount = useCallback(() => {
    clearSwrCache();
    setView("home");
    setSettingsOpen(false);
  }, []);

  useEffect(() => {
    let live = true;
    listAudioDevices().then(
      (list) => live && setDevices(list),
      (error: unknown) => console.error("list_audio_devices failed", error),
    );
    recordingStatus().then((snapshot) => {
      if (live && snapshot !== null) setRecording(true);
    }, ignore);
    sessionStatus().then(
      // A session restored at start-up is the one that wrote what no account owns yet.
      (info) => live && takeSession(fromInfo(info), true),
      () => live && setSession((s) => ({ ...s, signedIn: false })),
    );
    hotkeyPaused().then((value) => live && setPaused(value), ignore);
    startupTasks.runStartupUpdate?.();
    osPlatform().then((name) => live && setPlatform(name), ignore);
    const splash = setTimeout(hideSplash, SPLASH_TIMEOUT_MS);
    return () => {
      live = false;
      clearTimeout(splash);
    };
  }, []);

  useEffect(() => installTooltips(), []);

  const onGateFailure = useCallback((error: unknown) => {
    if (toErrorInfo(error).kind === "upgrade_required") setForcedUpdate(true);
  }, []);
  useEffect(() => {
    if (session.signedIn !== true) return;
    return startVersionGate(gateCall, onGateFailure);
  }, [session.signedIn, onGateFailure]);

  useIpcEvent("recording-started", () => {
    setRecording(true);
    setLastTranscript(null);
  });
  useIpcEvent("recording-stopped", () => setRecording(false));
  useIpcEvent("transcribed", (event) => {
    setLastTranscript(event.payload?.result ?? null);
    checkOnce(gateCall, onGateFailure);
  });
  useIpcEvent("note-shortcut-pressed", () => {
    if (!commentsOn) return;
    setView("comentarios");
    setNotesFocusSignal((n) => n + 1);
  });
  useIpcEvent("session-changed", (event) => {
    const next = fromInfo(event.payload);
    if (!next.signedIn) leaveAccount();
    takeSession(next, session.signedIn !== false);
    // Installing a session rewrites settings natively (the review version): show what is stored.
    if (next.signedIn) readSettings();
  });
  useIpcEvent("hotkey-status-changed", (event) => setPaused(event.payload?.paused === true));
  // While the chord recorder holds the shortcuts, the pause control shows the person's own state.
  const [held, setHeld] = useState(heldPause);
  useEffect(
    () =>
      onHeldPause((shown, settled) => {
        setHeld(shown);
        if (settled !== undefined) setPaused(settled);
      }),
    [],
  );

  useEffect(() => {
    const onLabChanged = () => {
      const on = readLabFlag("comentarios");
      setCommentsOn(on);
      if (!on) setView((current) => (current === "comentarios" ? "home" : current));
    };
    window.addEventListener(LAB_CHANGED_EVENT, onLabChanged);
    return () => window.removeEventListener(LAB_CHANGED_EVENT, onLabChanged);
  }, []);

  const signOut = useCallback(async () => {
    try {
      await authLogout();
    } catch (error) {
      console.error("auth_logout failed", error);
    }
    leaveAccount();
    setSession((s) => ({ ...s, signedIn: false, email: null }));
  }, [leaveAccount]);

  const togglePaused = useCallback(() => {
    if (held !== null) return setHeldPause(!held);
    setHotkeyPaused(!paused).then(setPaused, (error: unknown) => console.error("set_hotkey_paused failed", error));
  }, [paused, held]);

  const onSignedIn = useCallback((info: SessionInfo) => takeSession(fromInfo(info), false), [takeSession]);
  // Signing in is where a refused version shows first: the update is the only way on.
  const onUpgradeRequired = useCallback(() => setForcedUpdate(true), []);

  const onOnboardingExit = useCallback(async () => {
    // The onboarding stored its device and chord through its own calls.
    readSettings();
    for (const attempt of [1, 2]) {
      try {
        await authCompleteOnboarding();
        break;
      } catch (error) {
        console.error(`auth_complete_onboarding falló (intento ${attempt})`, error);
      }
    }
    setSession((s) => ({ ...s, needsOnboarding: false }));
    setFinaleShowing(true);
  }, [readSettings]);

  // The screen drawn last, as committed: the shell that takes the place of another screen (the
  // sign-in form) finds the focus gone with that screen's controls.
  const shownScreen = useRef<string | null>(null);
  const screenName = forcedUpdate
    ? "forced-update"
    : session.signedIn === false
      ? "sign-in"
      : session.signedIn === true && session.needsOnboarding
        ? "onboarding"
        : "shell";
  useEffect(() => {
    shownScreen.current = screenName;
  });

  let screen;
  if (forcedUpdate) {
    screen = minimalScreen("forced-update", screens.forcedUpdate?.());
  } else if (session.signedIn === false) {
    screen = minimalScreen("sign-in", screens.signIn?.({ onSignedIn, onUpgradeRequired }));
  } else if (session.signedIn === true && session.needsOnboarding) {
    screen = minimalScreen("onboarding", screens.onboarding?.({ onExit: () => void onOnboardingExit() }));
  } else {
    screen = (
      <ShellScreen
        view={view}
        onSelectView={setView}
        collapsed={collapsed}
        onToggleCollapse={() => setCollapsed((c) => !c)}
        paused={held ?? paused}
        onTogglePaused={togglePaused}
        account={accountSummary(session.signedIn, session.email, readProfileName())}
        commentsOn={commentsOn}
        settingsOpen={settingsOpen}
        onOpenSettings={() => setSettingsOpen(true)}
        onCloseSettings={() => setSettingsOpen(false)}
        signOut={() => void signOut()}
        settings={settings}
        devices={devices}
        patch={patch}
        saveNotice={saveNotice}
        lastTranscript={lastTranscript}
        recording={recording}
        notesFocusSignal={notesFocusSignal}
        finale={finaleShowing ? { variant: finaleVariant(), onEnd: () => setFinaleShowing(false) } : null}
        replacesScreen={shownScreen.current !== null && shownScreen.current !== "shell"}
      />
    );
  }
  return (
    <div className="app">
      {platform === "linux" && <ResizeHandles />}
      {screen}
    </div>
  );
}

// An answer or payload without the session's members reads as signed out, never as a crash.
function fromInfo(info: SessionInfo | null | undefined): Session {
  if (typeof info !== "object" || info === null) return { signedIn: false, email: null, needsOnboarding: false };
  return {
    signedIn: info.logged_in === true,
    email: typeof info.email === "string" ? info.email : null,
    needsOnboarding: info.needs_onboarding === true,
  };
}

function minimalScreen(name: string, body: ReactNode) {
  return (
    <div className="screen" data-screen={name}>
      <MinimalTitleBar />
      <div className="screen-body">{body}</div>
    </div>
  );
}

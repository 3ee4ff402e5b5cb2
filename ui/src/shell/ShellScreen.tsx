import { useLayoutEffect, useRef, useState } from "react";
import type { AudioDevice, Settings, TranscriptionResult } from "../bindings";
import { Sidebar } from "../components/Sidebar";
import { TitleBar } from "../components/TitleBar";
import { currentNavItem, focusIsLost } from "../components/focusLanding";
import { screens, views, type FinaleVariant, type ViewId } from "../views";
import type { AccountSummary } from "./accountSummary";
import type { SettingsPatch } from "./settingsWriteBack";

// The shell hands the title bar an empty list: there is no source of notifications yet.
const NO_NOTIFICATIONS: readonly [] = [];

type Props = {
  view: string;
  onSelectView: (id: string) => void;
  collapsed: boolean;
  onToggleCollapse: () => void;
  paused: boolean;
  onTogglePaused: () => void;
  account: AccountSummary | null;
  commentsOn: boolean;
  settingsOpen: boolean;
  onOpenSettings: () => void;
  onCloseSettings: () => void;
  signOut: () => void;
  settings: Settings | null;
  devices: AudioDevice[];
  patch: (patch: SettingsPatch) => void;
  saveNotice: string | null;
  lastTranscript: TranscriptionResult | null;
  recording: boolean;
  notesFocusSignal: number;
  finale: { variant: FinaleVariant; onEnd: () => void } | null;
  /** The shell takes the place of another screen (the sign-in form), whose controls went with it. */
  replacesScreen: boolean;
};

/** The main shell: title bar, sidebar beside the current view, and its overlays. */
export function ShellScreen(props: Props) {
  const { view, commentsOn } = props;
  // Own entries only: an id such as "constructor" is an unknown view, not a property of objects.
  const known = Object.hasOwn(views, view) && !(view === "comentarios" && !commentsOn);
  const render = known ? views[view as ViewId] : undefined;
  // One scrolling area holds every view: each view opens at its top, not where the last was left.
  const content = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [view]);
  // The note being written stays across visits to other views, until it is saved or cleared; it
  // goes with the shell, so the next account never sees it.
  const [noteDraft] = useState(() => ({ text: "" }));
  // The onboarding's last button went with it: once the finale is over, the focus lands on the
  // current view's entry in the sidebar.
  const finaleShown = props.finale !== null;
  const hadFinale = useRef(finaleShown);
  useLayoutEffect(() => {
    if (hadFinale.current && !finaleShown && focusIsLost()) currentNavItem()?.focus();
    hadFinale.current = finaleShown;
  }, [finaleShown]);
  // Likewise when the shell takes the place of the sign-in form, and when a link inside a view
  // (the home's "Ver en Analíticas") opens another view and goes with the old one: the focus
  // lands on the current view's entry, not on the body, from where the next Tab would start at
  // the title bar. A shell drawn at start-up has taken no focus from anything.
  const landedView = useRef(props.replacesScreen ? null : view);
  useLayoutEffect(() => {
    if (landedView.current === view) return;
    landedView.current = view;
    if (!finaleShown && focusIsLost()) currentNavItem()?.focus();
  }, [view, finaleShown]);
  return (
    <div className="screen" data-screen="shell">
      {props.finale && screens.finale?.(props.finale)}
      <TitleBar
        collapsed={props.collapsed}
        onToggleCollapse={props.onToggleCollapse}
        paused={props.paused}
        onTogglePaused={props.onTogglePaused}
        notifications={NO_NOTIFICATIONS}
      />
      <div className="shell-row">
        <Sidebar
          view={view}
          onSelectView={props.onSelectView}
          collapsed={props.collapsed}
          account={props.account}
          onOpenSettings={props.onOpenSettings}
          onSignOut={props.signOut}
          commentsOn={commentsOn}
        />
        <main ref={content} className="shell-content" data-view={view}>
          {render?.({
            lastTranscript: props.lastTranscript,
            navigate: props.onSelectView,
            recording: props.recording,
            notesFocusSignal: props.notesFocusSignal,
            noteDraft,
            settings: props.settings,
          })}
        </main>
      </div>
      {props.settingsOpen &&
        screens.settings?.({
          settings: props.settings,
          devices: props.devices,
          patch: props.patch,
          saveNotice: props.saveNotice,
          account: props.account,
          signOut: props.signOut,
          onClose: props.onCloseSettings,
        })}
    </div>
  );
}

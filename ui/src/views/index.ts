// Where the screens and content views plug into the shell. Each one lands with a single entry
// here; until then its slot is empty and the shell shows an empty area in its place.
import { type ReactNode, createElement } from "react";
import type { AudioDevice, SessionInfo, Settings, TranscriptionResult } from "../bindings";
import type { AccountSummary } from "../shell/accountSummary";
import type { SettingsPatch } from "../shell/settingsWriteBack";
import { AjustesModal } from "./Ajustes/AjustesModal";
import { AnaliticasView } from "./Analiticas/AnaliticasView";
import { AuthScreen } from "./Auth/AuthScreen";
import { AyudaView } from "./Ayuda/AyudaView";
import { BuzonView } from "./History/BuzonView";
import { ComentariosView, type NoteDraft } from "./Comentarios/ComentariosView";
import { DiccionarioView } from "./Diccionario/DiccionarioView";
import { ForcedUpdateDialog } from "./ForcedUpdate/ForcedUpdateDialog";
import { HomeView } from "./Home/HomeView";
import { InyeccionesView } from "./Inyecciones/InyeccionesView";
import { OnboardingFinale } from "./Onboarding/OnboardingFinale";
import { OnboardingView } from "./Onboarding/OnboardingView";
import { PerfilView } from "./Perfil/PerfilView";
import { runStartupUpdate } from "../services/updates";

/** The views the sidebar and the notes shortcut can choose. Any other id shows an empty area. */
export type ViewId = "home" | "buzon" | "analiticas" | "perfil" | "diccionario" | "inyecciones" | "comentarios" | "ayuda";

/**
 * What the shell hands the content views; each entry passes on what its view takes:
 * "home" the last transcript (as refresh key) and `navigate`; "buzon" `recording` and the last
 * transcript; "analiticas" the last transcript; "perfil", "diccionario", "inyecciones" nothing;
 * "comentarios" `notesFocusSignal` and the note being written, `noteDraft` (shown only while the
 * comments flag is on); "ayuda" `settings`.
 */
export type ViewContext = {
  lastTranscript: TranscriptionResult | null;
  navigate: (id: string) => void;
  recording: boolean;
  notesFocusSignal: number;
  noteDraft: NoteDraft;
  settings: Settings | null;
};

export const views: Partial<Record<ViewId, (context: ViewContext) => ReactNode>> = {
  home: (c) => createElement(HomeView, { refreshKey: c.lastTranscript, onNavigate: c.navigate }),
  buzon: (c) => createElement(BuzonView, { recording: c.recording, refreshKey: c.lastTranscript }),
  perfil: () => createElement(PerfilView),
  diccionario: () => createElement(DiccionarioView),
  inyecciones: () => createElement(InyeccionesView),
  analiticas: (c) => createElement(AnaliticasView, { refreshKey: c.lastTranscript }),
  comentarios: (c) => createElement(ComentariosView, { focusSignal: c.notesFocusSignal, draft: c.noteDraft }),
  ayuda: (c) => createElement(AyudaView, { settings: c.settings }),
};

export type FinaleVariant = "ondas" | "marca" | "directo";

/** What the settings overlay gets; `onClose` clears the shell's overlay flag. */
export type SettingsOverlayProps = {
  settings: Settings | null;
  devices: AudioDevice[];
  patch: (patch: SettingsPatch) => void;
  /** Why the last change could not be stored, in Spanish; null while nothing failed. */
  saveNotice?: string | null;
  account: AccountSummary | null;
  signOut: () => void;
  onClose: () => void;
};

/** The screens other than the shell, and the shell's overlays. */
export const screens: {
  /** Under the minimal title bar once the service refused this version; never leaves. */
  forcedUpdate?: () => ReactNode;
  /**
   * Under the minimal title bar while signed out; `onSignedIn` takes auth_login's answer,
   * `onUpgradeRequired` follows a sign-in the service refused for this version.
   */
  signIn?: (props: { onSignedIn: (session: SessionInfo) => void; onUpgradeRequired: () => void }) => ReactNode;
  /** Under the minimal title bar while the account needs onboarding. */
  onboarding?: (props: { onExit: () => void }) => ReactNode;
  /** Above the shell after the onboarding; `onEnd` once its show is over. */
  finale?: (props: { variant: FinaleVariant; onEnd: () => void }) => ReactNode;
  /** Above everything while the settings overlay is open. */
  settings?: (props: SettingsOverlayProps) => ReactNode;
} = {
  signIn: (props) => createElement(AuthScreen, props),
  onboarding: (props) => createElement(OnboardingView, props),
  finale: (props) => createElement(OnboardingFinale, props),
  settings: (props) => createElement(AjustesModal, props),
  forcedUpdate: () => createElement(ForcedUpdateDialog),
};

/** Work the shell starts once when it mounts: the silent update check at start-up. */
export const startupTasks: { runStartupUpdate?: () => void } = {
  runStartupUpdate: () => void runStartupUpdate(),
};

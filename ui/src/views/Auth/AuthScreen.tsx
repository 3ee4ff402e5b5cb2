// The sign-in screen: one form in three modes over shared fields, beside the photo panel on wide
// windows and in a card on narrow ones.
import { useState } from "react";
import type { SessionInfo } from "../../bindings";
import { ipcCommands, type Result } from "../../services/ipcCommands";
import { toErrorInfo } from "../../services/errors";
import { useWindowWidth } from "../useWindowWidth";
import { AuthForm, type AuthMode } from "./AuthForm";
import { BrandBlock } from "./BrandBlock";
import { PhotoPanel } from "./PhotoPanel";
import "./auth.css";

/** From this window width on, the photo panel and the form sit side by side. */
export const WIDE_LAYOUT_MIN_WIDTH = 780;

const SIGNUP_NOTICE = "Te hemos enviado un correo de confirmación. Confírmalo y luego inicia sesión.";
const RECOVER_NOTICE = "Si el correo es válido, recibirás un email para restablecer la contraseña.";

export function AuthScreen({
  onSignedIn,
  onUpgradeRequired,
}: {
  onSignedIn: (session: SessionInfo) => void;
  onUpgradeRequired?: () => void;
}) {
  const [mode, setMode] = useState<AuthMode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const wide = useWindowWidth() >= WIDE_LAYOUT_MIN_WIDTH;

  const changeMode = (next: AuthMode) => {
    setMode(next);
    setError(null);
    setNotice(null);
  };

  const submit = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    // The values go out exactly as typed; nothing of them reaches the console.
    const call = mode === "login" ? "auth_login" : mode === "signup" ? "auth_signup" : "auth_recover";
    try {
      let outcome: Result<unknown, unknown>;
      if (mode === "login") {
        const answer = await ipcCommands.authLogin(email, password);
        outcome = answer;
        if (answer.status === "ok") onSignedIn(answer.data);
      } else if (mode === "signup") {
        outcome = await ipcCommands.authSignup(email, password);
        if (outcome.status === "ok") {
          setNotice(SIGNUP_NOTICE);
          setMode("login");
        }
      } else {
        outcome = await ipcCommands.authRecover(email);
        if (outcome.status === "ok") {
          setNotice(RECOVER_NOTICE);
          setMode("login");
        }
      }
      if (outcome.status === "error") fail(call, outcome.error);
    } catch (failure) {
      fail(call, failure);
    } finally {
      setBusy(false);
    }
  };

  const fail = (call: string, failure: unknown) => {
    console.error(`${call} failed`, failure);
    const info = toErrorInfo(failure);
    setError(info.label);
    // No sign-in can succeed with this version: the way on is the update.
    if (info.kind === "upgrade_required") onUpgradeRequired?.();
  };

  const form = (
    <AuthForm
      mode={mode}
      showHeading={wide}
      email={email}
      password={password}
      busy={busy}
      error={error}
      notice={notice}
      onEmail={setEmail}
      onPassword={setPassword}
      onMode={changeMode}
      onSubmit={() => void submit()}
    />
  );

  if (wide) {
    return (
      <div className="auth-screen is-wide" data-layout="wide">
        <PhotoPanel />
        <div className="auth-column">{form}</div>
      </div>
    );
  }
  return (
    <div className="auth-screen is-compact" data-layout="compact">
      <div className="auth-card">
        <BrandBlock size={64} />
        {form}
      </div>
    </div>
  );
}

export default AuthScreen;

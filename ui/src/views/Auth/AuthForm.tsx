import { CircleCheck } from "lucide-react";
import { type FormEvent, useEffect, useRef } from "react";
import { focusIsLost } from "../../components/focusLanding";

export type AuthMode = "login" | "signup" | "recover";

const TEXTS: Record<AuthMode, { heading: string; subheading: string; submit: string }> = {
  login: { heading: "Hola de nuevo", subheading: "Entra y sigue dictando.", submit: "Entrar" },
  signup: { heading: "Bienvenido", subheading: "Crea tu cuenta y empieza a dictar.", submit: "Crear cuenta" },
  recover: {
    heading: "¿La olvidaste?",
    subheading: "Te mandamos un enlace para recuperarla.",
    submit: "Enviar enlace",
  },
};

type Props = {
  mode: AuthMode;
  showHeading: boolean;
  email: string;
  password: string;
  busy: boolean;
  error: string | null;
  notice: string | null;
  onEmail: (value: string) => void;
  onPassword: (value: string) => void;
  onMode: (mode: AuthMode) => void;
  /** Runs only after the browser's own checks of the fields passed. */
  onSubmit: () => void;
};

/** The fields, the submit button, the notice or error and the links between the modes. */
export function AuthForm(props: Props) {
  const { mode, busy } = props;
  const texts = TEXTS[mode];
  const email = useRef<HTMLInputElement>(null);
  // Shown after a sign-out, the control that had the focus is gone with the shell: the e-mail
  // field takes it.
  useEffect(() => {
    if (focusIsLost()) email.current?.focus();
  }, []);
  // The links change with the mode, so the one pressed goes: the focus moves to the e-mail field.
  const changeMode = (next: AuthMode) => {
    props.onMode(next);
    email.current?.focus();
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onSubmit();
  };
  return (
    <form className="auth-form" onSubmit={submit}>
      {props.showHeading && (
        <header className="auth-heading">
          <h2>{texts.heading}</h2>
          <p>{texts.subheading}</p>
        </header>
      )}
      <label className="auth-field" htmlFor="login-email">
        <span>Correo</span>
        <input
          ref={email}
          id="login-email"
          type="email"
          required
          autoComplete="email"
          placeholder="tu@correo.es"
          value={props.email}
          onChange={(e) => props.onEmail(e.target.value)}
        />
      </label>
      {mode !== "recover" && (
        <label className="auth-field" htmlFor="login-pass">
          <span>Contraseña</span>
          <input
            id="login-pass"
            type="password"
            required
            minLength={6}
            autoComplete={mode === "login" ? "current-password" : "new-password"}
            placeholder="••••••••"
            value={props.password}
            onChange={(e) => props.onPassword(e.target.value)}
          />
        </label>
      )}
      {props.error && (
        <p className="auth-error" role="alert">
          {props.error}
        </p>
      )}
      {props.notice && (
        <p className="auth-notice" role="status">
          <CircleCheck className="auth-notice-icon" size={15} strokeWidth={2} aria-hidden="true" />
          <span>{props.notice}</span>
        </p>
      )}
      {/* Busy, not `disabled`: a disabled button drops the keyboard focus, and a refusal would leave it nowhere. */}
      <button type="submit" className="accent-button" aria-disabled={busy || undefined}>
        {busy ? "Un momento…" : texts.submit}
      </button>
      <div className="auth-links">
        {mode === "login" ? (
          <>
            <p>
              ¿No tienes cuenta?{" "}
              <button type="button" className="link-button is-accent" onClick={() => changeMode("signup")}>
                Regístrate
              </button>
            </p>
            <button type="button" className="link-button" onClick={() => changeMode("recover")}>
              ¿Olvidaste la contraseña?
            </button>
          </>
        ) : (
          <button type="button" className="link-button" onClick={() => changeMode("login")}>
            ← Volver a iniciar sesión
          </button>
        )}
      </div>
    </form>
  );
}

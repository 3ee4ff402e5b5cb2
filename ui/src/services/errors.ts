// The pages' error model: every rejected command becomes an ErrorInfo whose label is the Spanish
// text to show, chosen by the native error's kind.

/** What a page shows for a failed command. */
export type ErrorInfo = {
  /** The native error's kind, or "unknown" when the rejection carried none. */
  kind: string;
  message: string;
  /** The Spanish text to show. */
  label: string;
};

const UPGRADE = "Esta versión de Velno ya no funciona con el servicio. Instala la última para seguir.";

/** The label per error kind; a kind without a row shows the error's own message. */
export const errorLabels: Readonly<Record<string, string>> = Object.freeze({
  audio_too_short: "El audio es demasiado corto (mínimo ~0,1 s).",
  audio_too_large: "El audio excede el límite del proveedor.",
  invalid_api_key: "La clave de API no es válida o ha caducado.",
  rate_limited: "El proveedor ha aplicado un límite de tasa. Reintenta en unos segundos.",
  provider_rejected: "El proveedor rechazó la petición.",
  provider_unavailable: "El proveedor no está disponible ahora mismo.",
  config: "Configuración incorrecta o falta una clave de API.",
  io: "Error de entrada/salida en disco.",
  serialization: "Error de serialización.",
  unexpected: "Error inesperado.",
  unauthorized: "Tu sesión no es válida. Vuelve a iniciar sesión.",
  auth_failed: "No se pudo iniciar sesión. Revisa el correo y la contraseña.",
  no_network: "Sin conexión con el servidor. Comprueba tu red.",
  session_expired: "Tu sesión ha caducado. Vuelve a iniciar sesión.",
  upgrade_required: UPGRADE,
});

/** The label of `kind`, or undefined. Own rows only: a kind such as "toString" has none. */
export function labelOf(kind: string): string | undefined {
  return Object.hasOwn(errorLabels, kind) ? errorLabels[kind] : undefined;
}

// JSON text of any value; values JSON cannot write (undefined, functions, cycles, BigInt) fall
// back to String() so the message is always a text.
function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through
  }
  return String(value);
}

/** An ErrorInfo for any rejection value. */
export function toErrorInfo(value: unknown): ErrorInfo {
  if (typeof value === "object" && value !== null && "kind" in value && "message" in value) {
    const kind = textOf(value.kind);
    const message = textOf(value.message);
    return { kind, message, label: labelOf(kind) ?? message };
  }
  // An exception of the page or the host: its JSON text would be "{}", so its message is shown.
  const message = value instanceof Error ? value.message : textOf(value);
  return { kind: "unknown", message, label: message };
}

// Nothing retries on its own: the person does, from the row's button or by opening the view again.
const NO_CONNECTION = "Sin conexión. Vuelve a intentarlo cuando tengas internet.";
const SESSION_ENDED = "Tu sesión ha caducado. Vuelve a entrar y reintenta.";
const SOMETHING_WRONG = "Se nos ha ido el santo al cielo. Dale a reintentar.";

// The reasons a person can act on, as the native side words a refused dictation (and as the
// error labels word them). Tested before the three plain sentences: their words are specific.
const REASONS: ReadonlyArray<readonly [words: readonly string[], sentence: string]> = [
  [["demasiado corto", "too short"], "El audio fue demasiado corto. Habla un poco más antes de volver a pulsar el atajo."],
  [["demasiado largo", "too large", "too long"], "El audio es demasiado largo. Prueba con un dictado más corto."],
  [["demasiadas peticiones", "rate limit"], "Demasiados dictados seguidos. Espera un momento y vuelve a intentarlo."],
  [["cuota", "quota"], "Has agotado tu cuota de dictado. Podrás volver a dictar cuando se renueve."],
  [["upgrade required", UPGRADE.toLowerCase()], UPGRADE],
];

/** The sentence of a reason the person can act on named in an error text, or null. */
export function actionableReason(text: string | null | undefined): string | null {
  const lower = (text ?? "").toLowerCase();
  return REASONS.find(([words]) => words.some((word) => lower.includes(word)))?.[1] ?? null;
}

/** A plain sentence for an error text: an actionable reason, else one of three by substring tests. */
export function friendlyError(text: string | null | undefined): string {
  const reason = actionableReason(text);
  if (reason !== null) return reason;
  const lower = (text ?? "").toLowerCase();
  if (["red", "conexi", "network", "internet"].some((word) => lower.includes(word))) return NO_CONNECTION;
  if (["sesi", "caduc", "auth", "token", "inici"].some((word) => lower.includes(word))) return SESSION_ENDED;
  return SOMETHING_WRONG;
}

import { sessionStatus, type SessionInfo } from "./bindings";

/**
 * Asks for the session once when the main page loads: the native side rebuilds it from the
 * stored refresh token, which the account's folder (recordings, notes) waits for. A failure
 * leaves the page as it is; the answer is there for the views that come later.
 */
export function restoreSession(): Promise<SessionInfo | null> {
  return sessionStatus().catch(() => null);
}

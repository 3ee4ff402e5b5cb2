// The one module that talks to the native host: commands go out through the web view's
// message handler and come back as {ok, value} or {ok: false, error}; events come in through
// the listener registry the host injects. Components use the typed bindings, never this.
import { type Invoke, setInvoke } from "./bindings";

/** What the host's message handler answers, as JSON text. */
type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

type MessageHandler = { postMessage(message: unknown): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __velnoEvents?: { listen(name: string, callback: (payload: unknown) => void): () => void };
  }
}

/** The handler name the host registers. */
export const HANDLER_NAME = "velno";

/** A failure of the bridge itself (no host, or an answer it cannot read). */
export class BridgeError extends Error {
  override name = "BridgeError";
}

function readEnvelope(text: unknown): Envelope {
  if (typeof text !== "string") throw new BridgeError("the host answered something other than text");
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new BridgeError("the host answered text that is not JSON");
  }
  if (typeof parsed !== "object" || parsed === null || typeof (parsed as { ok?: unknown }).ok !== "boolean") {
    throw new BridgeError("the host answered without an ok member");
  }
  return parsed as Envelope;
}

/** Sends one command; resolves with its value, rejects with the command's own error value. */
export const invoke: Invoke = async (cmd, args) => {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  if (!handler) throw new BridgeError(`the native host is not available (command ${cmd})`);
  const envelope = readEnvelope(await handler.postMessage({ cmd, args }));
  if (envelope.ok) return envelope.value;
  throw envelope.error;
};

/** Calls `callback` with each payload of the event `name`; answers the function that stops it. */
export function listen<T>(name: string, callback: (payload: T) => void): () => void {
  const events = window.__velnoEvents;
  if (!events) return () => {};
  return events.listen(name, (payload) => callback(payload as T));
}

/** Routes the typed bindings through the host. Called once by each page's entry. */
export function installBridge(): void {
  setInvoke(invoke);
}

// ---- Host commands: the window and the platform (a channel of their own) ----

/** The handler name of the host's own commands. */
export const HOST_HANDLER_NAME = "velnoHost";

export type ResizeDirection =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

/** Sends one host command ("area:command"); rejects with the host's error text as an Error. */
export async function hostInvoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.[HOST_HANDLER_NAME];
  if (!handler) throw new BridgeError(`the native host is not available (host command ${cmd})`);
  const envelope = readEnvelope(await handler.postMessage({ cmd, args }));
  if (envelope.ok) return envelope.value;
  throw new Error(typeof envelope.error === "string" ? envelope.error : JSON.stringify(envelope.error));
}

export const windowMinimize = () => hostInvoke("window:minimize").then(() => {});
export const windowToggleMaximize = () => hostInvoke("window:toggle_maximize").then(() => {});
export const windowClose = () => hostInvoke("window:close").then(() => {});
export const windowStartDragging = () => hostInvoke("window:start_dragging").then(() => {});
export const windowStartResizeDragging = (direction: ResizeDirection) =>
  hostInvoke("window:start_resize_dragging", { direction }).then(() => {});
export const windowIsMaximized = () => hostInvoke("window:is_maximized").then((value) => value === true);
export const osPlatform = () => hostInvoke("os:platform").then((value) => String(value));

/** Calls `callback` with the window's new size after each resize (at most once a frame). */
export function onWindowResized(callback: (size: { width: number; height: number }) => void): () => void {
  return listen<{ width: number; height: number }>("host:window-resized", callback);
}

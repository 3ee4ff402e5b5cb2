// The one module that talks to the native host: commands go out through the web view's
// message handler and come back as {ok, value} or {ok: false, error}; events come in through
// the listener registry the host injects. The host's own commands (window, os, opener,
// clipboard, updater, process) take a separate handler and answer plain error texts; their
// events carry "host:" names. Components use the typed functions, never window.webkit.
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

// ---------------------------------------------------------------------------------------
// The host's own commands: "<area>:<command>", granted per window by the host.

/** The handler name of the host's own commands. */
export const HOST_HANDLER_NAME = "velnoHost";

/** Sends one host command; resolves with its value, rejects with an Error holding the host's text. */
export async function hostInvoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[HOST_HANDLER_NAME];
  if (!handler) throw new BridgeError(`the native host is not available (host command ${cmd})`);
  const envelope = readEnvelope(await handler.postMessage({ cmd, args: args ?? {} }));
  if (envelope.ok) return envelope.value as T;
  throw new Error(typeof envelope.error === "string" ? envelope.error : JSON.stringify(envelope.error));
}

export type ResizeDirection =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

export type UpdateInfo = { version: string; currentVersion: string; date: string | null; body: string | null };

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

const WINDOW_RESIZED = "host:window-resized";
const UPDATER_DOWNLOAD = "host:updater-download";

export const windowMinimize = () => hostInvoke<void>("window:minimize");
export const windowToggleMaximize = () => hostInvoke<void>("window:toggle_maximize");
export const windowClose = () => hostInvoke<void>("window:close");
export const windowStartDragging = () => hostInvoke<void>("window:start_dragging");
export const windowStartResizeDragging = (direction: ResizeDirection) =>
  hostInvoke<void>("window:start_resize_dragging", { direction });
export const windowIsMaximized = () => hostInvoke<boolean>("window:is_maximized");

/** Calls `cb` with this window's new size (at most once a frame); answers the function that stops it. */
export function onWindowResized(cb: (size: { width: number; height: number }) => void): () => void {
  return listen<{ width: number; height: number }>(WINDOW_RESIZED, cb);
}

export const osPlatform = () => hostInvoke<string>("os:platform");
export const openPath = (path: string) => hostInvoke<void>("opener:open_path", { path });
export const openUrl = (url: string) => hostInvoke<void>("opener:open_url", { url });
export const clipboardWriteText = (text: string) => hostInvoke<void>("clipboard:write_text", { text });

export const updaterCheck = () => hostInvoke<UpdateInfo | null>("updater:check");

/** Downloads and installs the update; `onEvent` hears its progress until the call settles. */
export async function updaterDownloadAndInstall(onEvent: (e: DownloadEvent) => void): Promise<void> {
  const stop = listen<DownloadEvent>(UPDATER_DOWNLOAD, onEvent);
  try {
    await hostInvoke<null>("updater:download_and_install");
  } finally {
    stop();
  }
}

export const processRestart = () => hostInvoke<void>("process:restart");
export const processExit = (code: number) => hostInvoke<void>("process:exit", { code });

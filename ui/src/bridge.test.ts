import { afterEach, describe, expect, it, vi } from "vitest";
import { appVersion } from "./bindings";
import {
  BridgeError,
  clipboardWriteText,
  type DownloadEvent,
  HANDLER_NAME,
  HOST_HANDLER_NAME,
  installBridge,
  invoke,
  listen,
  onWindowResized,
  openPath,
  openUrl,
  osPlatform,
  processExit,
  processRestart,
  updaterCheck,
  updaterDownloadAndInstall,
  windowClose,
  windowIsMaximized,
  windowMinimize,
  windowStartDragging,
  windowStartResizeDragging,
  windowToggleMaximize,
} from "./bridge";

function installHost(answer: (message: unknown) => unknown) {
  const postMessage = vi.fn(async (message: unknown) => answer(message));
  window.webkit = { messageHandlers: { [HANDLER_NAME]: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("sends {cmd, args} and resolves with the value of an ok answer", async () => {
    const post = installHost(() => JSON.stringify({ ok: true, value: "0.0.2" }));
    await expect(invoke("app_version", {})).resolves.toBe("0.0.2");
    expect(post).toHaveBeenCalledWith({ cmd: "app_version", args: {} });
  });

  it("rejects with the command's own error value, keeping its kind", async () => {
    installHost(() => JSON.stringify({ ok: false, error: { kind: "config", message: "settings mutex poisoned" } }));
    await expect(invoke("get_settings", {})).rejects.toEqual({ kind: "config", message: "settings mutex poisoned" });
  });

  it.each([
    ["no host", null],
    ["an answer that is not text", () => ({ ok: true })],
    ["text that is not JSON", () => "{"],
    ["JSON without ok", () => JSON.stringify({ value: 1 })],
  ])("fails with a BridgeError for %s", async (_name, answer) => {
    if (answer) installHost(answer);
    await expect(invoke("ping", {})).rejects.toBeInstanceOf(BridgeError);
  });

  it("routes the typed bindings once installed", async () => {
    installHost(() => JSON.stringify({ ok: true, value: "0.0.2" }));
    installBridge();
    await expect(appVersion()).resolves.toBe("0.0.2");
  });
});

describe("listen", () => {
  it("hands each payload of the named event to the callback until stopped", () => {
    const registry = new Map<string, Set<(payload: unknown) => void>>();
    window.__velnoEvents = {
      listen(name, callback) {
        const set = registry.get(name) ?? new Set();
        registry.set(name, set);
        set.add(callback);
        return () => set.delete(callback);
      },
    };
    const seen: unknown[] = [];
    const stop = listen<{ paused: boolean }>("hotkey-status-changed", (p) => seen.push(p.paused));
    registry.get("hotkey-status-changed")!.forEach((cb) => cb({ paused: true }));
    stop();
    registry.get("hotkey-status-changed")!.forEach((cb) => cb({ paused: false }));
    expect(seen).toEqual([true]);
    delete window.__velnoEvents;
  });
});

describe("host commands", () => {
  function installHostCommands(answer: (message: { cmd: string; args: unknown }) => unknown) {
    const appPost = vi.fn(async () => JSON.stringify({ ok: true, value: null }));
    const hostPost = vi.fn(async (message: unknown) => answer(message as { cmd: string; args: unknown }));
    window.webkit = { messageHandlers: { [HANDLER_NAME]: { postMessage: appPost }, [HOST_HANDLER_NAME]: { postMessage: hostPost } } };
    return { appPost, hostPost };
  }

  it.each<[string, () => Promise<unknown>, string, unknown, unknown]>([
    ["windowMinimize", () => windowMinimize(), "window:minimize", {}, null],
    ["windowToggleMaximize", () => windowToggleMaximize(), "window:toggle_maximize", {}, null],
    ["windowClose", () => windowClose(), "window:close", {}, null],
    ["windowStartDragging", () => windowStartDragging(), "window:start_dragging", {}, null],
    ["windowStartResizeDragging", () => windowStartResizeDragging("NorthWest"), "window:start_resize_dragging",
      { direction: "NorthWest" }, null],
    ["windowIsMaximized", () => windowIsMaximized(), "window:is_maximized", {}, true],
    ["osPlatform", () => osPlatform(), "os:platform", {}, "linux"],
    ["openPath", () => openPath("/home/u/.local/share/Velno"), "opener:open_path",
      { path: "/home/u/.local/share/Velno" }, null],
    ["openUrl", () => openUrl("tel:+34600000000"), "opener:open_url", { url: "tel:+34600000000" }, null],
    ["clipboardWriteText", () => clipboardWriteText("hola"), "clipboard:write_text", { text: "hola" }, null],
    ["updaterCheck", () => updaterCheck(), "updater:check", {},
      { version: "0.0.3", currentVersion: "0.0.2", date: null, body: null }],
    ["processRestart", () => processRestart(), "process:restart", {}, null],
    ["processExit", () => processExit(3), "process:exit", { code: 3 }, null],
  ])("%s sends its host command on the host channel only", async (_name, run, cmd, args, value) => {
    const { appPost, hostPost } = installHostCommands(() => JSON.stringify({ ok: true, value }));
    await expect(run()).resolves.toEqual(value);
    expect(hostPost).toHaveBeenCalledWith({ cmd, args });
    expect(appPost).not.toHaveBeenCalled();
  });

  it("rejects with an Error holding the host's text", async () => {
    installHostCommands((m) => JSON.stringify({ ok: false, error: `host command ${m.cmd} is not allowed in this window` }));
    await expect(windowClose()).rejects.toThrow(new Error("host command window:close is not allowed in this window"));
  });

  it("fails with a BridgeError without the host handler", async () => {
    window.webkit = { messageHandlers: {} };
    await expect(osPlatform()).rejects.toBeInstanceOf(BridgeError);
  });

  it("hears this window's resizes and the download's progress under host names", async () => {
    const registry = new Map<string, Set<(payload: unknown) => void>>();
    const emit = (name: string, payload: unknown) => registry.get(name)?.forEach((cb) => cb(payload));
    window.__velnoEvents = {
      listen(name, callback) {
        const set = registry.get(name) ?? new Set();
        registry.set(name, set);
        set.add(callback);
        return () => set.delete(callback);
      },
    };
    const sizes: unknown[] = [];
    const stop = onWindowResized((size) => sizes.push(size));
    emit("host:window-resized", { width: 800, height: 600 });
    stop();
    emit("host:window-resized", { width: 1, height: 1 });
    expect(sizes).toEqual([{ width: 800, height: 600 }]);

    let finish: (text: string) => void = () => {};
    installHostCommands(() => new Promise((resolve) => (finish = resolve)));
    const events: DownloadEvent[] = [];
    const done = updaterDownloadAndInstall((e) => events.push(e));
    emit("host:updater-download", { event: "Started", data: { contentLength: 10 } });
    emit("host:updater-download", { event: "Progress", data: { chunkLength: 10 } });
    emit("host:updater-download", { event: "Finished" });
    await Promise.resolve();
    finish(JSON.stringify({ ok: true, value: null }));
    await expect(done).resolves.toBeUndefined();
    emit("host:updater-download", { event: "Finished" });
    expect(events.map((e) => e.event)).toEqual(["Started", "Progress", "Finished"]);
    delete window.__velnoEvents;
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { appVersion } from "./bindings";
import { BridgeError, HANDLER_NAME, installBridge, invoke, listen } from "./bridge";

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

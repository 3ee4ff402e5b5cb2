import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ipcEvents, Subscriptions, useIpcEvent, type Unlisten } from "./ipcEvents";

/** The registry the host injects: handlers per event name, and a way to fire one. */
function installHostRegistry() {
  const registry = new Map<string, Set<(payload: unknown) => void>>();
  window.__velnoEvents = {
    listen(name, callback) {
      const set = registry.get(name) ?? new Set();
      registry.set(name, set);
      set.add(callback);
      return () => set.delete(callback);
    },
  };
  return {
    fire(name: string, payload: unknown) {
      [...(registry.get(name) ?? [])].forEach((callback) => callback(payload));
    },
    count(name: string) {
      return registry.get(name)?.size ?? 0;
    },
  };
}

let host: ReturnType<typeof installHostRegistry>;
beforeEach(() => {
  host = installHostRegistry();
});
afterEach(() => {
  delete window.__velnoEvents;
});

describe("ipcEvents", () => {
  it("names the six events", () => {
    expect(Object.fromEntries(Object.entries(ipcEvents).map(([key, event]) => [key, event.name]))).toEqual({
      hotkeyStatusChanged: "hotkey-status-changed",
      noteShortcutPressed: "note-shortcut-pressed",
      recordingStarted: "recording-started",
      recordingStopped: "recording-stopped",
      sessionChanged: "session-changed",
      transcribed: "transcribed",
    });
  });

  it("listen hands each host event to the handler until removed, and then lets go of the host", async () => {
    const seen: unknown[] = [];
    const stop = await ipcEvents.hotkeyStatusChanged.listen((event) => seen.push(event));
    host.fire("hotkey-status-changed", { paused: true });
    stop();
    host.fire("hotkey-status-changed", { paused: false });
    expect(seen).toEqual([{ event: "hotkey-status-changed", payload: { paused: true } }]);
    expect(host.count("hotkey-status-changed")).toBe(0);
  });

  it("once fires for the next event only", async () => {
    const seen: unknown[] = [];
    await ipcEvents.recordingStopped.once((event) => seen.push(event.payload));
    host.fire("recording-stopped", { uuid: "a" });
    host.fire("recording-stopped", { uuid: "b" });
    expect(seen).toEqual([{ uuid: "a" }]);
    expect(host.count("recording-stopped")).toBe(0);
  });

  it("emit reaches this page's handlers of that event only", async () => {
    const seen: string[] = [];
    const stopA = await ipcEvents.sessionChanged.listen(() => seen.push("session"));
    const stopB = await ipcEvents.transcribed.listen(() => seen.push("transcribed"));
    await ipcEvents.sessionChanged.emit({ logged_in: false, email: null, needs_onboarding: false });
    expect(seen).toEqual(["session"]);
    stopA();
    stopB();
  });
});

describe("removal after the owner went away", () => {
  it("Subscriptions removes a registration that answers after dispose", async () => {
    const seen: unknown[] = [];
    let answer!: (remove: Unlisten) => void;
    const removed: string[] = [];
    const subscriptions = new Subscriptions();
    subscriptions.add(new Promise<Unlisten>((resolve) => (answer = resolve)));
    subscriptions.add(ipcEvents.recordingStarted.listen((event) => seen.push(event)));
    await Promise.resolve();
    subscriptions.dispose();
    answer(() => removed.push("late"));
    await Promise.resolve();
    expect(removed).toEqual(["late"]);
    host.fire("recording-started", { uuid: "x" });
    expect(seen).toEqual([]);
  });

  it("useIpcEvent removes its handler when the component unmounts before registration answers", async () => {
    const seen: unknown[] = [];
    const { unmount } = renderHook(() => useIpcEvent("recording-started", (event) => seen.push(event)));
    unmount();
    await act(async () => {});
    host.fire("recording-started", { uuid: "x" });
    expect(seen).toEqual([]);
    expect(host.count("recording-started")).toBe(0);
  });

  it("useIpcEvent calls the latest handler while mounted", async () => {
    const seen: string[] = [];
    const { rerender, unmount } = renderHook(({ tag }) => useIpcEvent("transcribed", () => seen.push(tag)), {
      initialProps: { tag: "first" },
    });
    await act(async () => {});
    rerender({ tag: "second" });
    host.fire("transcribed", {});
    unmount();
    host.fire("transcribed", {});
    expect(seen).toEqual(["second"]);
    expect(host.count("transcribed")).toBe(0);
  });
});

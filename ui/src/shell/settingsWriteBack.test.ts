import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../bindings";
import { SettingsWriteBack, type SettingsStore } from "./settingsWriteBack";

const DEFAULTS: Settings = {
  version: 1,
  hotkey: "Ctrl+Space",
  input_device: null,
  language: "es",
  autostart: false,
  theme: "system",
  delete_audio_after_send: false,
  audio_retention_days: null,
  api_base: null,
  last_seen_review_version: 0,
};

type Call = { cmd: "get_settings" | "update_settings"; args?: Settings; at: number };

/**
 * A settings store as the native side keeps it: update_settings stores and answers the stored
 * object, or refuses (`refuseNext`), optionally after storing (a chord it cannot register).
 * Calls answer at once unless `hold` is set; held calls wait for `release()`.
 */
class FakeStore implements SettingsStore {
  stored: Settings = { ...DEFAULTS };
  calls: Call[] = [];
  hold = false;
  private held: (() => void)[] = [];
  private refusal: { storeFirst: boolean } | null = null;

  refuseNext(storeFirst: boolean) {
    this.refusal = { storeFirst };
  }
  release() {
    const held = this.held;
    this.held = [];
    held.forEach((go) => go());
  }
  getSettings(): Promise<Settings> {
    this.calls.push({ cmd: "get_settings", at: Date.now() });
    return this.answer(() => ({ ...this.stored }));
  }
  updateSettings(settings: Settings): Promise<Settings> {
    this.calls.push({ cmd: "update_settings", args: settings, at: Date.now() });
    const refusal = this.refusal;
    this.refusal = null;
    return this.answer(() => {
      if (refusal) {
        if (refusal.storeFirst) this.stored = { ...settings };
        throw { kind: "config", message: "refused" };
      }
      this.stored = { ...settings };
      return { ...this.stored };
    });
  }
  writes() {
    return this.calls.filter((c) => c.cmd === "update_settings");
  }
  private answer<T>(make: () => T): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const go = () => {
        try {
          resolve(make());
        } catch (e) {
          reject(e);
        }
      };
      if (this.hold) this.held.push(go);
      else go();
    });
  }
}

let store: FakeStore;
let shown: (Settings | null)[];
let logged: string[];
let written: unknown[];
let copy: SettingsWriteBack;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  store = new FakeStore();
  shown = [];
  logged = [];
  written = [];
  copy = new SettingsWriteBack(
    store,
    (s) => shown.push(s),
    (m) => logged.push(m),
    (refusal) => written.push(refusal),
  );
});
afterEach(() => {
  copy.dispose();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("write-back timing", () => {
  it("drops a patch made before the first read answered", async () => {
    copy.patch({ language: "en" });
    await copy.read();
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.writes()).toEqual([]);
    expect(copy.current()?.language).toBe("es");
  });

  it("shows a patch at once and writes the whole object 400 ms later", async () => {
    await copy.read();
    copy.patch({ theme: "dark" });
    expect(copy.current()?.theme).toBe("dark");
    await vi.advanceTimersByTimeAsync(399);
    expect(store.writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.writes()).toEqual([{ cmd: "update_settings", args: { ...DEFAULTS, theme: "dark" }, at: 400 }]);
  });

  it("turns patches 300 ms apart into one write carrying both, 400 ms after the last", async () => {
    await copy.read();
    copy.patch({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(300);
    copy.patch({ autostart: true });
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.writes()).toEqual([
      { cmd: "update_settings", args: { ...DEFAULTS, theme: "dark", autostart: true }, at: 700 },
    ]);
  });

  it("patches 400 ms apart make two writes", async () => {
    await copy.read();
    copy.patch({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(400);
    copy.patch({ autostart: true });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.writes().map((w) => [w.at, w.args?.theme, w.args?.autostart])).toEqual([
      [400, "dark", false],
      [800, "dark", true],
    ]);
  });

  it("takes the stored answer as the copy", async () => {
    await copy.read();
    store.updateSettings = async (s) => ({ ...s, language: "es-normalised" });
    copy.patch({ language: "ES" });
    await vi.advanceTimersByTimeAsync(400);
    expect(copy.current()?.language).toBe("es-normalised");
    expect(shown[shown.length - 1]?.language).toBe("es-normalised");
  });

  it("keeps a change made while a write is on its way, and writes it next", async () => {
    await copy.read();
    store.hold = true;
    copy.patch({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(400); // first write out, unanswered
    copy.patch({ autostart: true });
    store.release();
    await settle();
    expect(copy.current()).toMatchObject({ theme: "dark", autostart: true });
    await vi.advanceTimersByTimeAsync(200);
    copy.patch({ language: "en" }); // restarts the timer: the write must still carry autostart
    store.hold = false;
    store.release();
    await vi.advanceTimersByTimeAsync(400);
    expect(store.stored).toMatchObject({ theme: "dark", autostart: true, language: "en" });
  });
});

describe("refused writes", () => {
  it.each([
    ["a patch the store cannot read stores nothing", false, "Ctrl+Space"],
    ["a chord it cannot register is stored, then refused", true, "Ctrl+KeyQ"],
  ])("%s: the copy becomes what is stored", async (_name, storeFirst, inEffect) => {
    await copy.read();
    store.refuseNext(storeFirst);
    copy.patch({ hotkey: "Ctrl+KeyQ" });
    await vi.advanceTimersByTimeAsync(400);
    expect(logged).toEqual(["update_settings failed"]);
    expect(store.calls.map((c) => c.cmd)).toEqual(["get_settings", "get_settings", "update_settings", "get_settings"]);
    expect(copy.current()?.hotkey).toBe(inEffect);
    // A later valid change is stored on its own merits.
    copy.patch({ theme: "light" });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.stored).toMatchObject({ hotkey: inEffect, theme: "light" });
  });

  it("a failed save is reported once the copy shows what is kept, and a stored write clears it", async () => {
    store.stored = { ...DEFAULTS, theme: "dark" };
    await copy.read();
    const full = { kind: "io", message: "I/O error: No space left on device (os error 28)" };
    const update = store.updateSettings.bind(store);
    store.updateSettings = (s) => (s.theme === "light" ? Promise.reject(full) : update(s));
    let shownWhenReported: Settings | null | undefined;
    copy.dispose();
    copy = new SettingsWriteBack(
      store,
      (s) => shown.push(s),
      (m) => logged.push(m),
      (refusal) => {
        shownWhenReported = copy.current();
        written.push(refusal);
      },
    );
    await copy.read();
    copy.patch({ theme: "light" });
    await vi.advanceTimersByTimeAsync(400);
    expect(written).toEqual([full]);
    expect(shownWhenReported?.theme).toBe("dark");
    expect(copy.current()?.theme).toBe("dark");
    copy.patch({ autostart: true });
    await vi.advanceTimersByTimeAsync(400);
    expect(written).toEqual([full, null]);
    expect(store.stored).toMatchObject({ theme: "dark", autostart: true });
  });

  it("writes the captured copy when the store cannot be read, and keeps it after a refusal", async () => {
    await copy.read();
    store.refuseNext(false);
    store.getSettings = () => Promise.reject({ kind: "io", message: "disk" });
    copy.patch({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.writes()[0].args).toEqual({ ...DEFAULTS, theme: "dark" });
    expect(logged).toEqual(["get_settings failed", "update_settings failed", "get_settings failed"]);
    expect(copy.current()?.theme).toBe("dark");
  });
});

describe("reading again", () => {
  it("after the onboarding wrote its chord and device, a later patch keeps them", async () => {
    await copy.read();
    store.stored = { ...store.stored, hotkey: "Ctrl+Shift+KeyD", input_device: "USB" };
    await copy.read();
    copy.patch({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.writes()[0].args).toMatchObject({ hotkey: "Ctrl+Shift+KeyD", input_device: "USB", theme: "dark" });
  });

  it("a patch still waiting for its timer survives a read and is written over the fresh values", async () => {
    await copy.read();
    copy.patch({ theme: "dark" });
    store.stored = { ...store.stored, last_seen_review_version: 7 };
    await copy.read();
    expect(copy.current()).toMatchObject({ theme: "dark", last_seen_review_version: 7 });
    await vi.advanceTimersByTimeAsync(400);
    expect(store.writes()).toHaveLength(1);
    expect(store.writes()[0].args).toMatchObject({ theme: "dark", last_seen_review_version: 7 });
  });

  it("a read waits for a write on its way, so it sees that write", async () => {
    await copy.read();
    store.hold = true;
    copy.patch({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(400);
    const reading = copy.read();
    await settle();
    expect(store.calls.map((c) => c.cmd)).toEqual(["get_settings", "get_settings"]);
    store.hold = false;
    store.release();
    await reading;
    expect(store.calls.map((c) => c.cmd)).toEqual(["get_settings", "get_settings", "update_settings", "get_settings"]);
    expect(copy.current()?.theme).toBe("dark");
  });

  it("a value the native side changed after the last read is not written back", async () => {
    await copy.read();
    // A session installed: the review note is written and its version raised, no event after.
    store.stored = { ...store.stored, last_seen_review_version: 7 };
    copy.patch({ theme: "dark" });
    expect(copy.current()?.last_seen_review_version).toBe(0);
    await vi.advanceTimersByTimeAsync(400);
    expect(store.writes()[0].args).toEqual({ ...DEFAULTS, theme: "dark", last_seen_review_version: 7 });
    expect(copy.current()?.last_seen_review_version).toBe(7);
  });

  it("a failed read leaves the copy and logs", async () => {
    await copy.read();
    store.getSettings = () => Promise.reject("gone");
    await copy.read();
    expect(logged).toEqual(["get_settings failed"]);
    expect(copy.current()).toEqual(DEFAULTS);
  });
});

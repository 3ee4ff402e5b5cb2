// The fake host itself, as pages meet it: the envelopes of both channels, the grant, held and
// delayed answers on the page clock, the logs, the scripted updater and the events.
import { describe, expect, it } from "vitest";
import { openPage, type OpenedPage } from "./browser";
import { mountComponent } from "./harness";

type Channel = "velno" | "velnoHost";

function post(opened: OpenedPage, channel: Channel, cmd: string, args?: unknown): Promise<string> {
  return opened.page.evaluate(
    ([c, m, a]) => (window as any).webkit.messageHandlers[c].postMessage({ cmd: m, args: a }),
    [channel, cmd, args] as const,
  );
}

describe("the fake host", () => {
  const answers = { app_version: { value: "0.0.2" }, session_status: { value: null }, get_settings: { value: {} } };

  it.each([
    { window: "main" as const, cmd: "os:platform", args: undefined, answer: { ok: true, value: "linux" } },
    { window: "main" as const, cmd: "window:is_maximized", args: undefined, answer: { ok: true, value: false } },
    { window: "main" as const, cmd: "updater:check", args: undefined, answer: { ok: true, value: null } },
    {
      window: "popup" as const,
      cmd: "window:minimize",
      args: undefined,
      answer: { ok: false, error: "host command window:minimize is not allowed in this window" },
    },
    {
      window: "popup" as const,
      cmd: "clipboard:write_text",
      args: { text: "x" },
      answer: { ok: false, error: "host command clipboard:write_text is not allowed in this window" },
    },
    { window: "main" as const, cmd: "window:fly", args: undefined, answer: { ok: false, error: "unknown host command window:fly" } },
  ])("$window window: $cmd answers $answer", async ({ window, cmd, args, answer }) => {
    const opened = await openPage("/index.html", { host: { answers, window } });
    expect(JSON.parse(await post(opened, "velnoHost", cmd, args))).toEqual(answer);
  });

  it("logs window operations, clipboard, opener and process calls, and toggles the maximized state", async () => {
    const opened = await openPage("/index.html", { host: { answers } });
    await post(opened, "velnoHost", "window:toggle_maximize");
    await post(opened, "velnoHost", "window:start_resize_dragging", { direction: "SouthEast" });
    await post(opened, "velnoHost", "clipboard:write_text", { text: "hola" });
    await post(opened, "velnoHost", "opener:open_url", { url: "mailto:a@b.es" });
    await post(opened, "velnoHost", "process:exit", { code: 3 });
    expect(JSON.parse(await post(opened, "velnoHost", "window:is_maximized"))).toEqual({ ok: true, value: true });
    const logs = await opened.host.logs();
    expect(logs.window.map((w) => [w.op, w.args])).toEqual([
      ["toggle_maximize", undefined],
      ["start_resize_dragging", { direction: "SouthEast" }],
    ]);
    expect(logs.clipboard.map((c) => c.text)).toEqual(["hola"]);
    expect(logs.opener).toEqual([expect.objectContaining({ kind: "url", url: "mailto:a@b.es" })]);
    expect(logs.process).toEqual([expect.objectContaining({ kind: "exit", code: 3 })]);
  });

  it("plays the scripted download as host events before its answer", async () => {
    const opened = await openPage("/index.html", {
      host: {
        answers,
        updater: {
          check: { version: "0.0.3", currentVersion: "0.0.2", date: null, body: "Notas" },
          download: {
            events: [
              { event: "Started", data: { contentLength: 20 } },
              { event: "Progress", data: { chunkLength: 20 } },
              { event: "Finished" },
            ],
            error: "signature mismatch",
          },
        },
      },
    });
    const seen = await opened.page.evaluate(async () => {
      const got: unknown[] = [];
      (window as any).__velnoEvents.listen("host:updater-download", (p: unknown) => got.push(p));
      const answer = await (window as any).webkit.messageHandlers.velnoHost.postMessage({
        cmd: "updater:download_and_install",
      });
      return { got, answer: JSON.parse(answer) };
    });
    expect(seen).toEqual({
      got: [
        { event: "Started", data: { contentLength: 20 } },
        { event: "Progress", data: { chunkLength: 20 } },
        { event: "Finished" },
      ],
      answer: { ok: false, error: "signature mismatch" },
    });
  });

  it("answers application commands as scripted: value, error payload, text, exception, queue, delay, held", async () => {
    const opened = await openPage("/index.html", { host: { answers } });
    const { host, page } = opened;
    await host.answer("history_list", { error: { kind: "no_network", message: "offline" } });
    await host.answerOnce("history_list", { value: [] });
    expect(JSON.parse(await post(opened, "velno", "history_list", { limit: 5 }))).toEqual({ ok: true, value: [] });
    expect(JSON.parse(await post(opened, "velno", "history_list", { limit: 5 }))).toEqual({
      ok: false,
      error: { kind: "no_network", message: "offline" },
    });
    await host.answer("ping", { error: "invalid args" });
    expect(JSON.parse(await post(opened, "velno", "ping"))).toEqual({ ok: false, error: "invalid args" });
    await host.answer("ping", { hostException: "handler gone" });
    await expect(post(opened, "velno", "ping")).rejects.toThrow(/handler gone/);
    expect(JSON.parse(await post(opened, "velno", "nope"))).toEqual({ ok: false, error: "unknown command nope" });

    // A delay runs on the page clock; a held answer waits for the test.
    await page.clock.pauseAt(new Date(Date.now() + 60_000));
    await host.answer("hotkey_paused", { value: true, delayMs: 500 });
    await host.answer("recording_status", { held: true });
    await page.evaluate(() => {
      const post = (cmd: string) =>
        (window as any).webkit.messageHandlers.velno.postMessage({ cmd }).then((t: string) => ((window as any)[cmd] = t));
      void post("hotkey_paused");
      void post("recording_status");
    });
    await page.clock.runFor(499);
    expect(await page.evaluate(() => (window as any).hotkey_paused ?? "pending")).toBe("pending");
    await page.clock.runFor(1);
    expect(await page.evaluate(() => (window as any).hotkey_paused)).toBe('{"ok":true,"value":true}');
    expect((await host.held()).map((h) => h.cmd)).toEqual(["recording_status"]);
    await host.release("recording_status", { value: null });
    await expect.poll(() => page.evaluate(() => (window as any).recording_status)).toBe('{"ok":true,"value":null}');
    // The last one: the main page asks hotkey_paused itself when it starts.
    const delayed = (await host.calls("hotkey_paused")).at(-1)!;
    expect(delayed.settledAt! - delayed.at).toBe(500);
    await expect(host.release("recording_status", { value: null })).rejects.toThrow(/no held call/);
  });

  it("delivers emitted events to the listeners until they unlisten", async () => {
    const opened = await openPage("/index.html", { host: { answers } });
    // The main page listens to "transcribed" itself once it has started.
    await opened.page.waitForSelector("[data-screen]");
    const own = await opened.host.listenerCount("transcribed");
    await opened.page.evaluate(() => {
      (window as any).__got = [];
      (window as any).__stop = (window as any).__velnoEvents.listen("transcribed", (p: unknown) =>
        (window as any).__got.push(p),
      );
    });
    expect(await opened.host.emit("transcribed", { result: { text: "hola" } })).toBe(own + 1);
    await opened.page.evaluate(() => (window as any).__stop());
    expect(await opened.host.emit("transcribed", { result: { text: "otra" } })).toBe(own);
    expect(await opened.page.evaluate(() => (window as any).__got)).toEqual([{ result: { text: "hola" } }]);
  });
});

describe("the component harness", () => {
  it("mounts a component with props from the test and remounts it", async () => {
    const mounted = await mountComponent("components/Waveform", { width: 66, height: 13, count: 14, color: "red" });
    await expect.poll(() => mounted.page.locator("div[aria-hidden='true'] > span").count()).toBe(14);
    await mounted.remount({ width: 66, height: 13, count: 16 });
    await expect.poll(() => mounted.page.locator("div[aria-hidden='true'] > span").count()).toBe(16);
  });

  it("routes the mounted component's commands through the fake host", async () => {
    const mounted = await mountComponent("components/MinimalTitleBar", {}, { host: { answers: { hotkey_paused: { value: true } } } });
    await expect.poll(() => mounted.page.locator("button[aria-label='Reanudar Velno']").count()).toBe(1);
    expect((await mounted.host.calls("hotkey_paused")).length).toBeGreaterThan(0);
  });
});

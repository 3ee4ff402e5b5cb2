// The update flows of the built main page with the fake host's scripted updater: the forced-update
// screen's progress and texts, its fall-back to the release page, one update operation per page,
// a restart without a newer version at most once, and no install or restart during a dictation.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { box, openPage, screenshot } from "../browser";
import type { Answer, DownloadEvent, FakeHost, FakeHostConfig, UpdateInfo } from "../fakeHost";

// The build hands the pages VELNO_RELEASE_PAGE; ctest passes the same value here.
const RELEASE_PAGE = process.env.VELNO_RELEASE_PAGE || "https://releases.velno.app/latest";
const RESTARTED_KEY = "velno.update.restarted-version";
const UPDATE: UpdateInfo = { version: "0.0.3", currentVersion: "0.0.2", date: null, body: null };
const SIGNED_IN = { logged_in: true, email: "lucia@example.es", needs_onboarding: false };
const CAPTURE = { uuid: "c1", started_at: "2026-03-02T09:30:00+01:00", device_name: "mic", sample_rate: 16000 };

const started = (contentLength: number | null): DownloadEvent => ({ event: "Started", data: { contentLength } });
const chunk = (chunkLength: number): DownloadEvent => ({ event: "Progress", data: { chunkLength } });
const FINISHED: DownloadEvent = { event: "Finished" };

function answers(extra: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    get_settings: { error: { kind: "io", message: "not needed here" } },
    list_audio_devices: { value: [] },
    recording_status: { value: null },
    popup_processing: { value: false },
    session_status: { value: SIGNED_IN },
    hotkey_paused: { value: false },
    app_version: { value: "0.0.2" },
    // The version gate's call: the service refuses this version.
    history_list: { error: { kind: "upgrade_required", message: "Actualiza la aplicación" } },
    ...extra,
  };
}

function open(extra: Record<string, Answer>, config: Omit<FakeHostConfig, "answers">, storage?: Record<string, string>) {
  return openPage("/index.html", { host: { answers: answers(extra), ...config }, storage });
}

const dialog = (page: Page) => page.getByRole("dialog");
const title = (page: Page) => dialog(page).getByRole("heading");
const releaseButton = (page: Page) => page.getByRole("button", { name: "Descargar la última versión", exact: true });

/** Records every distinct state of the bar from now on: "percent|fill width|stage text". */
async function recordProgress(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as any).__progressSeen = seen;
    const snapshot = () => {
      const bar = document.querySelector('[role="progressbar"]');
      if (!bar) return;
      const fill = (bar.firstElementChild as HTMLElement | null)?.style.width;
      const text = document.querySelector(".forced-update-stage")?.textContent;
      const state = `${bar.getAttribute("aria-valuenow")}|${fill}|${text}`;
      if (seen[seen.length - 1] !== state) seen.push(state);
    };
    snapshot();
    new MutationObserver(snapshot).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
  return () => page.evaluate(() => (window as any).__progressSeen as string[]);
}

async function restarts(host: FakeHost) {
  return (await host.logs()).process.filter((p) => p.kind === "restart").length;
}

describe("progress on Windows", () => {
  it.each<[string, DownloadEvent[], string[]]>([
    [
      "with a content length (1,000 bytes in chunks of 400)",
      [started(1000), chunk(400), chunk(400), chunk(200), FINISHED],
      ["0|0%|Buscando la última versión…", "2|2%|Descargando…", "40|40%|Descargando…", "80|80%|Descargando…",
        "99|99%|Descargando…", "99|99%|Instalando…", "100|100%|Reiniciando…"],
    ],
    [
      "without a content length",
      [started(null), chunk(300), chunk(300), FINISHED],
      ["0|0%|Buscando la última versión…", "2|2%|Descargando…", "50|50%|Descargando…", "99|99%|Instalando…",
        "100|100%|Reiniciando…"],
    ],
  ])("%s: the bar and the stage texts, then one restart", async (_name, events, want) => {
    const { page, host } = await open({}, {
      platform: "windows",
      updater: { check: UPDATE, download: { events, eventIntervalMs: 50 } },
      hostAnswers: { "updater:check": { held: true } },
    });
    await expect.poll(() => title(page).textContent()).toBe("Ponemos la última versión.");
    await expect
      .poll(() => dialog(page).textContent())
      .toContain("Hay una mejora lista. La instalamos y reiniciamos en un momento — no tienes que hacer nada.");
    expect(await dialog(page).textContent()).toContain("Actualización");
    const seen = await recordProgress(page);
    await host.release("updater:check", { value: UPDATE });
    await expect.poll(() => restarts(host)).toBe(1);
    expect(await seen()).toEqual(want);
    expect(await host.calls("updater:download_and_install")).toHaveLength(1);
    await screenshot(page, `forced-update-${want.length}-steps`);
  });

  it("with no newer version goes straight to 100 % and restarts, recording the running version", async () => {
    const { page, host } = await open({}, { platform: "windows", updater: { check: null } });
    await expect.poll(() => restarts(host)).toBe(1);
    expect(await page.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    expect(await dialog(page).textContent()).toContain("Reiniciando…");
    expect(await page.evaluate((key) => localStorage.getItem(key), RESTARTED_KEY)).toBe("0.0.2");
  });

  it("leaves the top 40 px to the title bar, whose buttons still work", async () => {
    const { page, host } = await open({}, { platform: "windows", updater: { check: { error: "offline" } } });
    await expect.poll(() => dialog(page).count()).toBe(1);
    expect(await box(dialog(page))).toMatchObject({ x: 0, y: 40, width: 980, height: 620 });
    expect(await dialog(page).evaluate((el) => getComputedStyle(el).zIndex)).toBe("360");
    await page.getByRole("button", { name: "Minimizar", exact: true }).click();
    expect((await host.logs()).window.map((w) => w.op)).toContain("minimize");
  });
});

describe("the fallback", () => {
  it.each<[string, FakeHostConfig["updater"]]>([
    ["a failed check", { check: { error: "the updater is not configured: this build has no update public key" } }],
    ["a failed download", { check: UPDATE, download: { events: [started(100), chunk(40)], error: "signature refused" } }],
  ])("%s on Windows turns the dialog into the release-page button", async (_name, updater) => {
    const { page, host, trap } = await open({}, { platform: "windows", updater });
    await expect.poll(() => title(page).textContent()).toBe("Hay una versión nueva.");
    expect(await dialog(page).textContent()).toContain("Descarga la última versión de Velno para seguir. Es un momento.");
    expect(await page.getByRole("progressbar").count()).toBe(0);
    await releaseButton(page).click();
    await expect.poll(async () => (await host.logs()).opener).toEqual([expect.objectContaining({ kind: "url", url: RELEASE_PAGE })]);
    // The dialog stays.
    expect(await title(page).textContent()).toBe("Hay una versión nueva.");
    expect(await restarts(host)).toBe(0);
    expect(trap.consoleErrors.some((e) => e.startsWith("auto-update falló"))).toBe(true);
  });

  it("on Linux shows at once, calls no updater, and opens the release page through the opener", async () => {
    const { page, host } = await open({}, { platform: "linux", updater: { check: UPDATE } });
    await expect.poll(() => title(page).textContent()).toBe("Hay una versión nueva.");
    await releaseButton(page).click();
    await expect.poll(async () => (await host.logs()).opener).toEqual([expect.objectContaining({ kind: "url", url: RELEASE_PAGE })]);
    const updaterCalls = (await host.calls()).filter((c) => c.cmd.startsWith("updater:") || c.cmd.startsWith("process:"));
    expect(updaterCalls).toEqual([]);
    await screenshot(page, "forced-update-fallback");
  });
});

describe("mended faults", () => {
  it("restarts at most once per running version when nothing newer is published", async () => {
    // The page after that restart: the service still refuses 0.0.2 and nothing newer exists.
    const { page, host } = await open({}, { platform: "windows", updater: { check: null } }, { [RESTARTED_KEY]: "0.0.2" });
    await expect.poll(() => title(page).textContent()).toBe("Hay una versión nueva.");
    expect(await restarts(host)).toBe(0);
  });

  it("a newer version once published clears that record and is installed", async () => {
    const { page, host } = await open(
      {},
      { platform: "windows", updater: { check: UPDATE, download: { events: [started(null), FINISHED] } } },
      { [RESTARTED_KEY]: "0.0.2" },
    );
    await expect.poll(() => restarts(host)).toBe(1);
    expect(await page.evaluate((key) => localStorage.getItem(key), RESTARTED_KEY)).toBeNull();
  });

  it("the forced flow joins the running start-up update: one check, one download, one restart", async () => {
    const { page, host } = await open({ history_list: { held: true } }, {
      platform: "windows",
      updater: { check: UPDATE, download: { events: [started(1000), chunk(250), chunk(250), chunk(250), chunk(250), FINISHED], eventIntervalMs: 200 } },
    });
    // The start-up update is downloading when the gate meets the refusal.
    await host.waitForCall("updater:download_and_install");
    // The home view lists history too: every held list meets the refusal, the gate's among them.
    for (const held of await host.held()) {
      if (held.cmd === "history_list") {
        await host.release("history_list", { error: { kind: "upgrade_required", message: "Actualiza" } });
      }
    }
    await expect.poll(() => dialog(page).count()).toBe(1);
    const seen = await recordProgress(page);
    await page.clock.runFor(1500);
    await expect.poll(() => restarts(host)).toBe(1);
    const states = await seen();
    expect(states.at(-1)).toBe("100|100%|Reiniciando…");
    // The dialog follows the running download, never going back. "Instalando…" is not required
    // here: the clock run above holds the page while the last event and the download's answer
    // arrive, and both may land in one frame.
    const percents = states.map((s) => Number(s.split("|")[0]));
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    expect(await host.calls("updater:check")).toHaveLength(1);
    expect(await host.calls("updater:download_and_install")).toHaveLength(1);
    // Give a second flow every chance to act.
    await page.clock.runFor(5000);
    expect(await restarts(host)).toBe(1);
  });

  it("waits while a capture and then its transcription run, polling every 2 s, before installing", async () => {
    const { page, host } = await open({ recording_status: { value: CAPTURE } }, {
      platform: "windows",
      updater: { check: UPDATE, download: { events: [started(null), FINISHED] } },
    });
    await expect.poll(() => dialog(page).count()).toBe(1);
    await host.waitForCall("updater:check");
    await page.clock.runFor(6000);
    expect(await host.calls("updater:download_and_install")).toHaveLength(0);
    expect(await dialog(page).textContent()).toContain("Buscando la última versión…");
    // The capture ends; its transcription still runs.
    await host.answer("popup_processing", { value: true });
    await host.answer("recording_status", { value: null });
    await page.clock.runFor(4000);
    expect(await host.calls("updater:download_and_install")).toHaveLength(0);
    await host.answer("popup_processing", { value: false });
    await page.clock.runFor(2000);
    await expect.poll(() => restarts(host)).toBe(1);
    // Polled about every 2 s meanwhile, not in a tight loop.
    const polls = (await host.calls("popup_processing")).map((c) => c.at);
    const gaps = polls.slice(1).map((at, i) => at - polls[i]!);
    expect(gaps.length).toBeGreaterThanOrEqual(5);
    for (const gap of gaps.slice(0, 5)) expect(gap).toBeGreaterThanOrEqual(2000);
  });

  it("waits for the transcription before the restart when nothing newer is published", async () => {
    const { page, host } = await open({ popup_processing: { value: true } }, { platform: "windows", updater: { check: null } });
    await expect.poll(() => page.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    await page.clock.runFor(4000);
    expect(await restarts(host)).toBe(0);
    await host.answer("popup_processing", { value: false });
    await page.clock.runFor(2000);
    await expect.poll(() => restarts(host)).toBe(1);
  });
});

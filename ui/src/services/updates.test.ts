import { describe, expect, it } from "vitest";
import type { DownloadEvent, UpdateInfo } from "../bridge";
import { STORAGE_KEYS } from "./storage";
import { IDLE_POLL_MS, createUpdateFlows, stageText, type UpdateServices, type UpdateStage } from "./updates";

const UPDATE: UpdateInfo = { version: "0.0.3", currentVersion: "0.0.2", date: null, body: null };
const KEY = STORAGE_KEYS.updateRestartedVersion;

type Script = {
  platform?: string | Error;
  check?: UpdateInfo | null | Error;
  events?: DownloadEvent[];
  downloadError?: Error;
  /** Answers of recording_status and popup_processing, one per poll; the last one repeats. */
  recording?: unknown[];
  processing?: boolean[];
  stored?: Record<string, string>;
  /** Hold the download until the test calls `finishDownload`. */
  holdDownload?: boolean;
};

function fakeServices(script: Script = {}) {
  const log: string[] = [];
  const stored = new Map(Object.entries(script.stored ?? {}));
  const recording = [...(script.recording ?? [null])];
  const processing = [...(script.processing ?? [false])];
  const next = <T>(list: T[]) => (list.length > 1 ? list.shift()! : list[0]!);
  let emit: ((event: DownloadEvent) => void) | null = null;
  let finishDownload: () => void = () => {};
  const services: UpdateServices = {
    platform: async () => {
      log.push("platform");
      if (script.platform instanceof Error) throw script.platform;
      return script.platform ?? "windows";
    },
    check: async () => {
      log.push("check");
      if (script.check instanceof Error) throw script.check;
      return script.check === undefined ? UPDATE : script.check;
    },
    downloadAndInstall: async (onEvent) => {
      log.push("download");
      emit = onEvent;
      if (script.holdDownload) await new Promise<void>((resolve) => (finishDownload = resolve));
      else for (const event of script.events ?? []) onEvent(event);
      if (script.downloadError) throw script.downloadError;
    },
    restart: async () => {
      log.push("restart");
    },
    appVersion: async () => "0.0.2",
    recordingStatus: async () => {
      log.push("recording_status");
      return next(recording);
    },
    popupProcessing: async () => next(processing),
    storage: {
      read: (key) => stored.get(key) ?? null,
      write: (key, value) => (stored.set(key, value), true),
      remove: (key) => stored.delete(key) || true,
    },
    sleep: async (ms) => {
      log.push(`sleep ${ms}`);
    },
    logFailure: (message, error) => log.push(`${message}: ${(error as Error).message}`),
  };
  return {
    services,
    log,
    stored,
    emit: (event: DownloadEvent) => emit!(event),
    finishDownload: () => finishDownload(),
  };
}

const started = (contentLength: number | null): DownloadEvent => ({ event: "Started", data: { contentLength } });
const chunk = (chunkLength: number): DownloadEvent => ({ event: "Progress", data: { chunkLength } });
const FINISHED: DownloadEvent = { event: "Finished" };

async function forcedSequence(script: Script) {
  const fake = fakeServices(script);
  const seen: [number, UpdateStage][] = [];
  await createUpdateFlows(fake.services).runForcedUpdate((p, s) => seen.push([p, s]));
  return { seen, log: fake.log, stored: fake.stored };
}

describe("runForcedUpdate: the percentages shown", () => {
  it.each<[string, Script, [number, UpdateStage][]]>([
    [
      "no content length: 2, then 50 per chunk, 99 installing, 100 restarting",
      { events: [started(null), chunk(300), chunk(300), chunk(300), FINISHED] },
      [[2, "descargando"], [50, "descargando"], [50, "descargando"], [50, "descargando"], [99, "instalando"], [100, "reiniciando"]],
    ],
    [
      "1,000 bytes in chunks of 400: 2, 40, 80, 99 (capped), then 100",
      { events: [started(1000), chunk(400), chunk(400), chunk(200), FINISHED] },
      [[2, "descargando"], [40, "descargando"], [80, "descargando"], [99, "descargando"], [99, "instalando"], [100, "reiniciando"]],
    ],
    [
      "more bytes than announced stay at 99 until installed",
      { events: [started(1000), chunk(400), chunk(400), chunk(400), chunk(400), FINISHED] },
      [[2, "descargando"], [40, "descargando"], [80, "descargando"], [99, "descargando"], [99, "descargando"], [99, "instalando"], [100, "reiniciando"]],
    ],
    ["no newer version: straight to 100", { check: null }, [[100, "reiniciando"]]],
  ])("%s", async (_name, script, want) => {
    const { seen, log } = await forcedSequence(script);
    expect(seen).toEqual(want);
    expect(log.filter((l) => l === "restart")).toEqual(["restart"]);
  });

  it.each<[string, Script, string]>([
    ["a failed check", { check: new Error("no network") }, "no network"],
    ["a failed download", { events: [started(10)], downloadError: new Error("bad signature") }, "bad signature"],
  ])("%s rejects the whole operation and never restarts", async (_name, script, message) => {
    const fake = fakeServices(script);
    await expect(createUpdateFlows(fake.services).runForcedUpdate(() => {})).rejects.toThrow(message);
    expect(fake.log).not.toContain("restart");
  });

  it.each<[number, UpdateStage, string]>([
    [0, "buscando", "Buscando la última versión…"],
    [2, "descargando", "Descargando…"],
    [99, "instalando", "Instalando…"],
    [100, "descargando", "Reiniciando…"],
    [100, "reiniciando", "Reiniciando…"],
  ])("at %d %% in stage %s the text is %s", (percent, stage, text) => {
    expect(stageText(percent, stage)).toBe(text);
  });
});

describe("a restart without a newer version happens once per running version", () => {
  it("records the running version, then refuses a second restart for it", async () => {
    const first = await forcedSequence({ check: null });
    expect(first.stored.get(KEY)).toBe("0.0.2");
    const fake = fakeServices({ check: null, stored: { [KEY]: "0.0.2" } });
    const seen: number[] = [];
    await expect(createUpdateFlows(fake.services).runForcedUpdate((p) => seen.push(p))).rejects.toThrow(/0\.0\.2/);
    expect(fake.log).not.toContain("restart");
    expect(seen).toEqual([]);
  });

  it("a version recorded by an older run does not stop this one", async () => {
    const { log, stored } = await forcedSequence({ check: null, stored: { [KEY]: "0.0.1" } });
    expect(log).toContain("restart");
    expect(stored.get(KEY)).toBe("0.0.2");
  });

  it("a check that finds an update clears the record", async () => {
    const { stored } = await forcedSequence({ events: [started(null), FINISHED], stored: { [KEY]: "0.0.2" } });
    expect(stored.has(KEY)).toBe(false);
  });
});

describe("runStartupUpdate", () => {
  it.each<[string, Script, string[]]>([
    ["installs and restarts on Windows", { events: [started(5), chunk(5), FINISHED] }, ["platform", "check", "recording_status", "download", "recording_status", "restart"]],
    ["stops when nothing is newer", { check: null }, ["platform", "check"]],
    ["does nothing on Linux", { platform: "linux" }, ["platform"]],
    ["does nothing when the platform cannot be read", { platform: new Error("host gone") }, ["platform"]],
    ["logs a failure and goes on", { check: new Error("no manifest") }, ["platform", "check", "auto-update falló: no manifest"]],
  ])("%s", async (_name, script, want) => {
    const fake = fakeServices(script);
    await createUpdateFlows(fake.services).runStartupUpdate();
    expect(fake.log).toEqual(want);
  });
});

describe("one update operation per page", () => {
  it("a forced flow joins the running start-up flow and hears its progress from then on", async () => {
    const fake = fakeServices({ holdDownload: true });
    const flows = createUpdateFlows(fake.services);
    const startup = flows.runStartupUpdate();
    await until(() => fake.log.includes("download"));
    fake.emit(started(100));
    fake.emit(chunk(25));
    const seen: [number, UpdateStage][] = [];
    const forced = flows.runForcedUpdate((p, s) => seen.push([p, s]));
    fake.emit(chunk(25));
    fake.emit(FINISHED);
    fake.finishDownload();
    await Promise.all([startup, forced]);
    expect(seen).toEqual([[25, "descargando"], [50, "descargando"], [99, "instalando"], [100, "reiniciando"]]);
    expect(fake.log.filter((l) => l === "check" || l === "download" || l === "restart")).toEqual(["check", "download", "restart"]);
  });

  it("a start-up flow that finds nothing newer hands a joined forced flow its one restart", async () => {
    const fake = fakeServices({ check: null });
    const flows = createUpdateFlows(fake.services);
    const startup = flows.runStartupUpdate();
    const forced = flows.runForcedUpdate(() => {});
    await Promise.all([startup, forced]);
    expect(fake.log.filter((l) => l === "check" || l === "restart")).toEqual(["check", "restart"]);
  });

  it("a second forced flow joins the first", async () => {
    const fake = fakeServices({ holdDownload: true });
    const flows = createUpdateFlows(fake.services);
    const one = flows.runForcedUpdate(() => {});
    const two = flows.runForcedUpdate(() => {});
    await until(() => fake.log.includes("download"));
    fake.finishDownload();
    await Promise.all([one, two]);
    expect(fake.log.filter((l) => l === "check" || l === "download" || l === "restart")).toEqual(["check", "download", "restart"]);
  });

  it("a forced flow after a start-up flow that requested its restart joins it instead of a second download", async () => {
    const fake = fakeServices({ events: [started(null), FINISHED] });
    const flows = createUpdateFlows(fake.services);
    await flows.runStartupUpdate();
    const seen: [number, UpdateStage][] = [];
    await flows.runForcedUpdate((p, s) => seen.push([p, s]));
    expect(seen).toEqual([[100, "reiniciando"]]);
    expect(fake.log.filter((l) => l === "check" || l === "download" || l === "restart")).toEqual(["check", "download", "restart"]);
  });

  it("after a failed start-up flow a forced flow starts afresh", async () => {
    const fake = fakeServices({ check: new Error("offline") });
    const flows = createUpdateFlows(fake.services);
    await flows.runStartupUpdate();
    await expect(flows.runForcedUpdate(() => {})).rejects.toThrow("offline");
    expect(fake.log.filter((l) => l === "check")).toHaveLength(2);
  });
});

describe("no dictation is cut off", () => {
  it("waits while a capture runs, then while the transcription runs, polling every 2 s", async () => {
    const fake = fakeServices({
      events: [started(null), FINISHED],
      recording: [{ uuid: "r1" }, { uuid: "r1" }, null],
      processing: [false, false, true, false],
    });
    await createUpdateFlows(fake.services).runForcedUpdate(() => {});
    const sleep = `sleep ${IDLE_POLL_MS}`;
    expect(fake.log.filter((l) => l !== "recording_status")).toEqual(["check", sleep, sleep, sleep, "download", "restart"]);
  });

  it("waits before the restart too", async () => {
    const fake = fakeServices({ check: null, recording: [{ uuid: "r2" }, null] });
    await createUpdateFlows(fake.services).runForcedUpdate(() => {});
    expect(fake.log.filter((l) => l !== "recording_status")).toEqual(["check", `sleep ${IDLE_POLL_MS}`, "restart"]);
  });

  it("a status call that fails fails the update instead of installing blind", async () => {
    const fake = fakeServices({ events: [] });
    fake.services.popupProcessing = async () => {
      throw new Error("popup gone");
    };
    await expect(createUpdateFlows(fake.services).runForcedUpdate(() => {})).rejects.toThrow("popup gone");
    expect(fake.log).not.toContain("download");
  });
});

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 100 && !test(); i++) await Promise.resolve();
  if (!test()) throw new Error("condition never met");
}

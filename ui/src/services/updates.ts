// The main page's two update flows over the host's updater: the silent one at start-up and the
// forced one behind the forced-update screen. Both share one operation per page, so there is
// never more than one download or restart at a time; a forced flow that starts while the
// start-up one runs joins it and hears its progress from then on.
import { appVersion, popupProcessing, recordingStatus } from "../bindings";
import {
  osPlatform,
  processRestart,
  updaterCheck,
  updaterDownloadAndInstall,
  type DownloadEvent,
  type UpdateInfo,
} from "../bridge";
import { STORAGE_KEYS, readStored, removeStored, writeStored } from "./storage";

export type UpdateStage = "buscando" | "descargando" | "instalando" | "reiniciando";

/** The text under the progress bar; at 100 % it reads "Reiniciando…" whatever the stage. */
export const STAGE_TEXTS: Record<UpdateStage, string> = {
  buscando: "Buscando la última versión…",
  descargando: "Descargando…",
  instalando: "Instalando…",
  reiniciando: "Reiniciando…",
};

export function stageText(percent: number, stage: UpdateStage): string {
  return percent >= 100 ? STAGE_TEXTS.reiniciando : STAGE_TEXTS[stage];
}

export type Progress = (percent: number, stage: UpdateStage) => void;

/** How often the flows look again whether a dictation still runs before installing or restarting. */
export const IDLE_POLL_MS = 2000;

/**
 * The percentage and stage each download event shows. The total comes from "Started" (0 when
 * the length is absent); without a total every chunk shows 50.
 */
export function downloadProgress(): (event: DownloadEvent) => [number, UpdateStage] | null {
  let total = 0;
  let received = 0;
  return (event) => {
    switch (event.event) {
      case "Started":
        total = event.data.contentLength ?? 0;
        return [2, "descargando"];
      case "Progress":
        received += event.data.chunkLength;
        return [total > 0 ? Math.min(99, (received * 100) / total) : 50, "descargando"];
      case "Finished":
        return [99, "instalando"];
      default:
        return null;
    }
  };
}

/** What the flows need of the page's surroundings; the page's own services by default. */
export type UpdateServices = {
  platform(): Promise<string>;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  appVersion(): Promise<string>;
  recordingStatus(): Promise<unknown>;
  popupProcessing(): Promise<boolean>;
  storage: { read(key: string): string | null; write(key: string, value: string): boolean; remove(key: string): boolean };
  sleep(ms: number): Promise<void>;
  logFailure(message: string, error: unknown): void;
};

type Operation = {
  listeners: Set<Progress>;
  last: [number, UpdateStage] | null;
  /** A forced flow joined: with no newer version, restart once instead of stopping. */
  forced: boolean;
  /** Check, download, install, restart: resolves "none" when there was nothing newer. */
  install: Promise<"none" | "restarted">;
  /** The whole operation, including the forced flow's restart when nothing was newer; true once a restart was requested. */
  done: Promise<boolean>;
};

/** The two flows bound to `services`, with their own one-operation-at-a-time state. */
export function createUpdateFlows(services: UpdateServices) {
  let current: Operation | null = null;

  // A capture or a transcription still running would be cut off by the installer or the
  // restart: wait until neither runs. A failed status call fails the update rather than guess.
  async function waitUntilIdle(): Promise<void> {
    for (;;) {
      const [recording, processing] = await Promise.all([services.recordingStatus(), services.popupProcessing()]);
      if (recording === null && processing === false) return;
      await services.sleep(IDLE_POLL_MS);
    }
  }

  async function installNewest(report: Progress): Promise<"none" | "restarted"> {
    const update = await services.check();
    if (update === null) return "none";
    // A newer version is published: a restart recorded for this version no longer applies.
    services.storage.remove(STORAGE_KEYS.updateRestartedVersion);
    await waitUntilIdle();
    const toProgress = downloadProgress();
    await services.downloadAndInstall((event) => {
      const shown = toProgress(event);
      if (shown) report(...shown);
    });
    report(100, "reiniciando");
    await waitUntilIdle();
    await services.restart();
    return "restarted";
  }

  // The service refuses this version yet nothing newer is published: a restart may help once
  // (the gate may pass after it), but never twice for the same running version.
  async function restartOnce(report: Progress): Promise<void> {
    const version = await services.appVersion();
    if (services.storage.read(STORAGE_KEYS.updateRestartedVersion) === version) {
      throw new Error(`no version newer than ${version} is published and a restart did not help`);
    }
    if (!services.storage.write(STORAGE_KEYS.updateRestartedVersion, version)) {
      throw new Error("the restart could not be recorded, so it is not tried");
    }
    report(100, "reiniciando");
    await waitUntilIdle();
    await services.restart();
  }

  function begin(forced: boolean): Operation {
    const operation: Operation = {
      listeners: new Set(),
      last: null,
      forced,
      install: Promise.resolve("none"),
      done: Promise.resolve(false),
    };
    const report: Progress = (percent, stage) => {
      operation.last = [percent, stage];
      for (const listener of operation.listeners) listener(percent, stage);
    };
    operation.install = installNewest(report);
    operation.done = operation.install.then(async (outcome) => {
      if (outcome === "restarted") return true;
      if (!operation.forced) return false;
      await restartOnce(report);
      return true;
    });
    current = operation;
    // A failed operation, or one that found nothing to do, makes way for the next flow. One that
    // requested a restart stays: the restart ends the page, and until it does any later flow
    // joins it instead of downloading or restarting a second time.
    const clear = () => {
      if (current === operation) current = null;
    };
    operation.done.then((restarted) => restarted || clear(), clear);
    return operation;
  }

  /** Once per page start, on Windows only: check, install and restart silently; failures are logged. */
  async function runStartupUpdate(): Promise<void> {
    let platform: string | null = null;
    try {
      platform = await services.platform();
    } catch {
      // An unreadable platform counts as not Windows.
    }
    if (platform !== "windows" || current !== null) return;
    try {
      await begin(false).install;
    } catch (error) {
      services.logFailure("auto-update falló", error);
    }
  }

  /** Installs the newest version with progress, or restarts once when none is newer; rejects on any failure. */
  async function runForcedUpdate(progress: Progress): Promise<void> {
    const operation = current ?? begin(true);
    operation.forced = true;
    operation.listeners.add(progress);
    if (operation.last) progress(...operation.last);
    try {
      await operation.done;
    } finally {
      operation.listeners.delete(progress);
    }
  }

  return { runStartupUpdate, runForcedUpdate };
}

const pageServices: UpdateServices = {
  platform: osPlatform,
  check: updaterCheck,
  downloadAndInstall: updaterDownloadAndInstall,
  restart: processRestart,
  appVersion,
  recordingStatus,
  popupProcessing,
  storage: { read: readStored, write: writeStored, remove: removeStored },
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  logFailure: (message, error) => console.error(message, error),
};

export const { runStartupUpdate, runForcedUpdate } = createUpdateFlows(pageServices);

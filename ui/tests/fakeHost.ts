// The test's handle on the fake native host (fake-host.page.js): installed into a browser
// context with addInitScript before any page script runs, so the shipped bytes meet exactly
// what the real host injects and carry no test hook of their own.
import { readFileSync } from "node:fs";
import type { BrowserContext, Page } from "playwright-core";

/**
 * How the fake answers one call. `value`: {"ok":true,"value":...}; `error`: {"ok":false,
 * "error":...} (an error payload {kind, message} or a plain text); `hostException`: the
 * handler's promise itself rejects; `held`: nothing until the test calls `release`.
 * `delayMs` (page clock) delays any of them.
 */
export type Answer = ({ value: unknown } | { error: unknown } | { hostException: string } | { held: true }) & {
  delayMs?: number;
};

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export type UpdateInfo = { version: string; currentVersion: string; date: string | null; body: string | null };

/** The scripted updater: what "updater:check" answers, and how a download goes. */
export type UpdaterScript = {
  check: UpdateInfo | null | { error: string };
  download?: { events: DownloadEvent[]; eventIntervalMs?: number; error?: string | null };
};

export type FakeHostConfig = {
  /** The window label: "main" holds the host-command grant, "popup" none. Default "main". */
  window?: "main" | "popup";
  /** What "os:platform" answers. Default "linux". */
  platform?: string;
  maximized?: boolean;
  /** Standing answers per application command. */
  answers?: Record<string, Answer>;
  /** One-time answers per application command, taken before the standing one. */
  queues?: Record<string, Answer[]>;
  /** Overrides of host commands ("window:minimize": {error: "..."}). */
  hostAnswers?: Record<string, Answer>;
  updater?: UpdaterScript;
};

export type Call = {
  channel: "app" | "host";
  cmd: string;
  args: unknown;
  /** Page clock (Date.now()) when the page called. */
  at: number;
  settledAt: number | null;
  outcome: "ok" | "error" | "exception" | "held" | "pending";
};

export type HostLogs = {
  window: { at: number; op: string; args: unknown }[];
  clipboard: { at: number; text: string }[];
  opener: ({ at: number; kind: "path"; path: string } | { at: number; kind: "url"; url: string })[];
  process: ({ at: number; kind: "restart"; args: unknown } | { at: number; kind: "exit"; code: number })[];
};

const pageScript = readFileSync(new URL("./fake-host.page.js", import.meta.url), "utf8");

/** Installs the fake into every page of `context` opened from now on. */
export async function installFakeHost(context: BrowserContext, config: FakeHostConfig = {}): Promise<void> {
  await context.addInitScript({ content: `${pageScript}\ninstallVelnoFakeHost(${JSON.stringify(config)});` });
}

/** Drives the fake of one page (after it has loaded). */
export class FakeHost {
  constructor(readonly page: Page) {}

  // One method of window.__velnoFake with JSON arguments. page.evaluate runs outside the page's
  // policy; nothing here may compile code inside the page, which the policy would report.
  private call<T>(method: string, ...args: unknown[]): Promise<T> {
    return this.page.evaluate(([m, a]) => (window as any).__velnoFake[m](...a), [method, args] as const) as Promise<T>;
  }

  /** The standing answer of an application command. */
  answer(cmd: string, answer: Answer): Promise<void> {
    return this.call("setAnswer", cmd, answer);
  }
  /** A one-time answer, taken before the standing one (several queue up in order). */
  answerOnce(cmd: string, answer: Answer): Promise<void> {
    return this.call("queueAnswer", cmd, answer);
  }
  /** Overrides a host command ("window:minimize"); null restores the built-in behaviour. */
  hostAnswer(cmd: string, answer: Answer | null): Promise<void> {
    return this.call("setHostAnswer", cmd, answer);
  }
  setPlatform(platform: string): Promise<void> {
    return this.call("setPlatform", platform);
  }
  setMaximized(maximized: boolean): Promise<void> {
    return this.call("setMaximized", maximized);
  }
  setUpdater(updater: UpdaterScript): Promise<void> {
    return this.call("setUpdater", updater);
  }

  /** Calls waiting for `release`, oldest first. */
  held(): Promise<{ id: number; channel: string; cmd: string; args: unknown }[]> {
    return this.call("heldCalls");
  }
  /** Settles the oldest held call of `cmd`; throws when none is held. */
  async release(cmd: string, answer: Exclude<Answer, { held: true }>): Promise<void> {
    const released = await this.call<boolean>("release", cmd, answer);
    if (!released) throw new Error(`no held call of ${cmd}`);
  }
  /** Waits (real time) until a call of `cmd` is held, then settles it. */
  async releaseWhenHeld(cmd: string, answer: Exclude<Answer, { held: true }>, timeoutMs = 5000): Promise<void> {
    await this.page.waitForFunction(
      (c) => (window as any).__velnoFake.heldCalls().some((h: { cmd: string }) => h.cmd === c),
      cmd,
      { timeout: timeoutMs },
    );
    await this.release(cmd, answer);
  }

  /** Delivers an event to the page's listeners; answers how many received it. */
  emit(name: string, payload: unknown): Promise<number> {
    return this.call("emit", name, payload);
  }
  listenerCount(name: string): Promise<number> {
    return this.call("listenerCount", name);
  }

  /** Every call so far, in call order, with page-clock times. */
  calls(cmd?: string): Promise<Call[]> {
    return this.call<Call[]>("calls").then((all) => (cmd === undefined ? all : all.filter((c) => c.cmd === cmd)));
  }
  logs(): Promise<HostLogs> {
    return this.call("logs");
  }
  /** Waits (real time) until `cmd` has been called at least `count` times. */
  async waitForCall(cmd: string, count = 1, timeoutMs = 5000): Promise<Call[]> {
    await this.page.waitForFunction(
      (a) => (window as any).__velnoFake.state.calls.filter((c: Call) => c.cmd === a.cmd).length >= a.count,
      { cmd, count },
      { timeout: timeoutMs },
    );
    return this.calls(cmd);
  }
}

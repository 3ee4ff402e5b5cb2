// Debian's Chromium through playwright-core (never a downloaded browser), as its headless shell:
// the same engine without the desktop browser around it, at a third of the CPU per page opened.
// One browser and one page server per test worker, a fresh context per page, the fake host
// installed before any page script, and a trap that fails the test on any policy violation or
// page error.
import { mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { FakeHost, installFakeHost, type FakeHostConfig } from "./fakeHost";
import { startPageServer, type PageServer } from "./server";

const uiDir = resolve(import.meta.dirname, "..");
/** The built pages; the ctest run points these at its build folder. */
export const paths = {
  dist: process.env.VELNO_UI_DIST ?? resolve(uiDir, "../build/ui/dist"),
  get meta() {
    return process.env.VELNO_UI_DIST_META ?? join(dirname(this.dist), "dist-meta.json");
  },
  harness: process.env.VELNO_UI_HARNESS ?? resolve(uiDir, "../build/ui/harness-dist"),
  output: process.env.VELNO_TEST_OUTPUT ?? resolve(uiDir, "../build/test-output"),
};

/** Debian's package chromium-headless-shell. */
const CHROMIUM = "/usr/bin/chromium-headless-shell";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The fixed start of the page clock: a Monday morning in Madrid. */
export const CLOCK_START = new Date("2026-03-02T09:30:00+01:00");
export const TIME_ZONE = "Europe/Madrid";

let browser: Promise<Browser> | undefined;
let server: Promise<PageServer> | undefined;

/** This worker's browser; launched on first use, closed when the worker ends. */
export function workerBrowser(): Promise<Browser> {
  browser ??= chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  return browser;
}

/** This worker's page server over the built pages and the harness. */
export function pageServer(): Promise<PageServer> {
  server ??= startPageServer({ distDir: paths.dist, metaPath: paths.meta, harnessDir: paths.harness });
  return server;
}

export type PageOptions = {
  host?: FakeHostConfig;
  colorScheme?: "light" | "dark";
  reducedMotion?: "reduce" | "no-preference";
  viewport?: { width: number; height: number };
  /** Page storage set before any page script runs (per origin, as the real web view keeps it). */
  storage?: Record<string, string>;
  /** Install page.clock at CLOCK_START (default) or a given time; false leaves real time. */
  clock?: Date | false;
  /** The page clock paused at this time before anything loads (instead of `clock`). */
  pausedAt?: Date;
};

/** What a test holds for one page: its fake host, its trap and the page itself. */
export type OpenedPage = { page: Page; context: BrowserContext; host: FakeHost; trap: Trap };

type Violation = { directive: string; blockedURI: string; sample: string };

/** Records policy violations and page errors; afterEach fails the test on anything not taken. */
export class Trap {
  readonly pageErrors: string[] = [];
  readonly consoleErrors: string[] = [];
  private readonly pending: Promise<void>[] = [];
  constructor(private readonly page: Page) {
    page.on("pageerror", (error) => this.pageErrors.push(String(error.stack ?? error)));
    page.on("console", (message) => {
      if (message.type() !== "error") return;
      this.consoleErrors.push(message.text());
      // page.clock runs timer callbacks itself and reports what they throw as console.error(error)
      // instead of an uncaught error: a lone Error logged is counted as a page error.
      const args = message.args();
      if (args.length !== 1) return;
      this.pending.push(
        args[0]
          .evaluate((value) => value instanceof Error)
          .then((isError) => {
            if (isError) this.pageErrors.push(`uncaught in a timer: ${message.text()}`);
          })
          .catch(() => {}),
      );
    });
  }
  /** Waits for the console messages still being looked at. */
  async settle(): Promise<void> {
    await Promise.all(this.pending.splice(0));
  }
  /** Violations the page has reported so far (securitypolicyviolation events). */
  async violations(): Promise<Violation[]> {
    if (this.page.isClosed()) return [];
    return this.page.evaluate(() => (window as any).__velnoViolations ?? []);
  }
  /** Takes the violations seen so far, so that the trap no longer fails on them. */
  async takeViolations(): Promise<Violation[]> {
    if (this.page.isClosed()) return [];
    return this.page.evaluate(() => ((window as any).__velnoViolations ?? []).splice(0));
  }
  /** Takes the page errors seen so far. */
  async takePageErrors(): Promise<string[]> {
    await this.settle();
    return this.pageErrors.splice(0);
  }
  async check(): Promise<void> {
    await this.settle();
    const violations = await this.violations();
    const problems = [
      ...violations.map((v) => `policy violation: ${v.directive} blocked ${v.blockedURI || "inline"} ${v.sample}`),
      ...this.pageErrors.map((text) => `page error: ${text}`),
    ];
    if (problems.length > 0) throw new Error(`the page reported problems:\n${problems.join("\n")}`);
  }
}

const opened: OpenedPage[] = [];

/** Checks the trap of every page the test opened, then closes their contexts (setup.ts). */
export async function closeOpenedPages(): Promise<void> {
  const pages = opened.splice(0);
  try {
    for (const p of pages) await p.trap.check();
  } finally {
    await Promise.all(pages.map((p) => p.context.close()));
  }
}

// Collects violations from the first moment of every document; a hook of the test, not the host.
const violationRecorder = `(() => {
  const seen = [];
  Object.defineProperty(window, "__velnoViolations", { value: seen });
  document.addEventListener("securitypolicyviolation", (e) => {
    seen.push({ directive: e.effectiveDirective, blockedURI: e.blockedURI, sample: e.sample || "" });
  });
})();`;

/** A fresh context (es-ES, Madrid, fixed clock) with the fake host, and one page in it. */
export async function newPage(options: PageOptions = {}): Promise<OpenedPage> {
  const context = await (await workerBrowser()).newContext({
    locale: "es-ES",
    timezoneId: TIME_ZONE,
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "reduce",
    viewport: options.viewport ?? { width: 980, height: 660 },
  });
  // Below the test's own limit, so an action that cannot complete fails with Playwright's reason
  // (what it waited for) instead of a bare test time-out.
  context.setDefaultTimeout(45_000);
  await context.addInitScript({ content: violationRecorder });
  await installFakeHost(context, options.host);
  if (options.storage) {
    const entries = JSON.stringify(options.storage);
    await context.addInitScript({
      content: `(() => { const e = ${entries}; if (sessionStorage.getItem("__velnoSeeded")) return;
        sessionStorage.setItem("__velnoSeeded", "1");
        for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v); })();`,
    });
  }
  const page = await context.newPage();
  if (options.pausedAt) {
    // Installed well before the pause, which must lie ahead of the clock however long the machine
    // takes in between (nothing is loaded yet, so the earlier time shows nowhere).
    await page.clock.install({ time: options.pausedAt.getTime() - 60_000 });
    await page.clock.pauseAt(options.pausedAt);
  } else if (options.clock !== false) {
    await page.clock.install({ time: options.clock ?? CLOCK_START });
  }
  const result = { page, context, host: new FakeHost(page), trap: new Trap(page) };
  opened.push(result);
  return result;
}

/** Pauses the page clock. Real time passes between the read and the pause: it pauses a little
 * ahead, and timers due by then fire. On a busy machine more than that margin can pass before the
 * pause arrives, which the clock refuses as a time in its past: then it reads the clock again. */
export async function pauseClock(page: Page): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 2000);
      return;
    } catch (error) {
      if (attempt >= 5 || !String(error).includes("Cannot fast-forward to the past")) throw error;
    }
  }
}

export type Box = { x: number; y: number; width: number; height: number };

/** An element's box in the viewport, read in the page. Playwright's boundingBox() can answer the
 * layout of the last drawn frame: on a paused clock a hover's tooltip was measured at the
 * previous cell's place while its style and texts were already the new ones. */
export function box(locator: Locator): Promise<Box> {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
}

/** Opens a built page ("/index.html", "/popup.html") with the fake host. */
export async function openPage(path: string, options: PageOptions = {}): Promise<OpenedPage> {
  const result = await newPage(options);
  const { origin } = await pageServer();
  await result.page.goto(origin + path);
  return result;
}

/** Writes a screenshot of the page to the test output folder; answers its path. */
export async function screenshot(page: Page, name: string): Promise<string> {
  const dir = join(paths.output, "pages");
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

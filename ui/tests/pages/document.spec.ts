// The built index.html and popup.html in Chromium, served with the host's policy: nothing
// violates it, the pre-paint theme guess is in place before any module runs, an inline script
// without its hash is blocked, the main page's start-up calls go through the fake host, and the
// splash goes when get_settings answers or after 4 s; the first screen's fonts come with the page.
import { describe, expect, it } from "vitest";
import { CLOCK_START, newPage, openPage, pageServer, screenshot } from "../browser";
import type { Answer } from "../fakeHost";
import { ANSWERS as EVERY_ANSWER, SIGNED_IN } from "./everyScreen";

const answers = {
  app_version: { value: "0.0.2" },
  session_status: { value: { logged_in: false, email: null, needs_onboarding: false } },
  get_settings: { held: true as const },
};

describe("the served pages", () => {
  it.each(["/index.html", "/popup.html"])("%s loads without a policy violation or page error", async (path) => {
    const { page, trap } = await newPage({ host: { answers, window: path === "/popup.html" ? "popup" : "main" } });
    // Every script, stylesheet and font the page asks for arrives (none refused or missing).
    const fetched: string[] = [];
    const failed: string[] = [];
    page.on("response", (response) => {
      fetched.push(new URL(response.url()).pathname);
      if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`);
    });
    page.on("requestfailed", (request) => failed.push(`${request.failure()?.errorText} ${request.url()}`));
    await page.goto((await pageServer()).origin + path);
    await page.waitForLoadState("networkidle");
    expect(failed).toEqual([]);
    expect(fetched.some((p) => p.endsWith(".js"))).toBe(true);
    expect(await trap.violations()).toEqual([]);
    expect(trap.pageErrors).toEqual([]);
  });

  // The popup loads only its own pieces; the design lab is never loaded.
  it.each([
    { path: "/index.html", pieces: ["Waveform", "main"], styles: ["main"] },
    { path: "/popup.html", pieces: ["RecordingPill", "Waveform", "popup"], styles: ["popup"] },
  ])("$path loads the scripts $pieces and no others", async ({ path, pieces, styles }) => {
    const { page } = await newPage({ host: { answers, window: path === "/popup.html" ? "popup" : "main" } });
    const loaded: string[] = [];
    page.on("request", (request) => loaded.push(new URL(request.url()).pathname));
    await page.goto((await pageServer()).origin + path);
    await page.waitForLoadState("networkidle");
    const named = (extension: string) =>
      loaded
        .filter((p) => p.endsWith(extension))
        .map((p) => p.replace(/^\/assets\/(.+)-[A-Za-z0-9_-]{8}\.\w+$/, "$1"))
        .sort();
    expect(named(".js")).toEqual(pieces);
    expect(named(".css")).toEqual(styles);
  });

  it("the main page asks for the session and draws the screen its answer chooses", async () => {
    const { page, host } = await openPage("/index.html", { host: { answers } });
    const calls = await host.waitForCall("session_status");
    expect(calls[0]).toMatchObject({ channel: "app", cmd: "session_status", args: {} });
    // Signed out: the sign-in screen under the minimal title bar (under the splash until it goes).
    await expect.poll(() => page.locator("[data-screen]").getAttribute("data-screen")).toBe("sign-in");
    expect(await page.locator("button[aria-label='Pausar Velno']").count()).toBe(1);
  });
});

// The first screen's text is set in both fonts: asked for with the page, beside its script, they
// are there for its first layout instead of arriving after it and laying the text out again.
describe("the first screen's fonts", () => {
  it.each([
    { screen: "shell", session: SIGNED_IN },
    { screen: "sign-in", session: answers.session_status.value },
  ])("are asked for once each, no later than the page's script ($screen)", async ({ screen, session }) => {
    const { page } = await newPage({
      clock: false,
      host: { answers: { ...EVERY_ANSWER, session_status: { value: session } } },
    });
    await page.goto((await pageServer()).origin + "/index.html");
    await page.waitForSelector(`[data-screen="${screen}"]`);
    await page.waitForLoadState("networkidle");
    const asked = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => ({
        name: new URL(e.name).pathname.replace(/-[A-Za-z0-9_-]{8}(\.\w+)$/, "$1"),
        startTime: e.startTime,
      })),
    );
    const script = asked.find((e) => e.name === "/assets/main.js");
    const fonts = asked.filter((e) => e.name.endsWith(".woff2"));
    expect(fonts.map((f) => f.name).sort()).toEqual([
      "/assets/fraunces-latin-wght-normal.woff2",
      "/assets/inter-latin-wght-normal.woff2",
    ]);
    for (const font of fonts) expect(font.startTime, font.name).toBeLessThanOrEqual(script!.startTime);
  });
});

describe("the pre-paint theme guess", () => {
  // Each row: what page storage holds (undefined: nothing; "throws": storage unusable), the
  // system's colour scheme, and the theme that must be on <html> before any module runs.
  const cases: { stored: string | undefined | "throws"; scheme: "light" | "dark"; theme: string }[] = [
    { stored: undefined, scheme: "light", theme: "light" },
    { stored: undefined, scheme: "dark", theme: "light" },
    { stored: "dark", scheme: "light", theme: "dark" },
    { stored: "light", scheme: "dark", theme: "light" },
    { stored: "system", scheme: "dark", theme: "dark" },
    { stored: "system", scheme: "light", theme: "light" },
    { stored: "sepia", scheme: "dark", theme: "light" },
    { stored: "throws", scheme: "dark", theme: "light" },
  ];
  const splashBackground = { light: "oklch(0.986 0.006 95)", dark: "oklch(0.215 0.007 150)" };

  it.each(cases)("stored $stored with a $scheme system paints $theme", async ({ stored, scheme, theme }) => {
    const { page, context, trap } = await newPage({
      colorScheme: scheme,
      storage: stored === undefined || stored === "throws" ? undefined : { "velno.theme": stored },
    });
    if (stored === "throws") {
      await context.addInitScript(() => {
        Object.defineProperty(window, "localStorage", {
          get() {
            throw new DOMException("storage is off", "SecurityError");
          },
        });
      });
    }
    // Hold the main module: until it is released no application code has run.
    let releaseMain: () => void = () => {};
    const mainHeld = new Promise<void>((resolve) => (releaseMain = resolve));
    await page.route(/\/assets\/main-[^/]+\.js$/, async (route) => {
      await mainHeld;
      await route.continue();
    });
    const { origin } = await pageServer();
    await page.goto(origin + "/index.html", { waitUntil: "commit" });
    await page.waitForSelector("#splash", { state: "attached" });
    const painted = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute("data-theme"),
      background: getComputedStyle(document.getElementById("splash")!).backgroundColor,
      modulesRan: document.getElementById("root")!.childElementCount > 0,
    }));
    expect(painted).toEqual({ theme, background: splashBackground[theme as "light" | "dark"], modulesRan: false });
    releaseMain();
    expect(trap.pageErrors).toEqual([]);
  });
});

describe("the policy blocks inline scripts without their hash", () => {
  it("a script added to the page is refused and reported", async () => {
    const { page, trap } = await openPage("/index.html", { host: { answers } });
    await page.waitForLoadState("load");
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__injected = true;";
      document.body.appendChild(script);
    });
    expect(await page.evaluate(() => (window as any).__injected ?? false)).toBe(false);
    const violations = await trap.takeViolations();
    expect(violations).toEqual([expect.objectContaining({ directive: "script-src-elem", blockedURI: "inline" })]);
  });

  it("the pre-paint script with one byte changed no longer runs", async () => {
    const { page, trap } = await newPage({ storage: { "velno.theme": "dark" } });
    await page.route("**/index.html", async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace('var t="light"', 'var t="light" ');
      expect(body).toContain('var t="light" ');
      await route.fulfill({ response, body });
    });
    const { origin } = await pageServer();
    await page.goto(origin + "/index.html");
    // The static attribute stays: the stored "dark" was never read.
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("light");
    const violations = await trap.takeViolations();
    expect(violations.map((v) => v.directive)).toEqual(["script-src-elem"]);
    await screenshot(page, "index-with-altered-inline-script");
  });
});

describe("the splash", () => {
  const splashState = (page: import("playwright-core").Page) =>
    page.evaluate(() => {
      const splash = document.getElementById("splash");
      return splash === null ? "gone" : splash.classList.contains("is-hiding") ? "fading" : "shown";
    });

  // Each row: how get_settings answers, then the splash's state at page-clock offsets (ms) from
  // the moment the page has loaded, with the clock paused.
  const cases: { name: string; getSettings: Answer; steps: [number, string][] }[] = [
    { name: "get_settings answering", getSettings: { value: {} }, steps: [[0, "fading"], [319, "fading"], [320, "gone"]] },
    {
      name: "get_settings failing",
      getSettings: { error: { kind: "io", message: "settings unreadable" } },
      steps: [[0, "fading"], [319, "fading"], [320, "gone"]],
    },
    {
      name: "get_settings never answering",
      getSettings: { held: true },
      steps: [[3999, "shown"], [4000, "fading"], [4319, "fading"], [4320, "gone"]],
    },
  ];

  it.each(cases)("with $name", async ({ getSettings, steps }) => {
    // The clock frozen before the page starts, so offsets count from the page's own timers.
    const { page } = await newPage({
      host: { answers: { ...answers, get_settings: getSettings } },
      pausedAt: new Date(CLOCK_START.getTime() + 1000),
    });
    const { origin } = await pageServer();
    await page.goto(origin + "/index.html");
    await page.waitForFunction(() => document.querySelector("output")?.getAttribute("data-state") !== null);
    let elapsed = 0;
    for (const [at, state] of steps) {
      await page.clock.runFor(at - elapsed);
      elapsed = at;
      expect(`${at} ms: ${await splashState(page)}`).toBe(`${at} ms: ${state}`);
    }
  });
});

// The built index.html and popup.html in Chromium, served with the host's policy: nothing
// violates it, the pre-paint theme guess is in place before any module runs, an inline script
// without its hash is blocked, and the main page's start-up calls go through the fake host.
import { describe, expect, it } from "vitest";
import { newPage, openPage, pageServer, screenshot } from "../browser";

const answers = {
  app_version: { value: "0.0.2" },
  session_status: { value: { logged_in: false, email: null, needs_onboarding: false } },
  get_settings: { held: true as const },
};

describe("the served pages", () => {
  it.each(["/index.html", "/popup.html"])("%s loads without a policy violation or page error", async (path) => {
    const { page, trap } = await openPage(path, { host: { answers, window: path === "/popup.html" ? "popup" : "main" } });
    await page.waitForLoadState("load");
    // Every script, stylesheet and font the page asked for arrived (none was refused).
    const failed = await page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .filter((entry) => (entry as PerformanceResourceTiming).responseStatus >= 400)
        .map((entry) => entry.name),
    );
    expect(failed).toEqual([]);
    expect(await trap.violations()).toEqual([]);
    expect(trap.pageErrors).toEqual([]);
  });

  it("the main page asks for the session and shows the sign-in screen when signed out", async () => {
    const { page, host } = await openPage("/index.html", { host: { answers } });
    const calls = await host.waitForCall("session_status");
    expect(calls[0]).toMatchObject({ channel: "app", cmd: "session_status", args: {} });
    await page.waitForSelector('[data-screen="sign-in"] #login-email');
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

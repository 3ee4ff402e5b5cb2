// Re-merge and regroup of the history view's rows (500 rows over 17 pages) in Debian's
// Chromium (its headless shell): prints the median and worst time of one pass. A measurement,
// not a test.
// Run from ui/: node bench/regroup.mjs
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { build } from "vite";

const out = mkdtempSync(join(tmpdir(), "velno-regroup-"));
try {
  await build({
    configFile: false,
    logLevel: "warn",
    build: {
      outDir: out,
      emptyOutDir: true,
      minify: true,
      lib: { entry: resolve(import.meta.dirname, "historyRegroup.ts"), formats: ["iife"], name: "VelnoBench", fileName: () => "bench.js" },
    },
  });
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium-headless-shell", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  const context = await browser.newContext({ locale: "es-ES", timezoneId: "Europe/Madrid" });
  const page = await context.newPage();
  await page.addScriptTag({ content: readFileSync(join(out, "bench.js"), "utf8") });
  // A warm-up pass lets the engine compile the hot paths, as a page open for a while has.
  await page.evaluate(() => window.VelnoBench.measureRegroup(50));
  const result = await page.evaluate(() => window.VelnoBench.measureRegroup(500));
  console.log(
    `500 rows, ${result.groups} groups: median ${result.medianMs.toFixed(3)} ms, ` +
      `95th percentile ${result.p95Ms.toFixed(3)} ms, worst ${result.worstMs.toFixed(3)} ms per re-merge and regroup`,
  );
  await browser.close();
} finally {
  rmSync(out, { recursive: true, force: true });
}

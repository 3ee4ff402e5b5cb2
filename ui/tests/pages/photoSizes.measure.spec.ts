// A measurement, not a check (run with VELNO_MEASURE=1): the largest box each drawn photograph
// fills, in CSS pixels, at window sizes from the default to a maximized full-HD screen, and the
// pixels its file needs to stay sharp there (object-fit cover of a 3:2 picture, the sign-in
// panel's 1.06 scale) at scale 1 and 2. Prints a table; the budget follows from it.
import { readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { it } from "vitest";
import { mountComponent } from "../harness";
import { openMain, SIGNED_OUT, NEEDS_ONBOARDING } from "../screens/mainPage";

const VIEWPORTS = [
  { width: 980, height: 660 },
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
];
const RATIO = 3 / 2;

type Row = { photo: string; viewport: string; box: string; need1x: string; need2x: string };

/** The picture size that covers a w x h box (times `scale`) with a 3:2 picture. */
function cover(w: number, h: number, scale = 1): [number, number] {
  const width = Math.ceil(Math.max(w, h * RATIO) * scale);
  return [width, Math.ceil(width / RATIO)];
}

async function rect(page: Page, selector: string) {
  await page.waitForSelector(selector);
  return page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    // The box before the transform: the panel's image is scaled by CSS.
    const e = el as HTMLElement;
    return { width: e.offsetWidth || r.width, height: e.offsetHeight || r.height };
  });
}

it.runIf(process.env.VELNO_MEASURE === "1")("drawn size of every photograph the pages show", async () => {
  const rows: Row[] = [];
  const add = (photo: string, viewport: { width: number; height: number }, w: number, h: number, scale = 1) => {
    const [w1, h1] = cover(w, h, scale);
    rows.push({
      photo,
      viewport: `${viewport.width}x${viewport.height}`,
      box: `${Math.round(w)}x${Math.round(h)}`,
      need1x: `${w1}x${h1}`,
      need2x: `${w1 * 2}x${h1 * 2}`,
    });
  };
  for (const viewport of VIEWPORTS) {
    const signIn = await openMain({ session: SIGNED_OUT, viewport });
    const panel = await rect(signIn.page, ".photo-panel-image");
    add("bg-dictando (sign-in panel, x1.06)", viewport, panel.width, panel.height, 1.06);

    const onboarding = await openMain({ session: NEEDS_ONBOARDING, viewport });
    await onboarding.page.getByPlaceholder("Tu nombre").fill("Ana");
    await onboarding.page.getByRole("button", { name: "Continuar" }).click();
    const framed = await rect(onboarding.page, ".onb-privacy-photo img");
    add("carpetas-pila (onboarding privacy)", viewport, framed.width, framed.height);
  }
  const mounted = await mountComponent("components/EmptyState", { illustration: "/favicon.svg", title: "t", text: "x" });
  const illustration = await rect(mounted.page, ".empty-state-illustration");
  add("empty-state illustrations (any window)", VIEWPORTS[0], illustration.width, illustration.width / RATIO);

  const photos = resolve(import.meta.dirname, "../../src/assets/photos");
  const files = readdirSync(photos).filter((f) => f.endsWith(".jpg"));
  const bytes = files.reduce((sum, f) => sum + statSync(join(photos, f)).size, 0);
  console.log(`photographs: ${files.length} files, ${bytes} bytes`);
  console.table(rows);
}, 300_000);

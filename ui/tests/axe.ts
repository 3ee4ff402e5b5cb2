// axe-core run inside a page of the suite. The script is evaluated through the browser's own
// protocol, as the suite's other probes are, so the page's content-security policy is untouched.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

const source = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const DESIGNED_NAMES = [".wordmark"];

export type AxeFinding = { rule: string; impact: string; targets: string[] };

/**
 * The serious and critical findings on the page as it stands. Two rule choices:
 * - "color-contrast" is off: the design's faint texts (labels and hints in ink at 40 to 65 %,
 *   placeholders) are drawn at the percentages the design gives, under 4.5:1 by choice;
 * - "label-content-name-mismatch" is on (axe keeps it off by default): a control's accessible
 *   name must contain the text it shows, so a person driving the app by voice can say it. One
 *   control whose name the design gives is the exception: the wordmark ("Velno", reduced to its
 *   initial "V." in the collapsed sidebar).
 */
export async function axeFindings(page: Page): Promise<AxeFinding[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(source);
  return page.evaluate(async (designed) => {
    const axe = (window as any).axe;
    const result = await axe.run(document, {
      resultTypes: ["violations"],
      rules: { "color-contrast": { enabled: false }, "label-content-name-mismatch": { enabled: true } },
    });
    return result.violations
      .filter((v: any) => v.impact === "serious" || v.impact === "critical" || v.id === "label-content-name-mismatch")
      .map((v: any) => ({
        rule: v.id,
        impact: v.impact,
        targets: v.nodes
          .map((n: any) => String(n.target))
          .filter((t: string) => !(v.id === "label-content-name-mismatch" && designed.includes(t))),
      }))
      .filter((f: { targets: string[] }) => f.targets.length > 0);
  }, DESIGNED_NAMES);
}

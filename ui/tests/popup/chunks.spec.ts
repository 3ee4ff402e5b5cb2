// Where the popup's code lands in the build: the waveform in the shared Waveform file (which the
// onboarding loads too), the pill's pieces in RecordingPill, both preloaded by popup.html.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { paths } from "../browser";

const asset = (name: string) => {
  const file = readdirSync(join(paths.dist, "assets")).find((f) => f.startsWith(`${name}-`) && f.endsWith(".js"));
  if (!file) throw new Error(`no ${name} script in ${paths.dist}`);
  return { file, text: readFileSync(join(paths.dist, "assets", file), "utf8") };
};

it("puts the waveform in the shared file and the pill's pieces in RecordingPill, both preloaded", () => {
  const waveform = asset("Waveform");
  const pill = asset("RecordingPill");
  const entry = asset("popup");
  expect(waveform.text).toContain("scaleY(");
  for (const piece of ["Comprendido", "pop-clip-", "proc-bar-track", "lazo-travel", "oklch(0.986 0.006 95)"]) {
    expect(pill.text).toContain(piece);
    expect(entry.text).not.toContain(piece);
  }
  expect(pill.text).not.toContain("scaleY(");
  const html = readFileSync(join(paths.dist, "popup.html"), "utf8");
  expect(html).toContain(`<link rel="modulepreload" crossorigin href="/assets/${waveform.file}">`);
  expect(html).toContain(`<link rel="modulepreload" crossorigin href="/assets/${pill.file}">`);
  expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
});

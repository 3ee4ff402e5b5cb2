// Screenshots of the popup's states for a look by eye (build/test-output/pages/popup-*.png); the
// assertions only check that each state was reached.
import { expect, it } from "vitest";
import { screenshot } from "../browser";
import { capture, drawn, errorNotice, openPopup, settleAnimations } from "./popupPage";

it.each([
  ["recording-claro", {}, { recording_status: capture(65_000), popup_audio_level: { value: 0.5 } }, "pill"],
  [
    "recording-oscuro-full",
    { "velno.theme": "dark" },
    {
      recording_status: capture(65_000),
      popup_audio_level: { value: 0.5 },
      popup_get_config: { value: '{"grabIndicador":"cardioide","grabTiempo":true,"fajasMin":"halftone"}' },
    },
    "pill",
  ],
  ["processing-barra", {}, { popup_processing: { value: true }, popup_get_config: { value: '{"procEstilo":"barra"}' } }, "barra"],
  ["processing-lazo", { "velno.theme": "dark" }, { popup_processing: { value: true }, popup_get_config: { value: '{"procEstilo":"lazo"}' } }, "lazo"],
  ["card-error", {}, { popup_get_notice: { value: errorNotice() } }, null],
  ["card-aviso-oscuro", { "velno.theme": "dark" }, { popup_get_notice: { value: JSON.stringify({ kind: "aviso", title: "Micrófono listo", subtitle: "Ya puedes dictar donde quieras." }) } }, null],
] as const)("popup %s", async (name, storage, answers, content) => {
  const popup = await openPopup({ storage: { ...storage }, answers: { ...answers } });
  await popup.page.clock.runFor(1500);
  await settleAnimations(popup.page);
  const seen = await drawn(popup.page);
  if (content === null) expect(seen.card).not.toBeNull();
  else expect(seen.content).toBe(content);
  await screenshot(popup.page, `popup-${name}`);
});

// The onboarding in the built main page: each step's storage writes and calls in order, with
// held answers for the races (the monitor's start and stop, the pause and its restore, the
// chord save), the key practice and capture through real keyboard events, the dictation step
// through emitted events and the page clock, and the exit with the completion retried once.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { pauseClock, screenshot } from "../browser";
import type { Call } from "../fakeHost";
import { recording } from "../pages/historyFixtures";
import { NEEDS_ONBOARDING, openMain, SETTINGS, type MainOptions } from "./mainPage";

const SAMPLE = "Estimado cliente, le confirmo que hemos recibido su documentación. Un saludo.";
const DEVICES = [
  { name: "Micrófono USB", is_default: true },
  { name: "Auriculares", is_default: false },
];

// Counts React commits through the developer-tools hook React looks for.
const COMMIT_PROBE = `(() => {
  let commits = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true, isDisabled: false, renderers: new Map(),
    inject() { return 1; }, checkDCE() {}, onScheduleFiberRoot() {},
    onCommitFiberRoot() { commits += 1; }, onCommitFiberUnmount() {}, onPostCommitFiberRoot() {},
  };
  Object.defineProperty(window, "__commits", { get: () => commits });
})();`;

async function openOnboarding(options: Partial<MainOptions> = {}) {
  const opened = await openMain({ session: NEEDS_ONBOARDING, ...options });
  const consoleLines: string[] = [];
  opened.page.on("console", (m) => consoleLines.push(m.text()));
  return { ...opened, consoleLines };
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const step = (page: Page) => page.locator(".onboarding").getAttribute("data-step");
const heading = (page: Page) => page.locator(".onb-heading").first().textContent();

async function practiseChord(page: Page, modifiers: string[], key: string, presses = 1) {
  for (const m of modifiers) await page.keyboard.down(m);
  for (let i = 0; i < presses; i++) await page.keyboard.press(key);
  for (const m of [...modifiers].reverse()) await page.keyboard.up(m);
}

/** Walks forward to step `n` the shortest way. */
// The finale lasts under two seconds: a loaded machine can end it before a later look, so
// what it showed is recorded by an observer set before the click.
async function recordFinale(page: Page) {
  await page.evaluate(() => {
    const seen = { stages: [] as string[], confetti: false };
    (window as unknown as { __finale: typeof seen }).__finale = seen;
    new MutationObserver(() => {
      const stage = document.querySelector(".finale-layer")?.getAttribute("data-stage");
      if (stage && seen.stages.at(-1) !== stage) seen.stages.push(stage);
      if (document.querySelector("canvas.confetti-canvas")) seen.confetti = true;
    }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
  });
  return () => page.evaluate(() => (window as unknown as { __finale: { stages: string[]; confetti: boolean } }).__finale);
}

async function goToStep(page: Page, n: number) {
  if (n >= 2) {
    await page.getByPlaceholder("Tu nombre").fill("Ana");
    await button(page, "Continuar").click();
  }
  if (n >= 3) await button(page, "Lo tengo").click();
  if (n >= 4) {
    await button(page, "Activar micrófono").click();
    await button(page, "Suena bien").click();
  }
  await expect.poll(() => step(page)).toBe(String(Math.min(n, 4)));
  if (n >= 5) {
    await practiseChord(page, ["Control"], "Space", 2);
    await button(page, "Continuar").click();
    await expect.poll(() => step(page)).toBe("5");
  }
}

/** Monitor calls in order; each start is followed by its stop, and nothing overlaps. */
function expectMonitorPairs(calls: Call[]) {
  const monitor = calls.filter((c) => c.cmd === "start_input_monitor" || c.cmd === "stop_input_monitor");
  let previous: Call | null = null;
  monitor.forEach((c, i) => {
    expect(c.cmd, `call ${i}`).toBe(i % 2 === 0 ? "start_input_monitor" : "stop_input_monitor");
    if (previous) expect(c.at, `call ${i} waits for the answer before it`).toBeGreaterThanOrEqual(previous.settledAt!);
    previous = c;
  });
  expect(monitor.length % 2).toBe(0);
  return monitor;
}

const pauses = async (host: { calls(cmd: string): Promise<Call[]> }) =>
  (await host.calls("set_hotkey_paused")).map((c) => (c.args as { paused: boolean }).paused);

describe("header, name and privacy", () => {
  it("shows the phase and the counter, and stores the trimmed name with its window event", async () => {
    const o = await openOnboarding();
    const { page } = o;
    expect(await page.locator(".onb-counter").textContent()).toBe("1 / 5");
    expect(await page.locator(".onb-phase.is-current").textContent()).toBe("Bienvenida");
    expect(await page.locator(".onb-phases").textContent()).toBe("Bienvenida · Ajustes · La prueba");
    const fill = () => page.locator(".onb-progress-fill").evaluate((el) => el.style.width);
    expect(await fill()).toBe("20%");

    await page.evaluate(() => {
      (window as any).__nameEvents = 0;
      window.addEventListener("velno-name-changed", () => (window as any).__nameEvents++);
    });
    const input = page.getByPlaceholder("Tu nombre");
    await input.fill("   ");
    expect(await button(page, "Continuar").isDisabled()).toBe(true);
    await input.press("Enter");
    expect(await step(page)).toBe("1");
    await input.fill("  Ana María  ");
    expect(await page.locator(".onb-greeting").textContent()).toBe("Encantado, Ana María.");
    await input.press("Enter");
    await expect.poll(() => step(page)).toBe("2");
    expect(await page.evaluate(() => localStorage.getItem("velno.profile.name"))).toBe("Ana María");
    expect(await page.evaluate(() => (window as any).__nameEvents)).toBe(1);

    expect(await page.locator(".onb-counter").textContent()).toBe("2 / 5");
    expect(await fill()).toBe("40%");
    expect(await page.locator(".onb-promises li").allTextContents()).toEqual([
      "No guardamos tu audio. Se borra en cuanto lo transcribimos.",
      "Tus datos se quedan en Europa, en servidores seguros (RGPD).",
      "No entrenamos ninguna IA con tus datos.",
      "Ni los vendemos, ni los compartimos con nadie.",
    ]);
    expect(await page.locator(".onb-small-print").textContent()).toBe(
      "Al continuar, aceptas nuestra política de privacidad y de cookies — pública y sin trucos, como todo lo demás.",
    );
    // The photo beside the text from 768 px on, the text alone below.
    expect(await page.locator(".onb-privacy-photo").isVisible()).toBe(true);
    await screenshot(page, "onboarding-privacy");
    await page.setViewportSize({ width: 700, height: 600 });
    expect(await page.locator(".onb-privacy-photo").isVisible()).toBe(false);
    const before = page.url();
    const callsBefore = (await o.host.calls()).length;
    await page.getByRole("link", { name: "política de privacidad y de cookies" }).click();
    expect(page.url()).toBe(before);
    expect(await step(page)).toBe("2");
    expect((await o.host.calls()).slice(callsBefore).filter((c) => c.channel === "host")).toEqual([]);
    await button(page, "Lo tengo").click();
    await expect.poll(() => step(page)).toBe("3");
    expect(await page.locator(".onb-phase.is-current").textContent()).toBe("Ajustes");
  });
});

describe("keyboard", () => {
  it("focuses each new step's heading, and names the progress bar", async () => {
    const { page } = await openOnboarding();
    expect(await page.getByRole("progressbar", { name: "Progreso" }).getAttribute("aria-valuetext")).toBe("Paso 1 de 5");
    const focusedHeading = () => page.evaluate(() => (document.activeElement?.matches("h1, h2") ? document.activeElement.textContent : null));
    await page.getByPlaceholder("Tu nombre").fill("Ana");
    await page.keyboard.press("Enter");
    await expect.poll(() => step(page)).toBe("2");
    await expect.poll(focusedHeading).toBe("Tu voz se queda en Europa.");
    expect(await page.getByRole("progressbar", { name: "Progreso" }).getAttribute("aria-valuetext")).toBe("Paso 2 de 5");
    // From the heading, the keyboard goes on in the step: "Lo tengo" is a few Tabs away.
    for (let i = 0; i < 6 && (await page.evaluate(() => document.activeElement?.textContent)) !== "Lo tengo"; i++) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => step(page)).toBe("3");
    await expect.poll(focusedHeading).toBe("Déjanos oírte.");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Activar micrófono");
    await page.keyboard.press("Enter");
    await expect.poll(focusedHeading).toBe("Di algo. ¿Se mueven las barras?");
  });
});

describe("microphone", () => {
  it("lists, starts the monitor, polls the level every 80 ms and saves the chosen device", async () => {
    const o = await openOnboarding({ answers: { list_audio_devices: { value: DEVICES }, popup_audio_level: { value: 0.4 } } });
    const { page, host } = o;
    await goToStep(page, 3);
    expect(await heading(page)).toBe("Déjanos oírte.");
    expect(await host.calls("start_input_monitor")).toHaveLength(0);
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await button(page, "Activar micrófono").click();
    await host.waitForCall("start_input_monitor");
    expect((await host.calls("start_input_monitor"))[0].args).toEqual({ deviceName: null });
    await expect.poll(() => page.locator(".onb-device option").allTextContents()).toEqual([
      "Micrófono del sistema (predeterminado)",
      "Micrófono USB",
      "Auriculares",
    ]);
    const polled = (await host.calls("popup_audio_level")).length;
    await page.clock.runFor(800);
    expect((await host.calls("popup_audio_level")).length - polled).toBe(10);

    // A steady level re-renders nothing; the waveform's ticks do not either.
    await page.locator(".onb-device select").selectOption("Auriculares");
    await expect.poll(async () => (await host.calls("start_input_monitor")).length).toBe(2);
    expect((await host.calls("start_input_monitor"))[1].args).toEqual({ deviceName: "Auriculares" });
    await page.clock.runFor(400);
    await button(page, "Suena bien").click();
    await expect.poll(() => step(page)).toBe("4");
    const written = await host.calls("update_settings");
    expect(written.map((c) => c.args)).toEqual([{ newSettings: { ...SETTINGS, input_device: "Auriculares" } }]);
    // Read, written, and only then the step ends and its monitor stops.
    const order = (await host.calls()).map((c) => c.cmd).filter((c) => /settings|monitor/.test(c));
    const writtenAt = order.lastIndexOf("update_settings");
    expect(order[writtenAt - 1]).toBe("get_settings");
    expect(order.slice(writtenAt + 1).filter((c) => /monitor/.test(c))).toEqual(["stop_input_monitor"]);
    expectMonitorPairs(await host.calls());
    // Leaving stopped the polling.
    const after = (await host.calls("popup_audio_level")).length;
    await page.clock.runFor(800);
    expect((await host.calls("popup_audio_level")).length).toBe(after);
  });

  it("neither the level poll nor the waveform re-renders the step while the level holds", async () => {
    const o = await openOnboarding({
      initScript: COMMIT_PROBE,
      answers: { list_audio_devices: { value: DEVICES }, popup_audio_level: { value: 0.4 } },
    });
    const { page, host } = o;
    await goToStep(page, 3);
    await button(page, "Activar micrófono").click();
    await host.waitForCall("popup_audio_level", 3);
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await page.clock.runFor(200);
    const commits = await page.evaluate(() => (window as any).__commits);
    const polls = (await host.calls("popup_audio_level")).length;
    await page.clock.runFor(2000);
    expect((await host.calls("popup_audio_level")).length - polls).toBe(25);
    expect(await page.evaluate(() => (window as any).__commits)).toBe(commits);
  });

  it("gives every start exactly one stop, each sent after the start answered, over many device changes", async () => {
    const o = await openOnboarding({ answers: { list_audio_devices: { value: DEVICES }, start_input_monitor: { value: null, delayMs: 30 } } });
    const { page, host } = o;
    await goToStep(page, 3);
    await button(page, "Activar micrófono").click();
    const select = page.locator(".onb-device select");
    await select.waitFor();
    await expect.poll(() => page.locator(".onb-device option").count()).toBe(3);
    for (let i = 0; i < 12; i++) await select.selectOption(["Micrófono USB", "Auriculares", ""][i % 3]);
    await button(page, "Suena bien").click();
    await expect.poll(() => step(page)).toBe("4");
    await expect
      .poll(async () => (await host.calls("stop_input_monitor")).length)
      .toBe((await host.calls("start_input_monitor")).length);
    const monitor = expectMonitorPairs(await host.calls());
    expect(monitor.length).toBeGreaterThanOrEqual(2);
  });

  it("stops at once a start that answers after the step was left, and a stop answers before the next start leaves", async () => {
    const o = await openOnboarding({ answers: { list_audio_devices: { value: DEVICES }, start_input_monitor: { held: true } } });
    const { page, host } = o;
    await goToStep(page, 3);
    await button(page, "Activar micrófono").click();
    await host.waitForCall("start_input_monitor");
    // Two device changes while the first start is out: nothing else leaves yet.
    await page.locator(".onb-device select").selectOption("Micrófono USB");
    await page.locator(".onb-device select").selectOption("Auriculares");
    expect((await host.calls()).filter((c) => /monitor/.test(c.cmd)).map((c) => c.cmd)).toEqual(["start_input_monitor"]);
    await host.answer("stop_input_monitor", { held: true });
    await host.release("start_input_monitor", { value: null });
    await host.waitForCall("stop_input_monitor");
    expect(await host.calls("start_input_monitor")).toHaveLength(1);
    await host.answer("stop_input_monitor", { value: null });
    await host.release("stop_input_monitor", { value: null });
    // The skipped device never started; the last one does.
    await host.waitForCall("start_input_monitor", 2);
    expect((await host.calls("start_input_monitor"))[1].args).toEqual({ deviceName: "Auriculares" });

    // Leave while that start is held: no poll, and the stop follows its answer at once.
    await button(page, "Suena bien").click();
    await expect.poll(() => step(page)).toBe("4");
    expect(await host.calls("stop_input_monitor")).toHaveLength(1);
    await host.release("start_input_monitor", { value: null });
    await host.waitForCall("stop_input_monitor", 2);
    expectMonitorPairs(await host.calls());
    expect(await host.calls("popup_audio_level")).toEqual([]);
  });

  it("shows the error phase on a failed start, retries, and skips without touching the device", async () => {
    const o = await openOnboarding({
      answers: { list_audio_devices: { value: [] } },
      queues: { start_input_monitor: [{ error: { kind: "config", message: "no default input device available" } }, { error: { kind: "config", message: "no default input device available" } }] },
    });
    const { page, host } = o;
    await goToStep(page, 3);
    await button(page, "Activar micrófono").click();
    await expect.poll(() => heading(page)).toBe("¿Y tu micrófono?");
    expect(await page.locator(".onb-mic-error").textContent()).toBe("No detectamos ningún micrófono.Conéctalo y lo reconocemos al vuelo.");
    await button(page, "Buscar de nuevo").click();
    await host.waitForCall("start_input_monitor", 2);
    await expect.poll(() => heading(page)).toBe("¿Y tu micrófono?");
    await button(page, "Buscar de nuevo").click();
    await host.waitForCall("start_input_monitor", 3);
    await expect.poll(() => heading(page)).toBe("Di algo. ¿Se mueven las barras?");
    expect((await host.calls("list_audio_devices")).length).toBeGreaterThanOrEqual(4); // the shell's + one per start
    await expect.poll(async () => (await host.calls("stop_input_monitor")).length).toBe(2);
    await host.answer("start_input_monitor", { error: { kind: "config", message: "gone" } });
    await page.locator(".onb-device select").selectOption("");
    await page.locator(".onb-device select").evaluate((s: HTMLSelectElement) => s.dispatchEvent(new Event("change", { bubbles: true })));
    await button(page, "Suena bien").click();
    await expect.poll(() => step(page)).toBe("4");
    expect((await host.calls("update_settings")).map((c) => c.args)).toEqual([{ newSettings: { ...SETTINGS, input_device: null } }]);
  });

  it("while the error shows, looks for devices every second and goes live when a new one appears", async () => {
    const o = await openOnboarding({
      answers: { list_audio_devices: { value: [DEVICES[1]] } },
      queues: { start_input_monitor: [{ error: { kind: "io", message: "device busy" } }] },
    });
    const { page, host } = o;
    await goToStep(page, 3);
    await button(page, "Activar micrófono").click();
    await expect.poll(() => heading(page)).toBe("¿Y tu micrófono?");
    await pauseClock(page);
    const lists = async () => (await host.calls("list_audio_devices")).length;
    const before = await lists();
    // The device that failed stays listed: no new start, the error and its two ways out stay.
    for (let i = 1; i <= 3; i++) {
      await page.clock.runFor(1000);
      await expect.poll(lists).toBe(before + i);
    }
    expect(await host.calls("start_input_monitor")).toHaveLength(1);
    expect(await heading(page)).toBe("¿Y tu micrófono?");
    expect(await button(page, "Buscar de nuevo").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Ahora no" }).count()).toBe(1);
    // A microphone is plugged in: the next look finds it and the meter goes live on its own.
    await host.answer("list_audio_devices", { value: [DEVICES[1], DEVICES[0]] });
    await page.clock.runFor(999);
    expect(await lists()).toBe(before + 3);
    await page.clock.runFor(1);
    await expect.poll(() => heading(page)).toBe("Di algo. ¿Se mueven las barras?");
    await host.waitForCall("start_input_monitor", 2);
    expect(await page.locator(".onb-device option").allTextContents()).toEqual([
      "Micrófono del sistema (predeterminado)",
      "Auriculares",
      "Micrófono USB",
    ]);
    // Live, the step looks no more.
    const live = await lists();
    await page.clock.runFor(3000);
    expect(await lists()).toBe(live);
  });

  it("'Ahora no' goes on to the chord without writing the settings", async () => {
    const o = await openOnboarding({ answers: { start_input_monitor: { error: { kind: "config", message: "none" } } } });
    const { page, host } = o;
    await goToStep(page, 3);
    await button(page, "Activar micrófono").click();
    await button(page, "Ahora no").click();
    await expect.poll(() => step(page)).toBe("4");
    expect(await host.calls("update_settings")).toEqual([]);
    await expect.poll(async () => (await host.calls("stop_input_monitor")).length).toBe(1);
  });
});

describe("the chord", () => {
  it("pauses the shortcuts, practises through real key events with repeats ignored, and restores before resuming", async () => {
    const o = await openOnboarding({ answers: { hotkey_paused: { value: true }, set_hotkey_paused: { value: true } } });
    const { page, host } = o;
    await goToStep(page, 4);
    await expect.poll(() => pauses(host)).toEqual([true]);
    expect(await page.locator(".onb-cap").allTextContents()).toEqual(["Ctrl", "Espacio"]);
    expect(await button(page, "Continuar").isDisabled()).toBe(true);

    await page.keyboard.down("Control");
    expect(await page.locator(".onb-cap").evaluateAll((caps) => caps.map((c) => c.className))).toEqual([
      "onb-cap is-key",
      "onb-cap is-idle",
    ]);
    await page.keyboard.down("Space");
    expect(await heading(page)).toBe("Púlsalo otra vez para parar.");
    expect(await page.locator(".onb-cap.is-chord").count()).toBe(2);
    expect(await page.locator(".onb-recording-label").textContent()).toBe("Grabando");
    // Held down: the auto-repeated presses advance nothing.
    await page.keyboard.down("Space");
    await page.keyboard.down("Space");
    expect(await heading(page)).toBe("Púlsalo otra vez para parar.");
    await page.keyboard.up("Space");
    await page.keyboard.press("Space");
    expect(await heading(page)).toBe("¡Listo! Tu primera transcripción.");
    await page.keyboard.up("Control");
    expect(await page.locator(".onb-sample").textContent()).toBe("“Hola, esto es Velno y escribo a la velocidad de mi voz.”");

    // The user had paused before: the restore (true) goes first and the resume only once it answered.
    await host.answer("set_hotkey_paused", { held: true });
    await button(page, "Continuar").click();
    await expect.poll(() => step(page)).toBe("5");
    await expect.poll(async () => (await host.held()).length).toBe(1);
    expect(await pauses(host)).toEqual([true, true]);
    await host.answer("set_hotkey_paused", { value: false });
    await host.release("set_hotkey_paused", { value: true });
    await expect.poll(() => pauses(host)).toEqual([true, true, false]);
    const calls = await host.calls("set_hotkey_paused");
    expect(calls[2].at).toBeGreaterThanOrEqual(calls[1].settledAt!);
  });

  const holdCases: [string, number, boolean[]][] = [
    ["untouched", 0, [true, false, false]],
    ["paused by the person meanwhile", 1, [true, true, false]],
  ];
  it.each(holdCases)("the title bar shows the person's own state while the step holds the pause (%s)", async (_name, toggles, sent) => {
    const o = await openOnboarding({
      answers: { hotkey_paused: { value: false } },
      queues: { set_hotkey_paused: [{ value: true }, { value: sent[1] }, { value: false }] },
    });
    const { page, host } = o;
    const control = () => page.locator(".title-bar").getByRole("button", { name: /Velno$/ });
    await goToStep(page, 4);
    await expect.poll(() => pauses(host)).toEqual([true]);
    // The host announces the pause, as it does for every set_hotkey_paused.
    await host.emit("hotkey-status-changed", { paused: true });
    await page.waitForFunction(() => document.querySelector(".onb-cap") !== null);
    expect(await control().getAttribute("aria-label")).toBe("Pausar Velno");
    expect(await control().getAttribute("aria-pressed")).toBe("false");
    // The chord works on this step, as the control says.
    await practiseChord(page, ["Control"], "Space", 2);
    expect(await heading(page)).toBe("¡Listo! Tu primera transcripción.");
    // A toggle meanwhile changes what the step restores, not the practice's pause.
    for (let i = 0; i < toggles; i++) await control().click();
    expect(await control().getAttribute("aria-label")).toBe(toggles % 2 ? "Reanudar Velno" : "Pausar Velno");
    expect(await pauses(host)).toEqual([true]);
    await button(page, "Continuar").click();
    await expect.poll(() => pauses(host)).toEqual(sent);
    await host.emit("hotkey-status-changed", { paused: false });
    await expect.poll(() => control().getAttribute("aria-label")).toBe("Pausar Velno");
  });

  it("a pause-state read that answers after the step ended sends nothing", async () => {
    const o = await openOnboarding({ answers: { hotkey_paused: { held: true } } });
    const { page, host } = o;
    await goToStep(page, 4);
    await practiseChord(page, ["Control"], "Space", 2);
    await button(page, "Continuar").click();
    await expect.poll(() => step(page)).toBe("5");
    // Not answered yet: the restore is false, then the resume.
    await expect.poll(() => pauses(host)).toEqual([false, false]);
    await host.release("hotkey_paused", { value: true });
    await page.waitForTimeout(200);
    expect(await pauses(host)).toEqual([false, false]);
  });

  it("captures a new chord: Escape and bare modifiers, each refusal's reason, then the save and the re-registration in order", async () => {
    const o = await openOnboarding();
    const { page, host } = o;
    await goToStep(page, 4);
    await expect.poll(() => pauses(host)).toEqual([true]);
    await button(page, "Cambiar atajo").click();
    expect(await page.locator(".onb-capture").textContent()).toContain("Pulsa la nueva combinación…");
    await page.keyboard.press("Escape");
    expect(await button(page, "Cambiar atajo").count()).toBe(1);
    await button(page, "Cambiar atajo").click();
    const reason = () => page.locator(".onb-capture .onb-error").textContent();
    for (const [keys, text] of [
      // The fake host is Linux: the key is Super there, and the desktop's own chords are taken too.
      ["Shift+KeyD", "Necesita Ctrl o Alt — solo Shift o Super no vale."],
      ["KeyD", "Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más."],
      ["Control+Shift+Escape", "Ese ya lo usa medio Linux. Prueba otra combinación."],
      ["Control+KeyC", "Ese ya lo usa medio Linux. Prueba otra combinación."],
      ["Control+Shift+KeyV", "Ese ya lo usa medio Linux. Prueba otra combinación."],
      ["Control+Alt+KeyT", "Ese ya lo usa medio Linux. Prueba otra combinación."],
      ["Control+Shift+Space", "Ese atajo ya abre las notas. Prueba otra combinación."],
    ] as const) {
      await page.keyboard.press(keys);
      expect(await reason(), keys).toBe(text);
    }
    // A bare modifier waits for the rest of the chord.
    await page.keyboard.press("Alt");
    expect(await reason()).toBe("Ese atajo ya abre las notas. Prueba otra combinación.");
    const writes = (await host.calls("update_settings")).length; // step 3's device
    expect(writes).toBe(1);

    await host.answer("set_hotkey_paused", { held: true });
    await page.keyboard.press("Alt+KeyD");
    await host.waitForCall("update_settings", writes + 1);
    expect((await host.calls("update_settings"))[writes].args).toEqual({ newSettings: { ...SETTINGS, hotkey: "Alt+KeyD" } });
    await expect.poll(() => page.locator(".onb-cap").allTextContents()).toEqual(["Alt", "D"]);
    expect(await heading(page)).toBe("Pulsa el atajo y habla.");
    // Resume, then pause again, the second only after the first answered.
    await expect.poll(() => pauses(host)).toEqual([true, false]);
    await host.answer("set_hotkey_paused", { value: true });
    await host.release("set_hotkey_paused", { value: false });
    await expect.poll(() => pauses(host)).toEqual([true, false, true]);
    const calls = await host.calls("set_hotkey_paused");
    expect(calls[2].at).toBeGreaterThanOrEqual(calls[1].settledAt!);
    // The new chord is the one practised.
    await practiseChord(page, ["Control"], "Space", 1);
    expect(await heading(page)).toBe("Pulsa el atajo y habla.");
    await practiseChord(page, ["Alt"], "KeyD", 2);
    expect(await heading(page)).toBe("¡Listo! Tu primera transcripción.");
  });

  it("the capture lets the keyboard go: it says Esc cancels, and Tab and Shift+Tab end it and move on as without it", async () => {
    const { page, host } = await openOnboarding();
    await goToStep(page, 4);
    const change = button(page, "Cambiar atajo");
    const now = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el === null || el === document.body ? "body" : (el.textContent ?? "").trim() || (el.getAttribute("aria-label") ?? el.tagName);
      });
    // Where Tab and Shift+Tab go from the chord's button when nothing is captured.
    const expected: Record<string, string> = {};
    for (const keys of ["Tab", "Shift+Tab"]) {
      await change.focus();
      await page.keyboard.press(keys);
      expected[keys] = await now();
    }
    for (const keys of ["Tab", "Shift+Tab"]) {
      await change.focus();
      await page.keyboard.press("Enter");
      // One button: it reads "Cancelar" while capturing and keeps the focus.
      expect(await now(), keys).toBe("Cancelar");
      expect(await page.locator(".onb-capture").innerText()).toContain("Esc para cancelar");
      await page.keyboard.press(keys);
      expect(await now(), keys).toBe(expected[keys]);
      expect(await change.count(), keys).toBe(1);
      expect(await page.locator(".onb-capture").innerText(), keys).not.toContain("Pulsa la nueva combinación…");
      expect(await page.locator(".onb-error").count(), keys).toBe(0);
    }
    // Escape cancels, the focus stays on the chord's button.
    await change.focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    expect(await now()).toBe("Cambiar atajo");
    // Ctrl+Tab is still a chord to check, and refused as reserved.
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Tab");
    expect(await page.locator(".onb-capture .onb-error").textContent()).toBe("Ese ya lo usa medio Linux. Prueba otra combinación.");
    expect(await host.calls("update_settings")).toHaveLength(1); // step 3's device only
  });

  it("a refused save keeps the old chord and shows why in the capture area", async () => {
    const o = await openOnboarding({
      answers: { update_settings: { error: { kind: "config", message: "atajo no válido 'Alt+KeyD': unsupported" } } },
    });
    const { page, host } = o;
    await goToStep(page, 4);
    await expect.poll(() => pauses(host)).toEqual([true]);
    await button(page, "Cambiar atajo").click();
    await page.keyboard.press("Alt+KeyD");
    await expect.poll(() => page.locator(".onb-capture .onb-error").textContent()).toBe(
      "Configuración incorrecta o falta una clave de API.",
    );
    expect(await page.locator(".onb-cap").allTextContents()).toEqual(["Ctrl", "Espacio"]);
    expect(await page.locator(".onb-capture").textContent()).toContain("Pulsa la nueva combinación…");
    expect(await pauses(host)).toEqual([true]);
    await page.getByRole("button", { name: "Cancelar" }).click();
    await practiseChord(page, ["Control"], "Space", 2);
    expect(await heading(page)).toBe("¡Listo! Tu primera transcripción.");
  });

  it.each([
    ["the pause is refused", { set_hotkey_paused: { error: { kind: "config", message: "register dictation shortcut: busy" } } }],
    ["the pause state cannot be read", { hotkey_paused: { hostException: "gone" } }],
  ])("when %s, 'Continuar' is enabled so nobody is stuck", async (_name, answers) => {
    const o = await openOnboarding({ answers });
    await goToStep(o.page, 4);
    await expect.poll(() => button(o.page, "Continuar").isEnabled()).toBe(true);
    await button(o.page, "Continuar").click();
    await expect.poll(() => step(o.page)).toBe("5");
  });
});

describe("the first dictation", () => {
  it("resumes the shortcuts, clears the sample after 3 s, and follows the three events with the hint timer", async () => {
    const o = await openOnboarding({ answers: { get_settings: { value: { ...SETTINGS, hotkey: "Ctrl+Shift+KeyD" } } } });
    const { page, host } = o;
    await goToStep(page, 4);
    await practiseChord(page, ["Control", "Shift"], "KeyD", 2);
    // The clock stands still from before the step mounts, so its 3 s are counted from here.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await button(page, "Continuar").click();
    await expect.poll(() => step(page)).toBe("5");
    await expect.poll(() => pauses(host)).toEqual([true, false, false]);
    expect(await page.locator(".onb-phase.is-current").textContent()).toBe("La prueba");
    expect(await page.locator(".onb-prueba .onb-cap").allTextContents()).toEqual(["Ctrl", "Shift", "D"]);
    const area = page.locator("textarea.onb-mail-text");
    expect(await area.inputValue()).toBe(SAMPLE);
    expect(await page.locator(".onb-status").textContent()).toBe("");
    // The text area takes the paste only: no pointer, no tab stop, yet editable.
    expect(
      await area.evaluate((el: HTMLTextAreaElement) => [el.readOnly, el.disabled, el.tabIndex, getComputedStyle(el).pointerEvents]),
    ).toEqual([false, false, -1, "none"]);

    await page.clock.runFor(2990);
    expect(await area.inputValue()).toBe(SAMPLE);
    await page.clock.runFor(10);
    expect(await area.inputValue()).toBe("");
    expect(await page.evaluate(() => document.activeElement?.className)).toContain("onb-mail-text");
    expect(await page.locator(".onb-status").textContent()).toBe("Pulsa el atajo y lee la frase.");

    await host.emit("recording-started", {});
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("Grabando… lee la frase.");
    await page.locator("h2").first().evaluate((h) => h.setAttribute("tabindex", "-1"));
    await page.locator("h2").first().focus();
    await host.emit("recording-stopped", {});
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("Un momento, lo paso a texto…");
    expect(await page.evaluate(() => document.activeElement?.className)).toContain("onb-mail-text");
    // The paste lands in the focused text area.
    await page.keyboard.insertText("Hola, esto es una prueba.");
    expect(await area.inputValue()).toBe("Hola, esto es una prueba.");
    await page.clock.runFor(14_999);
    expect(await page.locator(".onb-hint").count()).toBe(0);
    await page.clock.runFor(1);
    expect(await page.locator(".onb-hint").textContent()).toBe("¿Algo ha fallado? Inténtalo otra vez.");
    expect(await button(page, "Entrar en Velno").isDisabled()).toBe(true);

    // A second try: the hint goes with the new recording, and the transcript cancels the timer.
    await host.emit("recording-started", {});
    await expect.poll(() => page.locator(".onb-hint").count()).toBe(0);
    await host.emit("recording-stopped", {});
    await page.clock.runFor(5000);
    await host.emit("transcribed", { result: { text: "x" } });
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("¡Listo! Acabas de dictar.");
    await page.clock.runFor(20_000);
    expect(await page.locator(".onb-hint").count()).toBe(0);
    expect(await button(page, "Entrar en Velno").isEnabled()).toBe(true);
    await screenshot(page, "onboarding-dictation");
  });

  it("a recording before the 3 s clears the sample at once, and the intro does not come back over it", async () => {
    const o = await openOnboarding();
    const { page, host } = o;
    await goToStep(page, 4);
    await practiseChord(page, ["Control"], "Space", 2);
    // The clock stands still from before the step mounts, so its 3 s are counted from here.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await button(page, "Continuar").click();
    await expect.poll(() => step(page)).toBe("5");
    await host.emit("recording-started", {});
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("Grabando… lee la frase.");
    expect(await page.locator("textarea.onb-mail-text").inputValue()).toBe("");
    await page.clock.runFor(3000);
    expect(await page.locator(".onb-status").textContent()).toBe("Grabando… lee la frase.");
  });
});

describe("a first dictation that fails", () => {
  const FAILED_STATUS = "No he podido pasarlo a texto. Pulsa el atajo y vuelve a leer la frase.";
  it.each([
    ["the service could not process it", "provider unavailable: el servidor no pudo procesar el dictado (HTTP 400)", null],
    [
      "the clip was too short",
      "provider unavailable: el audio es demasiado corto (HTTP 400)",
      "El audio fue demasiado corto. Habla un poco más antes de volver a pulsar el atajo.",
    ],
  ])("%s: says so, never the waiting line or its hint, and a new dictation can still enter", async (_name, lastError, reason) => {
    const pending = recording("u1", "2026-03-02T09:00:00Z", "pending");
    const o = await openOnboarding({
      answers: { list_recording_dates: { value: ["2026-03-02"] }, list_recordings_for_date: { value: [pending] } },
    });
    const { page, host } = o;
    await goToStep(page, 5);
    await host.emit("recording-started", {});
    await host.emit("recording-stopped", { result: { uuid: "u1" } });
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("Un momento, lo paso a texto…");
    // Still being transcribed: the record is looked at again until it says how it ended.
    await host.waitForCall("list_recordings_for_date", 2);
    expect(await page.locator(".onb-status").textContent()).toBe("Un momento, lo paso a texto…");
    await host.answer("list_recordings_for_date", { value: [{ ...pending, status: "failed", last_error: lastError }] });
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe(FAILED_STATUS);
    expect(await page.locator(".onb-hint").allTextContents()).toEqual(reason === null ? [] : [reason]);
    expect(await page.locator(".onb-status.is-failed").count()).toBe(1);
    expect(await button(page, "Entrar en Velno").isDisabled()).toBe(true);
    // The 15 s hint never adds a second, contradicting line.
    await page.clock.runFor(20_000);
    expect(await page.locator(".onb-status").textContent()).toBe(FAILED_STATUS);
    expect(await page.locator(".onb-hint").allTextContents()).toEqual(reason === null ? [] : [reason]);
    await screenshot(page, `onboarding-dictation-failed${reason === null ? "" : "-reason"}`);

    // Dictating again clears the failure; this time the transcript arrives.
    await host.emit("recording-started", {});
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("Grabando… lee la frase.");
    expect(await page.locator(".onb-hint").count()).toBe(0);
    await host.emit("recording-stopped", { result: { uuid: "u2" } });
    await host.emit("transcribed", { result: { text: "x" } });
    await expect.poll(() => page.locator(".onb-status").textContent()).toBe("¡Listo! Acabas de dictar.");
    const looks = (await host.calls("list_recordings_for_date")).length;
    await page.clock.runFor(5000);
    expect(await host.calls("list_recordings_for_date")).toHaveLength(looks);
    expect(await button(page, "Entrar en Velno").isEnabled()).toBe(true);
  });
});

describe("the exit", () => {
  it.each([
    ["a first failure is retried once", [{ error: { kind: "no_network", message: "offline" } }], 2, [1]],
    ["two failures end it all the same", [{ error: { kind: "no_network", message: "a" } }, { error: { kind: "unexpected", message: "b" } }], 2, [1, 2]],
    ["a success is sent once", [], 1, []],
  ])("%s, then the finale shows above the shell", async (_name, queue, calls, logged) => {
    const o = await openOnboarding({ queues: { auth_complete_onboarding: queue } });
    const { page, host } = o;
    await goToStep(page, 5);
    await host.emit("recording-started", {});
    await host.emit("recording-stopped", {});
    await host.emit("transcribed", { result: { text: "x" } });
    const settingsReads = (await host.calls("get_settings")).length;
    const finale = await recordFinale(page);
    await button(page, "Entrar en Velno").click();
    await page.waitForSelector('[data-screen="shell"]');
    expect(await host.calls("auth_complete_onboarding")).toHaveLength(calls);
    expect((await finale()).stages[0]).toBe("word");
    // The shell takes in what the onboarding stored.
    expect((await host.calls("get_settings")).length).toBeGreaterThan(settingsReads);
    for (const attempt of logged) {
      expect(o.consoleLines.some((l) => l.startsWith(`auth_complete_onboarding falló (intento ${attempt})`))).toBe(true);
    }
  });
});

describe("the finale's variant", () => {
  it.each([
    [undefined, "word"],
    ["ondas", "waves"],
    ["marca", "word"],
    ["otra", "word"],
    ["directo", null],
  ])("stored %s shows %s above the shell, with the confetti within the policy", async (stored, stage) => {
    const o = await openOnboarding({ storage: stored ? { "velno.lab.onboarding-finale": stored } : undefined });
    const { page, host } = o;
    await goToStep(page, 5);
    await host.emit("transcribed", { result: { text: "x" } });
    const finale = await recordFinale(page);
    await button(page, "Entrar en Velno").click();
    await page.waitForSelector('[data-screen="shell"]');
    await expect.poll(async () => (await finale()).confetti).toBe(true);
    expect((await finale()).stages[0]).toBe(stage ?? undefined);
    // The show ends and the shell removes it.
    await expect.poll(() => page.locator(".finale-layer").count()).toBe(0);
  });
});

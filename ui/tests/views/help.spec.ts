// The help view in Chromium: the version asked on every mount, the chord, the five questions,
// the folder button; and the view as the shell shows it.
import { describe, expect, it } from "vitest";
import { openPage, screenshot } from "../browser";
import { mountComponent } from "../harness";

const HELP = "views/Ayuda/AyudaView";
const SETTINGS = {
  version: 1,
  hotkey: "Ctrl+Alt+KeyK",
  input_device: null,
  language: "es",
  autostart: false,
  theme: "light",
  delete_audio_after_send: false,
  audio_retention_days: null,
  api_base: null,
  last_seen_review_version: 0,
};

describe("help view", () => {
  it("shows the version only once app_version answered, the chord, the five questions closed", async () => {
    const { page, host } = await mountComponent(HELP, { settings: SETTINGS }, { host: { answers: { app_version: { held: true } } } });
    expect(await page.locator("h1").textContent()).toBe("Ayuda");
    expect(await page.locator(".page-header-sub").textContent()).toBe("Lo que necesitas saber cuando algo no encaja. Sin letra pequeña.");
    expect(await page.getByRole("img", { name: "Atajo Ctrl + Alt + K" }).count()).toBe(1);
    expect(await page.locator(".ayuda-chord p").textContent()).toBe(
      "El único atajo que necesitas: pulsa, habla, vuelve a pulsar. El texto aparece donde tengas el cursor.",
    );
    expect(await page.getByText(/^Velno v/).count()).toBe(0);
    // Every held call (the harness's StrictMode asks twice, the first mount's answer is dropped).
    await host.waitForCall("app_version");
    for (const held of await host.held()) if (held.cmd === "app_version") await host.release("app_version", { value: "0.0.2" });
    await expect.poll(() => page.locator(".ayuda-version").textContent()).toBe("Velno v0.0.2");

    expect(await page.locator("h2").textContent()).toBe("Preguntas frecuentes");
    const items = page.locator("details");
    expect(await page.locator("summary").allTextContents()).toEqual([
      "¿Y si el texto no aparece donde lo espero?",
      "¿Dónde van mis datos?",
      "¿Necesito internet?",
      "¿Cómo cambio el atajo?",
      "¿Cómo borro un dictado?",
    ]);
    expect(await items.evaluateAll((els) => els.map((e) => (e as HTMLDetailsElement).open))).toEqual([false, false, false, false, false]);
    await page.getByText("¿Cómo cambio el atajo?").click();
    expect(await items.evaluateAll((els) => els.map((e) => (e as HTMLDetailsElement).open))).toEqual([false, false, false, true, false]);
    expect(await items.nth(3).locator(".ayuda-answer").textContent()).toBe(
      "En Configuración → Atajos. Pulsa la combinación que prefieras y queda guardada al momento.",
    );
    expect(await items.nth(3).locator("strong").textContent()).toBe("Configuración → Atajos");
    // A quarter turn of the chevron when open.
    const turn = (i: number) => items.nth(i).locator(".ayuda-chevron").evaluate((e) => getComputedStyle(e).transform);
    const closed = await turn(0);
    await expect.poll(() => turn(3)).not.toBe(closed);
  });

  it.each([
    [
      "windows",
      "Algunas aplicaciones blindan el pegado por seguridad (Office en vista protegida, ciertos campos del navegador, programas con permisos elevados). " +
        "Cuando eso pasa, Velno te deja el texto en el portapapeles: pulsa Ctrl + V donde quieras y listo. No se pierde nada.",
    ],
    [
      "linux",
      "Algunas ventanas no aceptan el pegado de Velno: las aplicaciones de X11 que rechazan las pulsaciones simuladas y las ventanas nativas de Wayland, " +
        "que no reciben teclas de otras aplicaciones. Cuando eso pasa, Velno te deja el texto en el portapapeles: pulsa Ctrl + V donde quieras y listo. " +
        "No se pierde nada.",
    ],
  ])("on %s the blocked-paste answer names that platform's cases", async (platform, answer) => {
    const { page, host } = await mountComponent(HELP, { settings: SETTINGS }, { host: { platform, answers: { app_version: { value: "0.0.2" } } } });
    await host.waitForCall("os:platform");
    const first = page.locator("details").nth(0);
    await page.getByText("¿Y si el texto no aparece donde lo espero?").click();
    await expect.poll(() => first.locator(".ayuda-answer").textContent()).toBe(answer);
    expect(await first.locator("kbd").textContent()).toBe("Ctrl + V");
    await screenshot(page, `help-blocked-paste-${platform}`);
  });

  it("shows the default chord without settings and logs a failed version", async () => {
    const { page, trap } = await mountComponent(HELP, { settings: null }, { host: { answers: { app_version: { hostException: "gone" } } } });
    expect(await page.getByRole("img", { name: "Atajo Ctrl + Espacio" }).count()).toBe(1);
    await expect.poll(() => trap.consoleErrors.some((m) => m.startsWith("app_version failed"))).toBe(true);
    expect(await page.locator(".ayuda-version").count()).toBe(0);
  });

  it("opens the data folder; a failure is only logged", async () => {
    const { page, host, trap } = await mountComponent(
      HELP,
      { settings: SETTINGS },
      { host: { answers: { app_version: { value: "0.0.2" }, user_data_dir: { value: "/home/ana/.local/share/Velno" } } } },
    );
    const folder = page.getByRole("button", { name: "Abrir carpeta de Velno" });
    await folder.click();
    await expect.poll(async () => (await host.logs()).opener).toMatchObject([{ kind: "path", path: "/home/ana/.local/share/Velno" }]);
    await host.answer("user_data_dir", { error: { kind: "config", message: "no folder" } });
    await folder.click();
    await expect.poll(() => trap.consoleErrors.some((m) => m.startsWith("openVelnoFolder failed"))).toBe(true);
    expect((await host.logs()).opener).toHaveLength(1);
  });

  it("asks the version each time the shell shows it, with the chord from the shell's settings", async () => {
    const { page, host } = await openPage("/index.html", {
      host: {
        answers: {
          get_settings: { value: SETTINGS },
          list_audio_devices: { value: [] },
          recording_status: { value: null },
          session_status: { value: { logged_in: true, email: "ana@example.es", needs_onboarding: false } },
          hotkey_paused: { value: false },
          history_list: { value: { items: [], next_before: null } },
          list_recording_dates: { value: [] },
          history_stats: { error: { kind: "no_network", message: "sin red" } },
          app_version: { value: "0.0.2" },
        },
      },
    });
    const nav = (name: string) => page.getByRole("button", { name, exact: true }).first();
    await nav("Ayuda").click();
    await expect.poll(() => page.locator(".ayuda-version").textContent()).toBe("Velno v0.0.2");
    expect(await page.getByRole("img", { name: "Atajo Ctrl + Alt + K" }).count()).toBe(1);
    await nav("Inicio").click();
    await nav("Ayuda").click();
    await host.waitForCall("app_version", 2);
    expect(await host.calls("app_version")).toHaveLength(2);
  });
});

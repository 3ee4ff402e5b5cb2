// The sign-in screen in the built main page: the three modes' calls, notices and errors, the
// browser's own checks before any call, the busy state, and the two layouts.
import { describe, expect, it } from "vitest";
import { box, screenshot } from "../browser";
import { NEEDS_ONBOARDING, openMain, screenOf, SETTINGS, SIGNED_OUT } from "./mainPage";

const EMAIL = "ana@example.es";
// Spaces around it on purpose: the password goes out exactly as typed.
const PASSWORD = " clave-secreta ";

const SIGNUP_NOTICE = "Te hemos enviado un correo de confirmación. Confírmalo y luego inicia sesión.";
const RECOVER_NOTICE = "Si el correo es válido, recibirás un email para restablecer la contraseña.";

async function openSignIn(options: Partial<Parameters<typeof openMain>[0]> = {}) {
  const opened = await openMain({ session: SIGNED_OUT, ...options });
  const consoleLines: string[] = [];
  opened.page.on("console", (m) => consoleLines.push(m.text()));
  const { page } = opened;
  const ui = {
    email: page.locator("#login-email"),
    password: page.locator("#login-pass"),
    submit: page.locator("form.auth-form button[type=submit]"),
    link: (name: string) => page.getByRole("button", { name, exact: true }),
    error: page.locator(".auth-error"),
    notice: page.locator(".auth-notice"),
    heading: page.locator(".auth-heading h2"),
    fill: async (email: string, password?: string) => {
      await ui.email.fill(email);
      if (password !== undefined) await ui.password.fill(password);
    },
  };
  return { ...opened, ui, consoleLines };
}

describe("submitting", () => {
  it("signs in with the values as typed and hands the session to the shell", async () => {
    const s = await openSignIn({ answers: { auth_login: { value: NEEDS_ONBOARDING } } });
    expect(await s.ui.heading.textContent()).toBe("Hola de nuevo");
    await s.ui.fill(EMAIL, PASSWORD);
    await s.ui.password.press("Enter");
    await s.page.waitForSelector('[data-screen="onboarding"]');
    expect((await s.host.calls("auth_login")).map((c) => c.args)).toEqual([{ email: EMAIL, password: PASSWORD }]);
    // Nothing the user typed reaches the console.
    expect(s.consoleLines.filter((l) => l.includes(EMAIL) || l.includes("clave-secreta"))).toEqual([]);
  });

  const failures = [
    { kind: "auth_failed", message: "credenciales inválidas", label: "No se pudo iniciar sesión. Revisa el correo y la contraseña." },
    { kind: "no_network", message: "offline", label: "Sin conexión con el servidor. Comprueba tu red." },
    { kind: "conflict", message: "ese correo ya existe", label: "ese correo ya existe" },
  ];
  const modes = [
    { mode: "login", link: null, cmd: "auth_login", button: "Entrar", withPassword: true },
    { mode: "signup", link: "Regístrate", cmd: "auth_signup", button: "Crear cuenta", withPassword: true },
    { mode: "recover", link: "¿Olvidaste la contraseña?", cmd: "auth_recover", button: "Enviar enlace", withPassword: false },
  ];

  it.each(modes.flatMap((m) => failures.map((f) => ({ ...m, ...f }))))(
    "$mode failing with $kind shows its label, keeps the fields and allows another try",
    async ({ link, cmd, button, withPassword, kind, message, label }) => {
      const s = await openSignIn({ answers: { [cmd]: { error: { kind, message } } } });
      if (link) await s.ui.link(link).click();
      await s.ui.fill(EMAIL, withPassword ? PASSWORD : undefined);
      await s.ui.submit.click();
      await expect.poll(() => s.ui.error.textContent()).toBe(label);
      expect(await s.ui.submit.textContent()).toBe(button);
      expect(await s.ui.submit.isEnabled()).toBe(true);
      expect(await s.ui.email.inputValue()).toBe(EMAIL);
      expect(await screenOf(s.page)).toBe("sign-in");
      await s.ui.submit.click();
      await s.host.waitForCall(cmd, 2);
      // Console lines carry the error only, never a form value.
      expect(s.consoleLines.some((l) => l.includes(cmd))).toBe(true);
      expect(s.consoleLines.filter((l) => l.includes(EMAIL) || l.includes("clave-secreta"))).toEqual([]);
    },
  );

  it("a sign-in refused for this version leads to the update, never the service's English", async () => {
    const s = await openSignIn({
      answers: { auth_login: { error: { kind: "upgrade_required", message: "client too old: upgrade required" } } },
    });
    await s.ui.fill(EMAIL, PASSWORD);
    await s.ui.submit.click();
    await s.page.waitForSelector('[data-screen="forced-update"]');
    const dialog = s.page.getByRole("dialog");
    await expect.poll(() => dialog.getByRole("button", { name: "Descargar la última versión" }).count()).toBe(1);
    expect(await dialog.textContent()).toContain("Hay una versión nueva.");
    expect(await s.page.locator("body").textContent()).not.toContain("upgrade required");
    await screenshot(s.page, "sign-in-upgrade-required");
  });

  it("creating an account sends both values, then returns to sign-in with the notice and the fields filled", async () => {
    const s = await openSignIn({ answers: { auth_signup: { value: null }, auth_login: { value: NEEDS_ONBOARDING } } });
    await s.ui.link("Regístrate").click();
    expect(await s.ui.heading.textContent()).toBe("Bienvenido");
    expect(await s.ui.password.getAttribute("autocomplete")).toBe("new-password");
    await s.ui.fill(EMAIL, PASSWORD);
    await s.ui.submit.click();
    await expect.poll(() => s.ui.notice.textContent()).toBe(SIGNUP_NOTICE);
    expect((await s.host.calls("auth_signup")).map((c) => c.args)).toEqual([{ email: EMAIL, password: PASSWORD }]);
    expect(await s.ui.heading.textContent()).toBe("Hola de nuevo");
    expect(await s.ui.password.getAttribute("autocomplete")).toBe("current-password");
    expect([await s.ui.email.inputValue(), await s.ui.password.inputValue()]).toEqual([EMAIL, PASSWORD]);
    // So "Entrar" signs in at once.
    await s.ui.submit.click();
    await s.page.waitForSelector('[data-screen="onboarding"]');
  });

  it.each(["light", "dark"])(
    "in the %s theme the confirmation reads as a success (accent and a check), the error in the critical colour",
    async (theme) => {
      const s = await openSignIn({
        answers: {
          get_settings: { value: { ...SETTINGS, theme } },
          auth_signup: { value: null },
          auth_login: { error: { kind: "auth_failed", message: "x" } },
        },
      });
      // The colours the page's tokens resolve to, read through a probe element.
      const resolved = (token: string) =>
        s.page.evaluate((t) => {
          const probe = document.createElement("span");
          probe.style.color = `var(${t})`;
          document.body.append(probe);
          const colour = getComputedStyle(probe).color;
          probe.remove();
          return colour;
        }, token);
      const colourOf = (el: typeof s.ui.notice) => el.evaluate((e) => getComputedStyle(e).color);
      await s.ui.link("Regístrate").click();
      await s.ui.fill(EMAIL, PASSWORD);
      await s.ui.submit.click();
      await expect.poll(() => s.ui.notice.textContent()).toBe(SIGNUP_NOTICE);
      expect(await s.ui.notice.getAttribute("role")).toBe("status");
      expect(await colourOf(s.ui.notice)).toBe(await resolved("--accent"));
      expect(await s.ui.notice.locator("svg.auth-notice-icon").count()).toBe(1);
      expect(await s.ui.notice.locator("svg").getAttribute("aria-hidden")).toBe("true");
      await screenshot(s.page, `auth-signup-notice-${theme}`);

      await s.ui.submit.click();
      await s.ui.error.waitFor();
      expect(await s.ui.error.getAttribute("role")).toBe("alert");
      expect(await colourOf(s.ui.error)).toBe(await resolved("--critical"));
      expect(await resolved("--accent")).not.toBe(await resolved("--critical"));
    },
  );

  it("recovering sends the e-mail alone and returns to sign-in with its notice", async () => {
    const s = await openSignIn({ answers: { auth_recover: { value: null } } });
    await s.ui.link("¿Olvidaste la contraseña?").click();
    expect(await s.ui.password.count()).toBe(0);
    await s.ui.fill(EMAIL);
    await s.ui.email.press("Enter");
    await expect.poll(() => s.ui.notice.textContent()).toBe(RECOVER_NOTICE);
    expect((await s.host.calls("auth_recover")).map((c) => c.args)).toEqual([{ email: EMAIL }]);
    expect(await s.ui.submit.textContent()).toBe("Entrar");
  });

  it("is busy while the call is out: one call only, the button reads and stays disabled", async () => {
    const s = await openSignIn({ answers: { auth_login: { held: true } } });
    await s.ui.fill(EMAIL, PASSWORD);
    await s.ui.submit.click();
    await s.host.waitForCall("auth_login");
    expect(await s.ui.submit.textContent()).toBe("Un momento…");
    expect(await s.ui.submit.isDisabled()).toBe(true);
    await s.ui.password.press("Enter");
    await s.ui.email.press("Enter");
    expect(await s.host.calls("auth_login")).toHaveLength(1);
    await s.host.release("auth_login", { error: { kind: "auth_failed", message: "x" } });
    await expect.poll(() => s.ui.submit.textContent()).toBe("Entrar");
  });
});

describe("the browser's own checks come first", () => {
  it.each([
    { name: "an empty e-mail", link: null, email: "", password: PASSWORD, field: "#login-email" },
    { name: "a malformed e-mail", link: null, email: "ana-at-example", password: PASSWORD, field: "#login-email" },
    { name: "a 5-character password at sign-in", link: null, email: EMAIL, password: "12345", field: "#login-pass" },
    { name: "a 5-character password at sign-up", link: "Regístrate", email: EMAIL, password: "12345", field: "#login-pass" },
    { name: "an empty password", link: null, email: EMAIL, password: "", field: "#login-pass" },
    { name: "a malformed e-mail at recovery", link: "¿Olvidaste la contraseña?", email: "ana@", password: undefined, field: "#login-email" },
  ])("$name stops the submission before any call", async ({ link, email, password, field }) => {
    const s = await openSignIn({
      answers: { auth_login: { value: NEEDS_ONBOARDING }, auth_signup: { value: null }, auth_recover: { value: null } },
    });
    if (link) await s.ui.link(link).click();
    await s.ui.fill(email, password);
    await s.ui.submit.click();
    await s.page.locator(field).press("Enter");
    // The web view's own message on the offending field, and no account call at all.
    expect(await s.page.locator(field).evaluate((el: HTMLInputElement) => el.validationMessage)).not.toBe("");
    const accountCalls = (await s.host.calls()).filter((c) => c.cmd.startsWith("auth_"));
    expect(accountCalls).toEqual([]);
  });

  it("6 characters are enough, and recovery needs no password", async () => {
    const s = await openSignIn({ answers: { auth_signup: { value: null }, auth_recover: { value: null } } });
    await s.ui.link("Regístrate").click();
    await s.ui.fill(EMAIL, "123456");
    await s.ui.submit.click();
    await s.host.waitForCall("auth_signup");
    await s.ui.link("¿Olvidaste la contraseña?").click();
    await s.ui.submit.click();
    await s.host.waitForCall("auth_recover");
  });
});

describe("modes and layouts", () => {
  it("a mode change clears a notice or an error and keeps both fields", async () => {
    const s = await openSignIn({
      answers: { auth_recover: { value: null }, auth_login: { error: { kind: "auth_failed", message: "x" } } },
    });
    await s.ui.fill(EMAIL, PASSWORD);
    await s.ui.submit.click();
    await s.ui.error.waitFor();
    await s.ui.link("Regístrate").click();
    expect(await s.ui.error.count()).toBe(0);
    expect(await s.ui.password.inputValue()).toBe(PASSWORD);
    await s.ui.link("← Volver a iniciar sesión").click();
    await s.ui.link("¿Olvidaste la contraseña?").click();
    await s.ui.submit.click();
    await s.ui.notice.waitFor();
    await s.ui.link("Regístrate").click();
    expect(await s.ui.notice.count()).toBe(0);
    expect(await s.ui.heading.textContent()).toBe("Bienvenido");
    expect([await s.ui.email.inputValue(), await s.ui.password.inputValue()]).toEqual([EMAIL, PASSWORD]);
  });

  it("switches between the photo layout and the card at 780 px on every resize, keeping typed text", async () => {
    const s = await openSignIn({ viewport: { width: 980, height: 660 } });
    const layout = () => s.page.locator(".auth-screen").getAttribute("data-layout");
    expect(await layout()).toBe("wide");
    expect(await s.page.locator(".photo-panel .brand-pitch").textContent()).toBe("No estás lento. Estás usando el teclado.");
    expect(await s.ui.heading.count()).toBe(1);
    // Photo column and form column in the ratio 1 to 1.05.
    const [photo, column] = await Promise.all([
      box(s.page.locator(".photo-panel")),
      box(s.page.locator(".auth-column")),
    ]);
    expect(column.width / photo.width).toBeCloseTo(1.05, 2);
    await screenshot(s.page, "auth-wide");

    await s.ui.fill(EMAIL, PASSWORD);
    await s.page.setViewportSize({ width: 779, height: 660 });
    await expect.poll(layout).toBe("compact");
    expect(await s.ui.heading.count()).toBe(0);
    expect(await s.page.locator(".auth-card .brand-tagline").textContent()).toBe("Escribe a la velocidad de tu voz.");
    expect(await s.page.locator(".auth-card .brand-pitch").count()).toBe(0);
    expect(await s.page.locator(".auth-card svg[role=img]").getAttribute("width")).toBe("64");
    expect([await s.ui.email.inputValue(), await s.ui.password.inputValue()]).toEqual([EMAIL, PASSWORD]);
    await screenshot(s.page, "auth-compact");

    await s.page.setViewportSize({ width: 780, height: 660 });
    await expect.poll(layout).toBe("wide");
  });

  it("draws the mark as an image named Velno with the photo panel's layers, within the policy", async () => {
    const s = await openSignIn();
    const mark = s.page.getByRole("img", { name: "Velno" }).first();
    expect(await mark.getAttribute("width")).toBe("84");
    expect((await mark.locator("path").getAttribute("d"))!.match(/[ML]/g)).toHaveLength(121);
    const grain = await s.page.locator(".photo-panel-grain").evaluate((el) => getComputedStyle(el).backgroundImage);
    expect(grain).toMatch(/^url\("data:image\/svg\+xml/);
    // The photo arrived (a served file of the page set).
    await expect
      .poll(() => s.page.locator(".photo-panel-image").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0))
      .toBe(true);
  });
});

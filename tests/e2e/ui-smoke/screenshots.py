"""Screenshots of every screen for review, in the light and the dark theme, with a contact sheet.

The app runs on the smoke's scene (scene.py); the stand-in service is seeded through its
/__fake/ control calls and the app's own commands (history, statistics, traits, dictionary,
injections, notes, pending and failed local recordings). Each picture is named by screen and
theme in OUT/screenshots/, and OUT/screenshots/index.html shows them all. A screen whose view is
not built yet (its slot in the shell is empty) is listed as missing on the sheet; it is never
faked.

usage: pulse-env.sh run python3 screenshots.py --velno V --fake-service F --make-certs M
           --test-ca-dir D --keyring-env K --notify-server N --out O
Exits 1 when a screen that exists could not be captured; missing views are not failures.
"""

import argparse
import html
import json
import os
import shutil
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene import EMAIL, PASSWORD, WAIT, Scene, give_up, missing_tools, wait_until  # noqa: E402
import scene as scene_module  # noqa: E402
import capture_tools as tools  # noqa: E402

THEMES = ("light", "dark")
WIDTHS = (980, 720)  # the default width, and the minimum (below the sign-in's 780 px breakpoint)
SHELL_VIEWS = (("home", "Inicio"), ("buzon", "Historial"), ("analiticas", "Analíticas"), ("perfil", "Perfil"),
               ("diccionario", "Diccionario"), ("inyecciones", "Inyecciones"), ("comentarios", "Comentarios"),
               ("ayuda", "Ayuda"))
SIGN_IN_MODES = (("login", None), ("signup", "Regístrate"), ("recover", "¿Olvidaste la contraseña?"))
BACK_TO_LOGIN = "← Volver a iniciar sesión"


class Missing(Exception):
    """The screen's view is not built: listed on the sheet, not a failure."""


def absent(reason):
    """A capture for a screen that is not built."""
    def capture(_path):
        raise Missing(reason)
    return capture


class Shots:
    def __init__(self, s, out):
        self.s = s
        self.out = out
        self.rows = []  # (screen, theme, file or None, note)
        self.failures = 0

    def take(self, screen, theme, capture):
        name = f"{screen}--{theme}.png"
        try:
            capture(os.path.join(self.out, name))
            self.rows.append((screen, theme, name, ""))
        except Missing as e:
            self.rows.append((screen, theme, None, f"missing: {e}"))
        except Exception as e:  # a screen that exists but could not be captured
            if self.s.web_process_ends():
                raise AssertionError("the web process ended (the app's log says so); the driver's session "
                                     "cannot follow the reloaded pages") from e
            self.failures += 1
            self.rows.append((screen, theme, None, f"FAILED: {e!r}"))
            print(f"{screen} ({theme}): {e!r}", file=sys.stderr)

    # -- how each kind of picture is taken ---------------------------------------------------

    def main_view(self, path):
        self.s.main()
        time.sleep(0.6)  # past the views' entrance animations
        self.s.save_png(self.s.driver.screenshot(), path)

    def popup_view(self, path):
        """The popup's web view with its alpha channel (the automation-only snapshot handler)."""
        self.s.popup()
        time.sleep(0.3)
        png = self.s.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.velnoTestSnapshot.postMessage({})"
            ".then(done, (e) => done({rejected: String(e)}));")
        if not isinstance(png, str):
            raise AssertionError(f"no snapshot: {png}")
        self.s.save_png(png, path)
        self.s.main()

    def popup_over_main(self, path):
        """The screen around the popup, as the compositor shows it over the main window."""
        d = self.s.desktop
        popup = wait_until(lambda: [w for w in self.s.popup_windows() if d.is_viewable(w)], WAIT,
                           what="the popup window")[0]
        root = d.x.screen().root
        origin = popup.translate_coords(root, 0, 0)
        g = popup.get_geometry()
        screen = root.get_geometry()
        left, top = max(0, -origin.x - 40), max(0, -origin.y - 40)
        right = min(screen.width, -origin.x + g.width + 40)
        bottom = min(screen.height, -origin.y + g.height + 40)
        d.screenshot(root, path, (left, top, right - left, bottom - top))


def write_sheet(out, rows):
    parts = ["<!doctype html><meta charset='utf-8'><title>Velno: every screen</title>",
             "<style>body{font:14px sans-serif;margin:24px;background:#ddd}figure{display:inline-block;"
             "margin:8px;vertical-align:top;background:#fff;padding:8px}img{max-width:480px;display:block;"
             "background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%) 0 0/16px 16px}"
             ".missing{color:#a00}</style>",
             "<h1>Velno: every screen, light and dark</h1>"]
    missing = [r for r in rows if r[2] is None]
    if missing:
        parts.append("<h2>Not captured</h2><ul>")
        parts += [f"<li class='missing'>{html.escape(r[0])} ({r[1]}): {html.escape(r[3])}</li>" for r in missing]
        parts.append("</ul>")
    parts.append("<h2>Captured</h2>")
    for screen, theme, name, note in rows:
        if name:
            extra = f"<br><small>{html.escape(note)}</small>" if note else ""
            parts.append(f"<figure><a href='{html.escape(name)}'><img src='{html.escape(name)}' loading='lazy'></a>"
                         f"<figcaption>{html.escape(screen)} · {theme}{extra}</figcaption></figure>")
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write("\n".join(parts))


# -- driving the app ----------------------------------------------------------------------------

def set_theme(s, theme):
    """The settings' theme, applied as the page applies it: written back, then read on load."""
    s.main()
    settings = s.value("get_settings")
    s.value("update_settings", {"newSettings": {**settings, "theme": theme}})
    s.reload_main()
    wait_until(lambda: s.driver.execute("return document.documentElement.dataset.theme;") == theme, WAIT,
               what=f"the {theme} theme")


def screen_body_empty(s):
    return s.driver.execute("const b = document.querySelector('[data-screen] .screen-body');"
                            "return !!b && b.children.length === 0;")


def click_text(s, text, scope="document"):
    return s.driver.execute(
        f"const b = [...{scope}.querySelectorAll('button, a, [role=button], [role=menuitem], [role=tab]')]"
        f".find((x) => x.textContent.trim() === {json.dumps(text)} || x.dataset.tooltip === {json.dumps(text)}"
        f" || x.getAttribute('aria-label') === {json.dumps(text)});"
        "if (!b) return false; b.click(); return true;")


def resize_main(s, width, height=660):
    d = s.desktop
    main = s.main_window()
    import subprocess
    subprocess.run(["xdotool", "windowsize", "--sync", str(main.id), str(width), str(height)], env=d.env(),
                   timeout=10, check=False)
    wait_until(lambda: s.driver.execute("return window.innerWidth;") == width, WAIT, what=f"a width of {width}")


def seed(s):
    """What the views show: history and statistics, traits, dictionary, injections, notes, and
    local recordings left pending and failed."""
    stack = s.stack
    items = []
    texts = ["Buenos días, equipo: adjunto el informe trimestral revisado.",
             "Recordar llamar a la notaría antes del jueves.",
             "La reunión con el cliente se pasa a las cinco y media.",
             "Por favor, confirmad la asistencia al congreso de Valencia.",
             "El presupuesto incluye el IVA y los gastos de envío."]
    for day in range(6):
        for i, text in enumerate(texts[: 2 + day % 3]):
            items.append({"text": text, "created_at": f"2026-12-{14 - day:02d}T{9 + i:02d}:1{i}:00Z",
                          "duration_ms": 3000 + 900 * i, "status": "completed", "provider": "groq",
                          "model": "whisper-large-v3", "latency_ms": 250 + 40 * i})
    stack.control("POST", "/__fake/history", {"email": EMAIL, "items": items})
    stack.control("POST", "/__fake/traits", {"email": EMAIL, "traits": [
        {"observacion": "Escribe correos formales a clientes del sector legal.", "vitalidad": 5},
        {"observacion": "Usa a menudo fechas y horas en sus notas.", "vitalidad": 3}]})
    for form, nota in (("Velno", "nombre del producto"), ("Zaragoza", None), ("IRPF", "impuesto")):
        s.value("personalization_create_dictionary", {"entry": {"form": form, "nota": nota}})
    for keyword, expansion in (("firma", "Un saludo,\nLucía Pérez"), ("dir", "Calle Mayor 12, 28013 Madrid")):
        s.value("personalization_create_injection", {"inj": {"keyword": keyword, "expansion": expansion}})
    for content in ("Ideas para la presentación del lunes", "Lista de la compra: pan, tomates, aceite"):
        s.value("save_note", {"content": content})
    # Two local recordings: one stopped without transcription (pending), one refused (failed).
    mic = Microphone()
    try:
        for outcome in ("pending", "failed"):
            s.value("start_capture", {"language": "es"})
            time.sleep(1.5)
            result = s.value("stop_capture")
            if outcome == "failed":
                stack.control("POST", "/__fake/script", {"method": "POST", "path": "/v1/dictate", "status": 500,
                                                         "body": json.dumps({"detail": "Fallo interno"})})
                s.call("transcribe_recording", {"uuid": result["uuid"]})
    finally:
        mic.stop()


class Microphone:
    """A tone into the virtual microphone at real-time pace until stopped."""

    def __init__(self):
        import math
        rate = 16000
        block = bytearray()
        for i in range(rate // 50):
            block += int(8000 * math.sin(2 * math.pi * 440 * i / rate)).to_bytes(2, "little", signed=True)
        self._block = bytes(block)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        writer = tools.PacedWriter(tools.env("PULSE_ENV_MIC_FIFO"), 2 * 16000)
        try:
            while not self._stop.is_set():
                writer.write(self._block)
        finally:
            writer.close()

    def stop(self):
        self._stop.set()
        self._thread.join(5)


SECTIONS = ("sign-in", "onboarding", "shell", "popup", "forced-update")


def capture_all(s, shots, theme, sections):
    if "sign-in" in sections:
        sign_in_screens(s, shots, theme)
    if "onboarding" in sections:
        onboarding_screens(s, shots, theme)
    s.sign_in()
    if "shell" in sections:
        shell_screens(s, shots, theme)
    if "popup" in sections:
        popup_states(s, shots, theme)
    if "forced-update" in sections:
        forced_update(s, shots, theme)


def sign_in_screens(s, shots, theme):
    """Each mode at both widths."""
    s.main()
    s.value("auth_logout")
    s.reload_main()
    wait_until(lambda: s.screen() == "sign-in", WAIT, what="the sign-in screen")
    for width in WIDTHS:
        resize_main(s, width)
        for mode, link in SIGN_IN_MODES:
            def sign_in_shot(path, link=link):
                if screen_body_empty(s):
                    raise Missing("the sign-in screen is not built")
                if link and not click_text(s, link):
                    raise AssertionError(f"no link {link!r}")
                shots.main_view(path)
                if link:
                    click_text(s, BACK_TO_LOGIN)
            shots.take(f"sign-in-{mode}-{width}", theme, sign_in_shot)
    resize_main(s, 980)


def onboarding_screens(s, shots, theme):
    """An account that still needs it (one per theme: the finale comes once)."""
    s.main()
    email = f"nuevo-{theme}@example.es"
    s.stack.control("POST", "/__fake/accounts", {"email": email, "password": PASSWORD, "onboarded": False,
                                                 "user_id": f"u_nuevo_{theme}"})
    s.value("auth_login", {"email": email, "password": PASSWORD})
    s.reload_main()
    wait_until(lambda: s.screen() == "onboarding", WAIT, what="the onboarding")
    onboarding(s, shots, theme)
    s.main()
    s.value("auth_logout")


def shell_screens(s, shots, theme):
    """Every view, with the experiment flags on for comments and the corrector notes; the
    account menu, the notifications popover, the collapsed sidebar, the settings overlay."""
    s.driver.execute("localStorage.setItem('velno.lab.comentarios', '1');"
                     "localStorage.setItem('velno.lab.notas-corrector', '1');")
    s.reload_main()
    for view, label in SHELL_VIEWS:
        def view_shot(path, view=view, label=label):
            if not click_text(s, label):
                raise Missing(f"no sidebar entry {label!r}")
            wait_until(lambda: s.driver.execute("return document.querySelector('.shell-content')?.dataset.view;")
                       == view, WAIT, what=f"the view {view}")
            if s.driver.execute("return document.querySelector('.shell-content').children.length === 0;"):
                raise Missing(f"the view {view!r} is not built")
            time.sleep(1.0)  # its data arrives through the bridge
            shots.main_view(path)
        shots.take(f"shell-{view}", theme, view_shot)

    # The account menu, the notifications popover, the collapsed sidebar.
    click_text(s, "Inicio")

    def account_menu(path):
        if not s.driver.execute("const b = document.querySelector('button[aria-label=\"Cuenta\"]');"
                                "if (!b) return false; b.click(); return true;"):
            raise Missing("no account button")
        wait_until(lambda: s.driver.execute("return !!document.querySelector('[role=menu]');"), WAIT,
                   what="the account menu")
        shots.main_view(path)
        s.driver.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));"
                         "document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
    shots.take("account-menu", theme, account_menu)

    def notifications(path):
        if not click_text(s, "Notificaciones"):
            raise Missing("no notifications button")
        wait_until(lambda: s.driver.execute("return !!document.querySelector('.notifications');"), WAIT,
                   what="the notifications popover")
        shots.main_view(path)
        s.driver.execute("document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));")
    shots.take("notifications", theme, notifications)

    def collapsed(path):
        if not click_text(s, "Cerrar menú"):
            raise Missing("no button to collapse the sidebar")
        time.sleep(0.5)  # past the sidebar's animation
        shots.main_view(path)
        s.reload_main()  # waits out the navigation, during which the driver may not find the view
        wait_until(lambda: s.screen() == "shell", WAIT, what="the shell again")
    shots.take("sidebar-collapsed", theme, collapsed)

    # The settings overlay on each tab.
    s.reload_main()
    try:
        wait_until(lambda: click_text(s, "Ajustes"), 5, what="the settings entry")
        opened = wait_until(lambda: s.driver.execute("return !!document.querySelector('[role=dialog][aria-label=Ajustes]');"),
                            5, what="the settings overlay")
    except AssertionError:
        opened = False
    if not opened:
        shots.take("settings", theme, absent("the settings overlay is not built"))
    else:
        tabs = s.driver.execute("return [...document.querySelectorAll('.ajustes-tabs button')]"
                                ".map((b) => b.textContent.trim());")
        for index, label in enumerate(tabs):
            def tab_shot(path, index=index):
                s.driver.execute(f"document.querySelectorAll('.ajustes-tabs button')[{index}].click();")
                time.sleep(0.4)
                shots.main_view(path)
            shots.take(f"settings-{index + 1}-{slug(label)}", theme, tab_shot)
        click_text(s, "Cerrar ajustes")
    s.reload_main()


def slug(text):
    import unicodedata
    plain = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode().lower()
    return "".join(c if c.isalnum() else "-" for c in plain).strip("-")


def forced_update(s, shots, theme):
    """The forced-update fallback; the version is accepted again afterwards."""
    s.stack.control("POST", "/__fake/min-client-version", {"version": "9.9.9"})
    try:
        s.reload_main()
        wait_until(lambda: s.screen() == "forced-update", WAIT, what="the forced-update screen")

        def forced(path):
            # Its body may be drawn into a layer of its own (a portal), outside the screen's body.
            try:
                wait_until(lambda: s.driver.execute(
                    "return !!document.querySelector('[role=dialog]') || !!document.querySelector("
                    "'[data-screen=forced-update] .screen-body > *');"), 5, what="the forced-update screen's body")
            except AssertionError:
                raise Missing("the forced-update screen is not built") from None
            shots.main_view(path)
        shots.take("forced-update", theme, forced)
    finally:
        s.stack.control("POST", "/__fake/min-client-version", {"version": ""})
        s.reload_main()


def step_is(s, n):
    return wait_until(lambda: s.driver.execute("return document.querySelector('.onboarding')?.dataset.step;")
                      == str(n), WAIT, what=f"onboarding step {n}")


def click_enabled(s, text):
    """Clicks the button `text` once it is enabled."""
    wait_until(lambda: s.driver.execute(
        "const b = [...document.querySelectorAll('button')].find("
        f"(x) => x.textContent.trim() === {json.dumps(text)});"
        "if (!b || b.disabled) return false; b.click(); return true;"), WAIT, what=f"the button {text!r}")


# The practice of the chord as the window hears it: Ctrl held, Space pressed twice.
PRACTISE_CHORD = """
const key = (type, code, k, ctrl) => window.dispatchEvent(new KeyboardEvent(type,
  {code, key: k, ctrlKey: ctrl, bubbles: true, cancelable: true}));
key('keydown', 'ControlLeft', 'Control', true);
key('keydown', 'Space', ' ', true); key('keyup', 'Space', ' ', true);
key('keydown', 'Space', ' ', true); key('keyup', 'Space', ' ', true);
key('keyup', 'ControlLeft', 'Control', false);
"""


def onboarding(s, shots, theme):
    """The five steps and the finale, walked as a user would, with a real dictation at the end."""
    if screen_body_empty(s):
        for name in [f"onboarding-step-{n}" for n in range(1, 6)] + ["onboarding-finale"]:
            shots.take(name, theme, absent("the onboarding is not built"))
        return
    step_is(s, 1)
    shots.take("onboarding-step-1", theme, shots.main_view)
    s.driver.execute("const i = document.querySelector('input[placeholder=\"Tu nombre\"]');"
                     "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'Lucía');"
                     "i.dispatchEvent(new Event('input', {bubbles: true}));")
    click_enabled(s, "Continuar")
    step_is(s, 2)
    shots.take("onboarding-step-2", theme, shots.main_view)
    click_enabled(s, "Lo tengo")
    step_is(s, 3)
    shots.take("onboarding-step-3", theme, shots.main_view)
    mic = Microphone()
    try:
        click_enabled(s, "Activar micrófono")
        time.sleep(1.0)
        shots.take("onboarding-step-3-live", theme, shots.main_view)
        click_enabled(s, "Suena bien")
        step_is(s, 4)
        shots.take("onboarding-step-4", theme, shots.main_view)
        s.driver.execute(PRACTISE_CHORD)
        time.sleep(0.5)
        shots.take("onboarding-step-4-practised", theme, shots.main_view)
        click_enabled(s, "Continuar")
        step_is(s, 5)
        time.sleep(3.5)  # the sample sentence clears after 3 s
        shots.take("onboarding-step-5", theme, shots.main_view)
        # A real dictation: the toggle the shortcut runs, into the stand-in's scripted transcript.
        s.stack.control("POST", "/__fake/next-transcript", {"raw": "hola esto es velno",
                                                            "corrected": "Hola, esto es Velno."})
        s.value("popup_dictate")
        time.sleep(1.5)
        s.value("popup_dictate")
    finally:
        mic.stop()
    click_enabled(s, "Entrar en Velno")
    wait_until(lambda: s.screen() == "shell", WAIT, what="the shell after the onboarding")
    time.sleep(0.8)
    shots.take("onboarding-finale", theme, shots.main_view)
    time.sleep(4)  # the finale's show ends by itself


def popup_states(s, shots, theme):
    """Recording, processing, each notice kind: the view's snapshot and the screen over main."""
    main = s.main_window()
    d = s.desktop
    # The main window under the popup's place, so that the capture shows it through the corners.
    import subprocess
    subprocess.run(["xdotool", "windowmove", "--sync", str(main.id), "150", "360"], env=d.env(), timeout=10,
                   check=False)

    def both(name):
        shots.take(f"popup-{name}-view", theme, shots.popup_view)
        shots.take(f"popup-{name}-screen", theme, shots.popup_over_main)

    mic = Microphone()
    try:
        # Answered late, while the pictures are taken, and refused: the error notice the pipeline chooses.
        s.stack.control("POST", "/__fake/script", {"method": "POST", "path": "/v1/dictate", "status": 500,
                                                   "delay_ms": 6000,
                                                   "body": json.dumps({"detail": "Fallo interno"})})
        s.main()
        s.call("popup_dictate")
        wait_until(lambda: s.value("recording_status") is not None, WAIT, what="the capture")
        time.sleep(1.2)
        both("recording")
        s.main()
        s.call("popup_dictate")
        wait_until(lambda: s.value("popup_processing") is True, WAIT, what="the processing state")
        time.sleep(0.4)
        both("processing")
    finally:
        mic.stop()
    s.main()
    wait_until(lambda: s.value("popup_get_notice") != "", WAIT, what="the refused upload's notice")
    time.sleep(0.8)  # the page polls the notice every 250 ms and then draws its card
    both("notice-error-provoked")
    for kind, title, subtitle in (("error", "Se nos ha ido el santo al cielo", "No pudimos transcribir."),
                                  ("aviso", "Micrófono desconectado", "Conecta uno y vuelve a intentarlo.")):
        s.main()
        s.value("popup_set_notice", {"json": json.dumps({"kind": kind, "title": title, "subtitle": subtitle,
                                                         "segundos": 30})})
        time.sleep(0.8)
        both(f"notice-{kind}")
    s.main()
    s.value("popup_set_notice", {"json": ""})


def keep_logs(s, out):
    """The driver's log (the app's stdout, the pages' console), the app's and the service's logs."""
    if s.desktop is None:
        return
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for path in (os.path.join(s.desktop.dir, "webdriver.log"), os.path.join(s.stack.dir, "service.log")):
        if os.path.exists(path):
            shutil.copy(path, out)
    logs = os.path.join(s.data_home, "Velno", "logs")
    for name in os.listdir(logs) if os.path.isdir(logs) else []:
        shutil.copy(os.path.join(logs, name), out)


def main():
    parser = argparse.ArgumentParser()
    scene_module.add_arguments(parser)
    parser.add_argument("--only", nargs="+", choices=SECTIONS, default=SECTIONS)
    options = parser.parse_args()
    missing = missing_tools()
    if missing:
        print(f"skipped: not installed: {', '.join(missing)}")
        return 77
    out = os.path.join(options.out, "screenshots")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(400)
    s = Scene(options)
    shots = Shots(s, out)
    try:
        s.start()
        s.sign_in()
        seed(s)
        for theme in THEMES:
            set_theme(s, theme)
            capture_all(s, shots, theme, options.only)
    finally:
        signal.alarm(0)
        write_sheet(out, shots.rows)
        keep_logs(s, os.path.join(options.out, "screenshots-logs"))
        s.web_process_count = s.web_process_ends() if s.desktop is not None else None
        s.close()
    if s.web_process_count is not None and s.web_process_count:
        print(f"note: the web process ended {s.web_process_count} time(s) during the run; the host reloaded the pages")
    captured = sum(1 for r in shots.rows if r[2])
    print(f"screenshots: {captured} captured, {len(shots.rows) - captured - shots.failures} missing, "
          f"{shots.failures} failed; sheet: {os.path.join(out, 'index.html')}")
    return 1 if shots.failures else 0


if __name__ == "__main__":
    sys.exit(main())

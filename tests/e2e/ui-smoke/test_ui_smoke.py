"""The real-host smoke: both pages in the real WebKitGTK host under Xvfb, openbox and xcompmgr,
against the stand-in service. Behaviour is proven by the page suites in Chromium; here only what
the real engine and host can break: the policy, fonts, photos and styles; the bridge in both
windows; the main window's definition and its operations under a window manager; the shared page
storage; the X clipboard and the opener's scope; the idle popup's nudges; the forced-update
fallback.

usage: pulse-env.sh run python3 test_ui_smoke.py --velno V --fake-service F --make-certs M
           --test-ca-dir D --keyring-env K --notify-server N --out O [Smoke.test_x]
The cases share one scene and run in order; the whole run is bounded (SIGALRM), and the scene is
stopped on every exit path, a TERM included.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from Xlib.ext import shape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene import EMAIL, WAIT, Scene, wait_until  # noqa: E402
import scene as scene_module  # noqa: E402

OPTIONS = None
SCENE = None

# A policy report or a blocked load as WebKit writes the console to stdout.
POLICY_MARKERS = ("Refused to", "Content Security Policy", "Content-Security-Policy")

FONTS_AND_STYLES = """
const done = arguments[arguments.length - 1];
// Settled: the fonts in use, and every photo loaded or failed.
Promise.all([document.fonts.ready, ...[...document.images].map((i) => i.decode().catch(() => null))]).then(() => {
  const faces = [...document.fonts].map((f) => ({family: f.family.replace(/"/g, ''), status: f.status}));
  const images = [...document.images].map((i) => ({src: i.currentSrc || i.src, ok: i.complete && i.naturalWidth > 0}));
  const root = getComputedStyle(document.documentElement);
  done({faces, images, bodyFont: getComputedStyle(document.body).fontFamily,
        canvas: root.getPropertyValue('--canvas').trim(), sheets: document.styleSheets.length,
        bodyOverflow: getComputedStyle(document.body).overflow});
});
"""


class Smoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global SCENE
        SCENE = Scene(OPTIONS)
        try:
            SCENE.start()
        except BaseException:
            SCENE.close()
            raise

    @classmethod
    def tearDownClass(cls):
        keep_logs(SCENE)
        SCENE.close()

    def setUp(self):
        self.s = SCENE
        if not os.path.exists(f"/proc/{self.s.pid}"):
            raise AssertionError("velno ended")
        self.s.main()

    def driver_log(self):
        with open(os.path.join(self.s.desktop.dir, "webdriver.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def page_facts(self):
        return self.s.driver.execute_async(FONTS_AND_STYLES)

    def assertFontsStylesAndImages(self, facts, families, tokens=True):
        failed = [f for f in facts["faces"] if f["status"] == "error"]
        self.assertEqual(failed, [], "every declared font face loads")
        loaded = {f["family"] for f in facts["faces"] if f["status"] == "loaded"}
        for family in families:
            self.assertIn(family, loaded)
        self.assertEqual([i for i in facts["images"] if not i["ok"]], [], "every photo loads")
        self.assertGreater(facts["sheets"], 0)
        if tokens:
            self.assertTrue(facts["canvas"], "the design tokens apply")

    def test_1_pages_load_under_the_policy_with_fonts_photos_and_styles(self):
        s = self.s
        # Signed out first: the sign-in screen under the minimal title bar.
        wait_until(lambda: s.screen() == "sign-in", WAIT, what="the sign-in screen")
        wait_until(lambda: s.driver.execute("return document.images.length > 0;"), WAIT, what="the sign-in photo")
        facts = self.page_facts()
        self.assertFontsStylesAndImages(facts, ["Inter Variable", "Fraunces Variable"])
        self.assertTrue(facts["bodyFont"].startswith('"Inter Variable"'), facts["bodyFont"])
        s.sign_in()
        # The empty history shows its photograph.
        click_nav(s, "Historial")
        wait_until(lambda: s.driver.execute(
            "const imgs = [...document.querySelectorAll('.shell-content img')];"
            "return imgs.length > 0 && imgs.every((i) => i.complete);"), WAIT, what="the empty history's photograph")
        self.assertFontsStylesAndImages(self.page_facts(), ["Inter Variable"])
        s.popup()
        wait_until(lambda: s.driver.execute("return !!document.querySelector('.bubble-root');"), WAIT,
                   what="the popup page")
        facts = self.page_facts()
        self.assertFontsStylesAndImages(facts, [], tokens=False)
        self.assertEqual(facts["bodyOverflow"], "hidden", "the popup's own styles apply")

        # No policy report so far; a planted inline script shows that reports do reach the log.
        time.sleep(0.5)
        self.assertEqual([line for line in self.driver_log().splitlines() if any(m in line for m in POLICY_MARKERS)],
                         [])
        s.main()
        s.driver.execute("const e = document.createElement('script'); e.textContent = 'window.__planted = 1';"
                         "document.head.appendChild(e);")
        self.assertIsNone(s.driver.execute("return window.__planted ?? null;"), "the inline script is blocked")
        wait_until(lambda: any(m in self.driver_log() for m in POLICY_MARKERS), WAIT,
                   what="the planted script's policy report on stdout")

    def test_2_commands_and_events_cross_the_bridge_in_both_windows(self):
        s = self.s
        listen = ("window.__heard = []; window.__velnoEvents.listen('hotkey-status-changed',"
                  " (p) => window.__heard.push(p));")
        s.driver.execute(listen)
        self.assertEqual(s.value("app_version"), "0.0.2")
        self.assertEqual(s.call("os:platform", channel="velnoHost"), {"ok": True, "value": "linux"})
        s.popup()
        s.driver.execute(listen)
        self.assertEqual(s.value("app_version"), "0.0.2")
        for cmd, args in (("os:platform", {}), ("clipboard:write_text", {"text": "x"}),
                          ("opener:open_url", {"url": "https://example.com"}), ("window:minimize", {})):
            self.assertEqual(s.call(cmd, args, channel="velnoHost"),
                             {"ok": False, "error": f"host command {cmd} is not allowed in this window"})
        s.main()
        try:
            self.assertTrue(s.value("set_hotkey_paused", {"paused": True}))
        finally:
            s.call("set_hotkey_paused", {"paused": False})
        for page in (s.main, s.popup):
            page()
            heard = wait_until(lambda: s.driver.execute("return window.__heard;"), WAIT, what="the event")
            self.assertEqual(heard[0], {"paused": True})
        s.main()

    def test_3_main_window_definition_and_operations_under_openbox(self):
        s = self.s
        main = s.main_window()
        d = s.desktop
        self.assertEqual(d.title(main), "Velno")
        hints = main.get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), (720, 480))
        motif = main.get_full_property(d.x.intern_atom("_MOTIF_WM_HINTS"), 0)
        self.assertIsNotNone(motif, "the window asks for no frame")
        self.assertTrue(motif.value[0] & 2 and motif.value[2] == 0, f"no decorations: {list(motif.value)}")
        geometry = main.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (980, 660))

        host = lambda cmd: s.call(cmd, channel="velnoHost")  # noqa: E731
        self.assertEqual(host("window:toggle_maximize"), {"ok": True, "value": None})
        wait_until(lambda: host("window:is_maximized") == {"ok": True, "value": True}, WAIT, what="maximized")
        wait_until(lambda: main.get_geometry().width == 1280, WAIT, what="the maximized width")
        host("window:toggle_maximize")
        wait_until(lambda: main.get_geometry().width == 980, WAIT, what="the restored width")
        self.assertEqual(host("window:minimize"), {"ok": True, "value": None})
        wait_until(lambda: not d.is_viewable(main), WAIT, what="main to be minimized")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(main.id)], env=d.env(), timeout=10, check=False)
        wait_until(lambda: d.is_viewable(main), WAIT, what="main to come back")

    def test_4_the_theme_of_the_settings_reaches_the_popup(self):
        s = self.s
        s.popup()
        self.assertEqual(s.driver.execute("return document.querySelector('.bubble-root').dataset.themeName;"), "claro")
        s.main()
        theme_of_popup = "return document.querySelector('.bubble-root').dataset.themeName;"
        try:
            choose_theme(s, "Oscuro")
            wait_until(lambda: s.driver.execute("return document.documentElement.dataset.theme;") == "dark", WAIT,
                       what="the main page to apply the dark theme")
            s.popup()
            wait_until(lambda: s.driver.execute(theme_of_popup) == "oscuro", WAIT, what="the popup to take the dark theme")
        finally:
            s.main()
            choose_theme(s, "Claro")
        s.popup()
        wait_until(lambda: s.driver.execute(theme_of_popup) == "claro", WAIT, what="the popup back in the light theme")
        # The choice was written back to the settings file too (400 ms after the change).
        s.main()
        wait_until(lambda: s.value("get_settings")["theme"] == "light", WAIT, what="the settings to be written back")

    def test_5_a_copy_reaches_the_x_clipboard_and_the_opener_keeps_its_scope(self):
        s = self.s
        s.stack.control("POST", "/__fake/history", {"email": EMAIL, "items": [
            {"text": "Copiado desde el historial, señora.", "created_at": "2026-12-14T09:30:00Z", "duration_ms": 4200,
             "status": "completed", "provider": "groq", "model": "whisper-large-v3", "latency_ms": 310}]})
        s.reload_main()
        click_nav(s, "Historial")
        wait_until(lambda: s.driver.execute(
            "const b = document.querySelector('.shell-content button[aria-label=\"Copiar\"]');"
            "if (!b) return false; b.click(); return true;"), WAIT, what="the history row's copy button")
        wait_until(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=s.desktop.env(),
                                          capture_output=True, text=True, timeout=10).stdout
                   == "Copiado desde el historial, señora.", WAIT, what="the copy on the X clipboard")
        outside = s.call("opener:open_path", {"path": "/etc"}, channel="velnoHost")
        self.assertEqual(outside, {"ok": False,
                                   "error": "invalid configuration: opener: the folder is outside the opener scope"})

    def test_6_the_idle_popup_hears_a_capture_and_a_notice_set_elsewhere(self):
        s = self.s
        s.popup()
        s.driver.execute("window.__nudges = 0;"
                         " window.__velnoEvents.listen('popup-state-changed', () => { window.__nudges += 1; });")
        drawn = ("const pill = document.querySelector('.pop-pill');"
                 "const card = document.querySelector('.notice-card');"
                 "return {clip: pill && pill.dataset.clip, card: card && card.textContent};")
        wait_until(lambda: s.driver.execute(drawn) == {"clip": "closed", "card": None}, WAIT, what="an idle popup")
        nudges = lambda: s.driver.execute("return window.__nudges;")  # noqa: E731

        # A capture started and stopped from the main page (no microphone feed: silence).
        s.main()
        s.value("start_capture", {"language": "es"})
        try:
            s.popup()
            wait_until(lambda: s.driver.execute(drawn)["clip"] == "open", WAIT, what="the recording pill")
            self.assertGreaterEqual(nudges(), 1)
        finally:
            s.main()
            s.value("stop_capture")
        s.popup()
        wait_until(lambda: s.driver.execute(drawn)["clip"] == "closed", WAIT, what="the pill to close again")
        self.assertGreaterEqual(nudges(), 2)

        # A notice set from the main page, then cleared there.
        notice = json.dumps({"kind": "aviso", "title": "Aviso de prueba", "subtitle": "Desde la ventana principal"})
        s.main()
        self.assertIsNone(s.value("popup_set_notice", {"json": notice}))
        s.popup()
        wait_until(lambda: (s.driver.execute(drawn)["card"] or "").startswith("Aviso de prueba"), WAIT,
                   what="the notice card")
        self.assertGreaterEqual(nudges(), 3)
        # The card's zone reaches the hover pass: over it the popup takes clicks, away it lets
        # them through again. The popup stands at the bottom centre of the 1280 x 1024 screen.
        (popup,) = [w for w in s.popup_windows() if s.desktop.title(w) == "Velno · grabación"]
        takes_clicks = lambda: bool(popup.shape_get_rectangles(shape.SK.Input).rectangles)  # noqa: E731
        pointer = lambda x, y: subprocess.run(["xdotool", "mousemove", str(x), str(y)],  # noqa: E731
                                              env=s.desktop.env(), timeout=10, check=True)
        try:
            pointer(640, 1024 - 64 - 30)
            wait_until(takes_clicks, WAIT, what="the popup to take clicks over the card")
        finally:
            pointer(10, 10)
        wait_until(lambda: not takes_clicks(), WAIT, what="clicks to pass through again")
        s.main()
        s.value("popup_set_notice", {"json": ""})
        s.popup()
        wait_until(lambda: s.driver.execute(drawn)["card"] is None, WAIT, what="the card to go")
        s.main()

    def test_7_the_texts_say_velno_and_the_privacy_tab_names_this_hosts_folders(self):
        s = self.s
        data_dir = s.value("user_data_dir")
        s.reload_main()
        wait_until(lambda: s.driver.execute(
            "const b = document.querySelector('button[aria-label=\"Ajustes\"]'); if (!b) return false; b.click();"
            "return true;"), WAIT, what="the settings entry")
        try:
            tabs = s.driver.execute("return [...document.querySelectorAll('.ajustes-tabs button')].map((b) => b.textContent.trim());")
            for index, _ in enumerate(tabs):
                s.driver.execute(f"document.querySelectorAll('.ajustes-tabs button')[{index}].click();")
                self.assertNotIn("Velnora", s.driver.execute("return document.body.innerText;"))
            s.driver.execute(f"document.querySelectorAll('.ajustes-tabs button')[{tabs.index('Privacidad')}].click();")
            shown = wait_until(lambda: (lambda c: c if c and not any("…" in x for x in c) else None)(s.driver.execute(
                "return [...document.querySelectorAll('.ajustes-paragraph code')].map((c) => c.textContent);")),
                WAIT, what="the privacy tab's folders")
            # The signed-in account's own recordings folder, not a placeholder.
            self.assertEqual(shown, [f"{data_dir}/users/{scene_module.ACCOUNT}/recordings/", f"{data_dir}/logs/"])
            # The folders named are the ones this host uses: its log file is in the one shown.
            logs = shown[1]
            self.assertTrue(logs.startswith(s.data_home), logs)
            self.assertTrue(os.path.isdir(logs) and os.listdir(logs), f"no log files in {logs}")
            users = os.path.join(data_dir, "users")
            self.assertTrue(os.path.isdir(users), f"no account folder under {data_dir}")
        finally:
            s.driver.execute("document.querySelector('button[aria-label=\"Cerrar ajustes\"]')?.click();")
        self.assertEqual(s.driver.execute("return document.querySelector('.wordmark')?.getAttribute('aria-label');"), "Velno")

    def test_9_a_refused_client_version_brings_the_forced_update_fallback(self):
        s = self.s
        s.stack.control("POST", "/__fake/min-client-version", {"version": "9.9.9"})
        try:
            s.reload_main()
            wait_until(lambda: s.screen() == "forced-update", WAIT, what="the forced-update screen")
            # Its dialog is drawn, styled as a layer over the window.
            wait_until(lambda: s.driver.execute(
                "const d = document.querySelector('[role=dialog]');"
                "return !!d && !!d.querySelector('h2') && getComputedStyle(d).position === 'fixed';"),
                WAIT, what="the forced-update dialog")
        finally:
            s.stack.control("POST", "/__fake/min-client-version", {"version": ""})


def choose_theme(s, label):
    """Opens the settings overlay, picks the theme `label` ("Claro", "Oscuro"), closes it."""
    wait_until(lambda: s.driver.execute(
        "const b = document.querySelector('button[aria-label=\"Ajustes\"]'); if (!b) return false; b.click();"
        "return true;"), WAIT, what="the settings entry")
    wait_until(lambda: s.driver.execute(
        "const b = [...document.querySelectorAll('[role=radiogroup][aria-label=Tema] [role=radio]')].find("
        f"(x) => x.textContent.trim() === {json.dumps(label)}); if (!b) return false; b.click(); return true;"),
        WAIT, what=f"the theme choice {label!r}")
    s.driver.execute("document.querySelector('button[aria-label=\"Cerrar ajustes\"]')?.click();")


def click_nav(s, label):
    """Clicks the sidebar entry `label` (its text, or its tooltip when the sidebar is collapsed)."""
    wait_until(lambda: s.driver.execute(
        "const b = [...document.querySelectorAll('nav button, aside button')].find("
        f"(x) => x.textContent.trim() === {json.dumps(label)} || x.dataset.tooltip === {json.dumps(label)});"
        "if (!b) return false; b.click(); return true;"), WAIT, what=f"the sidebar entry {label!r}")


def keep_logs(s):
    """The driver's log (the app's stdout, the pages' console) and the app's log, for a look later."""
    if s is None or s.desktop is None:
        return
    out = os.path.join(OPTIONS.out, "ui-smoke")
    os.makedirs(out, exist_ok=True)
    for name in ("webdriver.log",):
        path = os.path.join(s.desktop.dir, name)
        if os.path.exists(path):
            shutil.copy(path, out)
    logs = os.path.join(s.data_home, "Velno", "logs")
    for name in os.listdir(logs) if os.path.isdir(logs) else []:
        shutil.copy(os.path.join(logs, name), out)


def main():
    return scene_module.run_tests(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())

"""Real keys in the real host: Shift+Tab pressed through X (xdotool, XTest) in the main window of
velno under Xvfb and openbox, against the stand-in service. WebKitGTK hands the page Shift+Tab
with key "Unidentified" (X sends ISO_Left_Tab); each box that holds the focus must keep it there:
the delete confirmation, the notifications popover and the forced-update dialog. And the focus is
never left on the page's body after a key press that takes its control away or makes it wait for
the service: an injection's switch (Space), Perfil's reset and its confirmation, signing in.
WebKitWebDriver (a test build's "--automation") only reads the page and puts the focus on the
opener.

usage: pulse-env.sh run python3 test_keyboard.py --velno V --fake-service F --make-certs M
           --test-ca-dir D --keyring-env K --notify-server N --out O [KeyboardTest.test_x]
The cases share one scene; the whole run is bounded (SIGALRM) and the scene is stopped on every
exit path.
"""

import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene import EMAIL, PASSWORD, WAIT, Scene, wait_until  # noqa: E402
import scene as scene_module  # noqa: E402

OPTIONS = None
SCENE = None
PRESSES = 4  # more Shift+Tab presses than any of the boxes has controls

# Every key press the page sees, as the engine names it; kept from the first load on.
KEY_LOG = ("if (!window.__keys) { window.__keys = [];"
           " document.addEventListener('keydown', (e) => window.__keys.push("
           "{key: e.key, code: e.code, shift: e.shiftKey}), true); }")


class KeyboardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global SCENE
        SCENE = Scene(OPTIONS)
        try:
            SCENE.start()
            SCENE.sign_in()
        except BaseException:
            SCENE.close()
            raise

    @classmethod
    def tearDownClass(cls):
        SCENE.close()

    def setUp(self):
        self.s = SCENE
        if not os.path.exists(f"/proc/{self.s.pid}"):
            raise AssertionError("velno ended")
        self.s.main()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.s.desktop.env(), timeout=10, check=True)

    def activate_main(self):
        """Gives the main window the X input focus, so that xdotool's keys reach its page."""
        main = self.s.main_window()
        self.xdotool("windowactivate", "--sync", main.id)
        wait_until(lambda: self.s.driver.execute("return document.hasFocus();"), WAIT,
                   what="the page to have the focus")

    def focus(self, selector):
        wait_until(lambda: self.s.driver.execute(
            f"const el = document.querySelector({json.dumps(selector)}); if (!el) return false;"
            "el.focus(); return document.activeElement === el;"), WAIT, what=f"the focus on {selector}")

    def press(self, keys):
        """Presses `keys` through X and waits until the page has seen the press."""
        seen = self.s.driver.execute(KEY_LOG + "return window.__keys.length;")
        self.xdotool("key", "--clearmodifiers", keys)
        wait_until(lambda: self.s.driver.execute("return window.__keys.length;") > seen, WAIT,
                   what=f"the page to see {keys}")
        return self.s.driver.execute("return window.__keys[window.__keys.length - 1];")

    def focused_inside(self, selector):
        return self.s.driver.execute(
            "const el = document.activeElement;"
            f"return {{inside: !!el && el !== document.body && !!el.closest({json.dumps(selector)}),"
            " name: el ? (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 60) : null};")

    def assertShiftTabStaysIn(self, selector):
        for i in range(PRESSES):
            event = self.press("shift+Tab")
            # What the engine handed the page, for the record: WebKitGTK leaves the key unnamed.
            print(f"Shift+Tab {i + 1} in {selector}: {event}", file=sys.stderr)
            self.assertEqual((event["code"], event["shift"]), ("Tab", True), event)
            # Give a default focus move time to happen, then look where the focus is.
            time.sleep(0.1)
            now = self.focused_inside(selector)
            self.assertTrue(now["inside"],
                            f"after {i + 1} Shift+Tab the focus is on {now['name']!r}, outside {selector}")

    def test_1_the_delete_confirmation_keeps_the_focus(self):
        s = self.s
        s.stack.control("POST", "/__fake/history", {"email": EMAIL, "items": [
            {"text": "Un dictado para borrar.", "created_at": "2026-12-14T09:30:00Z", "duration_ms": 4200,
             "status": "completed", "provider": "groq", "model": "whisper-large-v3", "latency_ms": 310}]})
        s.reload_main()
        s.driver.execute(KEY_LOG)
        click_nav(s, "Historial")
        wait_until(lambda: s.driver.execute(
            "return !!document.querySelector('.history-row button[aria-label=\"Borrar\"]');"),
            WAIT, what="the history row's delete button")
        self.activate_main()
        self.focus('.history-row button[aria-label="Borrar"]')
        self.press("Return")
        wait_until(lambda: self.focused_inside(".confirm-popover")["inside"], WAIT,
                   what="the confirmation to take the focus")
        self.assertShiftTabStaysIn(".confirm-popover")
        self.press("Escape")
        wait_until(lambda: not s.driver.execute("return !!document.querySelector('.confirm-popover');"), WAIT,
                   what="the confirmation to close")

    def test_2_the_notifications_popover_keeps_the_focus(self):
        s = self.s
        s.driver.execute(KEY_LOG)
        self.activate_main()
        self.focus('button[aria-label="Notificaciones"]')
        self.press("Return")
        wait_until(lambda: self.focused_inside(".notifications")["inside"], WAIT, what="the popover to take the focus")
        self.assertShiftTabStaysIn(".notifications")
        self.press("Escape")
        wait_until(lambda: not s.driver.execute("return !!document.querySelector('.notifications');"), WAIT,
                   what="the popover to close")

    def test_3_the_forced_update_dialog_keeps_the_focus(self):
        s = self.s
        s.stack.control("POST", "/__fake/min-client-version", {"version": "9.9.9"})
        try:
            s.reload_main()
            s.driver.execute(KEY_LOG)
            wait_until(lambda: s.screen() == "forced-update", WAIT, what="the forced-update screen")
            wait_until(lambda: s.driver.execute("return !!document.querySelector('.forced-update-button');"), WAIT,
                       what="the dialog's button")
            self.activate_main()
            wait_until(lambda: self.focused_inside(".forced-update")["inside"], WAIT,
                       what="the dialog to hold the focus")
            self.assertShiftTabStaysIn(".forced-update")
        finally:
            s.stack.control("POST", "/__fake/min-client-version", {"version": ""})


    # -- where the focus lands after an action that takes its control away or makes it busy ---

    def focused(self):
        """What has the focus: whether nothing has it, its name, whether it is in the sidebar."""
        return self.s.driver.execute(
            "const el = document.activeElement;"
            "const body = !el || el === document.body;"
            "return {body,"
            " name: body ? null : (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 60),"
            " aside: !!el && !!el.closest('aside')};")

    def assertFocusOn(self, selector, what, timeout=5):
        """The focus is on the element matching `selector`, now or within `timeout` s."""
        check = ("const el = document.querySelector(%s); return !!el && el === document.activeElement;"
                 % json.dumps(selector))
        try:
            wait_until(lambda: self.s.driver.execute(check), timeout, what=what)
        except AssertionError:
            self.fail(f"{what}: the focus is on {self.focused()}")

    def open_view(self, label):
        """The shell afresh (an earlier case may have left another screen), on the view `label`."""
        self.s.reload_main()
        wait_until(lambda: self.s.screen() == "shell", WAIT, what="the shell")
        click_nav(self.s, label)

    def hold(self, method, path):
        """The stand-in holds the next `method` `path` until released."""
        self.s.stack.control("POST", "/__fake/script", {"method": method, "path": path, "action": "hold",
                                                        "prefix": path.endswith("/")})

    def release(self):
        self.s.stack.control("POST", "/__fake/release-held")

    def wait_held(self):
        wait_until(lambda: self.s.stack.control("GET", "/__fake/held")["held"] > 0, WAIT,
                   what="the stand-in to hold the call")

    def test_4_space_on_an_injection_switch_keeps_the_focus(self):
        s = self.s
        s.value("personalization_create_injection", {"inj": {"keyword": "mi firma", "expansion": "Lucía"}})
        self.open_view("Inyecciones")
        switch = '.injection-switch[aria-label="Desactivar «mi firma»"]'
        wait_until(lambda: s.driver.execute(f"return !!document.querySelector({json.dumps(switch)});"), WAIT,
                   what="the rule's switch")
        self.activate_main()
        self.focus(switch)
        self.hold("PUT", "/v1/personalization/injections/")
        try:
            self.press("space")
            self.wait_held()
            self.assertFocusOn(".injection-switch", "while the service holds the switch's answer")
        finally:
            self.release()
        off = '.injection-switch[aria-label="Activar «mi firma»"]:not([aria-disabled])'
        wait_until(lambda: s.driver.execute(f"return !!document.querySelector({json.dumps(off)});"), WAIT,
                   what="the switch answered")
        self.assertFocusOn(off, "after the switch's answer")

    def test_5_perfil_reset_keeps_the_focus_in_reach(self):
        s = self.s
        s.stack.control("POST", "/__fake/traits", {"email": EMAIL, "traits": [{"observacion": "Firma como Lucía."}]})
        self.open_view("Perfil")
        wait_until(lambda: s.driver.execute("return !!document.querySelector('.reset-open');"), WAIT,
                   what="the reset bar")
        self.activate_main()
        self.focus(".reset-open")
        self.press("Return")
        self.assertFocusOn(".reset-cancel", "'Reiniciar perfil' gave way to its confirmation")
        self.press("shift+Tab")
        self.assertFocusOn(".reset-confirm", "Shift+Tab from 'Cancelar'")
        self.hold("DELETE", "/v1/personalization/profile-traits")
        try:
            self.press("Return")
            self.wait_held()
            self.assertFocusOn(".reset-confirm", "while the service holds the reset")
        finally:
            self.release()
        wait_until(lambda: s.driver.execute("return !document.querySelector('.trait-card');"), WAIT,
                   what="the traits gone")
        self.assertFocusOn('aside [aria-current="page"]', "the reset done")
        self.assertEqual(self.focused()["name"], "Perfil")

    def test_6_signing_in_lands_on_the_current_view(self):
        s = self.s
        s.value("auth_logout")
        s.reload_main()
        wait_until(lambda: s.screen() == "sign-in", WAIT, what="the sign-in form")
        # The texts go in through the page (xdotool's typed e-mail did not always arrive whole:
        # 1 run in 5); the keys that sign in and move on come through X.
        for selector, text in (("#login-email", EMAIL), ("#login-pass", PASSWORD)):
            s.driver.execute(
                f"const el = document.querySelector({json.dumps(selector)});"
                "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set"
                f".call(el, {json.dumps(text)});"
                "el.dispatchEvent(new Event('input', {bubbles: true}));")
        self.activate_main()
        self.focus("#login-pass")
        self.press("Return")
        wait_until(lambda: s.screen() == "shell", WAIT, what="the shell after signing in")
        self.assertFocusOn('aside [aria-current="page"]', "signed in")
        self.press("Tab")
        now = self.focused()
        self.assertTrue(now["aside"], f"the Tab after signing in went to {now['name']!r}, outside the sidebar")


def click_nav(s, label):
    wait_until(lambda: s.driver.execute(
        "const b = [...document.querySelectorAll('aside button')].find("
        f"(x) => x.textContent.trim() === {json.dumps(label)} || x.dataset.tooltip === {json.dumps(label)});"
        "if (!b) return false; b.click(); return true;"), WAIT, what=f"the sidebar entry {label!r}")


def main():
    return scene_module.run_tests(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())

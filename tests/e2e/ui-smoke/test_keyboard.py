"""Real keys in the real host: Shift+Tab pressed through X (xdotool, XTest) in the main window of
velno under Xvfb and openbox, against the stand-in service. WebKitGTK hands the page Shift+Tab
with key "Unidentified" (X sends ISO_Left_Tab); each box that holds the focus must keep it there:
the delete confirmation, the notifications popover and the forced-update dialog. The chord
capture (the settings' and the onboarding's) lets Tab and Shift+Tab move on and Escape cancel;
the theme radios are one stop that the arrow keys move and choose; the settings' capture refuses
Ctrl+C and a bare key as the onboarding does, hears Velno's own chords (it pauses them), refuses a
terminal's copy and paste, and tells a chord another program holds, alone or with the autostart's
refusal, keeping the old chord grabbed. And the focus is never left on the page's body after
a key press that takes its control away or makes it wait for the service: an injection's switch
(Space), Perfil's reset and its confirmation, a dictionary delete the service refuses, signing in. WebKitWebDriver
(a test build's "--automation") only reads the page and puts the focus on the opener.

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
SHORT_WAIT = 5  # seconds, for what follows a key at once

# The focused control's ring against the window and every ancestor that clips what overflows it:
# each edge cut by more than half a pixel, as "what: edge px"; "no ring" when none is drawn.
RING_CUTS = """
const el = document.activeElement, style = getComputedStyle(el);
if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) === 0) return ['no ring'];
const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset), r = el.getBoundingClientRect();
const clips = [['the window', 0, 0, innerWidth, innerHeight]];
for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
  const s = getComputedStyle(a);
  if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
  const b = a.getBoundingClientRect(), left = b.left + a.clientLeft, top = b.top + a.clientTop;
  clips.push([a.className || a.tagName, left, top, left + a.clientWidth, top + a.clientHeight]);
}
const cuts = [];
for (const [what, left, top, right, bottom] of clips) {
  for (const [edge, px] of [['top', top - (r.top - reach)], ['left', left - (r.left - reach)],
                            ['bottom', r.bottom + reach - bottom], ['right', r.right + reach - right]]) {
    if (px > 0.5) cuts.push(`${what}: ${edge} ${px.toFixed(1)}px`);
  }
}
return cuts;
"""

LINUX_RESERVED = "Ese ya lo usa medio Linux. Prueba otra combinación."
CHORD_TAKEN = ("No hemos podido cambiar el atajo: otra aplicación ya usa esa combinación. Sigue valiendo el de antes; "
               "prueba con otra.")
RECORDER = ".hotkey-recorder-button"
CAPTURING = ".hotkey-recorder-button.is-capturing"
REFUSAL = "return document.querySelector('.hotkey-recorder-refusal')?.textContent ?? null;"
NOTICE = "return document.querySelector('.ajustes-panel [role=\"alert\"]:not(.hotkey-recorder-refusal)')?.textContent ?? null;"


def x_grab(display_name, modifiers, key):
    """Grabs the chord on the root window from a connection of its own: answers the connection,
    holding the grab until it is closed, or None when another X client holds the chord."""
    from Xlib import X, XK, display as xdisplay, error as xerror
    names = {"ctrl": X.ControlMask, "shift": X.ShiftMask, "alt": X.Mod1Mask, "numlock": X.Mod2Mask}
    mask = 0
    for m in modifiers:
        mask |= names[m]
    d = xdisplay.Display(display_name)
    code = d.keysym_to_keycode(XK.string_to_keysym(key))
    caught = xerror.CatchError(xerror.BadAccess)
    d.screen().root.grab_key(code, mask, False, X.GrabModeAsync, X.GrabModeAsync, onerror=caught)
    d.sync()
    if caught.get_error():
        d.close()
        return None
    return d


def grabbed_elsewhere(display_name, modifiers, key):
    """Whether another X client holds the chord now (XGrabKey answers BadAccess)."""
    d = x_grab(display_name, modifiers, key)
    if d is None:
        return True
    d.close()
    return False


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

    def focused_is(self, selector):
        return self.s.driver.execute(
            f"const el = document.activeElement; return !!el && el.matches({json.dumps(selector)});")

    def wait_focus_on(self, selector, what):
        wait_until(lambda: self.focused_is(selector), SHORT_WAIT,
                   what=f"{what} (the focus is on {self.focused_inside('body')['name']!r})")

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

    def test_4_the_settings_chord_capture_lets_the_keyboard_go(self):
        s = self.s
        chord = s.value("get_settings")["hotkey"]
        open_settings(s)
        s.driver.execute(KEY_LOG)
        self.activate_main()
        recorder = ".hotkey-recorder-button"
        capturing = f"{recorder}.is-capturing"
        # Tab lands on the theme group's one stop, Shift+Tab on the microphone list; Escape stays.
        for keys, lands in (("Tab", '[role="radio"][aria-checked="true"]'),
                            ("shift+Tab", 'select[aria-label="Micrófono"]'),
                            ("Escape", capturing.replace(".is-capturing", ":not(.is-capturing)"))):
            self.focus(recorder)
            self.press("Return")
            wait_until(lambda: s.driver.execute(f"return !!document.querySelector({json.dumps(capturing)});"),
                       SHORT_WAIT, what="the capture")
            hint = s.driver.execute("return document.querySelector('.hotkey-recorder-hint')?.textContent;")
            event = self.press(keys)
            print(f"{keys} in the capture: {event}", file=sys.stderr)
            self.wait_focus_on(lands, f"{keys} to leave the capture for {lands}")
            self.assertFalse(s.driver.execute(f"return !!document.querySelector({json.dumps(capturing)});"), keys)
            self.assertFalse(s.driver.execute("return !!document.querySelector('.hotkey-recorder-refusal');"), keys)
            self.assertEqual(hint, "Esc para cancelar", "what the capture said")
        self.assertTrue(s.driver.execute("return !!document.querySelector('.ajustes-panel');"),
                        "Escape in the capture closed the settings")
        self.assertEqual(s.value("get_settings")["hotkey"], chord)
        self.press("Escape")
        wait_until(lambda: not s.driver.execute("return !!document.querySelector('.ajustes-panel');"), WAIT,
                   what="the settings to close")

    def test_4a_the_settings_chord_capture_refuses_what_the_onboarding_refuses(self):
        s = self.s
        settings = s.value("get_settings")
        open_settings(s)
        s.driver.execute(KEY_LOG)
        self.activate_main()
        capturing = ".hotkey-recorder-button.is-capturing"
        refusal = "return document.querySelector('.hotkey-recorder-refusal')?.textContent ?? null;"
        self.focus(".hotkey-recorder-button")
        self.press("Return")
        wait_until(lambda: s.driver.execute(f"return !!document.querySelector({json.dumps(capturing)});"),
                   SHORT_WAIT, what="the capture")
        # A chord taken by mistake would stay grabbed for the cases after this one.
        try:
            # Taken system-wide, Ctrl+C would dictate in every application and copy nothing; a
            # bare key would stop that key from typing anywhere.
            for keys, reason in (("ctrl+c", LINUX_RESERVED),
                                 ("ctrl+v", LINUX_RESERVED),
                                 ("d", "Hacen falta dos teclas: una de control (Ctrl o Alt) y otra más.")):
                event = self.press(keys)
                print(f"{keys} in the capture: {event}", file=sys.stderr)
                wait_until(lambda: s.driver.execute(refusal) == reason, SHORT_WAIT,
                           what=f"{keys} refused (the page shows {s.driver.execute(refusal)!r})")
                self.assertTrue(s.driver.execute(f"return !!document.querySelector({json.dumps(capturing)});"), keys)
            self.assertEqual(s.value("get_settings")["hotkey"], settings["hotkey"])
            # A chord of its own is taken and stored.
            self.press("ctrl+alt+k")
            wait_until(lambda: s.value("get_settings")["hotkey"] == "Ctrl+Alt+KeyK", WAIT,
                       what="Ctrl+Alt+K stored")
            self.assertIsNone(s.driver.execute(refusal))
        finally:
            s.value("update_settings", {"newSettings": settings})
        self.press("Escape")
        wait_until(lambda: not s.driver.execute("return !!document.querySelector('.ajustes-panel');"), WAIT,
                   what="the settings to close")

    def start_capture(self):
        s = self.s
        self.focus(RECORDER)
        self.press("Return")
        wait_until(lambda: s.driver.execute(f"return !!document.querySelector({json.dumps(CAPTURING)});"),
                   SHORT_WAIT, what="the capture")
        # Velno's own chords are grabbed system-wide: the capture pauses them, or they never reach it.
        wait_until(lambda: s.value("hotkey_paused") is True, SHORT_WAIT, what="Velno's shortcuts paused by the capture")

    def capture_ended(self):
        s = self.s
        wait_until(lambda: not s.driver.execute(f"return !!document.querySelector({json.dumps(CAPTURING)});"),
                   SHORT_WAIT, what="the capture to end")
        wait_until(lambda: s.value("hotkey_paused") is False, SHORT_WAIT, what="Velno's shortcuts back")

    def test_4b_the_settings_capture_hears_velnos_own_chords(self):
        s = self.s
        settings = s.value("get_settings")
        open_settings(s)
        s.driver.execute(KEY_LOG)
        self.activate_main()
        self.start_capture()
        try:
            event = self.press("ctrl+shift+space")
            self.assertEqual(event["code"], "Space", event)
            wait_until(lambda: s.driver.execute(REFUSAL) == "Ese atajo ya abre las notas. Prueba otra combinación.",
                       SHORT_WAIT, what=f"the notes chord refused (the page shows {s.driver.execute(REFUSAL)!r})")
            # The current chord is taken as the chord: nothing changes, and no dictation starts.
            self.press("ctrl+space")
            self.capture_ended()
            self.assertIsNone(s.value("recording_status"), "a dictation started while recording the chord")
            self.assertEqual(s.value("get_settings")["hotkey"], settings["hotkey"])
            self.assertTrue(grabbed_elsewhere(s.desktop.display, ["ctrl"], "space"), "Ctrl+Space grabbed again")
        finally:
            s.value("update_settings", {"newSettings": settings})
        self.press("Escape")

    def test_4c_a_chord_the_desktop_holds_is_refused_or_told_and_the_old_one_stays(self):
        s = self.s
        settings = s.value("get_settings")
        autostart_dir = os.path.join(s.desktop.home, ".config", "autostart")
        open_settings(s)
        s.driver.execute(KEY_LOG)
        self.activate_main()
        # Another program holds Ctrl+Alt+J with Num Lock on: pressed without it the chord reaches
        # the page (held whole, it never would), and Velno, which grabs every lock state, is refused.
        other = x_grab(s.desktop.display, ["ctrl", "alt", "numlock"], "j")
        self.assertIsNotNone(other, "another program holds Ctrl+Alt+J")
        try:
            # A terminal's copy and paste, refused in Linux's words before anything is sent.
            self.start_capture()
            for keys in ("ctrl+shift+v", "ctrl+shift+c"):
                self.press(keys)
                wait_until(lambda: s.driver.execute(REFUSAL) == LINUX_RESERVED, SHORT_WAIT,
                           what=f"{keys} refused (the page shows {s.driver.execute(REFUSAL)!r})")
            # A chord another program holds: sent, refused by the desktop, told, never stored.
            self.press("ctrl+alt+j")
            self.capture_ended()
            wait_until(lambda: s.driver.execute(NOTICE) == CHORD_TAKEN, WAIT,
                       what=f"the refused chord told (the page shows {s.driver.execute(NOTICE)!r})")
            self.assertEqual(s.value("get_settings")["hotkey"], settings["hotkey"])
            wait_until(lambda: s.driver.execute(f"return document.querySelector({json.dumps(RECORDER)})"
                                                ".getAttribute('aria-label');").startswith("Ctrl + Espacio:"),
                       SHORT_WAIT, what="the chord in effect shown again")
            self.assertTrue(grabbed_elsewhere(s.desktop.display, ["ctrl"], "space"), "the old chord stays grabbed")
            self.assertFalse(grabbed_elsewhere(s.desktop.display, ["ctrl", "shift"], "v"), "Ctrl+Shift+V left alone")

            # The same with the autostart failing too: both are told, neither is stored.
            os.makedirs(os.path.dirname(autostart_dir), exist_ok=True)
            with open(autostart_dir, "w") as f:
                f.write("a file where the autostart folder goes\n")
            self.start_capture()
            self.press("ctrl+alt+j")
            # Within the write-back's 400 ms: one write carries both changes.
            s.driver.execute("document.querySelector('[role=\"switch\"][aria-label=\"Arrancar al iniciar el sistema\"]').click();")
            self.capture_ended()
            wait_until(lambda: (s.driver.execute(NOTICE) or "").startswith(
                "No hemos podido guardar el cambio: el arranque al iniciar el sistema") and
                (s.driver.execute(NOTICE) or "").endswith(" " + CHORD_TAKEN), WAIT,
                what=f"both refusals told (the page shows {s.driver.execute(NOTICE)!r})")
            stored = s.value("get_settings")
            self.assertEqual((stored["hotkey"], stored["autostart"]), (settings["hotkey"], False))
            self.assertEqual(s.driver.execute("return document.querySelector('[role=\"switch\"][aria-label=\"Arrancar al "
                                              "iniciar el sistema\"]').getAttribute('aria-checked');"), "false")
            self.assertTrue(grabbed_elsewhere(s.desktop.display, ["ctrl"], "space"), "the old chord stays grabbed")
        finally:
            other.close()
            if os.path.isfile(autostart_dir):
                os.remove(autostart_dir)
            s.value("update_settings", {"newSettings": settings})
        self.press("Escape")

    def test_5_the_theme_radios_are_one_stop_moved_by_the_arrows(self):
        s = self.s
        open_settings(s)
        s.driver.execute(KEY_LOG)
        self.activate_main()
        names = s.driver.execute("return [...document.querySelectorAll('[role=\"radio\"]')].map((r) => r.textContent.trim());")
        self.assertEqual(names, ["Sistema", "Claro", "Oscuro"])
        checked = '[role="radio"][aria-checked="true"]'
        start = names.index(s.driver.execute(f"return document.querySelector({json.dumps(checked)}).textContent.trim();"))
        self.focus(checked)
        at = start
        try:
            for keys, step in (("Right", 1), ("Down", 1), ("Left", -1), ("Up", -1)):
                at = (at + step) % 3
                self.press(keys)
                self.wait_focus_on(f'[role="radio"][aria-checked="true"]:nth-child({at + 1})',
                                   f"{keys} to choose {names[at]}")
                theme = {"Claro": "light", "Oscuro": "dark"}.get(names[at])
                if theme:
                    wait_until(lambda: s.driver.execute("return document.documentElement.dataset.theme;") == theme,
                               SHORT_WAIT, what=f"the {theme} theme")
            # One Tab stop: Tab leaves the group.
            self.press("Tab")
            self.wait_focus_on('[role="switch"]', "Tab to leave the theme group")
        finally:
            s.driver.execute(f"document.querySelectorAll('[role=\"radio\"]')[{start}].click();")
        self.press("Escape")
        wait_until(lambda: not s.driver.execute("return !!document.querySelector('.ajustes-panel');"), WAIT,
                   what="the settings to close")

    def test_6_the_onboarding_chord_capture_lets_the_keyboard_go(self):
        s = self.s
        email = "teclado@example.es"
        s.stack.control("POST", "/__fake/accounts", {"email": email, "password": scene_module.PASSWORD,
                                                     "onboarded": False, "user_id": "u_teclado"})
        s.value("auth_logout")
        s.value("auth_login", {"email": email, "password": scene_module.PASSWORD})
        s.reload_main()
        try:
            wait_until(lambda: s.screen() == "onboarding", WAIT, what="the onboarding")
            walk_to_the_chord_step(s)
            s.driver.execute(KEY_LOG)
            self.activate_main()
            button = ".onb-capture button"
            capture_text = f"return document.querySelector({json.dumps('.onb-capture')}).textContent;"
            # Where the keys go from the chord's button when nothing is captured.
            where = "const el = document.activeElement; return el === document.body || !el ? 'body' : el.outerHTML.slice(0, 80);"
            expected = {}
            for keys in ("Tab", "shift+Tab"):
                self.focus(button)
                self.press(keys)
                expected[keys] = s.driver.execute(where)
            for keys in ("Tab", "shift+Tab", "Escape"):
                self.focus(button)
                self.press("Return")
                wait_until(lambda: "Pulsa la nueva combinación" in s.driver.execute(capture_text), SHORT_WAIT,
                           what="the capture")
                said = s.driver.execute(capture_text)
                event = self.press(keys)
                print(f"{keys} in the onboarding's capture: {event}", file=sys.stderr)
                wait_until(lambda: "Pulsa la nueva combinación" not in s.driver.execute(capture_text), SHORT_WAIT,
                           what=f"{keys} to end the capture")
                want = expected.get(keys) or s.driver.execute(f"return document.querySelector({json.dumps(button)}).outerHTML.slice(0, 80);")
                self.assertEqual(s.driver.execute(where), want, keys)
                self.assertFalse(s.driver.execute("return !!document.querySelector('.onb-error');"), keys)
                self.assertIn("Esc para cancelar", said, "what the capture said")
        finally:
            s.main()
            s.value("auth_logout")
            s.sign_in()

    def test_7_the_focus_ring_is_whole_where_its_boxes_cut_it_before(self):
        s = self.s
        s.reload_main()
        wait_until(lambda: s.screen() == "shell", WAIT, what="the shell")
        s.driver.execute(KEY_LOG)
        self.activate_main()
        # Each reached with real keys (back and forth from it), so the engine scrolls it as Tab does.
        for label, target in (("Inicio", ".stat-tile"), ("Ayuda", ".ayuda-item:last-of-type summary"),
                              ("Ajustes", '[role="radio"][aria-checked="true"]')):
            click_nav(s, label)
            wait_until(lambda: s.driver.execute(f"return !!document.querySelector({json.dumps(target)});"), WAIT,
                       what=f"{target} in {label}")
            self.focus(target)
            self.press("shift+Tab")
            self.press("Tab")
            self.wait_focus_on(target, f"Tab to come back to {target}")
            with self.subTest(target=target):
                self.assertEqual(s.driver.execute(RING_CUTS), [], f"the ring of {target} in {label}")
            if label == "Ajustes":
                self.press("Escape")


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

    def test_8a_space_on_an_injection_switch_keeps_the_focus(self):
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

    def test_8b_perfil_reset_keeps_the_focus_in_reach(self):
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

    def test_8b2_a_refused_dictionary_delete_keeps_the_focus(self):
        s = self.s
        ids = [s.value("personalization_create_dictionary", {"entry": {"form": form, "nota": None}})
               for form in ("Ana", "Beto", "Carla")]
        try:
            self.open_view("Diccionario")
            forms = "return [...document.querySelectorAll('.entry-form')].map((e) => e.textContent);"
            wait_until(lambda: s.driver.execute(forms) == ["Ana", "Beto", "Carla"], WAIT, what="the three entries")
            self.activate_main()
            self.focus('.row-action[aria-label="Eliminar «Beto»"]')
            self.press("Return")
            wait_until(lambda: self.focused_inside(".confirm-popover")["inside"], WAIT,
                       what="the confirmation to take the focus")
            self.focus('.confirm-popover-confirm')
            # The only entry of its letter: its group goes, then comes back with the refusal.
            s.stack.control("POST", "/__fake/script", {"method": "DELETE", "path": "/v1/personalization/dictionary/",
                                                       "prefix": True, "status": 500,
                                                       "body": json.dumps({"detail": "Fallo interno"})})
            self.press("Return")
            wait_until(lambda: s.driver.execute("return document.querySelector('[role=alert]')?.textContent ?? '';"),
                       WAIT, what="the refusal's label")
            wait_until(lambda: s.driver.execute(forms) == ["Ana", "Beto", "Carla"], WAIT, what="Beto back")
            self.assertFocusOn('.row-action[aria-label="Eliminar «Carla»"]', "after the refused delete")
        finally:
            for entry_id in ids:
                s.call("personalization_delete_dictionary", {"id": entry_id})

    def test_8c_signing_in_lands_on_the_current_view(self):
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


def open_settings(s):
    """The settings over a fresh shell (a case before may have left the forced-update screen)."""
    s.reload_main()
    wait_until(lambda: s.screen() == "shell", WAIT, what="the shell")
    click_nav(s, "Ajustes")
    wait_until(lambda: s.driver.execute("return !!document.querySelector('.hotkey-recorder-button');"), WAIT,
               what="the settings' general tab")


def walk_to_the_chord_step(s):
    """Steps 1 to 3 as a person passes them; the microphone step ends either way."""
    # The name is typed again until it holds: the step may still be mounting, or re-render over a
    # value set a moment too early, which left "Continuar" disabled for good under load.
    wait_until(lambda: s.driver.execute(
        "const i = document.querySelector('input[placeholder=\"Tu nombre\"]');"
        "const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Continuar');"
        "if (!i || !b) return false;"
        "if (!b.disabled) return true;"
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'Lucía');"
        "i.dispatchEvent(new Event('input', {bubbles: true}));"
        "return false;"), WAIT, what="the name to take")
    for label in ("Continuar", "Lo tengo", "Activar micrófono", ("Suena bien", "Ahora no")):
        labels = json.dumps([label] if isinstance(label, str) else list(label))
        wait_until(lambda: s.driver.execute(
            f"const b = [...document.querySelectorAll('button')].find((x) => {labels}.includes(x.textContent.trim()));"
            "if (!b || b.disabled) return false; b.click(); return true;"), WAIT, what=f"the button {label!r}")
    wait_until(lambda: s.driver.execute("return document.querySelector('.onboarding')?.dataset.step;") == "4", WAIT,
               what="the chord step")


def main():
    return scene_module.run_tests(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())

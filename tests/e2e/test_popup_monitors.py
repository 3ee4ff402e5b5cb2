"""End-to-end tests of the popup on two monitors: the real velno binary on Xorg's dummy driver
(desktop.TwoMonitorDesktop: 1280 x 800 at 0,0 and 1024 x 768 at 1280,0), looked at from outside
with python3-xlib while xrandr turns, moves and resizes the second monitor. The recording pill
needs a capture, and a capture a signed-in account: the keyring and the velno-fake-service
executable of service_stack, and the private PulseAudio of pulse-env.sh. Under WebKitWebDriver
the test calls the popup page's bridge as the page itself does.

    pulse-env.sh run /usr/bin/python3 test_popup_monitors.py --velno V --fake-service F --make-certs M
        --test-ca-dir D --keyring-env K [PopupOnTwoMonitors.test_x ...]

The popup's place is its 240 x 240 window's top-left corner: centred on the monitor under the
pointer, its bottom edge 64 px above the monitor's.
"""

import argparse
import json
import os
import subprocess
import sys
import unittest

from Xlib import X
from Xlib.ext import shape, xtest

import service_stack
from desktop import App, TwoMonitorDesktop, wait_until
from test_startup import WebDriver

OPTIONS = None
EMAIL = "ana@example.es"
PASSWORD = "una clave"
POPUP_TITLE = "Velno · grabación"
ON_FIRST = (520, 496)  # (1280 - 240) / 2, 800 - 304
ON_SECOND = (1672, 464)  # 1280 + (1024 - 240) / 2, 768 - 304
# Seconds for the popup to follow the pointer: the tracker passes every 80 ms (moves took 51 to
# 116 ms here at a load of 48 on 8 cores, the poll of this test included); a tracker a hundred
# times slower fails every time, one ten times slower most times.
MOVE_LIMIT = 0.5
START_LIMIT = 30  # seconds for velno to start and place its popup at all
NOTICE = {"kind": "aviso", "title": "Aviso de prueba", "subtitle": "Queda hasta que se cierra."}


class PopupOnTwoMonitors(unittest.TestCase):
    def setUp(self):
        why = TwoMonitorDesktop.unavailable()
        if why:
            self.skipTest(why)
        self.desktop = TwoMonitorDesktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)

    def pointer_to(self, x, y):
        root = self.desktop.x.screen().root
        root.warp_pointer(x, y)
        self.desktop.x.sync()

    def pointer(self):
        reply = self.desktop.x.screen().root.query_pointer()
        return (reply.root_x, reply.root_y)

    def place(self, window):
        g = window.get_geometry()
        return (g.x, g.y)

    def wait_at(self, popup, where, what, limit=MOVE_LIMIT):
        try:
            wait_until(lambda: self.place(popup) == where, limit, what=f"the popup at {where} ({what})")
        except AssertionError as e:
            raise AssertionError(f"{e}; it stands at {self.place(popup)}") from None

    def wait_placed(self, popup, where, what):
        """The first placement, after velno's start."""
        self.wait_at(popup, where, what, START_LIMIT)

    def popup_of(self, pid):
        return wait_until(lambda: [w for w in self.desktop.windows_of(pid, POPUP_TITLE)
                                   if self.desktop.is_viewable(w)], 30, what="the popup to be mapped")[0]

    def start(self, env=None):
        app = App(self.desktop, OPTIONS.velno, ["--minimized"], env=env)
        self.addCleanup(app.stop)
        return app, self.popup_of(app.pid)

    def start_under_driver(self, env=None):
        """velno under WebKitWebDriver, signed in, scripts running in the popup page; (driver,
        popup window)."""
        pulse = {k: v for k, v in os.environ.items() if k.startswith("PULSE_")}
        if "PULSE_SERVER" not in pulse:
            raise AssertionError("PULSE_SERVER is not set: run this through tests/e2e/pulse-env.sh run")
        stack = service_stack.Stack(OPTIONS.fake_service, OPTIONS.make_certs, OPTIONS.test_ca_dir,
                                    OPTIONS.keyring_env, prefix="velno-monitors-")
        self.addCleanup(stack.stop)
        if not stack.start():
            raise AssertionError("dbus-daemon or gnome-keyring-daemon is not installed")
        stack.control("POST", "/__fake/accounts",
                      {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": "u_monitors"})
        env = {**pulse, "DBUS_SESSION_BUS_ADDRESS": stack.bus,
               "XDG_DATA_HOME": os.path.join(self.desktop.home, "data"), **(env or {})}
        driver = WebDriver(self.desktop, env=env)
        self.addCleanup(driver.stop)
        driver.start_session(OPTIONS.velno, ["--automation", "--minimized", "--api-base", stack.base])
        pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True,
                                                    text=True).stdout.split(), 30, what="the velno process")[0])
        popup = self.popup_of(pid)
        driver.switch_to_page("/popup.html", 30)
        self.command(driver, "auth_login", {"email": EMAIL, "password": PASSWORD})
        return driver, popup

    def command(self, driver, name, args=None):
        """Calls an application command through the popup page's bridge; its answer."""
        answer = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"window.webkit.messageHandlers.velno.postMessage({{cmd: {json.dumps(name)}, "
            f"args: {json.dumps(args or {})}}})"
            ".then(done, (e) => done(JSON.stringify({ok: false, error: String(e)})));")
        answer = json.loads(answer)
        self.assertTrue(answer.get("ok"), f"{name}: {answer}")
        return answer.get("value")

    def start_recording(self, driver):
        """Starts a capture, so that the popup shows its recording pill and nothing else."""
        self.command(driver, "start_capture", {"language": None})
        wait_until(lambda: self.command(driver, "recording_status") is not None, 10, what="the capture to run")
        self.assertEqual(self.command(driver, "popup_get_notice"), "", "no notice: the pill alone")

    def test_started_with_the_pointer_on_monitor_2_it_stands_there(self):
        self.pointer_to(1500, 300)
        _, popup = self.start()
        self.wait_placed(popup, ON_SECOND, "on monitor 2, under the pointer")

    def test_while_recording_it_follows_the_pointer_across_monitors(self):
        self.pointer_to(640, 400)
        driver, popup = self.start_under_driver()
        self.wait_placed(popup, ON_FIRST, "on monitor 1 at start")
        self.start_recording(driver)
        self.pointer_to(1500, 300)
        self.wait_at(popup, ON_SECOND, "after the pointer crossed to monitor 2 while only the pill shows")
        self.pointer_to(100, 700)
        self.wait_at(popup, ON_FIRST, "after the pointer came back to monitor 1")
        self.assertIsNotNone(self.command(driver, "recording_status"), "still recording")

    def test_while_recording_on_monitor_2_turning_it_off_brings_the_popup_back(self):
        self.pointer_to(1500, 300)
        driver, popup = self.start_under_driver()
        self.wait_placed(popup, ON_SECOND, "on monitor 2 at start")
        self.start_recording(driver)
        self.desktop.set_monitor("DUMMY1", off=True)
        self.assertEqual([m[0] for m in self.desktop.monitors()], ["DUMMY0"])
        # The X server keeps the pointer on what is left of the screen.
        self.assertLess(self.pointer()[0], 1280)
        self.wait_at(popup, ON_FIRST, "on the monitor left")
        self.assertIsNotNone(self.command(driver, "recording_status"), "still recording")

    def test_shown_after_monitor_2_was_resized_while_hidden_it_fits_the_new_size(self):
        self.pointer_to(1500, 300)
        driver, popup = self.start_under_driver()
        self.wait_placed(popup, ON_SECOND, "on monitor 2 at start")
        self.command(driver, "popup_hide")
        wait_until(lambda: not self.desktop.is_viewable(popup), 10, what="the popup to hide")
        self.desktop.set_monitor("DUMMY1", 800, 600, 1280, 0)
        self.assertEqual(self.desktop.monitors()[1], ("DUMMY1", 1280, 0, 800, 600))
        self.pointer_to(1500, 300)  # xrandr's change left it on monitor 1
        self.command(driver, "popup_show")
        wait_until(lambda: self.desktop.is_viewable(popup), 10, what="the popup to show again")
        # 1280 + (800 - 240) / 2, 600 - 304: inside the smaller monitor, not 104 px below it.
        self.wait_at(popup, (1560, 296), "on the resized monitor 2")

    def test_while_recording_with_monitor_2_left_of_the_primary_it_follows_the_pointer(self):
        # The primary monitor no longer at the origin: DUMMY1 at 0,0, DUMMY0 (primary) beside it.
        self.desktop.xrandr("--output", "DUMMY0", "--mode", "1280x800_60.00", "--pos", "1024x0", "--primary",
                            "--output", "DUMMY1", "--mode", "1024x768_60.00", "--pos", "0x0")
        self.desktop.probe()
        self.assertEqual(self.desktop.monitors(), [("DUMMY0", 1024, 0, 1280, 800), ("DUMMY1", 0, 0, 1024, 768)])
        on_primary = (1024 + (1280 - 240) // 2, 800 - 304)
        on_left = ((1024 - 240) // 2, 768 - 304)
        self.pointer_to(1500, 300)
        driver, popup = self.start_under_driver()
        self.wait_placed(popup, on_primary, "on the primary monitor at start")
        self.start_recording(driver)
        self.pointer_to(100, 100)
        self.wait_at(popup, on_left, "after the pointer crossed to the monitor left of the primary")
        self.pointer_to(2200, 700)
        self.wait_at(popup, on_primary, "after the pointer came back to the primary")
        self.assertIsNotNone(self.command(driver, "recording_status"), "still recording")

    def test_with_a_card_on_monitor_2_it_never_moves_there_and_its_grown_zone_takes_clicks(self):
        """No compositor runs on this desktop: the window is cut to the card, and the card's zone,
        grown by 20 px, reaches past the window's edges. The pointer goes in and out of the zone
        all over monitor 2; each time the popup's input region shows that a hover pass saw it, and
        the popup stays where it is."""
        x = self.desktop.x
        root = x.screen().root
        # The application below: a plain window over both monitors, recording the presses it gets.
        below = root.create_window(0, 0, 2304, 800, 0, x.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                   background_pixel=0x3366CC, override_redirect=True, event_mask=X.ButtonPressMask)
        below.map()
        x.sync()
        self.pointer_to(1500, 300)
        driver = WebDriver(self.desktop)
        self.addCleanup(driver.stop)
        driver.start_session(OPTIONS.velno, ["--automation", "--minimized"])
        pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True,
                                                    text=True).stdout.split(), 30, what="the velno process")[0])
        popup = self.popup_of(pid)
        self.wait_placed(popup, ON_SECOND, "on monitor 2 at start")
        driver.switch_to_page("/popup.html", 30)
        self.command(driver, "popup_set_notice", {"json": json.dumps(NOTICE)})
        card = wait_until(lambda: driver.execute(
            "const c = document.querySelector('.notice-card');"
            "if (!c || c.getAnimations().some((a) => a.playState === 'running' && a.effect?.target === c))"
            "  return null;"
            "const r = c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];"), 10, what="the card")
        left, top = ON_SECOND[0] + round(card[0]), ON_SECOND[1] + round(card[1])
        right, bottom = ON_SECOND[0] + round(card[0] + card[2]) - 1, ON_SECOND[1] + round(card[1] + card[3]) - 1
        middle = (top + bottom) // 2
        # Every move of the popup from now on reaches this connection.
        popup.change_attributes(event_mask=X.StructureNotifyMask)
        x.sync()
        moves = []

        def events():
            got = []
            while x.pending_events():
                event = x.next_event()
                if event.type == X.ConfigureNotify and event.window.id == popup.id and (event.x, event.y) != ON_SECOND:
                    moves.append((event.x, event.y))
                elif event.type == X.ButtonPress:
                    got.append((event.root_x, event.root_y))
            return got

        def click_at(px, py):
            xtest.fake_input(x, X.MotionNotify, x=px, y=py)
            xtest.fake_input(x, X.ButtonPress, 1)
            xtest.fake_input(x, X.ButtonRelease, 1)
            x.sync()

        def region():
            return [(r.x, r.y, r.width, r.height) for r in popup.shape_get_rectangles(shape.SK.Input).rectangles]

        # (point, whether it lies in the grown zone), all on monitor 2, in and out in turn.
        points = [((left - 17, middle), True), ((1290, 10), False), ((right + 17, middle), True),
                  ((2290, 760), False), (((left + right) // 2, bottom + 15), True), ((1800, 100), False),
                  ((left - 20, bottom + 20), True), ((left - 21, middle), False), ((left + 30, top + 12), True),
                  (((left + right) // 2, bottom + 21), False)]
        for (px, py), inside in points:
            with self.subTest(point=(px, py), inside=inside):
                self.pointer_to(px, py)
                wait_until(lambda: region() == ([(0, 0, 240, 240)] if inside else []), 10,
                           what="a hover pass to " + ("take" if inside else "let through") + " clicks")
                events()
                click_at(px, py)
                # A click far from the popup always reaches the window below; X hands presses out in
                # order, so one at the first point would come before it.
                click_at(10, 10)
                got = []
                wait_until(lambda: got.extend(events()) or (10, 10) in got, 10, what="the far click below")
                self.assertEqual((px, py) in got, not inside,
                                 "the window below " + ("got" if (px, py) in got else "did not get") + " the click")
                self.assertEqual(self.place(popup), ON_SECOND)
        events()
        self.assertEqual(moves, [], "the popup never left its place on monitor 2")

    def test_on_a_scaled_screen_it_stands_on_the_monitors_own_pixels(self):
        # Monitor 2 below monitor 1 at an odd place: GDK's own rectangle at a scale of 2 would put
        # it at 200,800.
        self.desktop.set_monitor("DUMMY1", 1024, 768, 201, 801)
        self.pointer_to(400, 1000)
        driver, popup = self.start_under_driver(env={"GDK_SCALE": "2"})
        # 480 x 480 device pixels, a margin of 128: 201 + (1024 - 480) / 2, 801 + 768 - 608.
        self.wait_placed(popup, (473, 961), "on monitor 2 in device pixels")
        g = popup.get_geometry()
        self.assertEqual((g.width, g.height), (480, 480))
        # GTK, which knows the place only in its own pixels, does not take it back at the next show,
        # nor while the popup follows the pointer to monitor 1 and back.
        self.command(driver, "popup_hide")
        wait_until(lambda: not self.desktop.is_viewable(popup), 10, what="the popup to hide")
        self.command(driver, "popup_show")
        wait_until(lambda: self.desktop.is_viewable(popup), 10, what="the popup to show again")
        self.start_recording(driver)
        self.wait_at(popup, (473, 961), "on monitor 2 after a show")
        self.pointer_to(640, 400)
        self.wait_at(popup, (400, 192), "on monitor 1: 1280 / 2 - 240, 800 - 608")
        self.pointer_to(400, 1000)
        self.wait_at(popup, (473, 961), "back on monitor 2")
        self.assertEqual(self.place(popup), (473, 961))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    parser.add_argument("--fake-service", required=True)
    parser.add_argument("--make-certs", required=True)
    parser.add_argument("--test-ca-dir", required=True)
    parser.add_argument("--keyring-env", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

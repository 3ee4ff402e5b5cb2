"""End-to-end: the main window's own title bar on the real binary, under Xvfb with openbox.

The window has no system frame; the page draws the window buttons and asks the host to act on
its window. The pointer clicks them for real (xdotool), so the press goes X -> GTK -> WebKit ->
page -> host command. WebKitWebDriver (a test build's "--automation") only reads the page.

    /usr/bin/python3 test_window_chrome.py --velno BUILD/src/velno [WindowChromeTest.test_x ...]
"""

import argparse
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display as xdisplay  # noqa: E402

from desktop import App, Desktop, wait_until  # noqa: E402
from test_startup import WebDriver  # noqa: E402

VELNO = None
WAIT = 20


class WindowChromeTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)
        self.desktop.start_window_manager()
        self.driver = WebDriver(self.desktop)
        self.addCleanup(self.driver.stop)
        self.driver.start_session(VELNO, ["--automation"])
        self.pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(self.driver.proc.pid)],
                                                         capture_output=True, text=True).stdout.split(),
                                  WAIT, what="the velno process")[0])
        self.main = wait_until(lambda: [w for w in self.desktop.windows_of(self.pid, "Velno")
                                        if self.desktop.is_viewable(w)], WAIT, what="the main window")[0]
        # Signed out: the sign-in screen under the minimal title bar.
        wait_until(lambda: self.button_box("Maximizar"), WAIT, what="the title bar's buttons")
        self.wait_placed()

    def origin(self):
        return self.main.translate_coords(self.desktop.x.screen().root, 0, 0)

    def wait_placed(self):
        """Waits until the window manager has placed main: its origin holds still for 300 ms."""
        last = []

        def still():
            o = self.origin()
            now = (-o.x, -o.y)
            steady = bool(last) and last[-1] == now
            last.append(now)
            if not steady:
                time.sleep(0.3)
            return steady
        wait_until(still, WAIT, what="the window manager to place main")

    def button_box(self, label):
        """The button's box in the page (CSS pixels = X pixels at scale 1), or None."""
        return self.driver.execute(
            f"const b = document.querySelector('button[aria-label=\"{label}\"]');"
            "if (!b) return null; const r = b.getBoundingClientRect();"
            "return {x: r.x, y: r.y, width: r.width, height: r.height};")

    def click(self, label):
        box = wait_until(lambda: self.button_box(label), WAIT, what=f"the button {label!r}")
        origin = self.main.translate_coords(self.desktop.x.screen().root, 0, 0)
        x = -origin.x + int(box["x"] + box["width"] / 2)
        y = -origin.y + int(box["y"] + box["height"] / 2)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       env=self.desktop.env(), timeout=10, check=True)

    def net_wm_state(self):
        prop = self.main.get_full_property(self.desktop.x.intern_atom("_NET_WM_STATE"), 4)  # ATOM
        return {self.desktop.x.get_atom_name(a) for a in (prop.value if prop else [])}

    def is_maximized(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.net_wm_state()

    def test_maximize_button_maximizes_and_restores(self):
        self.assertFalse(self.is_maximized())
        self.click("Maximizar")
        wait_until(self.is_maximized, WAIT, what="the window manager to maximize main")
        screen = self.desktop.x.screen()
        wait_until(lambda: (self.main.get_geometry().width, self.main.get_geometry().height) ==
                   (screen.width_in_pixels, screen.height_in_pixels), WAIT, what="main to fill the screen")
        # The page hears the resize and asks again: the middle button now restores.
        wait_until(lambda: self.button_box("Restaurar"), WAIT, what="the label 'Restaurar'")
        self.click("Restaurar")
        wait_until(lambda: not self.is_maximized(), WAIT, what="main to be restored")
        wait_until(lambda: self.button_box("Maximizar"), WAIT, what="the label 'Maximizar' again")
        geometry = self.main.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (980, 660))

    def bar_point(self):
        """A point on an empty part of the title bar, on the screen."""
        bar = self.driver.execute(
            "const r = document.querySelector('.title-bar').getBoundingClientRect();"
            "return {x: r.x, y: r.y, height: r.height};")
        origin = self.main.translate_coords(self.desktop.x.screen().root, 0, 0)
        return -origin.x + int(bar["x"]) + 100, -origin.y + int(bar["y"] + bar["height"] / 2)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.desktop.env(), timeout=10, check=True)

    def move_requests(self, watcher):
        """The windows that the _NET_WM_MOVERESIZE requests seen on `watcher`'s root name."""
        atom = watcher.intern_atom("_NET_WM_MOVERESIZE")
        found = []
        while watcher.pending_events():
            event = watcher.next_event()
            if event.type == X.ClientMessage and event.client_type == atom:
                found.append(event.window.id)
        return found

    def test_pressing_and_moving_on_the_bar_drags_the_window(self):
        x, y = self.bar_point()
        before = self.main.translate_coords(self.desktop.x.screen().root, 0, 0)
        # The host's request to the window manager goes to the root window, where a second
        # connection sees it: the pointer goes on once the drag has begun, however long the
        # page's round trip takes, as a hand waits for the window to follow.
        watcher = xdisplay.Display(self.desktop.display)
        self.addCleanup(watcher.close)
        watcher.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        watcher.sync()
        self.xdotool("mousemove", "--sync", x, y, "mousedown", "1")
        self.xdotool("mousemove", "--sync", x + 12, y + 6)
        seen = []
        wait_until(lambda: seen.extend(self.move_requests(watcher)) or self.main.id in seen, WAIT,
                   what="the host to ask the window manager to move main")
        for step in range(2, 11):
            self.xdotool("mousemove", "--sync", x + 12 * step, y + 6 * step)
        self.xdotool("mouseup", "1")
        wait_until(lambda: self.main.translate_coords(self.desktop.x.screen().root, 0, 0).x != before.x, WAIT,
                   what="the window to move")
        self.assertFalse(self.is_maximized())

    def test_double_click_on_an_empty_part_of_the_bar_maximizes(self):
        x, y = self.bar_point()
        self.xdotool("mousemove", "--sync", x, y, "click", "--repeat", 2, "--delay", 80, 1)
        wait_until(self.is_maximized, WAIT, what="the double click to maximize main")
        wait_until(lambda: self.button_box("Restaurar"), WAIT, what="the label 'Restaurar'")

    def test_close_button_hides_main_and_the_process_stays(self):
        self.click("Cerrar")
        wait_until(lambda: not self.desktop.is_viewable(self.main), WAIT, what="main to be hidden")
        self.assertTrue(os.path.exists(f"/proc/{self.pid}"), "closing main must not end the process")
        self.assertIn(self.main.id, [w.id for w in self.desktop.windows_of(self.pid, "Velno")],
                      "the window is hidden, not destroyed")

    @staticmethod
    def running(pid):
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except FileNotFoundError:
            return False

    def position(self, window):
        origin = window.translate_coords(self.desktop.x.screen().root, 0, 0)
        return -origin.x, -origin.y

    def test_main_comes_back_where_it_was_left_and_a_new_run_is_placed_by_the_window_manager(self):
        self.xdotool("windowmove", "--sync", self.main.id, 230, 120)
        wait_until(lambda: self.position(self.main) == (230, 120), WAIT, what="main at 230,120")
        self.click("Cerrar")
        wait_until(lambda: not self.desktop.is_viewable(self.main), WAIT, what="main to be hidden")
        # The pointer goes elsewhere while the window is hidden, as a hand would.
        self.xdotool("mousemove", "--sync", 5, 5)

        again = App(self.desktop, VELNO)
        self.addCleanup(again.stop)
        self.assertEqual(again.proc.wait(WAIT), 0, "the launch is handed to the running Velno")
        wait_until(lambda: self.desktop.is_viewable(self.main), WAIT, what="main to be shown again")
        self.wait_placed()
        self.assertEqual(self.position(self.main), (230, 120))
        # The close button looks as the minimize button beside it, which the pointer never touched.
        backgrounds = self.driver.execute(
            "return ['Cerrar', 'Minimizar'].map((label) => getComputedStyle("
            "document.querySelector(`button[aria-label=\"${label}\"]`)).backgroundColor);")
        self.assertEqual(backgrounds[0], backgrounds[1], "the close button's hover ended with the hide")

        self.driver.stop()
        wait_until(lambda: not self.running(self.pid), WAIT, what="the first run to end")
        second = App(self.desktop, VELNO)
        self.addCleanup(second.stop)
        window = wait_until(lambda: [w for w in self.desktop.windows_of(second.pid, "Velno")
                                     if self.desktop.is_viewable(w)], WAIT, what="the new run's window")[0]
        last = []

        def still():
            last.append(self.position(window))
            if len(last) < 2 or last[-1] != last[-2]:
                time.sleep(0.3)
                return False
            return True
        wait_until(still, WAIT, what="the window manager to place the new run's window")
        self.assertNotEqual(last[-1], (0, 0), "placed by the window manager, not pinned to the corner")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

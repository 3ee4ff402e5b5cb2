"""End-to-end tests of the popup window: the real velno binary on a private headless desktop,
looked at from outside with python3-xlib (X Shape for the input region).

    /usr/bin/python3 test_popup.py --velno BUILD/src/velno [PopupTest.test_x ...]
"""

import argparse
import sys
import time
import unittest

from Xlib import X, Xatom
from Xlib.ext import shape

from desktop import App, Desktop, wait_until

VELNO = None
POPUP_TITLE = "Velno · grabación"


class PopupTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)

    def start(self, *args, env=None):
        app = App(self.desktop, VELNO, args, env=env)
        self.addCleanup(app.stop)
        return app

    def wait_for_popup(self, app):
        return wait_until(lambda: [w for w in self.desktop.windows_of(app.pid, POPUP_TITLE)
                                   if self.desktop.is_viewable(w)], 20, what="the popup to be mapped")[0]

    def wait_for_main(self, app):
        return wait_until(lambda: [w for w in self.desktop.windows_of(app.pid, "Velno")
                                   if self.desktop.is_viewable(w)], 20, what="the main window to be mapped")[0]

    def place(self, window):
        """(x, y, width, height) on the screen: the popup is a child of the root window."""
        g = window.get_geometry()
        return (g.x, g.y, g.width, g.height)

    def input_rectangles(self, window):
        return window.shape_get_rectangles(shape.SK.Input).rectangles

    def focus_chain(self):
        """Ids of the window holding the keyboard focus and of its ancestors below the root."""
        x = self.desktop.x
        window = x.get_input_focus().focus
        chain = []
        while isinstance(window, type(x.screen().root)) and window.id != x.screen().root.id:
            chain.append(window.id)
            window = window.query_tree().parent
        return chain

    def test_shown_at_start_unfocused_letting_clicks_through_at_the_bottom_centre(self):
        self.desktop.start_window_manager()
        app = self.start()
        main = self.wait_for_main(app)
        popup = self.wait_for_popup(app)

        attributes = popup.get_attributes()
        self.assertTrue(attributes.override_redirect, "the window manager neither manages nor focuses it")
        self.assertEqual(popup.get_geometry().depth, 32, "an RGBA visual for its transparent corners")
        # 1280 x 1024 screen: centred, its bottom edge 64 px above the screen's.
        self.assertEqual(self.place(popup), ((1280 - 240) // 2, 1024 - (240 + 64), 240, 240))
        # Shown first, then made click-through: on a loaded machine the second step can come later.
        wait_until(lambda: self.input_rectangles(popup) == [], 10, what="an empty input region: every click passes")

        x = self.desktop.x
        root = x.screen().root
        wait_until(lambda: main.id in self.focus_chain(), 10, what="main to hold the focus")
        time.sleep(0.5)  # a few hover passes; none may take the focus or the clicks
        self.assertIn(main.id, self.focus_chain(), "the popup did not take the focus")
        self.assertNotIn(popup.id, self.focus_chain())
        active = root.get_full_property(x.intern_atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
        self.assertEqual(active.value[0], main.id)
        self.assertEqual(self.input_rectangles(popup), [])
        clients = root.get_full_property(x.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        self.assertNotIn(popup.id, list(clients.value), "no taskbar entry")
        stack = [w.id for w in root.query_tree().children]  # bottom to top
        frame = main
        while frame.query_tree().parent.id != root.id:
            frame = frame.query_tree().parent
        self.assertGreater(stack.index(popup.id), stack.index(frame.id), "above the main window")
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.stderr(), "")

    def test_on_a_scaled_screen_it_is_placed_in_device_pixels(self):
        app = self.start("--minimized", env={"GDK_SCALE": "2"})
        popup = self.wait_for_popup(app)
        # 240 x 240 logical pixels are 480 x 480 device pixels; the margin is 128.
        want = ((1280 - 480) // 2, 1024 - (480 + 128), 480, 480)
        wait_until(lambda: self.place(popup) == want, 10, what=f"the popup at {want}")
        wait_until(lambda: self.input_rectangles(popup) == [], 10, what="an empty input region")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    options, rest = parser.parse_known_args()
    VELNO = options.velno
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

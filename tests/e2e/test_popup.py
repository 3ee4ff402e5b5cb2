"""End-to-end tests of the popup window: the real velno binary on a private headless desktop,
looked at from outside with python3-xlib (X Shape for the input region); for a notice card it
runs under WebKitWebDriver, whose scripts set the notice through the popup page's bridge.

    /usr/bin/python3 test_popup.py --velno BUILD/src/velno [PopupTest.test_x ...]
"""

import argparse
import json
import os
import subprocess
import sys
import time
import unittest

from Xlib import X, Xatom
from Xlib.ext import shape, xtest

from desktop import App, Desktop, wait_until
from processes import stop_process
from test_startup import WebDriver

VELNO = None
POPUP_TITLE = "Velno · grabación"
# The root window's colour in the tests that look at the screen: nothing the popup paints.
BACKGROUND = 0x3366CC
# What the pipeline gives the popup when the service cannot be reached.
NO_INTERNET = {"kind": "error", "title": "Parece que no hay internet",
               "subtitle": "Revisa tu conexión y vuelve a intentarlo.", "segundos": 5}
# A notice that stays until it is dismissed.
NOTICE = {"kind": "aviso", "title": "Aviso de prueba", "subtitle": "Queda hasta que se cierra."}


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

    def colours_at(self, rect):
        """The set of 0xRRGGBB colours the screen shows in rect = (x, y, width, height)."""
        x, y, width, height = rect
        image = self.desktop.x.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        stride = len(data) // height
        colours = set()
        for row in range(height):
            line = data[row * stride:row * stride + width * 4]
            for i in range(0, width * 4, 4):  # BGRX
                colours.add(line[i + 2] << 16 | line[i + 1] << 8 | line[i])
        return colours

    def keep_screenshot(self, rect, name):
        """Keeps the screen area as a PNG in $VELNO_TEST_OUTPUT/popup-outline, for a person to look at."""
        out = os.environ.get("VELNO_TEST_OUTPUT")
        if not out:
            return
        folder = os.path.join(out, "popup-outline")
        os.makedirs(folder, exist_ok=True)
        self.desktop.screenshot(self.desktop.x.screen().root, os.path.join(folder, name + ".png"), rect)

    def test_without_a_compositor_the_idle_popup_shows_nothing_and_with_one_too(self):
        x = self.desktop.x
        root = x.screen().root
        root.change_attributes(background_pixel=BACKGROUND)
        root.clear_area()
        x.sync()
        app = self.start("--minimized")
        popup = self.wait_for_popup(app)
        place = ((1280 - 240) // 2, 1024 - (240 + 64), 240, 240)
        wait_until(lambda: self.place(popup) == place, 10, what=f"the popup at {place}")

        # Nothing composites the screen: only what the page paints may show, and it paints nothing
        # while no capture runs. A dark square here is the window's transparent pixels unblended.
        wait_until(lambda: popup.shape_get_rectangles(shape.SK.Bounding).rectangles == [], 20,
                   what="the popup's outline to hold no pixel")
        wait_until(lambda: self.colours_at(place) == {BACKGROUND}, 20,
                   what="the screen under the idle popup to show only the background")
        self.keep_screenshot(place, "velno-idle-without-compositor")
        time.sleep(0.5)  # page polls and hover passes meanwhile change nothing
        self.assertEqual(self.colours_at(place), {BACKGROUND})
        self.assertTrue(self.desktop.is_viewable(popup), "the popup stays shown, as it does all day")

        # A compositor blends the window: it is whole again, and still shows nothing. xcompmgr paints
        # the root its own way, so the area beside the popup tells the background.
        self.desktop.start_compositor()
        beside = (place[0] - 250, place[1], 240, 240)
        whole = [(0, 0, 240, 240)]
        wait_until(lambda: [(r.x, r.y, r.width, r.height)
                            for r in popup.shape_get_rectangles(shape.SK.Bounding).rectangles] == whole, 20,
                   what="the whole window once the screen is composited")
        wait_until(lambda: len(self.colours_at(beside)) == 1 and self.colours_at(place) == self.colours_at(beside), 20,
                   what="the composited screen under the idle popup to show only the background")
        self.keep_screenshot(place, "velno-idle-with-compositor")
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.stderr(), "")

    def pixels(self, rect):
        """The screen's 0xRRGGBB pixels in rect = (x, y, width, height), row by row."""
        x, y, width, height = rect
        image = self.desktop.x.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        stride = len(data) // height
        return [[data[r * stride + i + 2] << 16 | data[r * stride + i + 1] << 8 | data[r * stride + i]
                 for i in range(0, width * 4, 4)] for r in range(height)]

    def test_a_notice_card_shows_alone_and_leaves_nothing_behind(self):
        """With or without a compositor (one that draws shadows too), the screen around the popup
        shows the card the page paints and nothing else, and once the card has closed by itself,
        only what lies below."""
        # `later`: the compositor starts after Velno, while the popup is "shown" or "hidden".
        cases = [("without a compositor", None, None), ("with xcompmgr drawing shadows", ("-c",), None),
                 ("with xcompmgr drawing shadows, started after Velno", ("-c",), "shown"),
                 ("with xcompmgr drawing shadows, started while the popup is hidden", ("-c",), "hidden")]
        for name, compositor, later in cases:
            with self.subTest(name):
                desktop = Desktop()
                desktop.__enter__()
                try:
                    self.check_notice_card(desktop, compositor, later)
                finally:
                    desktop.close()

    def popup_command(self, driver, name):
        answer = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"window.webkit.messageHandlers.velno.postMessage({{cmd: {json.dumps(name)}, args: {{}}}})"
            ".then(done, (e) => done(String(e)));")
        self.assertEqual(json.loads(answer), {"ok": True, "value": None}, name)

    def check_notice_card(self, desktop, compositor, later):
        self.desktop = desktop
        x = desktop.x
        root = x.screen().root
        root.change_attributes(background_pixel=BACKGROUND)
        root.clear_area()
        x.sync()
        if compositor is not None and later is None:
            desktop.start_compositor(*compositor)
        driver = WebDriver(desktop)
        try:
            # Under WebKitWebDriver (a test build's "--automation"): the test sets the notice through
            # the popup page's own bridge, as the pipeline sets it.
            driver.start_session(VELNO, ["--automation", "--minimized"])
            pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True,
                                                        text=True).stdout.split(), 20, what="the velno process")[0])
            popup = wait_until(lambda: [w for w in desktop.windows_of(pid, POPUP_TITLE) if desktop.is_viewable(w)],
                               20, what="the popup to be mapped")[0]
            place = ((1280 - 240) // 2, 1024 - (240 + 64), 240, 240)
            wait_until(lambda: self.place(popup) == place, 10, what=f"the popup at {place}")
            if later == "shown":
                desktop.start_compositor(*compositor)
            elif later == "hidden":
                driver.switch_to_page("/popup.html", 20)
                self.popup_command(driver, "popup_hide")
                wait_until(lambda: not desktop.is_viewable(popup), 10, what="the popup to hide")
                desktop.start_compositor(*compositor)
                self.popup_command(driver, "popup_show")
                wait_until(lambda: desktop.is_viewable(popup), 10, what="the popup to show again")
            # The popup and 40 px around it: a compositor's shadow reaches past the window's edges.
            # A compositor paints the root its own way; the area far away tells its colour. xcompmgr
            # owns its selection before its first frame, and until that frame the screen still shows
            # the root's own colour: a background read then is one the screen soon stops showing.
            area = (place[0] - 40, place[1] - 40, 320, 320)

            def plain_background():
                colours = self.colours_at((40, 40, 200, 200))
                if len(colours) != 1 or (compositor is not None and colours == {BACKGROUND}):
                    return None
                return colours

            (background,) = wait_until(plain_background, 10,
                                       what="a plain background" + (" the compositor painted" if compositor else ""))
            wait_until(lambda: self.colours_at(area) == {background}, 20, what="the idle popup to show nothing")

            driver.switch_to_page("/popup.html", 20)
            answer = driver.execute_async(
                "const done = arguments[arguments.length - 1];"
                "window.webkit.messageHandlers.velno.postMessage("
                f"{{cmd: 'popup_set_notice', args: {{json: {json.dumps(json.dumps(NO_INTERNET))}}}}})"
                ".then(done, (e) => done(String(e)));")
            self.assertEqual(json.loads(answer), {"ok": True, "value": None})
            card = wait_until(lambda: driver.execute(
                "const c = document.querySelector('.notice-card');"
                "if (!c || c.getAnimations().some((a) => a.playState === 'running' && a.effect?.target === c))"
                "  return null;"
                "const r = c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];"), 10, what="the card")
            # The card in screen pixels within `area`, one pixel more on every side for its smoothed edge.
            left = int(card[0]) + 40 - 1
            top = int(card[1]) + 40 - 1
            right = int(card[0] + card[2]) + 40 + 1
            bottom = int(card[1] + card[3]) + 40 + 1

            def card_alone():
                shot = self.pixels(area)
                outside = {(c, r) for r in range(320) for c in range(320)
                           if not (left <= c <= right and top <= r <= bottom) and shot[r][c] != background}
                inside = any(shot[r][c] != background for r in range(top, bottom) for c in range(left, right))
                return inside and not outside

            wait_until(card_alone, 4, what="the card on the screen and nothing around it")
            shot = ("-".join(compositor) + (f"-later-{later}" if later else "")) if compositor else "no-compositor"
            self.keep_screenshot(area, "card-" + shot)
            # The card closes by itself after its countdown.
            wait_until(lambda: driver.execute("return document.querySelector('.notice-card') === null;"), 15,
                       what="the card to close")
            wait_until(lambda: self.colours_at(area) == {background}, 5,
                       what="the screen to show what lies below where the card was")
            self.keep_screenshot(area, "closed-" + shot)
            time.sleep(1.0)  # page polls and hover passes change nothing afterwards
            self.assertEqual(self.colours_at(area), {background})
        finally:
            driver.stop()

    def test_the_grown_zone_around_a_card_takes_every_click_with_or_without_a_compositor_at_scale_1_and_2(self):
        """Every zone is grown by 20 px, and the notice card (210 px wide in the 240 px window, 14 px
        above its bottom) grows past the window's edges: a click anywhere in the grown zone must
        reach the popup, not the window below, and only the card shows. Without a compositor the
        window is cut to the card's pixels besides."""
        self.desktop.start_window_manager()
        x = self.desktop.x
        root = x.screen().root
        # The application below: a plain window over the whole screen, recording the presses it gets.
        below = root.create_window(0, 0, 1280, 1024, 0, x.screen().root_depth, X.InputOutput, X.CopyFromParent,
                                   background_pixel=BACKGROUND, override_redirect=True,
                                   event_mask=X.ButtonPressMask)
        below.map()
        x.sync()

        def presses():
            got = []
            while x.pending_events():
                event = x.next_event()
                if event.type == X.ButtonPress:
                    got.append((event.root_x, event.root_y))
            return got

        def click_at(px, py):
            xtest.fake_input(x, X.MotionNotify, x=px, y=py)
            xtest.fake_input(x, X.ButtonPress, 1)
            xtest.fake_input(x, X.ButtonRelease, 1)
            x.sync()

        compositor = None
        for scale in (1, 2):
            driver = WebDriver(self.desktop, env={"GDK_SCALE": str(scale)})
            try:
                driver.start_session(VELNO, ["--automation", "--minimized"])
                pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)],
                                                            capture_output=True, text=True).stdout.split(), 20,
                                     what="the velno process")[0])
                popup = wait_until(lambda: [w for w in self.desktop.windows_of(pid, POPUP_TITLE)
                                            if self.desktop.is_viewable(w)], 20, what="the popup to be mapped")[0]
                size = 240 * scale
                place = ((1280 - size) // 2, 1024 - (size + 64 * scale), size, size)
                wait_until(lambda: self.place(popup) == place, 10, what=f"the popup at {place}")
                driver.switch_to_page("/popup.html", 20)
                answer = driver.execute_async(
                    "const done = arguments[arguments.length - 1];"
                    "window.webkit.messageHandlers.velno.postMessage("
                    f"{{cmd: 'popup_set_notice', args: {{json: {json.dumps(json.dumps(NOTICE))}}}}})"
                    ".then(done, (e) => done(String(e)));")
                self.assertEqual(json.loads(answer), {"ok": True, "value": None})
                card = wait_until(lambda: driver.execute(
                    "const c = document.querySelector('.notice-card');"
                    "if (!c || c.getAnimations().some((a) => a.playState === 'running' && a.effect?.target === c))"
                    "  return null;"
                    "const r = c.getBoundingClientRect(); return [r.x, r.y, r.width, r.height];"), 10, what="the card")
                self.assertEqual((card[2], card[1] + card[3]), (210, 240 - 14), "the card's width and bottom")
                # The card's first and last device pixels on the screen, each way.
                left, top = place[0] + round(card[0] * scale), place[1] + round(card[1] * scale)
                right = place[0] + round((card[0] + card[2]) * scale) - 1
                bottom = place[1] + round((card[1] + card[3]) * scale) - 1
                middle = (top + bottom) // 2
                # (case, point on the screen in logical px from the card, whether the popup takes it)
                cases = [("17 px left of the card", (left - 17 * scale, middle), True),
                         ("17 px right of the card", (right + 17 * scale, middle), True),
                         ("15 px below the card", ((left + right) // 2, bottom + 15 * scale), True),
                         ("21 px left of the card", (left - 21 * scale, middle), False)]
                for composited in (False, True):
                    if composited and compositor is None:
                        compositor = self.desktop.start_compositor()
                    elif not composited and compositor is not None:
                        stop_process(compositor)
                        compositor = None
                        self.desktop.wait_uncomposited()
                    for name, (px, py), taken in cases:
                        with self.subTest(name, scale=scale, compositor=composited):
                            xtest.fake_input(x, X.MotionNotify, x=px, y=py)
                            x.sync()
                            whole = [(0, 0, size, size)]
                            wait_until(lambda: [(r.x, r.y, r.width, r.height)
                                                for r in self.input_rectangles(popup)] == (whole if taken else []),
                                       10, what="the hover pass to " + ("take" if taken else "let through") +
                                       " clicks")
                            presses()
                            click_at(px, py)
                            # A click far from the popup always reaches the window below; X hands
                            # presses out in order, so one at the first point would come before it.
                            click_at(10, 10)
                            got = []
                            wait_until(lambda: got.extend(presses()) or (10, 10) in got, 10,
                                       what="the far click below")
                            self.assertEqual((px, py) in got, not taken, "the window below " +
                                             ("got" if (px, py) in got else "did not get") + " the click")
                            self.assertEqual(self.colours_at((px - 2, py - 2, 5, 5)), {BACKGROUND},
                                             "nothing but the card is drawn")
                    self.keep_screenshot((place[0] - 20 * scale, place[1], size + 40 * scale,
                                          size + 20 * scale),
                                         f"card-grown-zone-scale-{scale}-" +
                                         ("with" if composited else "without") + "-compositor")
                self.assertIsNone(driver.proc.poll())
            finally:
                driver.stop()

    def test_without_a_compositor_the_pill_fades_in_and_out_in_its_own_colours(self):
        """Nothing blends a half-transparent pixel without a compositor: the screen shows the
        colour left in the window, which for such a pixel is its colour times its opacity. The
        pill's entrance and exit, held at moments along the way, may show fewer of its pixels,
        never darker ones, over a light window and over a dark one."""
        x = self.desktop.x
        root = x.screen().root
        driver = WebDriver(self.desktop)
        self.addCleanup(driver.stop)
        driver.start_session(VELNO, ["--automation", "--minimized"])
        pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True,
                                                    text=True).stdout.split(), 20, what="the velno process")[0])
        popup = wait_until(lambda: [w for w in self.desktop.windows_of(pid, POPUP_TITLE)
                                    if self.desktop.is_viewable(w)], 20, what="the popup to be mapped")[0]
        place = ((1280 - 240) // 2, 1024 - (240 + 64), 240, 240)
        wait_until(lambda: self.place(popup) == place, 10, what=f"the popup at {place}")
        driver.switch_to_page("/popup.html", 20)
        # The page's own pill, closed while nothing records; a copy of it plays the animations, held
        # at a given moment, while the page's own stays hidden.
        wait_until(lambda: driver.execute("return document.querySelector('.pop-pill') !== null;"), 20,
                   what="the page's pill")
        colours = driver.execute(
            "const pill = document.querySelector('.pop-pill');"
            "const copy = pill.cloneNode(true); copy.id = 'held-pill'; pill.style.display = 'none';"
            "pill.parentNode.appendChild(copy);"
            "const style = getComputedStyle(copy); const canvas = document.createElement('canvas');"
            "canvas.width = 2; canvas.height = 1; const g = canvas.getContext('2d');"
            "g.fillStyle = style.backgroundColor; g.fillRect(0, 0, 1, 1);"
            "g.fillStyle = style.borderTopColor; g.fillRect(1, 0, 1, 1);"
            "return Array.from(g.getImageData(0, 0, 2, 1).data);")
        surface, line = colours[0:3], colours[4:7]
        # The pill's darkest own colour, channel by channel (its border against its surface).
        darkest = [min(surface[i], line[i]) for i in range(3)]
        area = (place[0] + 40, place[1] + 170, 160, 70)

        def hold(name, ms):
            driver.execute(
                "const copy = document.getElementById('held-pill');"
                f"copy.className = 'pop-pill pop-clip-{name}';"
                "for (const a of copy.getAnimations()) { a.pause(); a.currentTime = " + str(ms) + "; }")

        for background in (0xF2F2F2, 0x202428):
            root.change_attributes(background_pixel=background)
            root.clear_area()
            x.sync()
            wait_until(lambda: self.colours_at(area) == {background}, 10, what="only the background under the popup")
            for name, moments in (("open", (30, 60, 100, 150, 200)), ("closing", (10, 30, 60, 100, 150))):
                for ms in moments:
                    with self.subTest(background=hex(background), animation=name, ms=ms):
                        hold(name, ms)
                        # The held frame on the screen: the same picture twice, 100 ms apart.
                        last = [None]

                        def settled():
                            shot = self.pixels(area)
                            same = shot == last[0]
                            last[0] = shot
                            return same

                        wait_until(settled, 10, step=0.1, what="the held frame")
                        shown = [p for row in last[0] for p in row if p != background]
                        darker = [p for p in shown
                                  if any(((p >> s) & 0xFF) + 12 < darkest[i] for i, s in enumerate((16, 8, 0)))]
                        self.assertEqual([f"{p:06x}" for p in darker[:5]], [], f"{len(darker)} of {len(shown)} pixels darker than the pill's "
                                         f"own colours (darkest {bytes(darkest).hex()})")
                        if (name, ms) in (("open", 100), ("closing", 30)):
                            self.keep_screenshot(area, f"pill-{name}-{ms}ms-over-{background:06x}")
            hold("open", 200)
            wait_until(lambda: len(self.colours_at(area)) > 1, 10, what="the whole pill")
            self.assertGreater(len([p for row in self.pixels(area) for p in row if p != background]), 88 * 20,
                               "the open pill shows")
            hold("closing", 200)
        self.assertIsNone(driver.proc.poll())

    def test_on_a_scaled_screen_it_is_placed_in_device_pixels(self):
        app = self.start("--minimized", env={"GDK_SCALE": "2"})
        popup = self.wait_for_popup(app)
        # Made letting clicks through before it was first mapped: never a window taking them all.
        self.assertEqual(self.input_rectangles(popup), [], "mapped with an empty input region")
        # 240 x 240 logical pixels are 480 x 480 device pixels; the margin is 128.
        want = ((1280 - 480) // 2, 1024 - (480 + 128), 480, 480)
        wait_until(lambda: self.place(popup) == want, 10, what=f"the popup at {want}")
        self.assertEqual(self.input_rectangles(popup), [], "an empty input region")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    options, rest = parser.parse_known_args()
    VELNO = options.velno
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

"""End-to-end start-up tests: the real velno binary on a private headless desktop.

    /usr/bin/python3 test_startup.py --velno BUILD/src/velno --out BUILD/test-output [StartupTest.test_x ...]
"""

import argparse
import contextlib
import datetime
import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

from desktop import App, Desktop, wait_until
from Xlib import X, Xatom
from processes import stop_process

VELNO = None
VELNO_WITHOUT_HOOKS = None
OUT = None

DEFAULT_SETTINGS = (
    "{\n"
    '  "version": 1,\n'
    '  "hotkey": "Ctrl+Space",\n'
    '  "input_device": null,\n'
    '  "language": "es",\n'
    '  "autostart": false,\n'
    '  "theme": "system",\n'
    '  "delete_audio_after_send": false,\n'
    '  "audio_retention_days": null,\n'
    '  "api_base": null,\n'
    '  "last_seen_review_version": 0\n'
    "}"
)

# The setup hook logs this once the windows exist and the settings are in place.
SETTINGS_CREATED = "no settings file; creating with defaults"


def first_line(path):
    with open(path, encoding="utf-8") as f:
        return f.readline()


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)
        self.app_dir = os.path.join(self.desktop.home, ".local", "share", "Velno")

    def start(self, *args):
        app = App(self.desktop, VELNO, args)
        self.addCleanup(app.stop)
        return app

    def start_with_env(self, env, *args):
        app = App(self.desktop, VELNO, args, env)
        self.addCleanup(app.stop)
        return app

    def main_windows(self, app):
        return self.desktop.windows_of(app.pid, "Velno")

    def wait_for_mapped_main(self, app):
        return wait_until(lambda: [w for w in self.main_windows(app) if self.desktop.is_viewable(w)], 20,
                          what="the main window to be mapped")[0]

    def test_fresh_start_writes_settings_and_log_and_shows_main(self):
        app = self.start()
        app.wait_for_output(SETTINGS_CREATED)

        # The line comes just before the save; the file appears whole (renamed into place).
        settings = os.path.join(self.app_dir, "config", "settings.json")
        wait_until(lambda: os.path.exists(settings), 5, what="the settings file")
        with open(settings, "rb") as f:
            self.assertEqual(f.read().decode("utf-8"), DEFAULT_SETTINGS)
        self.assertEqual(os.stat(os.path.join(self.app_dir, "config")).st_mode & 0o777, 0o700)

        day = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
        logs = os.path.join(self.app_dir, "logs")
        log_file = wait_until(lambda: [n for n in os.listdir(logs) if n.startswith("velno.")], 5, what="a log file")[0]
        self.assertIn(log_file, (f"velno.{day}",
                                 "velno." + (datetime.datetime.now(datetime.timezone.utc) -
                                             datetime.timedelta(minutes=1)).strftime("%Y-%m-%d")))
        first = wait_until(lambda: first_line(os.path.join(logs, log_file)), 5, what="the first log line")
        self.assertRegex(first, r'^\S+Z  INFO velno_lib: Velno starting up version="0\.0\.2" '
                                r'local_offset=[+-]\d\d:\d\d:\d\d\n$')

        main = self.wait_for_mapped_main(app)
        geometry = main.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (980, 660))
        # Let the page paint before the picture is taken; the CI keeps it as an artifact.
        time.sleep(1.5)
        os.makedirs(OUT, exist_ok=True)
        self.desktop.screenshot(main, os.path.join(OUT, "main-window.png"))
        self.assertEqual(app.proc.poll(), None)
        self.assertEqual(app.stderr(), "")

    def test_minimized_start_shows_no_window(self):
        app = self.start("--minimized")
        app.wait_for_output(SETTINGS_CREATED)
        # Showing "main" comes before the settings step of setup: give X a moment to map it.
        time.sleep(1.0)
        self.assertEqual([w for w in self.main_windows(app) if self.desktop.is_viewable(w)], [])
        self.assertIsNone(app.proc.poll())

    def test_closing_main_hides_it_and_the_process_lives_on(self):
        app = self.start()
        main = self.wait_for_mapped_main(app)
        self.desktop.request_close(main)
        wait_until(lambda: not self.desktop.is_viewable(main), 10, what="main to be hidden")
        time.sleep(0.5)
        self.assertIsNone(app.proc.poll(), "closing main must not end the process")
        self.assertEqual(self.main_windows(app), [main], "the window is hidden, not destroyed")

    def test_second_launch_exits_and_brings_main_forward(self):
        first = self.start()
        main = self.wait_for_mapped_main(first)
        self.desktop.request_close(main)
        wait_until(lambda: not self.desktop.is_viewable(main), 10, what="main to be hidden")

        second = self.start("--minimized")  # "--minimized" does not keep it hidden either
        # Exit 0 is the hand-over taken; a claim nobody answers for ends in 1.
        self.assertEqual(second.proc.wait(10), 0)
        wait_until(lambda: self.desktop.is_viewable(main), 10, what="main to come forward")
        self.assertEqual(self.desktop.windows_of(second.pid), [], "the second launch opens no window")
        self.assertIsNone(first.proc.poll())

    def test_second_launch_with_another_or_no_runtime_folder_hands_over(self):
        # su, ssh -X, cron or another desktop give the same person on the same display another
        # XDG_RUNTIME_DIR, or none: still one Velno.
        first = self.start()
        main = self.wait_for_mapped_main(first)
        other_run = os.path.join(self.desktop.dir, "other-run")
        os.mkdir(other_run, 0o700)
        for name, env in (("another runtime folder", {"XDG_RUNTIME_DIR": other_run}),
                          ("no runtime folder", {"XDG_RUNTIME_DIR": None}),
                          ("the display spelled otherwise", {"XDG_RUNTIME_DIR": None,
                                                             "DISPLAY": "unix" + self.desktop.display + ".0"})):
            with self.subTest(name):
                self.desktop.request_close(main)
                wait_until(lambda: not self.desktop.is_viewable(main), 10, what="main to be hidden")
                second = self.start_with_env(env)
                self.assertEqual(second.proc.wait(10), 0, second.stderr())
                wait_until(lambda: self.desktop.is_viewable(main), 10, what="main to come forward")
                self.assertEqual(self.desktop.windows_of(second.pid), [], "the second launch opens no window")
        self.assertEqual(os.listdir(other_run), [], "a launch that hands over leaves nothing in its runtime folder")
        self.assertIsNone(first.proc.poll())

    def test_session_end_signals_take_the_orderly_exit(self):
        settings = os.path.join(self.app_dir, "config", "settings.json")
        logs = os.path.join(self.app_dir, "logs")
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                if os.path.exists(settings):
                    os.remove(settings)  # so that the set-up's line shows again
                app = self.start("--minimized")
                app.wait_for_output(SETTINGS_CREATED)
                app.proc.send_signal(sig)
                # Ended by the application itself, not by the signal's default action.
                self.assertEqual(app.proc.wait(10), 128 + sig.value)
                self.assertIn("exit signal received; exiting in order", app.stdout())
                line = f"exit signal received; exiting in order signal={sig.name}"
                # The flush of the orderly exit put the line into the day's file before the end.
                text = ""
                for name in os.listdir(logs):
                    with open(os.path.join(logs, name), encoding="utf-8") as f:
                        text += f.read()
                self.assertIn(line, text)

    def test_unusable_application_folder_is_fatal_before_any_window(self):
        os.makedirs(os.path.dirname(self.app_dir))
        with open(self.app_dir, "w") as f:
            f.write("a file where the application folder belongs")
        app = self.start()
        code = app.proc.wait(20)
        self.assertNotEqual(code, 0)
        self.assertRegex(app.stderr(), r"^failed to initialize logging: Io\(")
        self.assertEqual(app.stdout(), "")
        self.assertEqual(self.main_windows(app), [])

    def test_page_calls_app_version_through_the_bridge(self):
        driver = WebDriver(self.desktop)
        self.addCleanup(driver.stop)
        driver.start_session(VELNO, ["--automation"])
        # The main page draws its own title bar (the window has no frame), and its session_status
        # call came back through the bridge: with no stored sign-in it shows the sign-in screen.
        # (The shell shows until session_status answers.)
        wait_until(lambda: driver.execute(
            "const s = document.querySelector('[data-screen]');"
            "return !!s && s.dataset.screen === 'sign-in'"
            " && !!document.querySelector('button[aria-label=\"Minimizar\"]');"),
            20, what="the page to draw the sign-in screen")
        # A call made now goes through the same bridge.
        envelope = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.velno.postMessage({cmd: 'app_version', args: {}})"
            ".then(done, (e) => done('rejected: ' + e));")
        self.assertEqual(json.loads(envelope), {"ok": True, "value": "0.0.2"})
        unknown = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.velno.postMessage({cmd: 'no_such_command', args: {}})"
            ".then(done, (e) => done('rejected: ' + e));")
        self.assertFalse(json.loads(unknown)["ok"])

    def test_without_automation_the_inspector_variables_open_nothing(self):
        for names in (["WEBKIT_INSPECTOR_SERVER"], ["WEBKIT_INSPECTOR_HTTP_SERVER"],
                      ["WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"]):
            with self.subTest(variables=names):
                app = self.start_with_env({name: f"127.0.0.1:{free_port()}" for name in names})
                self.wait_for_mapped_main(app)
                # An inspector listens before the page is drawn; a second for a slow start.
                time.sleep(1.0)
                self.assertEqual(listening_sockets(app.pid), set(), "an inspector listens without --automation")
                self.assertIsNone(app.proc.poll())
                app.stop()

    def test_a_build_without_test_hooks_ignores_automation(self):
        if not VELNO_WITHOUT_HOOKS:
            self.skipTest("no --velno-without-hooks given")
        driver = WebDriver(self.desktop)
        self.addCleanup(driver.stop)
        # The driver starts the binary with WEBKIT_INSPECTOR_SERVER and waits for it to connect;
        # the request waits aside while the binary comes up.
        outcome = {}

        def ask_for_a_session():
            try:
                driver.start_session(VELNO_WITHOUT_HOOKS, ["--automation"], timeout=120)
                outcome["session"] = driver.session
            except OSError as error:
                outcome["error"] = error

        asking = threading.Thread(target=ask_for_a_session)
        asking.start()
        try:
            pids = wait_until(lambda: subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True,
                                                     text=True).stdout.split(), 20, what="the driver to start the binary")
            self.assertEqual(len(pids), 1, "the driver started the binary")
            app = int(pids[0])
            # It runs on as if started plainly: its main window, and no listening socket of its own
            # (an inspector listens before the page is drawn; a second for a slow start).
            wait_until(lambda: [w for w in self.desktop.windows_of(app, "Velno") if self.desktop.is_viewable(w)], 20,
                       what="the main window")
            time.sleep(1.0)
            self.assertEqual(listening_sockets(app), set())
            self.assertNotIn("session", outcome)
        finally:
            # With nothing listening nothing can connect: the request ends unanswered with the driver.
            driver.stop()
            asking.join(30)
        self.assertFalse(asking.is_alive())
        self.assertNotIn("session", outcome, "a session came into being")
        self.assertIn("error", outcome)

    def test_the_window_icon_gives_the_mark_at_every_size_docks_draw(self):
        app = self.start()
        main = self.wait_for_mapped_main(app)
        atom = self.desktop.x.intern_atom("_NET_WM_ICON")
        data = wait_until(lambda: main.get_full_property(atom, Xatom.CARDINAL), 10, what="_NET_WM_ICON").value
        icons = {}
        at = 0
        while at + 2 <= len(data):
            width, height = data[at], data[at + 1]
            icons[(width, height)] = data[at + 2:at + 2 + width * height]
            at += 2 + width * height
        self.assertEqual(sorted(icons), [(n, n) for n in (16, 22, 24, 32, 48, 64, 128, 256)])
        for (size, _), pixels in sorted(icons.items()):
            with self.subTest(size=size):
                def argb(x, y):
                    value = pixels[y * size + x]
                    return (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF
                # Drawn at this size, not scaled from another: outside the rounded square the
                # corners are clear, the olive field (green over red over blue) is opaque at the
                # middle of each side, and the cream letter sits in the middle.
                self.assertEqual(argb(0, 0)[0], 0)
                self.assertEqual(argb(size - 1, size - 1)[0], 0)
                for x, y in ((size // 8, size // 2), (size // 2, size // 8), (size - 1 - size // 8, size // 2)):
                    alpha, red, green, blue = argb(x, y)
                    self.assertEqual(alpha, 255, (x, y))
                    self.assertTrue(green > red > blue and green < 140, (x, y, red, green, blue))
                cream = sum(1 for y in range(size // 4, size * 3 // 4) for x in range(size // 4, size * 3 // 4)
                            if min(argb(x, y)[1:]) > 200)
                self.assertGreater(cream, (size // 2) ** 2 // 20, "the cream letter")

    def test_with_the_dark_theme_the_window_is_dark_from_its_first_frame(self):
        config = os.path.join(self.app_dir, "config")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "settings.json"), "w", encoding="utf-8") as f:
            f.write(DEFAULT_SETTINGS.replace('"theme": "system"', '"theme": "dark"'))
        # A first run: the page keeps the theme in its storage, where its pre-paint guess reads it.
        first = self.start()
        storage = os.path.join(self.app_dir, "webview", "data", "localstorage", "app_localhost_0.localstorage")
        # Generous: on a loaded machine the page takes a while, and its storage is written lazily.
        wait_until(lambda: stored_item(storage, "velno.theme") == "dark", 90, step=0.2,
                   what="the page to store the theme")
        first.stop()

        app = self.start()
        main = wait_until(lambda: self.main_windows(app), 60, step=0.002, what="the main window")[0]
        wait_until(lambda: self.desktop.is_viewable(main), 60, step=0.002, what="the main window to be mapped")
        # Every picture of the window, from the moment it is mapped until the splash's word shows,
        # is the dark canvas: no light frame of GTK's or WebKit's before the page has painted.
        # (The word itself is light: its box is left out.)
        pictures = 0
        deadline = time.monotonic() + 90
        while True:
            light, word = window_light_pixels(main)
            pictures += 1
            if light:
                os.makedirs(OUT, exist_ok=True)
                self.desktop.screenshot(main, os.path.join(OUT, "dark-first-frame.png"))
                self.fail(f"picture {pictures}: {light} light pixels outside the splash's word "
                          f"(picture in {OUT}/dark-first-frame.png)")
            if word:
                break
            self.assertLess(time.monotonic(), deadline, "the splash's word never showed")
            time.sleep(0.002)


# The splash's word, in the middle of the 980 x 660 main window (with a margin for its shadow).
WORD_BOX = (370, 290, 240, 80)


def window_light_pixels(window, step=5):
    """(light pixels outside the word's box, whether the word's box holds light pixels), on a grid."""
    geometry = window.get_geometry()
    image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
    stride = len(data) // geometry.height
    left, top, width, height = WORD_BOX
    outside = inside = 0
    for y in range(0, geometry.height, step):
        row = y * stride
        for x in range(0, geometry.width, step):
            i = row + x * 4
            if min(data[i], data[i + 1], data[i + 2]) <= 150:
                continue
            if left <= x < left + width and top <= y < top + height:
                inside += 1
            else:
                outside += 1
    return outside, inside > 0


def stored_item(path, key):
    """The value the pages stored under `key` (WebKit's local-storage database), or None."""
    try:
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)) as db:
            row = db.execute("SELECT value FROM ItemTable WHERE key = ?", (key,)).fetchone()
    except sqlite3.Error:
        return None
    if row is None:
        return None
    value = row[0]
    return value.decode("utf-16-le") if isinstance(value, bytes) else value


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_sockets(pid):
    """The inodes of the TCP sockets in LISTEN state that process `pid` holds."""
    listen = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A":
                    listen.add(fields[9])
    held = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            held.add(target[8:-1])
    return held & listen


class WebDriver:
    """Just enough of the WebDriver protocol to start velno under WebKitWebDriver and run scripts."""

    def __init__(self, desktop, env=None):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.log = open(os.path.join(desktop.dir, "webdriver.log"), "wb")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=desktop.env(env),
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.session = None
        wait_until(self._ready, 10, what="WebKitWebDriver")

    def _ready(self):
        try:
            return self._request("GET", "/status") is not None
        except OSError:
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read() or b"null")

    def start_session(self, binary, args, timeout=60):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self._request("POST", "/session", caps, timeout=timeout)["value"]["sessionId"]

    def execute(self, script):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})["value"]

    def execute_async(self, script):
        return self._request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": []})["value"]

    def click(self, selector):
        """Clicks the element `selector` finds as a person would, through the driver's input."""
        found = self._request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": selector})
        element = next(iter(found["value"].values()))
        self._request("POST", f"/session/{self.session}/element/{element}/click", {})

    def window_handles(self):
        return self._request("GET", f"/session/{self.session}/window/handles")["value"]

    def switch_to(self, handle):
        self._request("POST", f"/session/{self.session}/window", {"handle": handle})

    def switch_to_frame(self, index):
        """Makes the current page's frame number `index` the one scripts run in."""
        self._request("POST", f"/session/{self.session}/frame", {"id": index})

    def switch_to_parent_frame(self):
        self._request("POST", f"/session/{self.session}/frame/parent", {})

    def current_handle(self):
        return self._request("GET", f"/session/{self.session}/window")["value"]

    def switch_to_page(self, pathname, timeout):
        """Makes the view showing `pathname` ("/popup.html") the one scripts run in; its handle."""
        def find():
            for handle in self.window_handles():
                self.switch_to(handle)
                if self.execute("return location.pathname;") == pathname:
                    return handle
            return None
        return wait_until(find, timeout, step=0.2, what=f"the view of {pathname}")

    def screenshot(self):
        """The current view's picture as the driver takes it: base64 PNG."""
        return self._request("GET", f"/session/{self.session}/screenshot")["value"]

    def stop(self):
        if self.proc.poll() is not None:
            return  # stopped already
        try:
            if self.session:
                self._request("DELETE", f"/session/{self.session}", timeout=10)
        except OSError:
            pass
        # The driver launched velno; a velno left behind is the driver's child.
        children = subprocess.run(["pgrep", "-P", str(self.proc.pid)], capture_output=True, text=True).stdout.split()
        stop_process(self.proc)
        for pid in children:
            try:
                os.kill(int(pid), 15)
            except ProcessLookupError:
                pass
        self.log.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--velno-without-hooks")
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    VELNO_WITHOUT_HOOKS = options.velno_without_hooks and os.path.abspath(options.velno_without_hooks)
    OUT = os.path.abspath(options.out)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

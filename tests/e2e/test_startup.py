"""End-to-end start-up tests: the real velno binary on a private headless desktop.

    /usr/bin/python3 test_startup.py --velno BUILD/src/velno --out BUILD/test-output [StartupTest.test_x ...]
"""

import argparse
import datetime
import json
import os
import re
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

from desktop import App, Desktop, wait_until

VELNO = None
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

        started = time.monotonic()
        second = self.start("--minimized")  # "--minimized" does not keep it hidden either
        self.assertEqual(second.proc.wait(10), 0)
        self.assertLess(time.monotonic() - started, 5)
        wait_until(lambda: self.desktop.is_viewable(main), 10, what="main to come forward")
        self.assertEqual(self.desktop.windows_of(second.pid), [], "the second launch opens no window")
        self.assertIsNone(first.proc.poll())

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

    def start_session(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self._request("POST", "/session", caps, timeout=60)["value"]["sessionId"]

    def execute(self, script):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": []})["value"]

    def execute_async(self, script):
        return self._request("POST", f"/session/{self.session}/execute/async", {"script": script, "args": []})["value"]

    def window_handles(self):
        return self._request("GET", f"/session/{self.session}/window/handles")["value"]

    def switch_to(self, handle):
        self._request("POST", f"/session/{self.session}/window", {"handle": handle})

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
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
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
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    OUT = os.path.abspath(options.out)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

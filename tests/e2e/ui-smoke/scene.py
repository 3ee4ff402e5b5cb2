"""The scene of the real-host smoke and the screenshots: the start-up tests' desktop (Xvfb, openbox)
with a compositor (xcompmgr, for the popup's transparency), the private session bus with its
unlocked keyring and the velno-fake-service executable (service_stack), the fake notification
server, and the private PulseAudio of pulse-env.sh around the whole run. The test build's velno
runs under WebKitWebDriver ("--automation") and talks to the stand-in ("--api-base").

Every wait is bounded; close() stops what start() started, in reverse order, whatever happened
in between: the WebDriver session is deleted and velno is ended by its pid.
"""

import argparse
import base64
import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.error

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import service_stack  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402
from processes import stop_process  # noqa: E402
from test_startup import WebDriver  # noqa: E402

WAIT = 20  # seconds; only a broken run waits this long
EMAIL = "lucia@example.es"
PASSWORD = "una clave larga"
ACCOUNT = "u_smoke"

# A page call through the bridge; the envelope as the host answered it (or {rejected}).
CALL = ("const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.%s.postMessage({cmd: %s, args: %s})"
        ".then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));")


def add_arguments(parser):
    for name in ("velno", "fake-service", "make-certs", "test-ca-dir", "keyring-env", "notify-server"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--out", required=True)


def missing_tools():
    import shutil
    return [t for t in ("openbox", "xcompmgr", "WebKitWebDriver", "xclip", "xdotool") if shutil.which(t) is None]


def run_tests(module, limit=200):
    """Runs a test script's cases on the command line's options: sets the script's OPTIONS, skips
    (77) when a tool is missing, bounds the whole run by `limit` seconds (a TERM, ctest's or a
    user's, takes the same road out) and closes the script's SCENE, if one is still open, on the
    way out (a second close is a no-op). Answers the exit code."""
    parser = argparse.ArgumentParser()
    add_arguments(parser)
    module.OPTIONS, rest = parser.parse_known_args()
    missing = missing_tools()
    if missing:
        print(f"skipped: not installed: {', '.join(missing)}")
        return 77
    signal.signal(signal.SIGALRM, give_up)
    signal.signal(signal.SIGTERM, give_up)
    signal.alarm(limit)
    try:
        result = unittest.main(module=module, argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
        return 0 if result.wasSuccessful() else 1
    finally:
        signal.alarm(0)
        if getattr(module, "SCENE", None) is not None:
            module.SCENE.close()


class GiveUp(BaseException):
    """Raised from SIGALRM or SIGTERM: not an Exception, so that no handler of a single case or
    screen swallows it and the run goes straight to its clean-up."""


def give_up(*_):
    raise GiveUp("the run took longer than its limit, or was told to stop")


class Scene:
    def __init__(self, options):
        self.options = options
        self.closers = []
        self.desktop = None
        self.stack = None
        self.driver = None
        self.pid = None

    def close(self):
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as e:  # keep stopping the rest
                print(f"cleanup: {e!r}", file=sys.stderr)
        self.closers = []

    def start(self, extra_env=None):
        o = self.options
        self.stack = service_stack.Stack(o.fake_service, o.make_certs, o.test_ca_dir, o.keyring_env,
                                         prefix="velno-smoke-")
        self.closers.append(self.stack.stop)
        if not self.stack.start():
            raise RuntimeError("dbus-daemon or gnome-keyring-daemon is not installed")
        self.stack.control("POST", "/__fake/accounts",
                           {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})

        self.desktop = Desktop()
        self.closers.append(self.desktop.close)
        self.desktop.__enter__()
        self.desktop.start_window_manager()
        self.desktop.start_compositor()
        pulse = {k: v for k, v in os.environ.items() if k.startswith("PULSE_")}
        self.data_home = os.path.join(self.desktop.home, "data")
        self.env = {**pulse, "DBUS_SESSION_BUS_ADDRESS": self.stack.bus, "XDG_DATA_HOME": self.data_home,
                    **(extra_env or {})}

        notices = os.path.join(self.desktop.dir, "notifications.jsonl")
        notify = subprocess.Popen([o.notify_server, notices], env=self.desktop.env(self.env),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.closers.append(lambda: stop_process(notify))
        self.closers.append(notify.stdout.close)
        if notify.stdout.readline().strip() != "ready":
            raise AssertionError("the fake notification server did not start")

        self.driver = WebDriver(self.desktop, self.env)
        self.closers.append(self.driver.stop)
        self.launched = time.monotonic()
        self.driver.start_session(o.velno, ["--automation", "--api-base", self.stack.base])
        self.pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(self.driver.proc.pid)],
                                                         capture_output=True, text=True).stdout.split(),
                                  WAIT, what="the velno process")[0])
        self.closers.append(self.end_velno)
        self.main_handle = self.driver.current_handle()
        wait_until(lambda: self.driver.execute("return !!document.querySelector('[data-screen]');"), WAIT,
                   step=0.01, what="the main page's first screen")
        # From the session request (the driver starts velno) to a drawn screen: an upper bound of
        # the launch, since it holds the driver's own work.
        self.first_screen_seconds = time.monotonic() - self.launched

    def end_velno(self):
        """The driver's session is deleted by then; a velno still running is ended by its pid."""
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 5
        while os.path.exists(f"/proc/{self.pid}") and time.monotonic() < deadline:
            time.sleep(0.05)
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    # -- the page side ------------------------------------------------------------------------

    def main(self):
        self.driver.switch_to(self.main_handle)

    def web_process_ends(self):
        """How often the app's log says a web process ended. The host reloads the pages, but the
        driver's session does not follow them into the new process: the run cannot go on."""
        with open(os.path.join(self.desktop.dir, "webdriver.log"), encoding="utf-8", errors="replace") as f:
            return f.read().count("web content process ended")

    def popup(self):
        self.driver.switch_to_page("/popup.html", WAIT)

    def call(self, cmd, args=None, channel="velno"):
        """A command from the current page: the host's envelope {ok, value|error}."""
        return self.driver.execute_async(CALL % (channel, json.dumps(cmd), json.dumps(args or {})))

    def value(self, cmd, args=None):
        answer = self.call(cmd, args)
        if not answer.get("ok"):
            raise AssertionError(f"{cmd} failed: {answer}")
        return answer["value"]

    def screen(self):
        return self.driver.execute("const s = document.querySelector('[data-screen]'); return s && s.dataset.screen;")

    def reload_main(self):
        """Reloads the main page and waits for its first screen after the shell's placeholder."""
        self.main()
        self.driver.execute("window.__smokeBefore = true; location.reload();")

        def reloaded():
            try:
                return self.driver.execute("return window.__smokeBefore !== true"
                                           " && !!document.querySelector('[data-screen]');")
            except urllib.error.HTTPError as e:
                if e.code == 404:  # the driver may not find the view's frame while it navigates
                    return False
                raise
        wait_until(reloaded, WAIT, what="the reloaded main page")

    def sign_in(self):
        self.main()
        self.value("auth_login", {"email": EMAIL, "password": PASSWORD})
        self.reload_main()
        wait_until(lambda: self.screen() == "shell", WAIT, what="the shell after signing in")

    def main_window(self):
        return wait_until(lambda: [w for w in self.desktop.windows_of(self.pid, "Velno")
                                   if self.desktop.is_viewable(w)], WAIT, what="the main window")[0]

    def popup_windows(self):
        return [w for w in self.desktop.windows_of(self.pid) if self.desktop.title(w) != "Velno"]

    def save_png(self, data_b64, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(data_b64))

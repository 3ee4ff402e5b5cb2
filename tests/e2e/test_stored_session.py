"""A start with a stored session, on the real velno binary: what happens every morning.

The scene: Xvfb with openbox, a private session bus with an unlocked gnome-keyring and the
velno-fake-service executable holding an onboarded account with six dictations. velno-harness
signs in once, so that the refresh token lies in the keyring; then velno starts as the autostart
entry or a person starts it. The main page's home view must fill its inbox and its figures from
the service on its own: the service receives the view's history_list {limit 5} and its
statistics, answered with the stored account's token, and the page shows them.

Cases: a plain start (no automation) and a hidden one ("--minimized") without PulseAudio, whose
requests are read from the stand-in's log; and a start under WebKitWebDriver ("--automation")
with the private PulseAudio when there is one, whose page is read (and the popup's page, which
loads once the main page has begun).

usage: pulse-env.sh run python3 test_stored_session.py --velno V --harness H --fake-service F
           --make-certs M --test-ca-dir D --keyring-env K --out O [StoredSession.test_x]
Every wait is bounded; every daemon started here is stopped again, also on failure.
"""

import argparse
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import harness  # noqa: E402
import service_stack  # noqa: E402
from desktop import App, Desktop, wait_until  # noqa: E402
from test_startup import WebDriver  # noqa: E402

EMAIL = "rosa@example.es"
PASSWORD = "una clave de rosa"
ACCOUNT = "u_rosa"
WAIT = 30  # seconds; only a broken run waits this long
OPTIONS = None
STACK = None

TEXTS = ["Primera nota del día.", "Llamar al gestor.", "Enviar el contrato firmado.",
         "Revisar la agenda de mañana.", "Pedir cita en el notario.", "Confirmar la reunión del viernes."]
ITEMS = [{"text": text, "created_at": f"2026-12-1{i}T09:0{i}:00Z", "duration_ms": 3000 + 500 * i,
          "status": "completed", "provider": "groq", "model": "whisper-large-v3", "latency_ms": 300}
         for i, text in enumerate(TEXTS)]

HOME_FILLED = """
const rows = document.querySelectorAll('section[aria-label="Bandeja"] .inbox-row');
const tiles = [...document.querySelectorAll('section[aria-label="De un vistazo"] .stat-tile')];
return {
  screen: (document.querySelector('[data-screen]') || {dataset: {}}).dataset.screen || null,
  rows: [...rows].map((r) => r.querySelector('.inbox-text').textContent),
  count: (document.querySelector('section[aria-label="Bandeja"] .section-header-count') || {}).textContent || null,
  tiles: tiles.map((t) => t.getAttribute('aria-label')),
};
"""


def served(method, path_prefix):
    """The stand-in's answers to requests whose target starts with path_prefix: statuses in order."""
    return [r["status"] for r in STACK.control("GET", "/__fake/requests")
            if r["method"] == method and r["target"].startswith(path_prefix)]


class StoredSession(unittest.TestCase):
    def setUp(self):
        # Signed in once, as a person would; the refresh token waits in the keyring. Each start
        # rotates it, and the keyring keeps the newest.
        self.home_dir = harness.Home()
        self.home_dir.__enter__()
        self.addCleanup(self.home_dir.__exit__, None, None, None)
        if not STACK.stored_token():
            with harness.Session(OPTIONS.harness, self.home_dir, args=("--api-base", STACK.base),
                                 environ=STACK.env(self.home_dir)) as s:
                s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
        self.assertTrue(STACK.stored_token(), "no refresh token in the keyring after signing in")
        STACK.control("DELETE", "/__fake/requests")

        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)
        self.desktop.start_window_manager()
        self.data_home = os.path.join(self.desktop.home, "data")
        self.addCleanup(self.keep_logs)

    def keep_logs(self):
        out = os.path.join(OPTIONS.out, "stored-session", self._testMethodName)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        logs = os.path.join(self.data_home, "Velno", "logs")
        for name in os.listdir(logs) if os.path.isdir(logs) else []:
            shutil.copy(os.path.join(logs, name), out)
        for name in os.listdir(self.desktop.dir):
            if name.endswith((".out", ".err", ".log")):
                shutil.copy(os.path.join(self.desktop.dir, name), out)

    def env(self, with_pulse):
        env = {"DBUS_SESSION_BUS_ADDRESS": STACK.bus, "XDG_DATA_HOME": self.data_home}
        if with_pulse:
            env.update({k: v for k, v in os.environ.items() if k.startswith("PULSE_")})
        return env

    def assert_home_calls_served(self):
        """The home view's two calls reached the service with a valid token, once the session was rebuilt."""
        wait_until(lambda: served("GET", "/v1/history?limit=5") and served("GET", "/v1/history/stats?"), WAIT,
                   what="the home view's history_list {limit 5} and history_stats")
        self.assertEqual(served("POST", "/v1/auth/refresh"), [200], "one refresh rebuilt the session")
        self.assertEqual(served("GET", "/v1/history?limit=5"), [200])
        self.assertEqual(served("GET", "/v1/history/stats?"), [200])

    def test_plain_starts_fill_the_home_view(self):
        for args in ([], ["--minimized"]):
            with self.subTest(args=args):
                STACK.control("DELETE", "/__fake/requests")
                app = App(self.desktop, OPTIONS.velno, ["--api-base", STACK.base, *args], self.env(with_pulse=False))
                try:
                    self.assert_home_calls_served()
                    self.assertIsNone(app.proc.poll(), "velno ended")
                finally:
                    app.stop()

    def test_automation_start_shows_the_inbox_and_the_figures(self):
        driver = WebDriver(self.desktop, self.env(with_pulse=True))
        self.addCleanup(driver.stop)
        driver.start_session(OPTIONS.velno, ["--automation", "--api-base", STACK.base])

        def filled():
            page = driver.execute(HOME_FILLED)
            if len(page["rows"]) == 5 and page["tiles"] and not any(t.startswith("—") for t in page["tiles"]):
                return page
            return None
        page = wait_until(filled, WAIT, step=0.1, what="the home view's inbox and figures")
        self.assertEqual(page["screen"], "shell")
        self.assertEqual(page["rows"], TEXTS[:0:-1], "the five newest dictations, newest first")
        self.assertEqual(page["count"], "5")
        self.assertEqual(len(page["tiles"]), 3)
        self.assert_home_calls_served()

        # The popup's page, which loads once the main page has begun, is there and answered.
        driver.switch_to_page("/popup.html", WAIT)
        wait_until(lambda: driver.execute("return document.readyState === 'complete';"), WAIT, what="the popup page")
        answer = driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.velno.postMessage({cmd: 'recording_status', args: {}})"
            ".then(done, (e) => done('rejected: ' + e));")
        self.assertEqual(answer, '{"ok":true,"value":null}')


def main():
    global OPTIONS, STACK
    parser = argparse.ArgumentParser()
    for name in ("velno", "harness", "fake-service", "make-certs", "test-ca-dir", "keyring-env", "out"):
        parser.add_argument("--" + name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    missing = [t for t in ("Xvfb", "openbox", "WebKitWebDriver") if shutil.which(t) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed")
        return 77
    STACK = service_stack.Stack(OPTIONS.fake_service, OPTIONS.make_certs, OPTIONS.test_ca_dir, OPTIONS.keyring_env,
                                prefix="velno-stored-session-")
    try:
        if not STACK.start():
            print("skipped: dbus-daemon or gnome-keyring-daemon is not installed")
            return 77
        STACK.control("POST", "/__fake/accounts",
                      {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})
        STACK.control("POST", "/__fake/history", {"email": EMAIL, "items": ITEMS})
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
        return 0 if result.wasSuccessful() else 1
    finally:
        STACK.stop()


if __name__ == "__main__":
    sys.exit(main())

"""The account commands end to end: velno-harness with the real libsecret store, under a private
session bus with an unlocked gnome-keyring, against the velno-fake-service executable.

usage: test_account_e2e.py HARNESS FAKE_SERVICE MAKE_CERTS TEST_CA_DIR KEYRING_ENV
Exits 77 (skipped) when dbus-daemon or gnome-keyring-daemon is not installed. Every daemon it
starts is stopped again, also when a check fails.
"""

import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

if len(sys.argv) < 6:
    sys.exit(__doc__)
HARNESS, FAKE_SERVICE, MAKE_CERTS, TEST_CA_DIR, KEYRING_ENV = sys.argv[1:6]
del sys.argv[1:6]

EMAIL = "ana@example.es"
PASSWORD = "una clave con espacios y ñ"
SIGNED_OUT = {"logged_in": False, "email": None, "needs_onboarding": False}


def ok(value):
    return {"ok": True, "value": value}


def session_changed(logged_in, email, needs_onboarding):
    return {"event": "session-changed",
            "payload": {"logged_in": logged_in, "email": email, "needs_onboarding": needs_onboarding}}


class Stack:
    """The private keyring and the stand-in service, with what the harness needs to reach them."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velno-account-e2e-")
        self.keyring_dir = os.path.join(self.dir, "keyring")
        self.keyring_up = False
        self.service = None
        self.bus = None
        self.base = None

    def start(self):
        up = subprocess.run(["bash", KEYRING_ENV, "up", self.keyring_dir], timeout=60, check=False)
        self.keyring_up = True
        if up.returncode == 77:
            return False
        if up.returncode != 0:
            raise RuntimeError(f"keyring-env.sh up exited with {up.returncode}")
        with open(os.path.join(self.keyring_dir, "env"), encoding="utf-8") as f:
            env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.bus = env["DBUS_SESSION_BUS_ADDRESS"]

        certs = os.path.join(self.dir, "certs")
        subprocess.run(["bash", MAKE_CERTS, "leaf", TEST_CA_DIR, certs], timeout=60, check=True)
        port_file = os.path.join(self.dir, "port")
        self.service_log = open(os.path.join(self.dir, "service.log"), "w", encoding="utf-8")
        self.service = subprocess.Popen(
            [FAKE_SERVICE, "--cert", os.path.join(certs, "cert.pem"), "--key", os.path.join(certs, "key.pem"),
             "--port-file", port_file, "--confirm-signups"],
            stdout=self.service_log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if self.service.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("velno-fake-service did not start")
            time.sleep(0.02)
        with open(port_file, encoding="utf-8") as f:
            self.base = f"https://127.0.0.1:{int(f.read())}"
        tls = ssl.create_default_context(cafile=os.path.join(TEST_CA_DIR, "ca.pem"))
        # Straight to 127.0.0.1, whatever proxy the environment names.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=tls))
        return True

    def stop(self):
        if self.service is not None:
            self.service.send_signal(signal.SIGTERM)
            try:
                self.service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
            self.service_log.close()
        if self.keyring_up:
            subprocess.run(["bash", KEYRING_ENV, "down", self.keyring_dir], timeout=60, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def control(self, method, path):
        request = urllib.request.Request(self.base + path, method=method)
        with self.opener.open(request, timeout=10) as answer:
            body = answer.read()
        return json.loads(body) if body else None

    def requests(self):
        """(method, path) of every request the service received since the log was last cleared."""
        return [(r["method"], r["target"]) for r in self.control("GET", "/__fake/requests")]

    def stored_token(self):
        """The refresh token in the keyring, or None."""
        found = subprocess.run(["secret-tool", "lookup", "service", "Velno", "account", "session_refresh_token"],
                               capture_output=True, text=True, env=self.env(), timeout=10, check=False)
        return found.stdout or None

    def env(self, home=None):
        env = home.env() if home else dict(os.environ)
        for name in list(env):
            if name.lower().endswith("_proxy") or name in ("DISPLAY", "WAYLAND_DISPLAY"):
                del env[name]
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env


STACK = Stack()


class AccountEndToEnd(unittest.TestCase):
    def run_harness(self, home, requests):
        lines = "\n".join(json.dumps(r) for r in requests) + "\n"
        done = subprocess.run([HARNESS, "--api-base", STACK.base], input=lines, capture_output=True, text=True,
                              env=STACK.env(home), timeout=30, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def test_sign_up_sign_in_restart_and_sign_out(self):
        with harness.Home() as home:
            credentials = {"email": EMAIL, "password": PASSWORD}
            self.assertIsNone(STACK.stored_token())
            out = self.run_harness(home, [
                {"cmd": "session_status"},
                {"cmd": "auth_signup", "args": credentials},
                {"cmd": "auth_login", "args": {"email": EMAIL, "password": "otra"}},
                {"cmd": "auth_login", "args": credentials},
                {"cmd": "auth_complete_onboarding"},
            ])
            self.assertEqual(out, [
                ok(SIGNED_OUT),
                ok(None),
                {"ok": False, "error": {"kind": "auth_failed",
                                        "message": "authentication failed: credenciales inválidas"}},
                session_changed(True, EMAIL, True),
                ok({"logged_in": True, "email": EMAIL, "needs_onboarding": True}),
                session_changed(True, EMAIL, False),
                ok(None),
            ])
            first_token = STACK.stored_token()
            self.assertTrue(first_token, "the sign-in stored its refresh token in the keyring")

            # A new process: the session is rebuilt from the keyring, without an event.
            STACK.control("DELETE", "/__fake/requests")
            out = self.run_harness(home, [{"cmd": "session_status"}, {"cmd": "session_status"}])
            self.assertEqual(out, [ok({"logged_in": True, "email": EMAIL, "needs_onboarding": False})] * 2)
            self.assertEqual(STACK.requests(), [("POST", "/v1/auth/refresh"), ("GET", "/v1/me")],
                             "one refresh and one account read; the second status answers from memory")
            second_token = STACK.stored_token()
            self.assertTrue(second_token)
            self.assertNotEqual(second_token, first_token, "the refresh rotated the stored token")

            # Another restart, then sign-out: the keyring entry goes away.
            out = self.run_harness(home, [{"cmd": "session_status"}, {"cmd": "auth_logout"}])
            self.assertEqual(out, [
                ok({"logged_in": True, "email": EMAIL, "needs_onboarding": False}),
                session_changed(False, None, False),
                ok(None),
            ])
            self.assertIsNone(STACK.stored_token())

            STACK.control("DELETE", "/__fake/requests")
            out = self.run_harness(home, [{"cmd": "session_status"}])
            self.assertEqual(out, [ok(SIGNED_OUT)])
            self.assertEqual(STACK.requests(), [], "nothing stored, so nothing was sent")

    def test_history_and_personalization_commands(self):
        with harness.Home() as home:
            credentials = {"email": "luis@example.es", "password": "otra clave"}
            out = self.run_harness(home, [
                {"cmd": "auth_signup", "args": credentials},
                {"cmd": "auth_login", "args": credentials},
                {"cmd": "history_list", "args": {"limit": 10}},
                {"cmd": "history_list", "args": {}},
                {"cmd": "history_stats", "args": {"tz": "Europe/Madrid"}},
                {"cmd": "personalization_set_profile", "args": {"body": "Abogada en Sevilla."}},
                {"cmd": "personalization_get_profile"},
                {"cmd": "personalization_create_dictionary", "args": {"entry": {"form": "Velno", "nota": None}}},
                {"cmd": "personalization_create_dictionary", "args": {"entry": {"form": "velno", "nota": None}}},
                {"cmd": "personalization_create_preference", "args": {"pref": {"texto": "Usa el tuteo."}}},
                {"cmd": "personalization_create_preference", "args": {"pref": {"text": "x"}}},
                {"cmd": "personalization_list_preferences"},
                {"cmd": "personalization_delete_preference", "args": {"id": "no-such-id"}},
                {"cmd": "auth_logout"},  # the keyring is shared with the other test
            ])
            answers = harness.answers(out)
            self.assertEqual(answers[2], ok({"items": [], "next_before": None}))
            self.assertEqual(answers[3], {"ok": False, "error": "invalid args `limit` for command `history_list`: "
                                                                "missing required key limit"})
            self.assertTrue(answers[4]["ok"])
            self.assertEqual(answers[4]["value"]["count"], 0)
            self.assertEqual(answers[5:7], [ok(None), ok({"body": "Abogada en Sevilla."})])
            self.assertTrue(answers[7]["ok"])
            self.assertIsInstance(answers[7]["value"], str, "a create answers the new id as a text")
            self.assertEqual(answers[8]["error"]["kind"], "conflict", "the same form in another case")
            self.assertTrue(answers[9]["ok"])
            self.assertFalse(answers[10]["ok"])
            self.assertTrue(answers[10]["error"].startswith(
                "invalid args `pref` for command `personalization_create_preference`: missing field `texto`"))
            self.assertEqual(answers[11], ok([{"id": answers[9]["value"], "texto": "Usa el tuteo."}]))
            self.assertEqual(answers[12]["error"]["kind"], "conflict", "an unknown id is the not-found conflict")


def give_up(*_):
    raise TimeoutError("the end-to-end run took longer than 150 s")


def main():
    # Bounded as a whole, so that the daemons are stopped before ctest's own limit strikes.
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(150)
    try:
        if not STACK.start():
            print("skipped: dbus-daemon or gnome-keyring-daemon is not installed")
            return 77
        result = unittest.main(exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        signal.alarm(0)
        STACK.stop()


if __name__ == "__main__":
    sys.exit(main())

"""The account commands end to end: velno-harness with the real libsecret store, under a private
session bus with an unlocked gnome-keyring, against the velno-fake-service executable.

usage: test_account_e2e.py HARNESS FAKE_SERVICE MAKE_CERTS TEST_CA_DIR KEYRING_ENV
Exits 77 (skipped) when dbus-daemon or gnome-keyring-daemon is not installed. Every daemon it
starts is stopped again, also when a check fails.
"""

import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402
import service_stack  # noqa: E402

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


STACK = service_stack.Stack(FAKE_SERVICE, MAKE_CERTS, TEST_CA_DIR, KEYRING_ENV, prefix="velno-account-e2e-")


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

    def test_local_commands_answer_while_service_calls_are_held(self):
        held = 8
        with harness.Home() as home, harness.Session(HARNESS, home, args=["--api-base", STACK.base],
                                                     environ=STACK.env(home)) as app:
            credentials = {"email": "eva@example.es", "password": "clave de eva"}
            self.assertIsNone(app.value({"cmd": "auth_signup", "args": credentials}))
            self.assertTrue(app.value({"cmd": "auth_login", "args": credentials})["logged_in"])
            try:
                STACK.control("POST", "/__fake/script", {"method": "GET", "path": "/v1/history", "action": "hold",
                                                         "times": held})
                for _ in range(held):
                    request = {"cmd": "history_list", "args": {"limit": 10}, "wait": False}
                    app._proc.stdin.write(json.dumps(request) + "\n")
                app._proc.stdin.flush()
                deadline = time.monotonic() + 20
                while STACK.control("GET", "/__fake/held")["held"] < held:
                    self.assertLess(time.monotonic(), deadline, f"the service never held {held} calls")
                    time.sleep(0.05)

                # Every local command answers while the service keeps all of them waiting; before,
                # each waited for a held call to end (the five minutes of the stall period).
                for request in ({"cmd": "list_notes"}, {"cmd": "save_note", "args": {"content": "hola"}},
                                {"cmd": "list_recordings_today"}, {"cmd": "session_status"}, {"cmd": "get_settings"}):
                    with self.subTest(request["cmd"]):
                        answer = app.ask(request, timeout=10)
                        self.assertTrue(answer["ok"], answer)

                STACK.control("POST", "/__fake/release-held")
                answers = [app._next(30) for _ in range(held)]
                self.assertEqual([a.get("ok") for a in answers], [True] * held, answers)
            finally:
                STACK.control("POST", "/__fake/release-held")
                app.ask({"cmd": "auth_logout"}, timeout=30)  # the keyring is shared with the other tests

    def test_local_commands_answer_while_session_rebuilds_are_held(self):
        waiting = 8
        credentials = {"email": "ines@example.es", "password": "clave de ines"}
        with harness.Home() as home:
            self.run_harness(home, [{"cmd": "auth_signup", "args": credentials},
                                    {"cmd": "auth_login", "args": credentials}])
            self.assertTrue(STACK.stored_token())
            # A new process rebuilds the session from the stored token: its refresh is held, and
            # every status call waits for it.
            with harness.Session(HARNESS, home, args=["--api-base", STACK.base], environ=STACK.env(home)) as app:
                try:
                    # One refresh goes out: the other callers share it.
                    STACK.control("POST", "/__fake/script", {"method": "POST", "path": "/v1/auth/refresh",
                                                             "action": "hold", "times": 1})
                    for _ in range(waiting):
                        app._proc.stdin.write(json.dumps({"cmd": "session_status", "wait": False}) + "\n")
                    app._proc.stdin.flush()
                    deadline = time.monotonic() + 20
                    while STACK.control("GET", "/__fake/held")["held"] < 1:
                        self.assertLess(time.monotonic(), deadline, "the service never held the refresh")
                        time.sleep(0.05)
                    time.sleep(0.5)  # the other status calls reach their wait too

                    # Notes and recordings need the account, which the held session brings: they
                    # answer at once that there is none yet, instead of waiting behind the status calls.
                    for cmd in ("list_notes", "list_recordings_today", "list_recording_dates"):
                        with self.subTest(cmd):
                            answer = app.ask({"cmd": cmd}, timeout=10)
                            self.assertEqual(answer.get("error", {}).get("kind"), "config", answer)

                    STACK.control("POST", "/__fake/release-held")
                    answers = [app._next(30) for _ in range(waiting)]
                    self.assertEqual([a.get("value", {}).get("logged_in") for a in answers], [True] * waiting,
                                     answers)
                finally:
                    STACK.control("POST", "/__fake/release-held")
                    app.ask({"cmd": "auth_logout"}, timeout=30)  # the keyring is shared with the other tests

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

    def test_sign_in_without_a_usable_keyring_names_the_cause(self):
        credentials = {"email": "sin-llavero@example.es", "password": "clave"}
        STACK.control("POST", "/__fake/accounts", {**credentials, "onboarded": True})
        want = {"ok": False, "error": {"kind": "unexpected", "message": "unexpected: no se pudo guardar la sesión: " + KEYRING_TEXT}}
        scenes = [("no session bus", None), ("a bus where nothing provides the Secret Service", PRIVATE_BUS),
                  ("a Secret Service without an unlocked keyring", ACTIVATING_BUS)]
        for name, config in scenes:
            with self.subTest(name), harness.Home() as home, PrivateBus(home.path, config) as bus:
                env = dict(STACK.env(home), DBUS_SESSION_BUS_ADDRESS=bus.address)
                done = subprocess.run([HARNESS, "--api-base", STACK.base, "--log-stderr"],
                                      input=json.dumps({"cmd": "auth_login", "args": credentials}) + "\n",
                                      capture_output=True, text=True, env=env, timeout=60, check=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual([json.loads(line) for line in done.stdout.splitlines()], [want])
                self.assertIn("WARN system keyring not available step=\"store refresh token\" "
                              "error=unexpected: credential store unavailable: ", plain(done.stderr))


KEYRING_TEXT = ("el llavero del sistema no está disponible (hace falta un Secret Service en marcha y desbloqueado, "
                "como GNOME Keyring, KeePassXC o KWallet)")
# A session bus that starts nothing on demand, and one that starts what the system installs
# (here gnome-keyring-daemon, which then has no unlocked keyring).
PRIVATE_BUS = """<busconfig><type>session</type><listen>unix:path={path}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>"""
ACTIVATING_BUS = PRIVATE_BUS.replace("<type>session</type>", "<type>session</type><standard_session_servicedirs/>")


def plain(log):
    """Log lines without their colours."""
    return re.sub(r"\x1b\[[0-9;]*m", "", log)


class PrivateBus:
    """A session bus of this test in `folder` (or, with no configuration, only the address of a
    bus that does not exist); what it started on demand is stopped with it."""

    def __init__(self, folder, config):
        self._folder = folder
        self._config = config
        self._proc = None
        self.address = "unix:path=" + os.path.join(folder, "no-bus")

    def __enter__(self):
        if self._config is None:
            return self
        path = os.path.join(self._folder, "bus")
        config = os.path.join(self._folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(self._config.format(path=path))
        env = {"PATH": os.environ.get("PATH", ""), "HOME": self._folder,
               "XDG_DATA_HOME": os.path.join(self._folder, "bus-data"),
               "XDG_RUNTIME_DIR": self._folder, "XDG_CONFIG_HOME": os.path.join(self._folder, "bus-config")}
        self._proc = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if self._proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the private dbus-daemon did not start")
            time.sleep(0.02)
        self.address = "unix:path=" + path
        return self

    def __exit__(self, *exc):
        if self._proc is None:
            return
        started = subprocess.run(["pgrep", "-P", str(self._proc.pid)], capture_output=True, text=True).stdout.split()
        self._proc.terminate()
        self._proc.wait(10)
        for pid in started:
            try:
                os.kill(int(pid), signal.SIGTERM)
            except ProcessLookupError:
                pass


if __name__ == "__main__":
    sys.exit(service_stack.run_suite(STACK, 150))

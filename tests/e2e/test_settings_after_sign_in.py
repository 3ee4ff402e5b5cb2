"""A settings change made right after sign-in is on disk afterwards: velno-harness with the real
libsecret store under a private keyring, against the velno-fake-service executable. Signing in
starts the account's catch-up (the review note and its settings field) while the change is
answered and saved.

usage: test_settings_after_sign_in.py HARNESS FAKE_SERVICE MAKE_CERTS TEST_CA_DIR KEYRING_ENV
Exits 77 (skipped) when dbus-daemon or gnome-keyring-daemon is not installed.
"""

import json
import os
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

STACK = service_stack.Stack(FAKE_SERVICE, MAKE_CERTS, TEST_CA_DIR, KEYRING_ENV, prefix="velno-settings-e2e-")
CREDENTIALS = {"email": "rosa@example.es", "password": "la clave de rosa"}
CHANGED = {"version": 1, "hotkey": "Ctrl+Space", "input_device": None, "language": "es", "autostart": False,
           "theme": "dark", "delete_audio_after_send": False, "audio_retention_days": 77, "api_base": None,
           "last_seen_review_version": 0}
DELAYS_MS = range(0, 21)
ROUNDS = 3


def harness_env(home):
    return STACK.env(home)


class SettingsAfterSignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with harness.Home() as home:
            lines = json.dumps({"cmd": "auth_signup", "args": CREDENTIALS}) + "\n"
            done = subprocess.run([HARNESS, "--api-base", STACK.base], input=lines, capture_output=True, text=True,
                                  env=harness_env(home), timeout=30, check=False)
            if done.returncode != 0 or not json.loads(done.stdout.splitlines()[0])["ok"]:
                raise AssertionError(f"sign-up failed: {done.stdout} {done.stderr}")

    def one_round(self, delay_ms):
        """Sign in, wait, change the settings, end the harness; what the answer and the file say."""
        with harness.Home() as home:
            with harness.Session(HARNESS, home, args=["--api-base", STACK.base], environ=harness_env(home)) as app:
                self.assertTrue(app.value({"cmd": "auth_login", "args": CREDENTIALS})["logged_in"])
                time.sleep(delay_ms / 1000)
                answer = app.ask({"cmd": "update_settings", "args": {"newSettings": CHANGED}})
                held = app.value({"cmd": "get_settings"})
            with open(home.app_dir("config", "settings.json"), encoding="utf-8") as f:
                on_disk = json.load(f)
            leftovers = [n for n in os.listdir(home.app_dir("config")) if n != "settings.json"]
        if not answer["ok"]:
            return "error", answer["error"]["message"], leftovers
        self.assertEqual((held["theme"], held["audio_retention_days"]), ("dark", 77), "the memory has the change")
        kept = (on_disk["theme"], on_disk["audio_retention_days"]) == ("dark", 77)
        return ("kept" if kept else "lost"), on_disk, leftovers

    def test_every_answered_change_is_on_disk(self):
        table = {delay: {"kept": 0, "lost": 0, "error": 0, "leftover": 0} for delay in DELAYS_MS}
        seen = []
        for _ in range(ROUNDS):
            for delay in DELAYS_MS:
                outcome, detail, leftovers = self.one_round(delay)
                table[delay][outcome] += 1
                table[delay]["leftover"] += 1 if leftovers else 0
                if outcome != "kept" or leftovers:
                    seen.append((delay, outcome, detail, leftovers))
        rows = "\n".join(f"{delay:3d} ms  kept {row['kept']}  lost {row['lost']}  error {row['error']}  "
                         f"temporary left {row['leftover']}" for delay, row in table.items())
        print("settings change after sign-in:\n" + rows, file=sys.stderr)
        self.assertEqual(seen, [], "every change is answered ok and is on disk, and no temporary is left")


if __name__ == "__main__":
    sys.exit(service_stack.run_suite(STACK, 200))

"""A settings change made right after sign-in is on disk afterwards, and a person who changes
nothing finds their own files as they were: velno-harness with the real libsecret store under a
private keyring, against the velno-fake-service executable. Signing in starts the account's
catch-up (the review note and its settings field) while the change is answered and saved.

usage: test_settings_after_sign_in.py HARNESS FAKE_SERVICE MAKE_CERTS TEST_CA_DIR KEYRING_ENV
Exits 77 (skipped) when dbus-daemon or gnome-keyring-daemon is not installed.
"""

import glob
import json
import os
import stat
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

    def test_a_sign_in_that_changes_nothing_leaves_the_linked_files_alone(self):
        own_files = {"notes.json": '{"title": "Compra", "items": ["pan"]}\n', ".bashrc": "alias ll='ls -l'\n",
                     # Other programs' JSON that shares a member name or two with settings.
                     "notas.json": '{"version": 2, "notes": [{"title": "Compra", "text": "pan"}]}\n',
                     "diario.json": '{"language": "es", "entries": [{"day": "2026-12-01", "text": "Hoy..."}]}\n',
                     "config.json": '{"theme": "dark", "fontSize": 14}\n',
                     "package.json": '{\n  "name": "mi-web",\n  "version": "1.0.2",\n  "private": true\n}\n'}
        for linked in own_files:
            with self.subTest(linked=linked), harness.Home() as home:
                for name, text in own_files.items():
                    with open(os.path.join(home.path, name), "w", encoding="utf-8") as f:
                        f.write(text)
                    os.chmod(os.path.join(home.path, name), 0o644)
                config = home.app_dir("config")
                os.makedirs(config, mode=0o700)
                link = os.path.join(config, "settings.json")
                os.symlink(os.path.join(home.path, linked), link)
                before = {name: (os.lstat(os.path.join(home.path, name)).st_mode, text)
                          for name, text in own_files.items()}
                with harness.Session(HARNESS, home, args=["--api-base", STACK.base], environ=harness_env(home)) as app:
                    self.assertTrue(app.value({"cmd": "auth_login", "args": CREDENTIALS})["logged_in"])
                    # The catch-up writes the review note, then saves its record or says it could not.
                    self.wait_until(lambda: glob.glob(home.app_dir("users", "*", "notes", "*.md"))
                                    and ("could not persist last_seen_review_version" in self.logs(home)
                                         or '"last_seen_review_version": 9' in self.text(link)))
                after = {}
                for name in own_files:
                    with open(os.path.join(home.path, name), encoding="utf-8") as f:
                        after[name] = (os.lstat(os.path.join(home.path, name)).st_mode, f.read())
                self.assertEqual(after, before)
                self.assertTrue(stat.S_ISLNK(os.lstat(link).st_mode), "the link stays")
                self.assertEqual(os.readlink(link), os.path.join(home.path, linked))
                self.assertEqual([n for n in os.listdir(config) + os.listdir(home.path) if ".unreadable-" in n], [])

    def test_a_sign_in_that_changes_nothing_leaves_a_fifo_in_the_settings_place(self):
        with harness.Home() as home:
            config = home.app_dir("config")
            os.makedirs(config, mode=0o700)
            fifo = os.path.join(config, "settings.json")
            os.mkfifo(fifo, 0o600)
            with harness.Session(HARNESS, home, args=["--api-base", STACK.base], environ=harness_env(home)) as app:
                self.assertTrue(app.value({"cmd": "auth_login", "args": CREDENTIALS})["logged_in"])
                self.wait_until(lambda: glob.glob(home.app_dir("users", "*", "notes", "*.md"))
                                and ("could not persist last_seen_review_version" in self.logs(home)
                                     or not stat.S_ISFIFO(os.lstat(fifo).st_mode)))
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO stays")
            self.assertEqual(stat.S_IMODE(os.lstat(fifo).st_mode), 0o600)
            self.assertEqual(os.listdir(config), ["settings.json"])

    @staticmethod
    def text(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    @staticmethod
    def logs(home):
        text = ""
        for path in glob.glob(home.app_dir("logs", "*")):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def wait_until(self, condition, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"not within {timeout} s")
            time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(service_stack.run_suite(STACK, 200))

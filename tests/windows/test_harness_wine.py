"""velno-harness.exe under wine, checked from outside: the files in the prefix's roaming
application data and the Run value through `reg query`. Needs WINEPREFIX pointing at a
prepared prefix with its server running (scripts/windows-test); exits 77 (skipped) without."""

import glob
import json
import os
import shutil
import subprocess
import sys
import unittest

HARNESS = sys.argv.pop(1) if len(sys.argv) > 1 else ""
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
DEFAULTS = {"version": 1, "hotkey": "Ctrl+Space", "input_device": None, "language": "es",
            "autostart": False, "theme": "system", "delete_audio_after_send": False,
            "audio_retention_days": None, "api_base": None, "last_seen_review_version": 0}


def wine(*args, stdin_text=""):
    return subprocess.run(["wine", *args], input=stdin_text, capture_output=True, text=True,
                          timeout=120, check=False)


def harness(*requests):
    done = wine(HARNESS, stdin_text="".join(json.dumps(r) + "\n" for r in requests))
    if done.returncode != 0:
        raise AssertionError(f"velno-harness.exe exited {done.returncode}: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


def roaming():
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Roaming"))
    if len(found) != 1:
        raise AssertionError(f"expected one roaming folder in the prefix, found {found}")
    return found[0]


def run_value():
    done = wine("reg", "query", RUN_KEY, "/v", "Velno")
    return done.stdout if done.returncode == 0 else None


class HarnessUnderWine(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(os.path.join(roaming(), "Velno"), ignore_errors=True)
        wine("reg", "delete", RUN_KEY, "/v", "Velno", "/f")

    def test_fresh_start_writes_default_settings_and_the_day_log_in_roaming_app_data(self):
        self.assertEqual(harness({"cmd": "get_settings"}), [{"ok": True, "value": DEFAULTS}])
        app = os.path.join(roaming(), "Velno")
        with open(os.path.join(app, "config", "settings.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), DEFAULTS)
        logs = glob.glob(os.path.join(app, "logs", "velno.????-??-??"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], encoding="utf-8") as f:
            first = f.readline()
        self.assertIn("Velno starting up", first)

    def test_autostart_on_writes_the_run_value_and_off_deletes_it(self):
        on = dict(DEFAULTS, autostart=True)
        self.assertEqual(harness({"cmd": "update_settings", "args": {"newSettings": on}}),
                         [{"ok": True, "value": on}])
        value = run_value()
        self.assertIsNotNone(value, "no Run value after autostart on")
        self.assertRegex(value, r'Velno\s+REG_SZ\s+"[A-Z]:\\[^"]*velno-harness\.exe" --minimized')
        self.assertEqual(harness({"cmd": "update_settings", "args": {"newSettings": DEFAULTS}}),
                         [{"ok": True, "value": DEFAULTS}])
        self.assertIsNone(run_value(), "the Run value is still there after autostart off")


if __name__ == "__main__":
    if not HARNESS or not os.environ.get("WINEPREFIX"):
        print("skipped: needs the harness path and WINEPREFIX (scripts/windows-test)")
        sys.exit(77)
    unittest.main()

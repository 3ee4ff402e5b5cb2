"""Notes and sidecars survive a forced kill under wine: velno-durable-write-probe.exe rewrites
both files for ever; killed (SIGKILL) at random moments, each file it leaves is one whole
content, the old or the new, never a torn mix. Needs WINEPREFIX pointing at a prepared prefix
with its server running (scripts/windows-test); exits 77 (skipped) without."""

import glob
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else ""
UUID = "1a2b3c4d-0000-4000-8000-000000000001"
TEXT_BYTES = 256 * 1024
KILLS = 6


def roaming():
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Roaming"))
    if len(found) != 1:
        raise AssertionError(f"expected one roaming folder in the prefix, found {found}")
    return found[0]


class DurableWritesUnderWine(unittest.TestCase):
    def setUp(self):
        self.account = os.path.join(roaming(), "Velno", "users", "u_1")
        shutil.rmtree(self.account, ignore_errors=True)

    def tearDown(self):
        shutil.rmtree(self.account, ignore_errors=True)

    def kill_at_random(self):
        # Its errors go to a file: a process the prefix starts (a debugger on a crash) may
        # inherit the descriptor and hold a pipe open.
        with tempfile.TemporaryFile("w+") as errors:
            proc = subprocess.Popen(["wine", PROBE], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=errors, text=True)

            def said():
                errors.seek(0)
                return f"exit {proc.poll()}: {errors.read()}"

            try:
                line = proc.stdout.readline()
                self.assertEqual(line.strip(), "ready", said())
                time.sleep(random.uniform(0.0, 0.4))
                self.assertIsNone(proc.poll(), "the probe ended on its own: " + said())
            finally:
                proc.send_signal(signal.SIGKILL)
                proc.wait(30)
                proc.stdout.close()

    def test_each_file_is_whole_after_a_kill(self):
        note = os.path.join(self.account, "notes", "2026-12-13-17-05-1a2b3c4d.md")
        sidecar = os.path.join(self.account, "recordings", "2026-05-03", UUID + ".json")
        head = "---\ncreated_at: 2026-12-13T17:05:30Z\n---\n"
        wholes = {head + c * TEXT_BYTES: c for c in "ab"}
        for kill in range(KILLS):
            with self.subTest(kill=kill):
                self.kill_at_random()
                with open(note, encoding="utf-8", newline="") as f:
                    text = f.read()
                self.assertIn(text, wholes, f"torn note: {len(text)} bytes")
                with open(sidecar, encoding="utf-8") as f:
                    record = json.load(f)  # a torn sidecar fails here
                self.assertIn(record["transcript"], ("a" * TEXT_BYTES, "b" * TEXT_BYTES))
                want_status = "sent" if record["transcript"][0] == "a" else "failed"
                self.assertEqual(record["status"], want_status, "one generation's fields throughout")


if __name__ == "__main__":
    if not PROBE or not os.environ.get("WINEPREFIX"):
        print("skipped: needs the probe path and WINEPREFIX (scripts/windows-test)")
        sys.exit(77)
    unittest.main()

"""The refresh-token entry across processes under wine: saved by one process, read by the
next, deleted by a third; deleting a missing entry succeeds; a token at the store's full
2,560-byte limit is kept. Needs WINEPREFIX with its server running (scripts/windows-test)."""

import os
import subprocess
import sys
import unittest

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else ""


def probe(*args):
    done = subprocess.run(["wine", PROBE, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60, check=False)
    return done.returncode, done.stdout.strip()


class CredentialsUnderWine(unittest.TestCase):
    def test_round_trip_across_processes(self):
        self.assertEqual(probe("delete"), (0, "ok"))  # whatever was there; a missing entry is success
        self.assertEqual(probe("read"), (0, "none"))
        self.assertEqual(probe("save", "rt-ñ-1"), (0, "ok"))
        self.assertEqual(probe("read"), (0, "rt-ñ-1"))
        self.assertEqual(probe("delete"), (0, "ok"))
        self.assertEqual(probe("read"), (0, "none"))
        self.assertEqual(probe("delete"), (0, "ok"))

    def test_a_token_at_the_platform_limit_is_kept(self):
        longest = "r" * 1280  # 2,560 bytes as UTF-16: over mingw's 512-byte macro
        self.assertEqual(probe("save", longest), (0, "ok"))
        self.assertEqual(probe("read"), (0, longest))
        code, _ = probe("save", longest + "r")
        self.assertEqual(code, 1)
        self.assertEqual(probe("read"), (0, longest))
        self.assertEqual(probe("delete"), (0, "ok"))


if __name__ == "__main__":
    if not PROBE or not os.environ.get("WINEPREFIX"):
        print("skipped: needs the probe path and WINEPREFIX (scripts/windows-test)")
        sys.exit(77)
    unittest.main()

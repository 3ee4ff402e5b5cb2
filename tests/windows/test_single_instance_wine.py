"""The single-instance service across real processes under wine: a second launch hands over
its arguments and exits 0; after the first is killed with SIGKILL the next launch is the
first. Needs WINEPREFIX with its server running (scripts/windows-test); exits 77 without."""

import os
import signal
import subprocess
import sys
import unittest

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else ""


def start():
    return subprocess.Popen(["wine", PROBE], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)


class SingleInstanceUnderWine(unittest.TestCase):
    def test_second_launch_hands_over_and_a_killed_first_frees_the_claim(self):
        first = start()
        try:
            self.assertEqual(first.stdout.readline().strip(), "first")
            second = subprocess.run(["wine", PROBE, "--minimized", "ñ|x"], stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=60, check=False)
            self.assertEqual((second.returncode, second.stdout.strip()), (0, "handed_over"))
            received = first.stdout.readline().strip()
            # The bar inside an argument splits it, as the text format has it.
            self.assertRegex(received, r"^received .+ \| .*velno-single-instance-probe\.exe \| --minimized \| ñ \| x$")
        finally:
            first.send_signal(signal.SIGKILL)
            first.wait(timeout=30)
            first.stdout.close()
        after = start()
        try:
            self.assertEqual(after.stdout.readline().strip(), "first")
        finally:
            after.send_signal(signal.SIGKILL)
            after.wait(timeout=30)
            after.stdout.close()


if __name__ == "__main__":
    if not PROBE or not os.environ.get("WINEPREFIX"):
        print("skipped: needs the probe path and WINEPREFIX (scripts/windows-test)")
        sys.exit(77)
    unittest.main()

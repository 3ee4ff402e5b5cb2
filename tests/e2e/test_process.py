"""End-to-end tests of process control: the real velno binary under Xvfb and openbox, asked to
restart or to exit through its own page bridge (WebKitWebDriver), then looked at from outside.

    /usr/bin/python3 test_process.py --velno BUILD/src/velno [ProcessTest.test_x ...]
"""

import argparse
import glob
import json
import os
import stat
import subprocess
import sys
import time
import unittest

from desktop import App, Desktop, wait_until
from test_startup import WebDriver

VELNO = None

# Sent a moment later, so that the driver has its answer before the process is replaced or ends.
HOST_CALL_LATER = (
    "setTimeout(() => window.webkit.messageHandlers.velnoHost.postMessage({cmd: %s, args: %s}), 200);"
    "return true;")
HOST_CALL = (
    "const done = arguments[arguments.length - 1];"
    "window.webkit.messageHandlers.velnoHost.postMessage({cmd: %s, args: %s})"
    ".then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));")
STARTING_UP = "INFO velno_lib: Velno starting up"


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [int(p) for p in out]


def alive(pid):
    return subprocess.run(["kill", "-0", str(pid)], capture_output=True).returncode == 0


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().split(b"\0")[:-1]


class ProcessTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)
        self.desktop.start_window_manager()
        # The driver starts this wrapper, which runs velno as its child and keeps its exit code.
        self.exit_code_file = os.path.join(self.desktop.dir, "exit-code")
        self.wrapper = os.path.join(self.desktop.dir, "velno-wrapper")
        with open(self.wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{VELNO}" "$@"\necho $? > "{self.exit_code_file}"\n')
        os.chmod(self.wrapper, stat.S_IRWXU)
        self.logs = os.path.join(self.desktop.home, ".local", "share", "Velno", "logs")

    def start(self):
        driver = WebDriver(self.desktop)
        self.addCleanup(driver.stop)
        driver.start_session(self.wrapper, ["--automation"])
        # The main page has mounted (its bridge is installed first) once it shows a screen.
        wait_until(lambda: driver.execute("return !!document.querySelector('[data-screen]');"),
                   20, what="the main page to be ready")
        wrapper = wait_until(lambda: children(driver.proc.pid), 10, what="the wrapper")[0]
        velno = wait_until(lambda: children(wrapper), 10, what="velno under the wrapper")[0]
        self.addCleanup(self.stop_pid, velno)
        return driver, velno

    def stop_pid(self, pid):
        if alive(pid):
            subprocess.run(["kill", "-TERM", str(pid)], capture_output=True)

    def log_text(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.logs, "velno.*"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def main_is_mapped(self, pid):
        return [w for w in self.desktop.windows_of(pid, "Velno") if self.desktop.is_viewable(w)]

    def test_restart_runs_again_with_its_arguments_and_holds_the_single_instance(self):
        driver, pid = self.start()
        wait_until(lambda: self.main_is_mapped(pid), 20, what="the main window")
        before = cmdline(pid)
        self.assertEqual(self.log_text().count(STARTING_UP), 1)

        self.assertTrue(driver.execute(HOST_CALL_LATER % ('"process:restart"', "{}")))
        wait_until(lambda: self.log_text().count(STARTING_UP) == 2, 20, what="the second start-up line")
        self.assertIn("INFO velno_lib: restarting on request", self.log_text())
        # The same process runs the executable again, with the same arguments.
        self.assertTrue(alive(pid))
        self.assertEqual(cmdline(pid), before)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.realpath(VELNO))
        self.assertFalse(os.path.exists(self.exit_code_file), "the process never ended")
        wait_until(lambda: self.main_is_mapped(pid), 20, what="the main window of the new run")

        # It holds the single instance: a later launch hands over to it and ends.
        later = App(self.desktop, VELNO, ["--minimized"])
        self.addCleanup(later.stop)
        self.assertEqual(later.proc.wait(15), 0)
        self.assertIn("another instance is running; it has taken this launch", self.log_text())
        self.assertEqual(self.desktop.windows_of(later.pid), [])
        self.assertTrue(alive(pid))

    def test_exit_ends_the_process_with_the_code_after_flushing_the_log(self):
        driver, pid = self.start()
        self.assertTrue(driver.execute(HOST_CALL_LATER % ('"process:exit"', '{"code": 7}')))
        wait_until(lambda: read_text(self.exit_code_file).strip(), 20, what="velno to end")
        self.assertEqual(read_text(self.exit_code_file).strip(), "7")
        self.assertFalse(alive(pid))
        # The line logged when the request arrived reached the file before the end.
        self.assertIn("INFO velno_lib: exiting on request code=7", self.log_text())

    def test_the_popup_can_neither_update_nor_restart_nor_end_the_process(self):
        driver, pid = self.start()

        def popup_handle():
            for handle in driver.window_handles():
                driver.switch_to(handle)
                if driver.execute("return location.pathname;") == "/popup.html":
                    return handle
            return None
        wait_until(popup_handle, 20, step=0.2, what="the popup's view")
        for cmd, args in [("updater:check", {}), ("updater:download_and_install", {}), ("process:restart", {}),
                          ("process:exit", {"code": 0})]:
            with self.subTest(cmd=cmd):
                answer = driver.execute_async(HOST_CALL % (json.dumps(cmd), json.dumps(args)))
                self.assertEqual(answer, {"ok": False, "error": f"host command {cmd} is not allowed in this window"})
        time.sleep(0.5)
        self.assertTrue(alive(pid))
        self.assertEqual(self.log_text().count(STARTING_UP), 1)
        self.assertNotIn("restarting on request", self.log_text())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

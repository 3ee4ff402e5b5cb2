"""End-to-end tests of process control: the real velno binary under Xvfb and openbox, asked to
restart or to exit through its own page bridge (WebKitWebDriver), or ended by a signal, then
looked at from outside.

    /usr/bin/python3 test_process.py --velno BUILD/src/velno [--fake-service F --make-certs M
        --test-ca-dir D --keyring-env K] [ProcessTest.test_x ...]

The exit with held pools also needs the stand-in service and the private keyring (the four
options after --velno); without them it is skipped.
"""

import argparse
import base64
import glob
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

from desktop import App, Desktop, wait_until
from test_startup import WebDriver
import service_stack

VELNO = None
OPTIONS = None

# Sent a moment later, so that the driver has its answer before the process is replaced or ends.
HOST_CALL_LATER = (
    "setTimeout(() => window.webkit.messageHandlers.velnoHost.postMessage({cmd: %s, args: %s}), 200);"
    "return true;")
HOST_CALL = (
    "const done = arguments[arguments.length - 1];"
    "window.webkit.messageHandlers.velnoHost.postMessage({cmd: %s, args: %s})"
    ".then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));")
STARTING_UP = "INFO velno_lib: Velno starting up"
# Calls sent without waiting for their answer.
SEND = ("for (let i = 0; i < %d; i++) window.webkit.messageHandlers.%s.postMessage({cmd: %s, args: {}})"
        ".catch(() => {}); return true;")
# One call awaited for at most `limit` ms; {timedOut: true} when it had no answer by then.
CALL_WITHIN = (
    "const done = arguments[arguments.length - 1];"
    "Promise.race([window.webkit.messageHandlers.%s.postMessage({cmd: %s, args: %s}).then((t) => JSON.parse(t)),"
    "              new Promise((r) => setTimeout(() => r({timedOut: true}), %d))])"
    ".then(done, (e) => done({rejected: String(e)}));")
# A well-formed minisign public key (nothing is verified with it: a check only reads the manifest).
UPDATE_KEY = base64.b64encode(b"untrusted comment: test key\n" +
                              base64.b64encode(b"Ed" + bytes(range(8)) + bytes(range(32))) + b"\n").decode()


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
        self.write_wrapper(VELNO)
        self.logs = os.path.join(self.desktop.home, ".local", "share", "Velno", "logs")

    def write_wrapper(self, binary):
        with open(self.wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{binary}" "$@"\necho $? > "{self.exit_code_file}"\n')
        os.chmod(self.wrapper, stat.S_IRWXU)

    def start(self, args=(), env=None):
        driver = WebDriver(self.desktop, env)
        self.addCleanup(driver.stop)
        driver.start_session(self.wrapper, ["--automation", *args])
        # The page is ours once the main window's shell has drawn its first screen.
        wait_until(lambda: driver.execute(
            "return !!document.querySelector('[data-screen]');"),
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

    def copy_of_velno(self):
        """velno copied into the test's own folder, where the test may replace or remove it."""
        folder = os.path.join(self.desktop.dir, "bin")
        os.makedirs(folder)
        binary = os.path.join(folder, "velno")
        shutil.copy2(VELNO, binary)
        self.write_wrapper(binary)
        return binary

    def restart_and_wait(self, driver, pid):
        self.assertTrue(driver.execute(HOST_CALL_LATER % ('"process:restart"', "{}")))
        wait_until(lambda: self.log_text().count(STARTING_UP) == 2, 20, what="the second start-up line")
        self.assertTrue(alive(pid))
        self.assertFalse(os.path.exists(self.exit_code_file), "the process never ended")
        wait_until(lambda: self.main_is_mapped(pid), 20, what="the main window of the new run")

    def test_restart_after_an_upgrade_runs_the_new_executable(self):
        binary = self.copy_of_velno()
        driver, pid = self.start()
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), binary)
        # As a package upgrade does: the new version is written beside the old one, then renamed
        # over it; the running image is now a deleted file.
        shutil.copy2(VELNO, binary + ".new")
        os.rename(binary + ".new", binary)
        upgraded = os.stat(binary)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), binary + " (deleted)")

        self.restart_and_wait(driver, pid)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), binary, "the new run is the upgraded file")
        running = os.stat(f"/proc/{pid}/exe")
        self.assertEqual((running.st_dev, running.st_ino), (upgraded.st_dev, upgraded.st_ino))

    def test_restart_after_the_executable_was_removed_runs_the_running_image(self):
        binary = self.copy_of_velno()
        driver, pid = self.start()
        before = cmdline(pid)
        os.remove(binary)

        self.restart_and_wait(driver, pid)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), binary + " (deleted)")
        self.assertEqual(cmdline(pid), before, "the same arguments, the program name as launched")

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

    def test_sigterm_ends_in_order_while_update_checks_and_the_keyring_hold_the_pools(self):
        if not OPTIONS.fake_service:
            self.skipTest("needs --fake-service, --make-certs, --test-ca-dir and --keyring-env")
        stack = service_stack.Stack(OPTIONS.fake_service, OPTIONS.make_certs, OPTIONS.test_ca_dir,
                                    OPTIONS.keyring_env, prefix="velno-exit-")
        self.addCleanup(stack.stop)
        if not stack.start():
            self.skipTest("dbus-daemon or gnome-keyring-daemon is not installed")
        # A release server that sends its headers and then drips its manifest (30 bytes a second).
        checks = 8
        stack.control("POST", "/__fake/script", {"method": "GET", "path": "/latest.json", "action": "drip",
                                                 "body": " " * 3000, "delay_ms": 33, "times": checks})
        driver, pid = self.start(["--api-base", stack.base, "--update-endpoint", stack.base + "/latest.json",
                                  "--update-pubkey", UPDATE_KEY], {"DBUS_SESSION_BUS_ADDRESS": stack.bus})

        self.assertTrue(driver.execute(SEND % (checks, "velnoHost", '"updater:check"')))
        # The checks share one fetch.
        wait_until(lambda: stack.requests().count(("GET", "/latest.json")) == 1, 30,
                   what="the update checks' fetch at the release server")
        # Local work still answers while every check drips.
        for handler, cmd, args in [("velnoHost", "clipboard:write_text", {"text": "hola"}),
                                   ("velno", "list_notes", {}), ("velno", "list_recordings_today", {}),
                                   ("velno", "get_settings", {})]:
            with self.subTest(cmd):
                answer = driver.execute_async(CALL_WITHIN % (handler, json.dumps(cmd), json.dumps(args), 20000))
                self.assertIn("ok", answer, f"{cmd} had no answer while the update checks were held")
                if cmd in ("clipboard:write_text", "get_settings"):
                    self.assertTrue(answer["ok"], answer)

        # The keyring stops answering while session calls wait on it (more held threads).
        keyring = stack.keyring_daemon_pid()
        self.assertIsNotNone(keyring, "keyring-env.sh did not record the keyring daemon")
        os.kill(keyring, signal.SIGSTOP)
        self.addCleanup(os.kill, keyring, signal.SIGCONT)
        self.assertTrue(driver.execute(SEND % (4, "velno", '"session_status"')))
        self.assertEqual(stack.requests().count(("GET", "/latest.json")), 1, "the checks still drip, on one fetch")

        started = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: read_text(self.exit_code_file).strip(), 30, step=0.02, what="velno to end")
        took = time.monotonic() - started
        print(f"the orderly exit took {took:.2f} s", file=sys.stderr)
        self.assertEqual(read_text(self.exit_code_file).strip(), "143")
        self.assertLess(took, 3.0, "the orderly exit took too long")
        log = self.log_text()
        self.assertIn("INFO velno_lib: exit signal received; exiting in order signal=SIGTERM", log)
        self.assertNotIn("did not end in time", log, "the steps ended on their own, not by the deadline")


    def test_a_download_cut_short_leaves_nothing_after_an_exit_signal_nor_after_a_kill_and_a_start(self):
        if not OPTIONS.fake_service:
            self.skipTest("needs --fake-service, --make-certs, --test-ca-dir and --keyring-env")
        stack = service_stack.Stack(OPTIONS.fake_service, OPTIONS.make_certs, OPTIONS.test_ca_dir,
                                    OPTIONS.keyring_env, prefix="velno-download-")
        self.addCleanup(stack.stop)
        if not stack.start():
            self.skipTest("dbus-daemon or gnome-keyring-daemon is not installed")
        # A newer version whose package the release server drips (30 bytes a second): the
        # download stays under way until the process ends. Its signature is only read before the
        # download (the key id and the version), never verified: no download ends here.
        package = "/velno_99.0.0_amd64.deb"
        signature = "\n".join([
            "untrusted comment: signature", base64.b64encode(b"Ed" + bytes(range(8)) + bytes(64)).decode(),
            "trusted comment: timestamp:1\tfile:velno_99.0.0_amd64.deb\tversion:99.0.0",
            base64.b64encode(bytes(64)).decode()])
        manifest = {"version": "99.0.0", "notes": "", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"url": stack.base + package, "signature": signature}}}
        runs = 3
        stack.control("POST", "/__fake/script", {"method": "GET", "path": "/latest.json",
                                                 "body": json.dumps(manifest), "times": runs})
        stack.control("POST", "/__fake/script", {"method": "GET", "path": package, "action": "drip",
                                                 "body": "x" * 100000, "delay_ms": 33,
                                                 "content_type": "application/octet-stream", "times": runs})
        tmp = os.path.join(self.desktop.dir, "tmp")
        os.makedirs(tmp, mode=0o700)
        args = ["--api-base", stack.base, "--update-endpoint", stack.base + "/latest.json",
                "--update-pubkey", UPDATE_KEY]
        env = {"DBUS_SESSION_BUS_ADDRESS": stack.bus, "TMPDIR": tmp}
        # Not Velno's to remove: another name, and (as root) another user's folder of our name.
        kept = [os.path.join(tmp, "velno-update-abc")]
        if os.geteuid() == 0:
            kept.append(os.path.join(tmp, "velno-update-Theirs"))
        for folder in kept:
            os.makedirs(folder)
            with open(os.path.join(folder, "velno_99.0.0_amd64.deb"), "w") as f:
                f.write("keep")
        if os.geteuid() == 0:
            os.chown(kept[1], 54321, 54321)

        def downloads():
            return sorted(set(glob.glob(os.path.join(tmp, "velno-update-*"))) - set(kept))

        def partial_package():
            found = downloads()
            files = glob.glob(os.path.join(found[0], "*")) if len(found) == 1 else []
            return len(files) == 1 and os.path.getsize(files[0]) > 0

        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                if os.path.exists(self.exit_code_file):
                    os.unlink(self.exit_code_file)
                driver, pid = self.start(args, env)
                self.assertTrue(driver.execute(SEND % (1, "velnoHost", '"updater:download_and_install"')))
                wait_until(partial_package, 30, what="a partial package in the download folder")
                os.kill(pid, sig)
                wait_until(lambda: read_text(self.exit_code_file).strip(), 30, what="velno to end")
                if sig == signal.SIGTERM:
                    self.assertEqual(downloads(), [], "the orderly exit removed the download under way")
                else:
                    self.assertEqual(len(downloads()), 1, "a kill runs nothing: the folder stays")
        # The next start removes what the killed run left.
        self.start(args, env)
        wait_until(lambda: downloads() == [], 20, what="the start to remove the killed run's download")
        for folder in kept:
            with open(os.path.join(folder, "velno_99.0.0_amd64.deb")) as f:
                self.assertEqual(f.read(), "keep")

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    parser.add_argument("--fake-service")
    parser.add_argument("--make-certs")
    parser.add_argument("--test-ca-dir")
    parser.add_argument("--keyring-env")
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    OPTIONS = options
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

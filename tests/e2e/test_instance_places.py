"""End-to-end: where launches of one user meet, on the real binary under Xvfb, as a local user
made for the test: when the user's cache folder could not hold the single-instance claim, when a
cleaner empties it under a running Velno, and whatever the launch's runtime folder is.

The claim lives in $XDG_RUNTIME_DIR/com.velno.app when that folder is the user's own with mode
0700, and in ~/.cache/com.velno.app-UID (the home the password database names) or, where that
folder cannot hold it, in /tmp/com.velno.app-UID. The places belong to the user the test makes:
it needs root (useradd, chown) and is skipped otherwise.

    /usr/bin/python3 test_instance_places.py --velno BUILD/src/velno \
        --notify-server BUILD/tests/fake-notification-server [InstancePlacesTest.test_x ...]
"""

import argparse
import fcntl
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import App, Desktop, wait_until  # noqa: E402

VELNO = None
NOTIFY_SERVER = None
WAIT = 30
STARTED = "Velno starting up"
HANDED_OVER = "another instance is running; it has taken this launch"
UNANSWERED = "Velno cannot start: another instance holds the claim but does not answer"
UNANSWERED_NOTICE = ("Velno", "No se abrió Velno: ya hay otro Velno abierto que no responde. "
                              "Ciérralo y vuelve a intentarlo.")

# Holds an abstract socket name as whoever runs it, without serving it: bound only, or listening
# with a queue it never empties and that is full. Prints "ready", then holds it until stdin closes.
SQUATTER = r"""
import socket, sys
name, mode = "\0" + sys.argv[1], sys.argv[2]
held = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
held.bind(name)
waiting = []
if mode == "full":
    held.listen(0)
    while True:
        knock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        knock.setblocking(False)
        try:
            knock.connect(name)
        except BlockingIOError:
            knock.close()
            break
        waiting.append(knock)
print("ready", flush=True)
sys.stdin.read()
"""


def state_of(pid):
    """The process's state letter, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def processes_of(uid):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.stat(f"/proc/{pid}").st_uid == uid and state_of(pid) not in (None, "Z"):
                found.append(int(pid))
        except FileNotFoundError:
            continue
    return found


@unittest.skipUnless(os.geteuid() == 0, "makes a local user: needs root")
class InstancePlacesTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)
        self.homes = tempfile.mkdtemp(prefix="velno-users-")
        os.chmod(self.homes, 0o755)
        self.addCleanup(shutil.rmtree, self.homes, True)
        self.user = self.make_user("velno-e2e-%d" % os.getpid(), home=True)
        self.uid = pwd.getpwnam(self.user).pw_uid
        self.gid = pwd.getpwnam(self.user).pw_gid
        self.home = pwd.getpwnam(self.user).pw_dir
        self.cache = os.path.join(self.home, ".cache")
        self.shared = f"/tmp/com.velno.app-{self.uid}"
        self.addCleanup(shutil.rmtree, self.shared, True)
        self.launched = []
        self.runtime = os.path.join(self.home, "run")
        os.makedirs(self.runtime, mode=0o700)
        os.chown(self.runtime, self.uid, self.gid)

    def make_user(self, name, home=False):
        args = ["useradd", "--shell", "/usr/sbin/nologin", "--user-group"]
        args += ["--create-home", "--home-dir", os.path.join(self.homes, name)] if home else ["--no-create-home"]
        subprocess.run(args + [name], check=True, capture_output=True, timeout=30)
        self.addCleanup(self.remove_user, name)
        return name

    def remove_user(self, name):
        # userdel refuses a user whose processes live on: Velno's web processes end just after it.
        uid = pwd.getpwnam(name).pw_uid
        wait_until(lambda: not processes_of(uid), WAIT, what=f"the processes of {name} to end")
        subprocess.run(["userdel", name], check=True, capture_output=True, timeout=30)

    def root_owned_cache(self):
        """What a careless `sudo` leaves: ~/.cache made by root, the user cannot write in it."""
        os.makedirs(self.cache, exist_ok=True)
        os.chown(self.cache, 0, 0)
        os.chmod(self.cache, 0o755)

    def as_user(self, uid, gid):
        return ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--init-groups"]

    def launch(self, *args, runtime=True, bus=None):
        """Velno as the test's user; `runtime` False: without XDG_RUNTIME_DIR; `bus`: the user's
        session bus (see record_notifications), none otherwise."""
        app = App(self.desktop, "setpriv",
                  [f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", VELNO, *args],
                  env={"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime if runtime else None,
                       "DBUS_SESSION_BUS_ADDRESS": bus})
        self.addCleanup(app.stop)
        self.launched.append(app)
        return app

    def start_as(self, uid, gid, command, env=None):
        """A helper process as another user, stopped at cleanup; it has printed "ready"."""
        proc = subprocess.Popen(self.as_user(uid, gid) + command, env=self.desktop.env(env), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def stop():
            proc.stdin.close()
            proc.terminate()
            proc.wait(10)
            proc.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(proc.stdout.readline().strip(), "ready", " ".join(command))
        return proc

    def record_notifications(self):
        """A session bus of the test's user with the fake notification service on it: its
        address, and a function answering what the service recorded as (summary, body)."""
        bus_path = os.path.join(self.runtime, "bus")
        bus = "unix:path=" + bus_path
        daemon = subprocess.Popen(self.as_user(self.uid, self.gid) + [
            "dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"],
            env=self.desktop.env({"HOME": self.home}), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (daemon.terminate(), daemon.wait(10)))
        wait_until(lambda: os.path.exists(bus_path), WAIT, what="the user's session bus")
        record = os.path.join(self.runtime, "notifications.jsonl")
        self.start_as(self.uid, self.gid, [NOTIFY_SERVER, record],
                      env={"HOME": self.home, "DBUS_SESSION_BUS_ADDRESS": bus})

        def recorded():
            if not os.path.exists(record):
                return []
            with open(record, encoding="utf-8") as f:
                return [(n["summary"], n["body"]) for n in map(json.loads, f.read().splitlines())]
        return bus, recorded

    def door_name(self):
        return "com.velno.app-%d-%s" % (self.uid, self.desktop.display.lstrip(":"))

    def socket_in(self, folder):
        return os.path.join(folder, "com.velno.app-%s-siw.sock" % self.desktop.display.lstrip(":"))

    def own_folder(self):
        return os.path.join(self.cache, f"com.velno.app-{self.uid}")

    def assert_hands_over_to(self, first, **launch_options):
        """A later launch ends with 0 and the first's main window comes forward."""
        second = self.launch(**launch_options)
        wait_until(lambda: second.proc.poll() is not None, WAIT, what="the later launch to hand over and end")
        self.assertEqual(second.proc.returncode, 0, second.stdout() + second.stderr())
        self.assertIn(HANDED_OVER, second.stdout())
        wait_until(lambda: [w for w in self.desktop.windows_of(first.pid, "Velno") if self.desktop.is_viewable(w)],
                   WAIT, what="the first's main window to be shown")
        self.assertEqual(self.velnos_of_the_user(), [first.pid], "one Velno")

    def velnos_of_the_user(self):
        found = {}
        for pid in processes_of(self.uid):
            try:
                with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                    if f.read().strip() != "velno":
                        continue
                with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                    found[pid] = next(int(line.split()[1]) for line in f if line.startswith("PPid:"))
            except FileNotFoundError:
                continue
        # A Velno's child between its fork and its exec (a web process on its way) bears the name too.
        return sorted(pid for pid, parent in found.items() if parent not in found)

    def test_a_claim_taken_in_tmp_meets_the_launch_after_the_cache_folder_is_mended(self):
        self.root_owned_cache()
        first = self.launch()
        first.wait_for_output(STARTED, WAIT)
        wait_until(lambda: os.path.exists(os.path.join(self.shared, "com.velno.app-%s-siw.sock"
                                                       % self.desktop.display.lstrip(":"))),
                   WAIT, what="the first claim in /tmp")
        os.chown(self.cache, self.uid, self.gid)
        os.chmod(self.cache, 0o700)

        second = self.launch()
        wait_until(lambda: second.proc.poll() is not None, WAIT, what="the second launch to hand over and end")
        self.assertEqual(second.proc.returncode, 0, second.stderr())
        self.assertIn("another instance is running; it has taken this launch", second.stdout())
        self.assertEqual(self.velnos_of_the_user(), [first.pid], "one Velno")

    def test_with_no_folder_usable_a_later_launch_still_hands_over(self):
        self.root_owned_cache()
        other = self.make_user("velno-e2e-o-%d" % os.getpid())
        os.mkdir(self.shared, 0o755)
        shutil.chown(self.shared, other, other)
        os.chown(self.runtime, 0, 0)  # a runtime folder that is not the user's

        first = self.launch("--minimized")
        first.wait_for_output(STARTED, WAIT)
        wait_until(lambda: f"{self.shared} belongs to another user" in first.stdout(), WAIT,
                   what="the first launch to have tried its places")
        self.assertIsNone(first.proc.poll(), "Velno runs on")
        self.assert_hands_over_to(first)
        self.assertIn("a single-instance folder is not usable", first.stdout())
        self.assertIn(f"{self.runtime} belongs to another user", first.stdout())
        self.assertEqual(pwd.getpwuid(os.stat(self.shared).st_uid).pw_name, other, "the other user's folder stays")
        self.assertEqual(os.listdir(self.shared), [])

    def test_with_a_private_runtime_folder_the_claim_lives_there_and_emptying_the_cache_does_not_matter(self):
        first = self.launch("--minimized")
        first.wait_for_output(STARTED, WAIT)
        in_runtime = os.path.join(self.runtime, "com.velno.app")
        wait_until(lambda: os.path.exists(self.socket_in(in_runtime)), WAIT, what="the claim in the runtime folder")
        self.assertEqual(os.stat(in_runtime).st_mode & 0o7777, 0o700)
        self.assertEqual(os.stat(in_runtime).st_uid, self.uid)
        wait_until(lambda: os.path.exists(self.socket_in(self.own_folder())), WAIT, what="the claim in ~/.cache")

        shutil.rmtree(self.cache, ignore_errors=True)  # what a cache cleaner does
        self.assert_hands_over_to(first)

    def test_a_claim_nobody_answers_for_is_told_and_no_second_velno_starts(self):
        # Held, but no socket serves it (a Velno stopped in a debugger, an old one whose socket
        # a cleaner took): a second full Velno would save its settings over the other's.
        os.makedirs(self.own_folder(), mode=0o700)
        lock = os.path.join(self.own_folder(), "com.velno.app-%s-sim.lock" % self.desktop.display.lstrip(":"))
        with open(lock, "w", encoding="utf-8") as held:
            for path in (self.cache, self.own_folder(), lock):
                os.chown(path, self.uid, self.gid)
            os.chmod(self.own_folder(), 0o700)
            fcntl.flock(held, fcntl.LOCK_EX)
            bus, notifications = self.record_notifications()
            launch = self.launch(bus=bus)
            wait_until(lambda: launch.proc.poll() is not None, WAIT, what="the launch to end")
            self.assertEqual(launch.proc.returncode, 1)
            self.assertIn(UNANSWERED, launch.stderr())
            self.assertEqual(notifications(), [UNANSWERED_NOTICE], "told on the screen too")
            self.assertEqual(self.velnos_of_the_user(), [])

    def test_a_door_another_user_holds_without_serving_it_never_keeps_velno_from_starting(self):
        # Anyone may bind the abstract name: bound and never listening, or listening with a full
        # queue. Velno starts without that door, and a later launch meets it in the folders.
        other = self.make_user("velno-e2e-s-%d" % os.getpid())
        other_uid, other_gid = pwd.getpwnam(other).pw_uid, pwd.getpwnam(other).pw_gid
        for mode in ("bound", "full"):
            with self.subTest(mode):
                squatter = self.start_as(other_uid, other_gid, [sys.executable, "-c", SQUATTER, self.door_name(), mode])
                try:
                    first = self.launch("--minimized")
                    first.wait_for_output("another user holds the single-instance door; going on without it", WAIT)
                    first.wait_for_output(STARTED, WAIT)
                    self.assertIsNone(first.proc.poll(), first.stderr())
                    self.assert_hands_over_to(first)
                    self.assertIsNone(squatter.poll(), "the other user's socket stays theirs")
                finally:
                    for app in self.launched:
                        app.stop()
                    wait_until(lambda: not self.velnos_of_the_user(), WAIT, what="the Velnos of the case to end")
                    squatter.stdin.close()
                    squatter.wait(10)

    def test_a_stopped_velno_is_told_on_the_screen_at_once(self):
        bus, notifications = self.record_notifications()
        first = self.launch("--minimized")
        first.wait_for_output(STARTED, WAIT)
        wait_until(lambda: os.path.exists(self.socket_in(self.own_folder())), WAIT, what="the claim in ~/.cache")
        os.kill(first.pid, signal.SIGSTOP)
        self.addCleanup(lambda: first.proc.poll() is None and os.kill(first.pid, signal.SIGCONT))
        second = self.launch(bus=bus)
        wait_until(lambda: second.proc.poll() is not None, WAIT, what="the later launch to end")
        self.assertEqual(second.proc.returncode, 1, second.stdout() + second.stderr())
        self.assertIn(UNANSWERED, second.stderr())
        self.assertIn("the running instance is stopped and cannot take this launch", second.stdout())
        self.assertEqual(notifications(), [UNANSWERED_NOTICE])
        self.assertEqual(self.velnos_of_the_user(), [first.pid], "one Velno")

    def test_emptying_the_cache_under_a_running_velno_leaves_one_velno_whatever_the_runtime_folder(self):
        def open_to_others():
            os.chmod(self.runtime, 0o755)

        def another_users():
            os.chown(self.runtime, 0, 0)

        cases = (("a runtime folder open to others", open_to_others, True),
                 ("no runtime folder", None, False),
                 ("a runtime folder of another user", another_users, True))
        for name, spoil, runtime in cases:
            with self.subTest(name):
                if spoil:
                    spoil()
                try:
                    self.one_velno_after_the_cache_is_emptied(runtime)
                finally:
                    for app in self.launched:
                        app.stop()
                    wait_until(lambda: not self.velnos_of_the_user(), WAIT, what="the Velnos of the case to end")
                    os.chown(self.runtime, self.uid, self.gid)
                    os.chmod(self.runtime, 0o700)

    def one_velno_after_the_cache_is_emptied(self, runtime):
        # What an ended Velno leaves (its lock, a socket nobody serves) is not the claim looked for.
        shutil.rmtree(self.own_folder(), ignore_errors=True)
        first = self.launch("--minimized", runtime=runtime)
        first.wait_for_output(STARTED, WAIT)
        claim = self.socket_in(self.own_folder())
        wait_until(lambda: os.path.exists(claim), WAIT, what="the claim in ~/.cache")
        self.assertNotIn("com.velno.app", os.listdir(self.runtime), "no claim in a runtime folder not to be trusted")

        # A cleaner empties ~/.cache under the running Velno; the folder may be found not empty when
        # Velno took its claim again first.
        shutil.rmtree(self.own_folder(), ignore_errors=True)
        self.assert_hands_over_to(first, runtime=runtime)
        # and the claim is back where launches without a runtime folder look
        first.wait_for_output("single-instance claim taken again", WAIT)
        self.assertTrue(os.path.exists(claim))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    parser.add_argument("--notify-server", required=True)
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    NOTIFY_SERVER = os.path.abspath(options.notify_server)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

"""End-to-end: where launches of one user meet when the user's cache folder could not hold the
single-instance claim, on the real binary under Xvfb, as a local user made for the test.

The claim lives in ~/.cache/com.velno.app-UID (the home the password database names) and, where
that folder cannot hold it, in /tmp/com.velno.app-UID. Both places belong to the user the test
makes: it needs root (useradd, chown) and is skipped otherwise.

    /usr/bin/python3 test_instance_places.py --velno BUILD/src/velno [InstancePlacesTest.test_x ...]
"""

import argparse
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import App, Desktop, wait_until  # noqa: E402

VELNO = None
WAIT = 30
STARTED = "Velno starting up"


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

    def launch(self):
        app = App(self.desktop, "setpriv",
                  [f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", VELNO],
                  env={"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "DBUS_SESSION_BUS_ADDRESS": None})
        self.addCleanup(app.stop)
        return app

    def velnos_of_the_user(self):
        found = []
        for pid in processes_of(self.uid):
            try:
                with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                    if f.read().strip() == "velno":
                        found.append(pid)
            except FileNotFoundError:
                continue
        return found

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

    def test_with_neither_place_usable_velno_starts_without_hand_overs(self):
        self.root_owned_cache()
        other = self.make_user("velno-e2e-o-%d" % os.getpid())
        os.mkdir(self.shared, 0o755)
        shutil.chown(self.shared, other, other)

        app = self.launch()
        app.wait_for_output("no single-instance claim could be taken; starting without hand-overs", WAIT)
        self.assertIn("belongs to another user", app.stdout())
        self.assertIsNone(app.proc.poll(), "Velno runs on")
        self.assertEqual(pwd.getpwuid(os.stat(self.shared).st_uid).pw_name, other, "the other user's folder stays")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

"""The private keyring (keyring-env.sh) and the velno-fake-service executable for end-to-end runs
of velno-harness, with what the harness needs to reach them. Every daemon it starts, stop()
stops again."""

import json
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import urllib.request


class Stack:
    def __init__(self, fake_service, make_certs, test_ca_dir, keyring_env, prefix="velno-e2e-"):
        self._fake_service = fake_service
        self._make_certs = make_certs
        self._test_ca_dir = test_ca_dir
        self._keyring_env = keyring_env
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.keyring_dir = os.path.join(self.dir, "keyring")
        self.keyring_up = False
        self.service = None
        self.bus = None
        self.base = None

    def start(self):
        """False when the keyring cannot run here (no dbus-daemon or gnome-keyring-daemon)."""
        up = subprocess.run(["bash", self._keyring_env, "up", self.keyring_dir], timeout=60, check=False)
        self.keyring_up = True
        if up.returncode == 77:
            return False
        if up.returncode != 0:
            raise RuntimeError(f"keyring-env.sh up exited with {up.returncode}")
        with open(os.path.join(self.keyring_dir, "env"), encoding="utf-8") as f:
            env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.bus = env["DBUS_SESSION_BUS_ADDRESS"]

        certs = self._certs_of_the_build()
        if certs is None:
            certs = os.path.join(self.dir, "certs")
            subprocess.run(["bash", self._make_certs, "leaf", self._test_ca_dir, certs], timeout=60, check=True)
        port_file = os.path.join(self.dir, "port")
        self.service_log = open(os.path.join(self.dir, "service.log"), "w", encoding="utf-8")
        self.service = subprocess.Popen(
            [self._fake_service, "--cert", os.path.join(certs, "cert.pem"), "--key", os.path.join(certs, "key.pem"),
             "--port-file", port_file, "--confirm-signups"],
            stdout=self.service_log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if self.service.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("velno-fake-service did not start")
            time.sleep(0.02)
        with open(port_file, encoding="utf-8") as f:
            self.base = f"https://127.0.0.1:{int(f.read())}"
        tls = ssl.create_default_context(cafile=os.path.join(self._test_ca_dir, "ca.pem"))
        # Straight to 127.0.0.1, whatever proxy the environment names.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=tls))
        return True

    def _certs_of_the_build(self):
        """The server certificate that the build made beside its test authority for the integration
        tests (BUILD/test-certs/trusted, tests/CMakeLists.txt), read only here: signing one per
        stack cost a second of CPU each time. None where the build made none (or made it before
        its authority), and the stack signs its own."""
        authority = os.path.join(self._test_ca_dir, "ca.pem")
        made = os.path.join(os.path.dirname(os.path.abspath(self._test_ca_dir)), "test-certs", "trusted")
        files = [os.path.join(made, name) for name in ("cert.pem", "key.pem")]
        if not all(os.path.exists(f) for f in files) or not os.path.exists(authority):
            return None
        if min(os.path.getmtime(f) for f in files) < os.path.getmtime(authority):
            return None
        return made

    def stop(self):
        if self.service is not None:
            self.service.send_signal(signal.SIGTERM)
            try:
                self.service.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
            self.service_log.close()
        if self.keyring_up:
            subprocess.run(["bash", self._keyring_env, "down", self.keyring_dir], timeout=60, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def keyring_daemon_pid(self):
        """The gnome-keyring-daemon's process id (keyring-env.sh records it after the bus's), or None."""
        with open(os.path.join(self.keyring_dir, "pids"), encoding="utf-8") as f:
            pids = [int(line) for line in f if line.strip()]
        return pids[1] if len(pids) > 1 else None

    def control(self, method, path, body=None):
        """One call of the stand-in's control surface (or any other path); its JSON answer."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self.base + path, data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        with self.opener.open(request, timeout=10) as answer:
            text = answer.read()
        return json.loads(text) if text else None

    def requests(self):
        """(method, path) of every request the service received since the log was last cleared."""
        return [(r["method"], r["target"]) for r in self.control("GET", "/__fake/requests")]

    def stored_token(self):
        """The refresh token in the keyring, or None."""
        found = subprocess.run(["secret-tool", "lookup", "service", "Velno", "account", "session_refresh_token"],
                               capture_output=True, text=True, env=self.env(), timeout=10, check=False)
        return found.stdout or None

    def env(self, home=None):
        env = home.env() if home else dict(os.environ)
        for name in list(env):
            if name.lower().endswith("_proxy") or name in ("DISPLAY", "WAYLAND_DISPLAY"):
                del env[name]
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env


def run_suite(stack, limit_seconds):
    """Runs this module's unittest cases against a started stack, bounded as a whole so that the
    daemons are stopped before ctest's own limit strikes. Returns the process exit code (77: skipped)."""
    import unittest

    def give_up(*_):
        raise TimeoutError(f"the end-to-end run took longer than {limit_seconds} s")

    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(limit_seconds)
    try:
        if not stack.start():
            print("skipped: dbus-daemon or gnome-keyring-daemon is not installed")
            return 77
        result = unittest.main(exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        signal.alarm(0)
        stack.stop()

"""scripts/dev-service: the certificates of a development run, the stand-in it starts on
127.0.0.1 and its stop, in a throw-away folder laid out as a development build.

usage: test_dev_service.py DEV_SERVICE_SCRIPT FAKE_SERVICE
"""

import json
import os
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

if len(sys.argv) < 3:
    sys.exit(__doc__)
SCRIPT, FAKE_SERVICE = sys.argv[1:3]
del sys.argv[1:3]
MAKE_CERTS = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "..", "tools", "fake-service", "make-certs.sh")


def is_running(pid):
    state = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True, text=True, check=False)
    return state.returncode == 0 and not state.stdout.strip().startswith("Z")


class DevService(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="velno-dev-service-")
        self.dir = os.path.join(self.build, "dev-service")

    def tearDown(self):
        self.script("stop")
        shutil.rmtree(self.build, ignore_errors=True)

    def script(self, command):
        return subprocess.run(["bash", SCRIPT, command, self.build], capture_output=True, text=True, timeout=60,
                              check=False)

    def as_development_build(self, trusted=True):
        """What a build configured with -DVELNO_DEV_SERVICE=ON leaves for the script."""
        with open(os.path.join(self.dir, "build.env"), "w", encoding="utf-8") as f:
            f.write(f"VELNO_DEV_SERVICE_PORT=0\nVELNO_FAKE_SERVICE={FAKE_SERVICE}\n")
        generated = os.path.join(self.build, "src", "generated")
        os.makedirs(generated, exist_ok=True)
        with open(os.path.join(self.dir, "ca.pem"), encoding="utf-8") as f:
            authority = f.read() if trusted else ""
        with open(os.path.join(generated, "public_web_roots.cpp"), "w", encoding="utf-8") as f:
            f.write('// roots\nR"(' + authority + ')"\n')

    def post(self, base, path, body):
        tls = ssl.create_default_context(cafile=os.path.join(self.dir, "ca.pem"))
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=tls))
        request = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json", "X-Velnora-Client": "0.0.2"})
        try:
            with opener.open(request, timeout=10) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as refused:
            return refused.code, refused.read()

    def start(self):
        """`start` as scripts/run uses it (its lines evaluated by the shell): the service's address."""
        started = subprocess.run(
            ["bash", "-c", 'eval "$(bash "$0" start "$1")" && printf "%s\\n" "$VELNO_DEV_SERVICE_URL"', SCRIPT,
             self.build], capture_output=True, text=True, timeout=60, check=False)
        self.assertEqual(started.returncode, 0, started.stderr)
        return started.stdout.strip(), started.stderr

    def new_run(self):
        """What scripts/run does before each start: the folder's authority, and a build that trusts it."""
        self.assertEqual(self.script("certs").returncode, 0)
        self.as_development_build()
        return self.start()

    def test_keeps_accounts_tokens_and_data_across_a_restart_until_forgotten(self):
        base, said = self.new_run()
        state = os.path.join(self.dir, "state.json")
        self.assertIn(f"kept in {state}", said)
        self.assertIn(f"scripts/dev-service forget {self.build}", said)
        account = {"email": "nuevo@example.es", "password": "pw"}
        self.assertEqual(self.post(base, "/v1/auth/signup", account)[0], 201)
        status, body = self.post(base, "/v1/auth/login", account)
        self.assertEqual(status, 200, body)
        refresh_token = json.loads(body)["refresh_token"]
        self.assertEqual(self.script("stop").returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o600, "passwords and tokens stay private")

        base, _ = self.new_run()
        status, body = self.post(base, "/v1/auth/refresh", {"refresh_token": refresh_token})
        self.assertEqual(status, 200, "the token issued before the restart still refreshes")
        self.assertEqual(self.post(base, "/v1/auth/login", account)[0], 200, "the account is still there")

        refused = self.script("forget")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("stop it first", refused.stderr)
        self.assertEqual(self.script("stop").returncode, 0)
        self.assertEqual(self.script("forget").returncode, 0)
        self.assertFalse(os.path.exists(state))
        base, _ = self.new_run()
        self.assertEqual(self.post(base, "/v1/auth/login", account)[0], 401, "forgotten: the service starts empty")

    def control(self, base, method, path, body=None):
        """A control call as the README writes it: curl, the folder's authority, the host named."""
        port = base.rsplit(":", 1)[1]
        command = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "--cacert",
                   os.path.join(self.dir, "ca.pem"), "-X", method]
        if body is not None:
            command += ["-d", json.dumps(body)]
        env = dict(os.environ, NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost")
        done = subprocess.run(command + [f"https://localhost:{port}/__fake{path}"], capture_output=True, text=True,
                              timeout=20, check=False, env=env)
        return done.stdout

    def test_control_calls_are_served_while_the_applications_connections_are_refused(self):
        base, _ = self.new_run()
        account = {"email": "nuevo@example.es", "password": "secreto"}
        self.assertEqual(self.control(base, "POST", "/refuse-connections", {"count": 1000}), "200")
        for attempt in range(3):
            with self.assertRaises(urllib.error.URLError, msg=f"connection {attempt} to 127.0.0.1 is refused"):
                self.post(base, "/v1/auth/signup", account)
        self.assertEqual(self.control(base, "GET", "/requests"), "200", "the control calls stay served")
        self.assertEqual(self.control(base, "POST", "/refuse-connections", {"count": 0}), "200")
        self.assertEqual(self.post(base, "/v1/auth/signup", account)[0], 201, "lifted without a restart")

    def test_without_a_state_file_the_stand_in_starts_empty(self):
        """The stand-in as the tests start it: nothing outlives the process, and no file is written."""
        self.assertEqual(self.script("certs").returncode, 0)
        account = {"email": "nuevo@example.es", "password": "pw"}
        before = sorted(os.listdir(self.dir))
        for attempt in ("first", "second"):
            port_file = os.path.join(self.build, "port")
            with open(os.path.join(self.build, "service.log"), "wb") as log:
                service = subprocess.Popen([FAKE_SERVICE, "--cert", os.path.join(self.dir, "server", "cert.pem"),
                                            "--key", os.path.join(self.dir, "server", "key.pem"),
                                            "--port-file", port_file, "--confirm-signups"],
                                           cwd=self.build, stdout=log, stderr=log)
            try:
                deadline = time.monotonic() + 10
                while not os.path.exists(port_file) and time.monotonic() < deadline and service.poll() is None:
                    time.sleep(0.05)
                with open(port_file, encoding="utf-8") as f:
                    base = "https://127.0.0.1:" + f.read().strip()
                if attempt == "first":
                    self.assertEqual(self.post(base, "/v1/auth/signup", account)[0], 201)
                    self.assertEqual(self.post(base, "/v1/auth/login", account)[0], 200)
                else:
                    self.assertEqual(self.post(base, "/v1/auth/login", account)[0], 401)
            finally:
                service.terminate()
                service.wait(10)
                os.remove(port_file)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(sorted(os.listdir(self.build)), ["dev-service", "service.log"])

    def test_certificates_keep_no_authority_key(self):
        self.assertEqual(self.script("certs").returncode, 0)
        keys = []
        for folder, _, files in os.walk(self.dir):
            for name in files:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    if "PRIVATE KEY" in f.read():
                        keys.append(os.path.relpath(os.path.join(folder, name), self.dir))
        self.assertEqual(keys, [os.path.join("server", "key.pem")], "only the server's key is left")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.dir, "server", "key.pem")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.dir).st_mode), 0o700)
        verified = subprocess.run(["openssl", "verify", "-CAfile", os.path.join(self.dir, "ca.pem"),
                                   os.path.join(self.dir, "server", "cert.pem")], capture_output=True, check=False)
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_refuses_what_is_not_a_development_build_of_this_run(self):
        refused = self.script("start")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("is not a development build", refused.stderr)

        self.assertEqual(self.script("certs").returncode, 0)
        self.as_development_build(trusted=False)
        refused = self.script("start")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("does not trust this folder's authority yet", refused.stderr)

    def test_starts_the_stand_in_once_and_stops_it(self):
        self.assertEqual(self.script("certs").returncode, 0)
        self.as_development_build()
        # As scripts/run uses it: its lines evaluated by the shell.
        names = ["VELNO_DEV_SERVICE_URL", "VELNO_DEV_SERVICE_PID", "NO_PROXY", "no_proxy"]
        shown = " ".join(f'"${name}"' for name in names)
        started = subprocess.run(
            ["bash", "-c", f'eval "$(bash "$0" start "$1")" && printf "%s\\n" {shown}', SCRIPT, self.build],
            capture_output=True, text=True, timeout=60, check=False,
            env={**os.environ, "NO_PROXY": "intranet.example", "no_proxy": ""})
        self.assertEqual(started.returncode, 0, started.stderr)
        exports = dict(zip(names, started.stdout.splitlines()))
        self.assertRegex(exports["VELNO_DEV_SERVICE_URL"], r"^https://127\.0\.0\.1:[0-9]+$")
        self.assertEqual(exports["NO_PROXY"], "127.0.0.1,localhost,intranet.example")
        self.assertEqual(exports["no_proxy"], exports["NO_PROXY"])
        self.assertIn("not the real service", started.stderr)
        pid = int(exports["VELNO_DEV_SERVICE_PID"])
        self.assertTrue(is_running(pid))

        base = exports["VELNO_DEV_SERVICE_URL"]
        account = {"email": "nuevo@example.es", "password": "pw"}
        self.assertEqual(self.post(base, "/v1/auth/signup", account)[0], 201)
        status, body = self.post(base, "/v1/auth/login", account)
        self.assertEqual(status, 200, "new accounts may sign in at once")
        tokens = json.loads(body)
        self.assertTrue(tokens["access_token"] and tokens["refresh_token"], tokens)

        again = self.script("start")
        self.assertNotEqual(again.returncode, 0)
        self.assertIn(f"already runs (pid {pid})", again.stderr)
        self.assertNotEqual(self.script("certs").returncode, 0, "no new certificates under a running service")

        self.assertEqual(self.script("stop").returncode, 0)
        deadline = time.monotonic() + 10
        while is_running(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(is_running(pid))
        self.assertEqual(self.script("stop").returncode, 0, "stopping twice is fine")

    def read(self, *path):
        with open(os.path.join(self.dir, *path), "rb") as f:
            return f.read()

    def assert_only_the_server_key_is_left(self):
        keys = []
        for folder, _, files in os.walk(self.dir):
            for name in files:
                with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                    if "PRIVATE KEY" in f.read():
                        keys.append(os.path.relpath(os.path.join(folder, name), self.dir))
        self.assertEqual(keys, [os.path.join("server", "key.pem")], "only the server's key is left")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.dir, "server", "key.pem")).st_mode), 0o600)

    def test_a_restart_keeps_the_authority_the_build_trusts(self):
        """A restart with nothing changed needs no new authority, so the build is not linked again:
        the same authority and server certificate serve the next run, whose key stays private."""
        base, _ = self.new_run()
        authority, certificate, key = self.read("ca.pem"), self.read("server", "cert.pem"), self.read("server", "key.pem")
        self.assertEqual(self.script("stop").returncode, 0)
        self.assert_only_the_server_key_is_left()

        kept = self.script("certs")
        self.assertEqual(kept.returncode, 0, kept.stderr)
        self.assertIn("keeping this build's authority", kept.stderr)
        self.assertEqual((self.read("ca.pem"), self.read("server", "cert.pem"), self.read("server", "key.pem")),
                         (authority, certificate, key))
        self.assert_only_the_server_key_is_left()
        base, _ = self.start()  # the build made for the first run still trusts it
        self.assertEqual(self.post(base, "/v1/auth/signup", {"email": "otra@example.es", "password": "pw"})[0], 201)

    def test_an_authority_that_no_longer_holds_is_made_anew(self):
        """Whatever breaks the pair (a lost or readable key, a certificate another authority
        signed, a certificate from elsewhere) gives a new authority, which the build must embed."""
        def lose_key():
            os.remove(os.path.join(self.dir, "server", "key.pem"))

        def readable_key():
            os.chmod(os.path.join(self.dir, "server", "key.pem"), 0o644)

        def other_authority():
            other = os.path.join(self.build, "other")
            subprocess.run(["bash", MAKE_CERTS, "ca", other], check=True)
            shutil.copy(os.path.join(other, "ca.pem"), os.path.join(self.dir, "ca.pem"))
            shutil.rmtree(other)

        def self_signed():
            other = os.path.join(self.build, "other")
            subprocess.run(["bash", MAKE_CERTS, "self-signed", other], check=True)
            for name in ("cert.pem", "key.pem"):
                shutil.copy(os.path.join(other, name), os.path.join(self.dir, "server", name))
            shutil.rmtree(other)

        for name, breaks in [("lost key", lose_key), ("readable key", readable_key),
                             ("another authority", other_authority), ("self-signed", self_signed)]:
            with self.subTest(name):
                self.assertEqual(self.script("certs").returncode, 0)
                breaks()
                broken_authority = self.read("ca.pem")
                made = self.script("certs")
                self.assertEqual(made.returncode, 0, made.stderr)
                self.assertIn("new authority", made.stderr)
                self.assertNotEqual(self.read("ca.pem"), broken_authority)
                verified = subprocess.run(["openssl", "verify", "-CAfile", os.path.join(self.dir, "ca.pem"),
                                           os.path.join(self.dir, "server", "cert.pem")], capture_output=True,
                                          check=False)
                self.assertEqual(verified.returncode, 0, verified.stderr)
                self.assert_only_the_server_key_is_left()
                self.as_development_build(trusted=False)  # the build still embeds the authority it had
                refused = self.script("start")
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn("does not trust this folder's authority yet", refused.stderr)


if __name__ == "__main__":
    unittest.main()

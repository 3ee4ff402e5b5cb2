"""The road of one dictation through the Windows build under wine, driven from outside.

The scene: the wine prefix of scripts/windows-test with its private X server, the private
PulseAudio of pulse-env.sh whose virtual microphone is fed Spanish speech from espeak-ng (wine's
default capture device), the velno-fake-service executable of the Linux build on
https://localhost (wine's TLS matches DNS names only) with a certificate from the test
authority that velno-harness.exe trusts, and velno_win_peer.exe holding the focus with its
edit control. velno-harness.exe signs in once (the refresh token lands in the wine credential
store); a second velno-harness.exe restores the session from that token, records through the
WASAPI adapter with popup_dictate, uploads, and pastes the transcript by Ctrl+V into the peer's
edit control through the Windows clipboard and SendInput (--system-paste), with the earlier
clipboard text restored; the sidecar ends "sent".

usage: pulse-env.sh run python3 test_dictation_road_wine.py --harness H --peer P --credential-probe C
           --fake-service F --make-certs M --test-ca-dir D
Needs WINEPREFIX with its server running and DISPLAY (scripts/windows-test); exits 77 (skipped)
without them. Every wait is bounded; every process started here is stopped.
"""

import argparse
import glob
import json
import os
import queue
import shutil
import signal
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from processes import stop_process  # noqa: E402
from test_dictation_road import Microphone, speech_s16_16k  # noqa: E402

EMAIL = "ana@example.es"
PASSWORD = "una clave"
ACCOUNT = "u_wine_road"
TRANSCRIPT = "Hola, ¿qué tal? Esto es un dictado de prueba."
EARLIER_CLIPBOARD = "lo que había antes"
PRESS_GAP = 2.0  # seconds between the two popup_dictate calls
WAIT = 20  # seconds; only a broken run waits this long
OPTIONS = None


def wait_until(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def roaming():
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Roaming"))
    if len(found) != 1:
        raise AssertionError(f"expected one roaming folder in the prefix, found {found}")
    return found[0]


def stored_token():
    """The refresh token in the wine credential store, or None."""
    done = subprocess.run(["wine", OPTIONS.credential_probe, "read"], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60, check=False)
    if done.returncode != 0:
        raise AssertionError(f"the credential probe exited {done.returncode}: {done.stderr}")
    token = done.stdout.strip()
    return None if token == "none" else token


class StandIn:
    """velno-fake-service on 127.0.0.1 with a certificate for localhost and 127.0.0.1."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velno-wine-road-")
        certs = os.path.join(self.dir, "certs")
        subprocess.run(["bash", OPTIONS.make_certs, "leaf", OPTIONS.test_ca_dir, certs], timeout=60, check=True)
        port_file = os.path.join(self.dir, "port")
        self.log = open(os.path.join(self.dir, "service.log"), "w", encoding="utf-8")
        self.proc = subprocess.Popen(
            [OPTIONS.fake_service, "--cert", os.path.join(certs, "cert.pem"), "--key", os.path.join(certs, "key.pem"),
             "--port-file", port_file, "--confirm-signups"], stdin=subprocess.DEVNULL, stdout=self.log,
            stderr=subprocess.STDOUT)
        wait_until(lambda: self.proc.poll() is not None or os.path.exists(port_file), "velno-fake-service")
        if self.proc.poll() is not None:
            raise AssertionError("velno-fake-service ended at start")
        with open(port_file, encoding="utf-8") as f:
            self.port = int(f.read())
        self.base = f"https://localhost:{self.port}"
        tls = ssl.create_default_context(cafile=os.path.join(OPTIONS.test_ca_dir, "ca.pem"))
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=tls))

    def stop(self):
        stop_process(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(f"https://127.0.0.1:{self.port}{path}", data=data, method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        with self.opener.open(request, timeout=10) as answer:
            text = answer.read()
        return json.loads(text) if text else None


class Peer:
    """velno_win_peer.exe in its "edit report" mode: an edit control with the focus that tells
    its text, and reads and writes the clipboard on request."""

    def __init__(self):
        self.proc = subprocess.Popen(["wine", OPTIONS.peer, "edit", "report"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.lines = queue.Queue()
        self.text = ""
        self.focused = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def _take(self, timeout):
        """The next line that is not a report of the edit's text or focus (those update state)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                raise AssertionError("the peer ended")
            if line == "focused":
                self.focused = True
            elif line.startswith("text "):
                self.text = bytes.fromhex(line[5:]).decode("utf-8")
            else:
                return line

    def poll(self, timeout=0.05):
        line = self._take(timeout)
        if line is not None:
            raise AssertionError(f"unexpected peer line: {line}")

    def ask(self, request):
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()
        answer = self._take(WAIT)
        if answer is None:
            raise AssertionError(f"the peer did not answer {request!r}")
        return answer

    def clipboard(self):
        answer = self.ask("clipboard")
        return None if answer == "clipboard none" else bytes.fromhex(answer.split(" ", 1)[1]).decode("utf-8")

    def set_clipboard(self, text):
        if self.ask("clipboard-set " + text.encode("utf-8").hex()) != "clipboard-set ok":
            raise AssertionError("the peer could not set the clipboard")

    def wait_text(self, expected):
        deadline = time.monotonic() + WAIT
        while self.text != expected and time.monotonic() < deadline:
            self.poll()
        return self.text

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()  # the peer closes its window when its input ends
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                stop_process(self.proc)


def harness_session(*args):
    """velno-harness.exe under wine against the stand-in, kept running (see harness.Session)."""
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    return harness.Session("wine", None, args=(OPTIONS.harness, "--api-base", SERVICE.base, *args), environ=env)


def recordings():
    """uuid → sidecar path of every recording of the account."""
    folder = os.path.join(roaming(), "Velno", "users", ACCOUNT, "recordings")
    return {os.path.basename(p)[:-5]: p for p in glob.glob(os.path.join(folder, "*", "*.json"))}


def wav_samples(path):
    """The 16-bit samples that reached the WAV file so far (its header sizes are final only
    after the capture, so the data is read up to the file's end)."""
    with open(path, "rb") as f:
        data = f.read()[44:]
    return struct.unpack(f"<{len(data) // 2}h", data[:len(data) // 2 * 2])


SERVICE = None
PEER = None


class RoadUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global SERVICE, PEER
        cls.closers = []
        try:
            cls.speech = speech_s16_16k(TRANSCRIPT)
            SERVICE = StandIn()
            cls.closers.append(SERVICE.stop)
            SERVICE.control("POST", "/__fake/accounts",
                            {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})
            shutil.rmtree(os.path.join(roaming(), "Velno"), ignore_errors=True)
            subprocess.run(["wine", OPTIONS.credential_probe, "delete"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60, check=True)
            cls.closers.append(lambda: subprocess.run(["wine", OPTIONS.credential_probe, "delete"],
                                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                                                      check=False))
            PEER = Peer()
            cls.closers.append(PEER.stop)
            wait_until(lambda: PEER.poll() or PEER.focused, "the peer's window to hold the focus")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for closer in reversed(cls.closers):
            try:
                closer()
            except Exception as e:  # keep stopping the rest
                print(f"cleanup: {e!r}", file=sys.stderr)
        cls.closers = []

    def uploads(self):
        return [r for r in SERVICE.control("GET", "/__fake/requests") if r["target"] == "/v1/dictate"]

    def test_signed_in_dictation_is_captured_uploaded_and_pasted_with_the_clipboard_restored(self):
        # Sign in once, as a user would; the refresh token lands in the credential store.
        with harness_session() as s:
            s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
        token = stored_token()
        self.assertTrue(token, "no refresh token in the wine credential store after signing in")

        PEER.set_clipboard(EARLIER_CLIPBOARD)
        SERVICE.control("DELETE", "/__fake/requests")
        SERVICE.control("POST", "/__fake/next-transcript",
                        {"raw": "hola que tal esto es un dictado de prueba", "corrected": TRANSCRIPT,
                         "latency_ms": 210})
        with harness_session("--system-paste") as s:
            # As the main page does when it loads: the session is rebuilt from the stored token.
            self.assertEqual(s.value({"cmd": "session_status"}),
                             {"logged_in": True, "email": EMAIL, "needs_onboarding": False})
            refreshes = [r for r in SERVICE.control("GET", "/__fake/requests") if r["target"] == "/v1/auth/refresh"]
            self.assertEqual([r["status"] for r in refreshes], [200], "one refresh with the stored token")

            self.assertIsNone(s.value({"cmd": "popup_dictate"}))
            mic = Microphone(self.speech)
            try:
                first = time.monotonic()
                uuid = s.wait_event("recording-started", timeout=WAIT)["uuid"]
                folder = os.path.join(roaming(), "Velno", "users", ACCOUNT, "recordings")
                wav = wait_until(lambda: glob.glob(os.path.join(folder, "*", uuid + ".wav")), "the recording's WAV")[0]
                time.sleep(max(0.0, first + PRESS_GAP - time.monotonic()))
                heard = wav_samples(wav)
                self.assertIsNone(s.value({"cmd": "popup_dictate"}))
                gap = time.monotonic() - first
            finally:
                mic.stop()
            # The speech came through WASAPI: espeak-ng's first syllable is well above silence.
            self.assertGreater(len(heard), 8000, "at least half a second of samples during the capture")
            self.assertGreater(max(abs(v) for v in heard), 2000, "speech, not silence, in the recording")

            stopped = s.wait_event("recording-stopped", timeout=WAIT)["result"]
            self.assertEqual(stopped["uuid"], uuid)
            transcribed = s.wait_event("transcribed", timeout=WAIT)["result"]
            self.assertEqual(transcribed["text"], TRANSCRIPT)

            # Pasted into the peer's edit control by Ctrl+V; the earlier clipboard text comes back.
            self.assertEqual(PEER.wait_text(TRANSCRIPT), TRANSCRIPT)
            # The restore follows the paste after 300 ms; asked earlier, the peer would hold the
            # clipboard while the harness reads it back.
            time.sleep(1.0)
            wait_until(lambda: PEER.clipboard() == EARLIER_CLIPBOARD, "the earlier clipboard text back")
            sidecar_path = recordings()[uuid]
            with open(sidecar_path, encoding="utf-8") as f:
                sidecar = json.load(f)
            self.assertEqual(sidecar["status"], "sent")
            self.assertIsNone(sidecar["last_error"])
            self.assertEqual(sidecar["transcript"], TRANSCRIPT)
            self.assertFalse(os.path.exists(wav), "the sent WAV is deleted")

        rotated = stored_token()
        self.assertTrue(rotated, "the refresh token is still in the credential store")
        self.assertNotEqual(rotated, token, "the refresh rotated the stored token")
        (upload,) = self.uploads()
        self.assertEqual(upload["status"], 200)
        sent = upload["multipart"]["wav"]
        self.assertEqual((sent["format_tag"], sent["channels"], sent["sample_rate"], sent["bits_per_sample"]),
                         (1, 1, 16000, 16))
        # The two presses as handled, against the two as sent: each may wait its turn on a busy
        # machine.
        self.assertAlmostEqual(sidecar["duration_ms"] / 1000, gap, delta=0.5)
        # The sidecar's duration is the wall clock's; the WAV's is what the microphone's feeder
        # wrote meanwhile, which falls behind on a loaded machine, but never by a rate's factor.
        self.assertLessEqual(sent["duration_ms"], sidecar["duration_ms"] + 100)
        self.assertGreaterEqual(sent["duration_ms"], 0.75 * sidecar["duration_ms"])
        headers = {name.lower(): value for name, value in upload["headers"]}
        self.assertEqual(headers["idempotency-key"], uuid)
        self.assertEqual(PEER.clipboard(), EARLIER_CLIPBOARD, "the clipboard stays restored")


def give_up(*_):
    raise TimeoutError("the dictation road under wine took longer than its limit")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ("harness", "peer", "credential-probe", "fake-service", "make-certs", "test-ca-dir"):
        parser.add_argument("--" + name, required=True)
    OPTIONS, rest = parser.parse_known_args()
    if not os.environ.get("WINEPREFIX") or not os.environ.get("DISPLAY"):
        print("skipped: needs WINEPREFIX and DISPLAY (scripts/windows-test)")
        return 77
    # Bounded as a whole, so that the processes are stopped before ctest's own limit strikes.
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(150)
    try:
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
        return 0 if result.wasSuccessful() else 1
    finally:
        signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main())

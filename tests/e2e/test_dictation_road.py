"""The road of one dictation on the real velno binary, driven from outside.

The scene: Xvfb with openbox, a private session bus with an unlocked gnome-keyring, the private
PulseAudio whose virtual microphone is fed Spanish speech from espeak-ng, the velno-fake-service
executable, a fake notification server and a small GTK editor that holds the focus. velno-harness
signs in once (the refresh token lands in the keyring); the binary's main page asks for
session_status when it loads, which rebuilds the session from that token. Each road then presses
Ctrl+Space with xdotool, speaks, presses it again two seconds later, and looks at what came out:
the upload the service received, the sidecar, the editor's text, the clipboard and the popup.
The last roads paste elsewhere: into a window that fetches the clipboard late (velno-late-reader),
and into xterm, where Ctrl+V is no paste (also under names on no list, and a transcript holding
control characters).
The binary runs under WebKitWebDriver ("--automation", test builds only), so that the failure
road can read the popup's notice through the page bridge, as the popup page polls it.

usage: pulse-env.sh run python3 test_dictation_road.py --velno V --harness H --fake-service F
           --make-certs M --test-ca-dir D --keyring-env K --notify-server N --editor E --late-reader L
           [Road.test_x]
Every wait is bounded; every daemon started here is stopped again, also on failure.
"""

import argparse
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import harness  # noqa: E402
import capture_tools as tools  # noqa: E402
import service_stack  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402
from processes import stop_process  # noqa: E402
from test_startup import WebDriver  # noqa: E402

EMAIL = "ana@example.es"
PASSWORD = "una clave"
ACCOUNT = "u_road"
PRESS_GAP = 2.0  # seconds between the two presses of the shortcut
DICTATION = "¿Qué tal, señor Muñoz? Añadí «comillas», el pingüino y 3,5 € — ¡listo! 🎉"
LEFT_ON_CLIPBOARD = ("Texto copiado al portapapeles. Pégalo con Ctrl+V (la ventana activa no aceptó el pegado "
                     "automático).")
LEFT_UNANSWERED = ("Texto copiado al portapapeles. La ventana activa aún no ha respondido: si no aparece en unos "
                   "segundos, pégalo con Ctrl+V.")
CTRL_V = b"\x16"  # what a terminal sends for Ctrl+V
WAIT = 15  # seconds; only a broken run waits this long
RATE = 16000
OPTIONS = None


def speech_s16_16k(text):
    """Spanish speech from espeak-ng as 16 kHz mono s16le (espeak-ng speaks at 22050 Hz)."""
    spoken = subprocess.run(["espeak-ng", "-v", "es", "--stdout", text], capture_output=True, timeout=30,
                            check=True).stdout
    with wave.open(io.BytesIO(spoken)) as w:
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    samples = memoryview(frames).cast("h")
    count = int(len(samples) * RATE / rate)
    out = bytearray()
    for i in range(count):  # linear interpolation is plenty for a test signal
        position = i * rate / RATE
        j = int(position)
        a = samples[j]
        b = samples[min(j + 1, len(samples) - 1)]
        out += int(a + (b - a) * (position - j)).to_bytes(2, "little", signed=True)
    return bytes(out)


class Microphone:
    """Feeds the virtual microphone at real-time pace, speech first, then silence, until stopped."""

    def __init__(self, speech):
        self._speech = speech
        self.fed = 0  # bytes written so far
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        writer = tools.PacedWriter(tools.env("PULSE_ENV_MIC_FIFO"), 2 * RATE)
        block = 2 * RATE // 50  # 20 ms
        data = self._speech
        try:
            while not self._stop.is_set():
                chunk, data = data[:block], data[block:]
                writer.write(chunk + bytes(block - len(chunk)))
                self.fed += block
        finally:
            writer.close()

    def stop(self):
        self._stop.set()
        self._thread.join(5)


class Scene:
    """Everything the roads share; close() stops whatever was started, in reverse order."""

    def __init__(self):
        self.closers = []
        self.desktop = None
        self.stack = None
        self.pid = None
        self.editor = None
        self.last_press = 0.0
        self.fed_ms = 0
        # What the last dictation's microphone fed after its stop press: the pipe keeps what no
        # capture read and hands it to the next one.
        self.carried_ms = 0
        self.earlier_ms = 0

    def close(self):
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as e:  # keep stopping the rest
                print(f"cleanup: {e!r}", file=sys.stderr)
        self.closers = []

    def start(self):
        self.stack = service_stack.Stack(OPTIONS.fake_service, OPTIONS.make_certs, OPTIONS.test_ca_dir,
                                         OPTIONS.keyring_env, prefix="velno-road-")
        self.closers.append(self.stack.stop)
        if not self.stack.start():
            raise unittest.SkipTest("dbus-daemon or gnome-keyring-daemon is not installed")
        self.stack.control("POST", "/__fake/accounts",
                           {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})

        self.desktop = Desktop()
        self.closers.append(self.desktop.close)
        self.closers.append(self.keep_logs)
        self.desktop.__enter__()
        self.desktop.start_window_manager()
        # The application's bus is the keyring's: the credentials and the notifications meet there.
        pulse = {k: v for k, v in os.environ.items() if k.startswith("PULSE_")}
        self.env = {**pulse, "DBUS_SESSION_BUS_ADDRESS": self.stack.bus,
                    "XDG_DATA_HOME": os.path.join(self.desktop.home, "data")}

        self.notices = os.path.join(self.desktop.dir, "notifications.jsonl")
        notify = subprocess.Popen([OPTIONS.notify_server, self.notices], env=self.desktop.env(self.env),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.closers.append(lambda: stop_process(notify))
        self.closers.append(notify.stdout.close)
        if notify.stdout.readline().strip() != "ready":
            raise AssertionError("the fake notification server did not start")

        # Sign in once, as a user would; the refresh token lands in the keyring.
        with harness.Home() as home:
            with harness.Session(OPTIONS.harness, home, args=("--api-base", self.stack.base),
                                 environ=self.stack.env(home)) as s:
                s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
        if not self.stack.stored_token():
            raise AssertionError("no refresh token in the keyring after signing in")
        self.stack.control("DELETE", "/__fake/requests")

        # Started by WebKitWebDriver (a test build's "--automation"), so that the test can call
        # commands through the page's own bridge, as the popup page does.
        self.driver = WebDriver(self.desktop, self.env)
        self.closers.append(self.driver.stop)
        self.driver.start_session(OPTIONS.velno, ["--automation", "--api-base", self.stack.base])
        self.pid = int(wait_until(lambda: subprocess.run(["pgrep", "-P", str(self.driver.proc.pid)],
                                                         capture_output=True, text=True).stdout.split(),
                                  WAIT, what="the velno process")[0])
        # The main page's session_status rebuilds the session with one refresh.
        wait_until(lambda: ("POST", "/v1/auth/refresh") in self.stack.requests(), WAIT,
                   what="the main page to restore the session")
        main = wait_until(lambda: [w for w in self.desktop.windows_of(self.pid, "Velno")
                                   if self.desktop.is_viewable(w)], WAIT, what="the main window")[0]
        self.desktop.request_close(main)
        wait_until(lambda: not self.desktop.is_viewable(main), WAIT, what="the main window to hide")

        # The application that has the focus: the paste goes there.
        self.editor_out = os.path.join(self.desktop.dir, "editor.out")
        with open(self.editor_out, "wb") as out:
            self.editor = subprocess.Popen([OPTIONS.editor], env=self.desktop.env(self.env), stdout=out,
                                           stderr=subprocess.DEVNULL)
        self.closers.append(lambda: stop_process(self.editor))
        wait_until(lambda: "focused" in self.editor_lines(), WAIT, what="the editor to hold the focus")

    def keep_logs(self):
        """The application's log and output, kept for a look after a failed run."""
        if not OPTIONS.out:
            return
        out = os.path.join(OPTIONS.out, "dictation-road")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        logs = os.path.join(self.env["XDG_DATA_HOME"], "Velno", "logs")
        for name in os.listdir(logs) if os.path.isdir(logs) else []:
            shutil.copy(os.path.join(logs, name), out)
        if getattr(self, "driver", None) is not None:
            shutil.copy(os.path.join(self.desktop.dir, "webdriver.log"), out)

    def assertAlive(self):
        if not os.path.exists(f"/proc/{self.pid}"):
            raise AssertionError("velno ended")

    def command(self, name):
        """One command through the page's bridge: the answer envelope {ok, value|error}."""
        return json.loads(self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"window.webkit.messageHandlers.velno.postMessage({{cmd: {json.dumps(name)}, args: {{}}}})"
            ".then(done, (e) => done(JSON.stringify({ok: false, error: String(e)})));"))

    def editor_lines(self):
        with open(self.editor_out, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def editor_text(self):
        texts = [line[5:] for line in self.editor_lines() if line.startswith("text ")]
        return bytes.fromhex(texts[-1]).decode("utf-8") if texts else ""

    def popup_viewable(self):
        return any(self.desktop.is_viewable(w) for w in self.desktop.windows_of(self.pid, "Velno · grabación"))

    def notifications(self):
        if not os.path.exists(self.notices):
            return []
        with open(self.notices, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def log_lines(self, text):
        """The application's log lines that hold `text`."""
        folder = os.path.join(self.env["XDG_DATA_HOME"], "Velno", "logs")
        found = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                found += [line for line in f if text in line]
        return found

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.desktop.env(), timeout=10, check=True)

    def on_window(self, title, action):
        """xdotool's `action` ("windowactivate", "windowfocus") on the window called `title`, once
        it exists. Found here, not by xdotool's own search: that one gives up with BadWindow when
        any window goes away while it looks, as a program just stopped does."""
        def find():
            for window in self.desktop.all_windows():
                try:
                    # Focus asked of a window not yet mapped is refused, and --sync then waits
                    # for a focus that never comes: a loaded machine maps it late.
                    if self.desktop.title(window) == title and self.desktop.is_viewable(window):
                        return window
                except Exception:  # it went away meanwhile
                    continue
            return None
        window = wait_until(find, WAIT, what=f"the window {title!r}")
        self.xdotool(action, "--sync", str(window.id))

    def set_primary(self, text):
        subprocess.run(["xclip", "-i", "-selection", "primary"], input=text, text=True, env=self.desktop.env(),
                       timeout=10, check=True)
        wait_until(lambda: subprocess.run(["xclip", "-o", "-selection", "primary"], env=self.desktop.env(),
                                          capture_output=True, text=True, timeout=10).stdout == text, WAIT,
                   what="xclip owning the primary selection")

    def clipboard(self, text=None):
        if text is None:
            return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.env(),
                                  capture_output=True, text=True, timeout=10).stdout
        # xclip stays behind to serve the selection until someone else owns it.
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text, text=True,
                       env=self.desktop.env(), timeout=10, check=True)
        return None

    def recordings(self):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "Velno", "users", ACCOUNT, "recordings")
        found = {}
        for day in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            for name in os.listdir(os.path.join(folder, day)):
                if name.endswith(".json"):
                    found[name[:-5]] = os.path.join(folder, day, name)
        return found

    def dictate(self, speech, on_stop=None):
        """Ctrl+Space, speech, Ctrl+Space two seconds later (then `on_stop()`, when given): the new
        recording's sidecar path, the popup's state during the capture, and the press gap as
        measured here."""
        before = set(self.recordings())
        # The pipe source keeps what is written before anyone records and hands it over when the
        # capture opens, so the speech starts with the press, as a speaker's would.
        # A press within 800 ms of the last accepted one is ignored, as it should be.
        time.sleep(max(0.0, self.last_press + 1.0 - time.monotonic()))
        self.xdotool("key", "ctrl+space")
        first = time.monotonic()
        mic = Microphone(speech)
        try:
            folder_wav = wait_until(lambda: self.wav_files() - self.known_wavs, WAIT, what="the recording's WAV")
            shown = wait_until(self.popup_viewable, WAIT, what="the popup during the capture")
            time.sleep(max(0.0, first + PRESS_GAP - time.monotonic()))
            fed_at_stop = mic.fed
            self.xdotool("key", "ctrl+space")
            self.last_press = time.monotonic()
            if on_stop:
                on_stop()
            gap = self.last_press - first
        finally:
            mic.stop()
            self.fed_ms = mic.fed * 1000 // (2 * RATE)
        self.earlier_ms = self.carried_ms
        self.carried_ms = (mic.fed - fed_at_stop) * 1000 // (2 * RATE)
        self.known_wavs |= folder_wav
        new = wait_until(lambda: set(self.recordings()) - before, WAIT, what="the recording's sidecar")
        (uuid,) = new
        return uuid, self.recordings()[uuid], shown, gap

    def wav_files(self):
        folder = os.path.join(self.env["XDG_DATA_HOME"], "Velno", "users", ACCOUNT, "recordings")
        found = set()
        for root, _, names in os.walk(folder):
            found |= {os.path.join(root, n) for n in names if n.endswith(".wav")}
        return found


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


SCENE = None


class Road(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global SCENE
        SCENE = Scene()
        try:
            SCENE.start()
            SCENE.known_wavs = set()
            cls.speech = speech_s16_16k("Hola, ¿qué tal? Esto es un dictado de prueba.")
        except BaseException:
            SCENE.close()
            raise

    @classmethod
    def tearDownClass(cls):
        SCENE.close()

    def setUp(self):
        self.s = SCENE
        self.s.assertAlive()
        self.s.stack.control("DELETE", "/__fake/requests")

    def uploads(self):
        return [r for r in self.s.stack.control("GET", "/__fake/requests") if r["target"] == "/v1/dictate"]

    def notice_text(self):
        answer = self.s.command("popup_get_notice")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def sidecar_settled(self, path):
        sidecar = read_json(path)
        return sidecar if sidecar["status"] in ("sent", "failed") else None

    def test_1_success_pastes_the_transcript_and_restores_the_clipboard(self):
        s = self.s
        s.clipboard("lo que había antes")
        s.stack.control("POST", "/__fake/next-transcript",
                        {"raw": "hola que tal esto es un dictado de prueba",
                         "corrected": "Hola, ¿qué tal? Esto es un dictado de prueba.", "latency_ms": 210})
        uuid, path, shown, gap = s.dictate(self.speech)
        self.assertTrue(shown, "the popup is shown during the capture")

        wait_until(lambda: s.editor_text() == "Hola, ¿qué tal? Esto es un dictado de prueba.", WAIT,
                   what="the transcript in the editor")
        sidecar = wait_until(lambda: self.sidecar_settled(path), WAIT, what="the sidecar to settle")
        self.assertEqual(sidecar["status"], "sent")
        self.assertIsNone(sidecar["last_error"])
        self.assertEqual(sidecar["transcript"], "Hola, ¿qué tal? Esto es un dictado de prueba.")
        self.assertFalse(os.path.exists(path[:-5] + ".wav"), "the sent WAV is deleted")
        wait_until(lambda: s.clipboard() == "lo que había antes", WAIT, what="the previous clipboard back")
        wait_until(lambda: not s.popup_viewable(), WAIT, what="the popup to hide after the paste")

        (upload,) = self.uploads()
        self.assertEqual(upload["status"], 200)
        wav = upload["multipart"]["wav"]
        self.assertEqual((wav["format_tag"], wav["channels"], wav["sample_rate"], wav["bits_per_sample"]),
                         (1, 1, 16000, 16))
        # The sidecar's duration is the capture's wall-clock time, the WAV's what the microphone
        # delivered in it. This test feeds the virtual microphone in real time from the first
        # press, and the pipe source hands over what was fed before the capture opened; on a busy
        # machine the feed (and the chord's handling) can fall behind by a few hundred
        # milliseconds: the WAV never holds more than was fed (for this capture, or after the
        # last one's stop press and left in the pipe), and nothing of what was delivered is lost
        # (most of the capture is there).
        self.assertLessEqual(wav["duration_ms"], s.fed_ms + s.earlier_ms)
        self.assertGreaterEqual(wav["duration_ms"], 0.75 * sidecar["duration_ms"])
        self.assertAlmostEqual(sidecar["duration_ms"] / 1000, gap, delta=0.5)
        headers = {name.lower(): value for name, value in upload["headers"]}
        self.assertEqual(headers["idempotency-key"], uuid)

    def test_2_refused_upload_fails_the_sidecar_and_pastes_nothing(self):
        s = self.s
        text_before = s.editor_text()
        s.stack.control("POST", "/__fake/script", {"method": "POST", "path": "/v1/dictate", "status": 500,
                                                   "body": json.dumps({"detail": "Fallo interno"})})
        _, path, shown, _ = s.dictate(self.speech)
        self.assertTrue(shown)
        # Read the notice as soon as the pipeline sets it: the popup page dismisses an error card
        # by itself after its countdown and then clears the notice.
        notice = wait_until(lambda: self.notice_text(), WAIT, what="the popup's notice")
        self.assertEqual(json.loads(notice),
                         {"kind": "error", "title": "Se nos ha ido el santo al cielo",
                          "subtitle": "No pudimos transcribir. Inténtalo de nuevo.", "segundos": 5})
        sidecar = wait_until(lambda: self.sidecar_settled(path), WAIT, what="the sidecar to settle")
        self.assertEqual(sidecar["status"], "failed")
        self.assertTrue(sidecar["last_error"], "the failure is recorded")
        self.assertTrue(os.path.exists(path[:-5] + ".wav"), "the audio is kept for a retry")
        self.assertEqual([u["status"] for u in self.uploads()], [500])
        time.sleep(1.0)  # past the popup's hide delay and the paste, had there been one
        self.assertEqual(s.editor_text(), text_before, "nothing is pasted")
        self.assertTrue(s.popup_viewable(), "the popup stays to show its notice")
        # The popup page counts the card down (5 s after a 450 ms shake) and clears the notice.
        wait_until(lambda: self.notice_text() == "", WAIT, what="the popup page to clear its notice")
        self.assertTrue(s.popup_viewable(), "dismissing the card leaves the popup shown")

    def test_3_expired_session_refreshes_once_retries_once_and_pastes(self):
        s = self.s
        for _ in range(3):
            s.stack.control("DELETE", "/__fake/requests")
            s.stack.control("POST", "/__fake/expire-access-tokens")
            s.stack.control("POST", "/__fake/next-transcript", {"raw": "segunda prueba", "corrected": "Segunda prueba."})
            text_before = s.editor_text()
            _, path, _, _ = s.dictate(self.speech)
            wait_until(lambda: s.editor_text() == text_before + "Segunda prueba.", WAIT, what="the retried transcript")
            self.assertEqual(read_json(path)["status"], "sent")
            log = s.stack.control("GET", "/__fake/requests")
            # The main page's version gate (an authorised history call every 60 s) may meet the
            # expired token first and refresh it before the upload: then the upload's own road
            # was not taken, and the run is repeated.
            if any(r["target"].startswith("/v1/history") and r["status"] == 401 for r in log):
                continue
            calls = [(r["target"], r["status"]) for r in log if r["target"] in ("/v1/dictate", "/v1/auth/refresh")]
            self.assertEqual(calls, [("/v1/dictate", 401), ("/v1/auth/refresh", 200), ("/v1/dictate", 200)])
            return
        self.fail("the page's version gate met the expired token first in every run")

    def test_4_two_transcripts_answered_together_are_both_pasted_whole(self):
        s = self.s
        s.clipboard("lo que había antes")
        text_before = s.editor_text()
        # A slow service: the first upload is held while the user dictates again, then both are
        # answered at the same moment.
        s.stack.control("POST", "/__fake/script", {"method": "POST", "path": "/v1/dictate", "action": "hold",
                                                   "times": 2})
        texts = ["Dictado 161: primera parte. ", "Dictado 162: segunda parte. "]
        for text in texts:
            s.stack.control("POST", "/__fake/next-transcript", {"raw": text, "corrected": text})
        s.dictate(self.speech)
        s.dictate(self.speech)
        wait_until(lambda: s.stack.control("GET", "/__fake/held")["held"] == 2, WAIT, what="both uploads held")
        s.stack.control("POST", "/__fake/release-held")

        both = [text_before + texts[0] + texts[1], text_before + texts[1] + texts[0]]
        wait_until(lambda: s.editor_text() in both, WAIT, what="both transcripts in the editor")
        wait_until(lambda: s.clipboard() == "lo que había antes", WAIT, what="the previous clipboard back")

    def test_4b_texts_land_in_the_order_they_were_spoken_whichever_answer_comes_first(self):
        s = self.s
        s.clipboard("lo que había antes")
        text_before = s.editor_text()
        pasted = lambda: [line for line in s.log_lines("transcript pasted") if "velno_lib::commands" in line]  # noqa: E731
        outcomes_before = len(pasted())
        # The first upload is held; the second is answered at once and takes the first transcript
        # in the service's queue, the first takes the next when it is let go.
        first, second = "Hola mundo, primero. ", "Segundo dictado. "
        s.stack.control("POST", "/__fake/script", {"method": "POST", "path": "/v1/dictate", "action": "hold"})
        for text in (second, first):
            s.stack.control("POST", "/__fake/next-transcript", {"raw": text, "corrected": text})
        s.dictate(self.speech)
        wait_until(lambda: s.stack.control("GET", "/__fake/held")["held"] == 1, WAIT, what="the first upload held")
        _, second_path, _, _ = s.dictate(self.speech)
        wait_until(lambda: self.sidecar_settled(second_path), WAIT, what="the second dictation transcribed")
        self.assertEqual(read_json(second_path)["transcript"], second)
        # Its text is ready and its window has the focus: it waits for the first.
        wait_until(lambda: not s.popup_viewable(), WAIT, what="the popup to hide before the paste")
        s.stack.control("POST", "/__fake/release-held")

        wait_until(lambda: len(pasted()) == outcomes_before + 2, WAIT, what="both pastes")
        self.assertEqual(s.editor_text(), text_before + first + second)
        self.assertEqual(s.log_lines("an earlier dictation is still being transcribed"), [])
        wait_until(lambda: s.clipboard() == "lo que había antes", WAIT, what="the previous clipboard back")

    # Dictations into other windows than the editor: each road starts its own window, which
    # takes the focus, and stops it at its end.

    def start(self, argv):
        """A window that takes the focus from the editor, stopped again at the road's end; its
        output lines are gathered by a thread."""
        proc = subprocess.Popen(argv, env=self.s.desktop.env({**self.s.env, "LC_ALL": "C.UTF-8"}),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: stop_process(proc))
        lines = []
        threading.Thread(target=lambda: lines.extend(iter(proc.stdout.readline, b"")), daemon=True).start()
        self.started = proc
        return lines

    def poller(self):
        """A program that reads the clipboard every 250 ms, as a clipboard manager or a clipboard
        sync does."""
        self.start(["sh", "-c", "while :; do xclip -o -selection clipboard >/dev/null 2>&1; sleep 0.25; done"])

    def stopper(self, pid, seconds):
        """What stops `pid` (SIGSTOP) at the dictation's stop and lets it go on `seconds` later."""
        def stop():
            os.kill(pid, signal.SIGSTOP)
            timer = threading.Timer(seconds, lambda: os.kill(pid, signal.SIGCONT))
            timer.start()
            self.addCleanup(lambda: (timer.cancel(), os.kill(pid, signal.SIGCONT)))
        return stop

    def late_reader(self, delay="1500"):
        """A window that asks for the clipboard `delay` ms after Ctrl+V."""
        lines = self.start([OPTIONS.late_reader, delay])
        wait_until(lambda: b"focused\n" in lines, WAIT, what="the late reader to hold the focus")
        return lines

    def terminal(self, *options):
        """xterm in raw mode, every byte its program receives written to a file, focused. Its
        Shift+Insert pastes the clipboard ("Select to Clipboard"). `options` go to xterm before
        its program."""
        folder = os.path.join(self.s.desktop.dir, "terminal")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        received = os.path.join(folder, "received")
        marker = os.path.join(folder, "ready")
        script = f"stty raw -echo && : > {marker} && exec cat > {received}"
        self.start(["xterm", "-u8", "-xrm", "*selectToClipboard: true", "-T", "velno terminal", *options, "-e", "sh",
                    "-c", script])
        wait_until(lambda: os.path.exists(marker), WAIT, what="the terminal")
        self.s.on_window("velno terminal", "windowfocus")

        def read():
            with open(received, "rb") as f:
                return f.read()
        return read

    def outcome_lines(self):
        return [line for line in self.s.log_lines("velno_lib::commands")
                if any(o in line for o in ("transcript pasted", "transcript typed", "transcript left on clipboard"))]

    def dictate_elsewhere(self, text, on_stop=None):
        """Dictates `text`; answers the paste's outcome line of the log and the notifications
        shown since the dictation began."""
        self.s.clipboard("lo que había antes")
        self.s.stack.control("POST", "/__fake/next-transcript", {"raw": text, "corrected": text})
        notified = len(self.s.notifications())
        before = len(self.outcome_lines())
        self.s.dictate(self.speech, on_stop)
        line = wait_until(lambda: self.outcome_lines()[before:], WAIT, what="the paste's outcome in the log")[0]
        return line, lambda: self.s.notifications()[notified:]

    def test_5_a_window_that_fetches_late_gets_the_transcript(self):
        lines = self.late_reader()
        outcome, notices = self.dictate_elsewhere(DICTATION)
        self.assertIn("transcript pasted", outcome)
        self.assertEqual(notices(), [])
        pasted = wait_until(lambda: [line for line in lines if line.startswith(b"pasted ")], WAIT, what="the paste")
        self.assertEqual([bytes.fromhex(p[7:].decode().strip()).decode() for p in pasted], [DICTATION])
        self.assertEqual(self.s.clipboard(), "lo que había antes")

    def test_6_a_terminal_gets_the_transcript_typed(self):
        received = self.terminal()
        outcome, notices = self.dictate_elsewhere(DICTATION)
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(notices(), [])
        self.assertEqual(wait_until(lambda: received() == DICTATION.encode() and received(), WAIT,
                                    what="the typed transcript"), DICTATION.encode(), "no Ctrl+V before it")
        self.assertEqual(self.s.clipboard(), "lo que había antes")

    def test_7_a_line_break_typed_into_a_terminal_runs_nothing(self):
        received = self.terminal()
        # A shell without bracketed paste (dash) would run each line at its line break: the text
        # goes in as one line, and only the person's Return runs it.
        outcome, notices = self.dictate_elsewhere("ls\nrm -r carpeta")
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(notices(), [])
        self.mark_end(received)
        self.assertEqual(received(), b"ls rm -r carpeta#", "one line: no Ctrl+V, no Return")
        self.assertEqual(self.s.clipboard(), "lo que había antes")

    def test_8_a_program_polling_the_clipboard_is_no_paste(self):
        """Beside a reader of the clipboard every 250 ms: xterm, the editor stopped 1.5 s at the
        dictation's stop, and a window busy 700 ms after Ctrl+V."""
        s = self.s
        self.poller()
        received = self.terminal()
        outcome, notices = self.dictate_elsewhere(DICTATION)
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(wait_until(lambda: received() == DICTATION.encode() and received(), WAIT,
                                    what="the typed transcript"), DICTATION.encode())
        self.assertEqual(notices(), [])
        self.assertEqual(s.clipboard(), "lo que había antes")
        stop_process(self.started)

        s.on_window("velno inject target", "windowactivate")
        text_before = s.editor_text()
        outcome, notices = self.dictate_elsewhere(DICTATION, on_stop=self.stopper(s.editor.pid, 1.5))
        self.assertIn("transcript pasted", outcome)
        self.assertEqual(wait_until(lambda: s.editor_text() != text_before and s.editor_text(), WAIT,
                                    what="the editor's paste"), text_before + DICTATION)
        self.assertEqual(notices(), [])
        self.assertEqual(s.clipboard(), "lo que había antes")

        lines = self.late_reader("700")
        outcome, notices = self.dictate_elsewhere(DICTATION)
        self.assertIn("transcript pasted", outcome)
        pasted = wait_until(lambda: [line for line in lines if line.startswith(b"pasted ")], WAIT, what="the paste")
        self.assertEqual([bytes.fromhex(p[7:].decode().strip()).decode() for p in pasted], [DICTATION])
        self.assertEqual(notices(), [])
        self.assertEqual(s.clipboard(), "lo que había antes")

    def test_9_a_window_stopped_5_s_gets_the_transcript_once_and_never_the_old_clipboard(self):
        s = self.s
        s.on_window("velno inject target", "windowactivate")
        text_before = s.editor_text()
        outcome, notices = self.dictate_elsewhere(DICTATION, on_stop=self.stopper(s.editor.pid, 5.5))
        self.assertIn("transcript left on clipboard", outcome)
        # It may still paste by itself: the person is told to wait before pasting.
        self.assertEqual([(n["summary"], n["body"]) for n in wait_until(notices, WAIT, what="the notification")],
                         [("Velno", LEFT_UNANSWERED)])
        self.assertEqual(wait_until(lambda: s.editor_text() != text_before and s.editor_text(), WAIT,
                                    what="the editor's late paste"), text_before + DICTATION)
        time.sleep(0.5)
        self.assertEqual(s.editor_text(), text_before + DICTATION, "once, and nothing typed")
        # Once it has pasted, the person's own clipboard comes back.
        wait_until(lambda: s.clipboard() == "lo que había antes", WAIT, what="the previous clipboard back")

        # A terminal that reads its keys 5 s late gets the text typed whole.
        received = self.terminal()
        outcome, _ = self.dictate_elsewhere(DICTATION, on_stop=self.stopper(self.started.pid, 5.5))
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(wait_until(lambda: len(received()) >= len(DICTATION.encode()) and received(), WAIT,
                                    what="the typed transcript"), DICTATION.encode())


    def test_10_a_terminal_of_a_class_nobody_knows_gets_no_ctrl_v(self):
        # Neither its instance nor its class name is on any list.
        received = self.terminal("-name", "something", "-class", "Something")
        outcome, notices = self.dictate_elsewhere(DICTATION)
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(notices(), [])
        self.assertEqual(wait_until(lambda: received() == DICTATION.encode() and received(), WAIT,
                                    what="the typed transcript"), DICTATION.encode(), "no Ctrl+V before it")
        self.assertEqual(self.s.clipboard(), "lo que había antes")

        outcome, notices = self.dictate_elsewhere("ls\nrm -r carpeta")
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(notices(), [])
        self.mark_end(received)
        self.assertEqual(received(), DICTATION.encode() + b"ls rm -r carpeta#", "one line: no Ctrl+V, no Return")
        self.assertEqual(self.s.clipboard(), "lo que había antes")

    def mark_end(self, received):
        """Types a mark after what the dictation sent: keys reach the terminal in their order, so
        once the mark is there, whatever came before it is there too."""
        self.s.xdotool("type", "#")
        wait_until(lambda: received().endswith(b"#"), WAIT, what="the mark typed after the dictation")

    def test_11_no_control_key_of_a_transcript_reaches_the_program(self):
        """A transcript is text from the network: a control character in it is never a key, nor is
        a line break. Ctrl+O at the end of a line would run it in bash
        (operate-and-get-next), Ctrl+C or Escape end its protected paste; a tab completes."""
        received = self.terminal()
        text = "echo hola\x0f a\x03 b\x04 c\x15 d\x1b e\x1a f\x7f g\th"
        shown = "echo hola␏ a␃ b␄ c␕ d␛ e␚ f␡ g h"
        outcome, notices = self.dictate_elsewhere(text)
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(wait_until(lambda: received() == shown.encode() and received(), WAIT,
                                    what="the typed stand-ins"), shown.encode())
        self.assertEqual(notices(), [])
        self.assertEqual(self.s.clipboard(), "lo que había antes")

        # With line breaks, the same stand-ins on one line: no Return runs it.
        outcome, notices = self.dictate_elsewhere(text + "\nrm -r carpeta\r")
        self.assertIn("transcript typed via Unicode fallback", outcome)
        self.assertEqual(notices(), [])
        self.mark_end(received)
        self.assertEqual(received(), (shown + shown + " rm -r carpeta#").encode(), "only text, no key")
        self.assertEqual(self.s.clipboard(), "lo que había antes")


def give_up(*_):
    raise TimeoutError("the dictation road took longer than its limit")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for name in ("velno", "harness", "fake-service", "make-certs", "test-ca-dir", "keyring-env", "notify-server",
                 "editor", "late-reader"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--out")
    OPTIONS, rest = parser.parse_known_args()
    for tool in ("espeak-ng", "xdotool", "xclip", "openbox", "xterm"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return 77
    # Bounded as a whole, so that the daemons are stopped before ctest's own limit strikes.
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(330)
    try:
        result = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result
        if result.skipped and not result.failures and not result.errors and result.testsRun == len(result.skipped):
            return 77
        return 0 if result.wasSuccessful() else 1
    finally:
        signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main())

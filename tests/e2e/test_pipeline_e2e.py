"""A dictation end to end: velno-harness signed in against the velno-fake-service executable (the
refresh token in a private gnome-keyring), recording from the virtual microphone of the private
PulseAudio, started and stopped with popup_dictate; the automatic transcription sends the WAV,
records the transcript in the sidecar, deletes the WAV, emits "transcribed" and pastes. And a
capture killed with SIGKILL, which the next start repairs and sweeps once signed in.

usage: pulse-env.sh run test_pipeline_e2e.py HARNESS FAKE_SERVICE MAKE_CERTS TEST_CA_DIR KEYRING_ENV
Exits 77 (skipped) when the keyring cannot run here. Every daemon it starts is stopped again.
"""

import json
import math
import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import harness  # noqa: E402
import capture_tools as tools  # noqa: E402
import service_stack  # noqa: E402

if len(sys.argv) < 6:
    sys.exit(__doc__)
HARNESS, FAKE_SERVICE, MAKE_CERTS, TEST_CA_DIR, KEYRING_ENV = sys.argv[1:6]
del sys.argv[1:6]

EMAIL = "ana@example.es"
PASSWORD = "una clave"
ACCOUNT = "u_e2e"
WAIT_LIMIT = 10  # seconds; only a broken run waits this long
STACK = service_stack.Stack(FAKE_SERVICE, MAKE_CERTS, TEST_CA_DIR, KEYRING_ENV, prefix="velno-pipeline-e2e-")


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def wav_path(home, uuid):
    folder = home.app_dir("users", ACCOUNT, "recordings")
    for day in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        candidate = os.path.join(folder, day, uuid + ".wav")
        if os.path.exists(candidate):
            return candidate
    return None


def tone_s16(count, rate=16000, frequency=440):
    return struct.pack(f"<{count}h", *(int(8000 * math.sin(2 * math.pi * frequency * i / rate)) for i in range(count)))


class DictationEndToEnd(unittest.TestCase):
    def test_popup_dictate_records_sends_stores_and_pastes(self):
        STACK.control("POST", "/__fake/accounts",
                      {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})
        STACK.control("POST", "/__fake/next-transcript", {"raw": "hola que tal", "corrected": "Hola, ¿qué tal?",
                                                          "provider": "openai", "model": "m-1", "latency_ms": 321})
        with harness.Home() as home:
            with harness.Session(HARNESS, home, args=("--api-base", STACK.base), environ=STACK.env(home)) as s:
                s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
                STACK.control("DELETE", "/__fake/requests")

                self.assertIsNone(s.value({"cmd": "popup_dictate"}))
                uuid = s.wait_event("recording-started")["uuid"]
                wait_until(lambda: wav_path(home, uuid), "the recording's WAV file")
                wav = wav_path(home, uuid)
                # About a second: the WAV writer's 8 KiB buffer reaches the file for the 4th time only
                # once the very last sample has arrived.
                tools.write_fifo(tools.env("PULSE_ENV_MIC_FIFO"), tone_s16(4 * 4096 + 1))
                wait_until(lambda: os.path.getsize(wav) == 44 + 4 * 8192, "the samples")
                self.assertIsNone(s.value({"cmd": "popup_dictate"}))
                stopped = s.wait_event("recording-stopped")["result"]

                transcribed = s.wait_event("transcribed")["result"]
                self.assertEqual(transcribed, {"text": "Hola, ¿qué tal?", "original_text": "hola que tal",
                                               "provider": "openai", "model": "m-1", "latency_ms": 321})
                keys = s.wait_for(lambda line: "keys" in line)["keys"]
                self.assertEqual(keys["records"], 4, "Ctrl+V")
                self.assertEqual(keys["clipboard"], "Hola, ¿qué tal?")
                self.assertIs(s.value({"cmd": "popup_processing"}), False)

            self.assertEqual(stopped["uuid"], uuid)
            self.assertFalse(os.path.exists(wav), "the sent audio is deleted")
            with open(stopped["sidecar_path"], encoding="utf-8") as f:
                sidecar = json.load(f)
            self.assertEqual(sidecar["status"], "sent")
            self.assertEqual(sidecar["transcript"], "Hola, ¿qué tal?")
            self.assertEqual(sidecar["transcript_length"], 15)
            self.assertEqual(sidecar["raw_transcript"], "hola que tal")
            self.assertEqual(sidecar["corrected_transcript"], "Hola, ¿qué tal?")
            self.assertEqual((sidecar["provider"], sidecar["model"]), ("openai", "m-1"))
            self.assertTrue(sidecar["sent_at"].endswith("Z"))
            self.assertIsNone(sidecar["last_error"])

            uploads = [r for r in STACK.control("GET", "/__fake/requests") if r["target"] == "/v1/dictate"]
            self.assertEqual(len(uploads), 1)
            headers = {name.lower(): value for name, value in uploads[0]["headers"]}
            self.assertEqual(headers["idempotency-key"], uuid)
            self.assertEqual(uploads[0]["status"], 200)

    def test_a_capture_killed_with_sigkill_is_repaired_and_swept_by_the_next_start(self):
        email, password, account = "kill@example.es", "otra clave", "u_killed"
        STACK.control("POST", "/__fake/accounts",
                      {"email": email, "password": password, "onboarded": True, "user_id": account})
        with harness.Home() as home:
            s = harness.Session(HARNESS, home, args=("--api-base", STACK.base), environ=STACK.env(home))
            try:
                # Before signing in: the sign-in's catch-up (review note) saves the settings it read then.
                settings = s.value({"cmd": "get_settings"})
                s.value({"cmd": "update_settings", "args": {"newSettings": dict(settings, audio_retention_days=1)}})
                s.value({"cmd": "auth_login", "args": {"email": email, "password": password}})
                self.assertIsNone(s.value({"cmd": "popup_dictate"}))
                uuid = s.wait_event("recording-started")["uuid"]
                folder = home.app_dir("users", account, "recordings")
                wait_until(lambda: os.path.isdir(folder) and os.listdir(folder), "the day folder")
                day = os.path.join(folder, os.listdir(folder)[0])
                killed = os.path.join(day, uuid + ".wav")
                tools.write_fifo(tools.env("PULSE_ENV_MIC_FIFO"), tone_s16(4 * 4096 + 1))
                wait_until(lambda: os.path.getsize(killed) == 44 + 4 * 8192, "the samples")
            finally:
                s.kill()

            with open(killed, "rb") as f:
                left = f.read()
            self.assertEqual((struct.unpack_from("<I", left, 4)[0], struct.unpack_from("<I", left, 40)[0]), (0, 0),
                             "the kill left both sizes at zero")
            self.assertFalse(os.path.exists(os.path.join(day, uuid + ".json")), "and no sidecar")
            last_written = os.stat(killed).st_mtime_ns
            # The same left days ago: older than the retention.
            old = os.path.join(day, "0b8f0e6e-0000-4000-8000-0000000000aa.wav")
            with open(old, "wb") as f:
                f.write(left)
            three_days_ago = time.time() - 3 * 86400
            os.utime(old, (three_days_ago, three_days_ago))

            # The next start, at once: once signed in (the session rebuilt from the keyring), the
            # kill's capture gets its sizes and the retention sweep takes the old one.
            with harness.Session(HARNESS, home, args=("--api-base", STACK.base, "--log-stderr"),
                                 environ=STACK.env(home)) as s:
                self.assertTrue(s.value({"cmd": "session_status"})["logged_in"])

                def repaired():
                    with open(killed, "rb") as f:
                        return struct.unpack_from("<I", f.read(44), 40)[0] != 0
                wait_until(lambda: not os.path.exists(old) and repaired(), "the repair and the sweep")
                self.assertEqual(s.value({"cmd": "list_recordings_today"}), [], "a WAV without sidecar is listed nowhere")
                s.value({"cmd": "auth_logout"})  # the keyring is shared with the other tests
            with open(killed, "rb") as f:
                now = f.read()
            self.assertEqual(now[44:], left[44:], "the samples are kept")
            self.assertEqual(struct.unpack_from("<I", now, 4)[0], len(now) - 8)
            self.assertEqual(struct.unpack_from("<I", now, 40)[0], 4 * 8192)
            self.assertEqual(os.stat(killed).st_mtime_ns, last_written, "the repair keeps the time of the last write")


if __name__ == "__main__":
    sys.exit(service_stack.run_suite(STACK, 200))

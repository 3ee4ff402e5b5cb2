"""Captures through velno-harness and the real PulseAudio input service, against the private
server of pulse-env.sh: its 16 kHz s16 microphone (the default source) and its 48 kHz float
stereo source, both fed from FIFOs.

Run: pulse-env.sh run python3 test_capture_e2e.py <velno-harness>
"""

import hashlib
import json
import math
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402
import capture_tools as tools  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velno-harness"
ACCOUNT = "u_e2e"
WAIT_LIMIT = 10  # seconds; only a broken capture waits this long

SIDECAR_KEYS = ["version", "uuid", "wav_path", "wav_sha256", "device_name", "sample_rate", "channels",
                "sample_format", "duration_ms", "samples_written", "bytes_written", "captured_at", "language",
                "status", "provider", "model", "transcript_length", "transcript", "raw_transcript",
                "corrected_transcript", "sent_at", "last_error"]


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def wav_path(home, uuid):
    folder = home.app_dir("users", ACCOUNT, "recordings")
    for day in sorted(os.listdir(folder)):
        candidate = os.path.join(folder, day, uuid + ".wav")
        if os.path.exists(candidate):
            return candidate
    raise AssertionError(f"no WAV file for {uuid}")


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class CaptureThroughPulseAudio(unittest.TestCase):
    def session(self, home):
        return harness.Session(BINARY, home, args=("--account", ACCOUNT))

    def check_sidecar(self, result, sample_format, device_name):
        with open(result["sidecar_path"], encoding="utf-8") as f:
            sidecar = json.load(f)
        self.assertEqual(list(sidecar), SIDECAR_KEYS)
        self.assertEqual(sidecar["status"], "pending")
        self.assertEqual(sidecar["sample_format"], sample_format)
        self.assertEqual(sidecar["device_name"], device_name)
        self.assertEqual(sidecar["language"], "es")
        for key in ("uuid", "wav_sha256", "duration_ms", "samples_written", "bytes_written"):
            self.assertEqual(sidecar[key], result[key], key)
        self.assertEqual(sidecar["wav_path"], result["path"])
        self.assertEqual((sidecar["sample_rate"], sidecar["channels"]), (16000, 1))
        for key in SIDECAR_KEYS[14:]:
            self.assertIsNone(sidecar[key], key)

    def test_lists_both_sources_and_the_default(self):
        with harness.Home() as home:
            with self.session(home) as s:
                self.assertEqual(s.value({"cmd": "list_audio_devices"}), [
                    {"name": tools.env("PULSE_ENV_MIC_NAME"), "is_default": True},
                    {"name": tools.env("PULSE_ENV_FLOAT_NAME"), "is_default": False},
                ])

    def test_the_s16_microphone_stores_exactly_the_samples_fed(self):
        # 8 × 4096 + 1 samples: the WAV writer flushes its 8 KiB buffer for the 8th time only when
        # the very last sample arrives, so a file of 44 + 8 × 8192 bytes proves they all came.
        k = 8
        fed = [(i * 37) % 65536 - 32768 for i in range(k * 4096 + 1)]
        fed[100:103] = [-32768, 32767, 0]
        with harness.Home() as home:
            with self.session(home) as s:
                uuid = s.value({"cmd": "start_capture", "args": {"language": "es"}})
                self.assertEqual(s.value({"cmd": "recording_status"})["uuid"], uuid)
                path = wav_path(home, uuid)
                tools.write_fifo(tools.env("PULSE_ENV_MIC_FIFO"), struct.pack(f"<{len(fed)}h", *fed))
                wait_until(lambda: os.path.getsize(path) == 44 + k * 8192, "every fed sample")
                result = s.value({"cmd": "stop_capture"})
                self.assertIsNone(s.value({"cmd": "recording_status"}))
                self.assertEqual(s.events, [
                    {"event": "recording-started", "payload": {"uuid": uuid}},
                    {"event": "recording-stopped", "payload": {"result": result}},
                ])

            data = file_bytes(path)
            self.assertEqual(result["path"], path)
            self.assertEqual(result["samples_written"], len(fed))
            self.assertEqual(result["bytes_written"], 44 + 2 * len(fed))
            self.assertEqual(result["bytes_written"], len(data))
            self.assertEqual(result["wav_sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual((result["sample_rate"], result["channels"]), (16000, 1))
            self.assertEqual(result["device_name"], tools.env("PULSE_ENV_MIC_NAME"))
            header, samples = tools.read_wav(path)
            self.assertEqual((header["rate"], header["channels"], header["bits"]), (16000, 1, 16))
            self.assertEqual(header["data_size"], 2 * len(fed))
            self.assertEqual(samples, [tools.stored_i16(v) for v in fed])
            self.assertEqual(samples[100:103], [-32767, 32767, 0])
            self.check_sidecar(result, "I16", tools.env("PULSE_ENV_MIC_NAME"))

    def test_a_1khz_tone_at_48khz_float_becomes_a_1khz_tone_at_16khz(self):
        seconds = 2.0
        with harness.Home() as home:
            with self.session(home) as s:
                s.value({"cmd": "update_settings",
                         "args": {"newSettings": {"input_device": tools.env("PULSE_ENV_FLOAT_NAME")}}})
                uuid = s.value({"cmd": "start_capture", "args": {"language": "es"}})
                writer = tools.PacedWriter(tools.env("PULSE_ENV_FLOAT_FIFO"), 48000 * 2 * 4)
                block = 0.02
                for i in range(int(seconds / block)):
                    writer.write(tools.tone_f32_stereo(1000, block, start_frame=int(i * block * 48000)))
                writer.close()
                path = wav_path(home, uuid)
                # The stream is live (its level shows the tone); the last block follows within a
                # few 10 ms fragments, and the count below allows for a late one anyway.
                wait_until(lambda: s.value({"cmd": "popup_audio_level"}) > 0.45, "the tone's level")
                time.sleep(0.2)
                result = s.value({"cmd": "stop_capture"})

            data = file_bytes(path)
            self.assertEqual(result["bytes_written"], len(data))
            self.assertEqual(result["bytes_written"], 44 + 2 * result["samples_written"])
            self.assertEqual(result["wav_sha256"], hashlib.sha256(data).hexdigest())
            _, samples = tools.read_wav(path)
            # 96,000 frames resampled by 3, padded to whole chunks and flushed.
            self.assertGreaterEqual(len(samples), 31000)
            self.assertLessEqual(len(samples), 33500)
            middle = [x / 32767 for x in samples[4000:-4000]]
            self.assertAlmostEqual(tools.zero_crossing_frequency(middle, 16000), 1000, delta=2)
            rms = math.sqrt(sum(x * x for x in middle) / len(middle))
            self.assertAlmostEqual(rms, 0.5 / math.sqrt(2), delta=0.02)
            tone = tools.goertzel_power(middle, 1000, 16000)
            for other in (500, 2000, 3000, 5000, 7000):
                self.assertLess(tools.goertzel_power(middle, other, 16000), tone * 1e-4, other)
            self.check_sidecar(result, "F32", tools.env("PULSE_ENV_FLOAT_NAME"))

    def test_the_level_monitor_reads_the_source_without_recording(self):
        with harness.Home() as home:
            with self.session(home) as s:
                self.assertIsNone(s.value({"cmd": "start_input_monitor",
                                           "args": {"deviceName": tools.env("PULSE_ENV_FLOAT_NAME")}}))
                writer = tools.PacedWriter(tools.env("PULSE_ENV_FLOAT_FIFO"), 48000 * 2 * 4)
                for i in range(10):
                    writer.write(tools.tone_f32_stereo(1000, 0.02, start_frame=i * 960))
                writer.close()
                wait_until(lambda: s.value({"cmd": "popup_audio_level"}) > 0.45, "the monitor's level")
                self.assertIsNone(s.value({"cmd": "stop_input_monitor"}))
                self.assertEqual(s.value({"cmd": "popup_audio_level"}), 0.0)
                self.assertFalse(os.path.exists(home.app_dir("users", ACCOUNT, "recordings")))

    def test_releasing_the_capture_before_quitting_finalizes_its_wav_without_sidecar(self):
        fed = [1000] * (4 * 4096 + 1)
        with harness.Home() as home:
            with self.session(home) as s:
                uuid = s.value({"cmd": "start_capture"})
                path = wav_path(home, uuid)
                tools.write_fifo(tools.env("PULSE_ENV_MIC_FIFO"), struct.pack(f"<{len(fed)}h", *fed))
                wait_until(lambda: os.path.getsize(path) == 44 + 4 * 8192, "the fed samples")
                # What an orderly quit asks for before the process ends; checked while it still runs.
                self.assertIs(s.value({"harness": "release_active_capture"}), True)
                header, samples = tools.read_wav(path)
                self.assertEqual(len(samples), len(fed))
                self.assertEqual(header["data_size"], 2 * len(fed))
                self.assertEqual(header["riff_size"], 36 + 2 * len(fed))
                self.assertFalse(os.path.exists(path[:-3] + "json"))
                self.assertIsNone(s.value({"cmd": "recording_status"}))
                self.assertIs(s.value({"harness": "release_active_capture"}), False)

if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The recordings store's commands through velno-harness."""

import json
import os
import sys
import unittest

import harness

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velno-harness"
NO_ACCOUNT = {"ok": False, "error": {"kind": "config", "message": "invalid configuration: no active account for "
                                                                  "user-scoped local storage"}}


def seed(home, account, day, uuid, captured_at, status="sent", transcript_length=None):
    folder = home.app_dir("users", account, "recordings", day)
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, uuid + ".wav")
    with open(wav, "wb") as f:
        f.write(b"RIFF")
    sidecar = {"version": 1, "uuid": uuid, "wav_path": wav, "wav_sha256": "00", "device_name": "Mic",
               "sample_rate": 16000, "channels": 1, "sample_format": "I16", "duration_ms": 60000,
               "samples_written": 960000, "bytes_written": 1920044, "captured_at": captured_at,
               "language": "es", "status": status, "transcript_length": transcript_length}
    with open(os.path.join(folder, uuid + ".json"), "w", encoding="utf-8") as f:
        json.dump(sidecar, f)
    return wav


class StoreCommands(unittest.TestCase):
    def test_without_an_account_every_command_answers_the_config_error(self):
        with harness.Home() as home:
            out, _ = harness.run(BINARY, home, [
                {"cmd": "list_recording_dates"},
                {"cmd": "list_recordings_for_date", "args": {"date": "not-a-date"}},
                {"cmd": "list_recordings_today"},
                {"cmd": "delete_recording", "args": {"uuid": "abc"}},
                {"cmd": "recording_stats_today"},
                {"cmd": "recording_stats_global"},
                {"cmd": "user_recordings_dir"},
            ])
            self.assertEqual(harness.answers(out), [NO_ACCOUNT] * 7)

    def test_lists_deletes_and_counts_in_the_accounts_folder(self):
        with harness.Home() as home:
            a = "0b8f0e6e-0000-4000-8000-00000000000a"
            b = "0b8f0e6e-0000-4000-8000-00000000000b"
            c = "0b8f0e6e-0000-4000-8000-00000000000c"
            wav_a = seed(home, "u_1", "2026-05-03", a, "2026-05-03T09:00:00Z", transcript_length=50)
            seed(home, "u_1", "2026-05-03", b, "2026-05-03T11:00:00Z", transcript_length=25)
            seed(home, "u_1", "2026-05-04", c, "2026-05-04T08:00:00Z", status="pending")
            out, _ = harness.run(BINARY, home, [
                {"cmd": "list_recording_dates"},
                {"cmd": "list_recordings_for_date", "args": {"date": "2026-05-03"}},
                {"cmd": "list_recordings_for_date", "args": {"date": "../2026-05-03"}},
                {"cmd": "list_recordings_for_date", "args": {}},
                {"cmd": "delete_recording", "args": {"uuid": a}},
                {"cmd": "delete_recording", "args": {"uuid": a}},
                {"cmd": "delete_recording", "args": {"uuid": "../../x"}},
                {"cmd": "recording_stats_global"},
                {"cmd": "user_recordings_dir"},
            ], args=["--account", "u@1"])
            got = harness.answers(out)
            self.assertEqual(got[0], {"ok": True, "value": ["2026-05-04", "2026-05-03"]})
            self.assertTrue(got[1]["ok"])
            self.assertEqual([r["uuid"] for r in got[1]["value"]], [b, a])
            self.assertEqual(got[2], {"ok": True, "value": []})
            self.assertEqual(got[3], {"ok": False, "error": "invalid args `date` for command "
                                                            "`list_recordings_for_date`: missing required key date"})
            self.assertEqual(got[4], {"ok": True, "value": None})
            self.assertFalse(os.path.exists(wav_a))
            self.assertFalse(got[5]["ok"])
            self.assertEqual(got[5]["error"]["kind"], "config")
            self.assertFalse(got[6]["ok"])
            self.assertEqual(got[6]["error"]["kind"], "config")
            stats = got[7]["value"]
            # Only sent recordings count: b is left after the delete, c is still pending.
            self.assertEqual(stats["count"], 1)
            self.assertEqual(stats["total_duration_ms"], 60000)
            # The folder the recordings above were read from, named after the sanitized account.
            self.assertEqual(got[8], {"ok": True, "value": home.app_dir("users", "u_1", "recordings")})


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Files planted or left in the data folder, through velno-harness: FIFOs and other special
files never block a listing or the start-up, over-long files are refused before they are
parsed, and symbolic links never lead a read, a listing or a delete outside the store."""

import json
import os
import re
import stat
import sys
import tempfile
import unittest

import harness

# Read before the import below, which takes the command line's first argument as its own.
BINARY = sys.argv[1] if len(sys.argv) > 1 else "velno-harness"
from test_store_commands import seed  # noqa: E402
ACCOUNT = ["--account", "u@1"]
DAY = "2026-05-03"
UUID = "0b8f0e6e-0000-4000-8000-00000000000a"
NOTE = "---\ncreated_at: 2020-01-01T00:00:00Z\n---\nhola"
# Every run is bounded: a blocking open would hang the harness until this ends the test.
TIMEOUT = 20


def plain(log):
    """The console's log lines without their colours."""
    return re.sub(r"\x1b\[[0-9;]*m", "", log)


def note_dir(home):
    path = home.app_dir("users", "u_1", "notes")
    os.makedirs(path, exist_ok=True)
    return path


def day_dir(home):
    path = home.app_dir("users", "u_1", "recordings", DAY)
    os.makedirs(path, exist_ok=True)
    return path


class SpecialFiles(unittest.TestCase):
    def test_a_fifo_note_is_skipped_and_the_others_are_listed(self):
        with harness.Home() as home:
            notes = note_dir(home)
            os.mkfifo(os.path.join(notes, "planted.md"))
            with open(os.path.join(notes, "real.md"), "w", encoding="utf-8") as f:
                f.write(NOTE)
            out, err = harness.run(BINARY, home, [{"cmd": "list_notes"}], args=[*ACCOUNT, "--log-stderr"],
                                   timeout=TIMEOUT)
            self.assertEqual(harness.answers(out), [{"ok": True, "value": [
                {"id": "real", "created_at": "2020-01-01T00:00:00Z", "content": "hola"}]}])
            self.assertIn("note unreadable; skipping error=I/O error: not a regular file", plain(err))

    def test_a_fifo_sidecar_is_an_unreadable_sidecar(self):
        with harness.Home() as home:
            folder = day_dir(home)
            os.mkfifo(os.path.join(folder, UUID + ".json"))
            out, _ = harness.run(BINARY, home, [
                {"cmd": "list_recordings_for_date", "args": {"date": DAY}},
                {"cmd": "delete_recording", "args": {"uuid": UUID}},
            ], args=ACCOUNT, timeout=TIMEOUT)
            for answer in harness.answers(out):
                self.assertEqual(answer, {"ok": False, "error": {"kind": "io",
                                                                 "message": "I/O error: not a regular file"}})

    def test_a_fifo_settings_file_gives_the_defaults(self):
        with harness.Home() as home:
            os.makedirs(home.app_dir("config"))
            os.mkfifo(home.app_dir("config", "settings.json"))
            out, err = harness.run(BINARY, home, [{"cmd": "get_settings"}], args=["--log-stderr"], timeout=TIMEOUT)
            self.assertTrue(harness.answers(out)[0]["ok"])
            self.assertIn("settings file unreadable; using defaults error=I/O error: not a regular file", plain(err))


    def test_a_link_or_fifo_beside_the_settings_is_never_written_through(self):
        with harness.Home() as home, tempfile.TemporaryDirectory() as outside:
            target = os.path.join(outside, "keep.json")
            with open(target, "w", encoding="utf-8") as f:
                f.write("keep")
            os.makedirs(home.app_dir("config"))
            temp = home.app_dir("config", "settings.json.tmp")
            for plant, is_planted in ((lambda: os.symlink(target, temp), os.path.islink),
                                      (lambda: os.mkfifo(temp), lambda p: stat.S_ISFIFO(os.lstat(p).st_mode))):
                plant()
                out, _ = harness.run(BINARY, home, [{"cmd": "update_settings", "args": {"newSettings": {
                    "version": 1, "hotkey": "Ctrl+Space", "input_device": None, "language": "es", "autostart": False,
                    "theme": "dark", "delete_audio_after_send": False, "audio_retention_days": None,
                    "api_base": None, "last_seen_review_version": 0}}}], timeout=TIMEOUT)
                self.assertTrue(harness.answers(out)[0]["ok"], out)
                # Each save writes a temporary of its own: the planted name is neither used nor
                # followed, and no temporary of the save is left.
                self.assertTrue(is_planted(temp))
                self.assertEqual(sorted(os.listdir(home.app_dir("config"))), ["settings.json", "settings.json.tmp"])
                with open(target, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "keep")
                with open(home.app_dir("config", "settings.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["theme"], "dark")
                os.unlink(temp)


class OverLongFiles(unittest.TestCase):
    def test_each_reader_refuses_a_file_over_its_limit_naming_it(self):
        with harness.Home() as home:
            # Arrays of numbers: the most memory per byte of text a JSON tree can take.
            with open(os.path.join(day_dir(home), UUID + ".json"), "w", encoding="utf-8") as f:
                f.write("[" + "[0]," * (3 << 20) + "0]")
            with open(os.path.join(note_dir(home), "big.md"), "w", encoding="utf-8") as f:
                f.write(NOTE + "x" * (9 << 20))
            os.makedirs(home.app_dir("config"))
            with open(home.app_dir("config", "settings.json"), "w", encoding="utf-8") as f:
                f.write("[" + "[0]," * (1 << 20) + "0]")
            out, err = harness.run(BINARY, home, [
                {"cmd": "list_recordings_for_date", "args": {"date": DAY}},
                {"cmd": "list_notes"},
                {"cmd": "get_settings"},
            ], args=[*ACCOUNT, "--log-stderr"], timeout=TIMEOUT)
            got = harness.answers(out)
            self.assertEqual(got[0], {"ok": False, "error": {
                "kind": "io", "message": "I/O error: sidecar file is larger than the limit of 2097152 bytes"}})
            self.assertEqual(got[1], {"ok": True, "value": []})
            self.assertIn("note unreadable; skipping error=I/O error: note file is larger than the limit of "
                          "8388608 bytes", plain(err))
            self.assertTrue(got[2]["ok"])
            self.assertIn("settings file unreadable; using defaults error=I/O error: settings file is larger "
                          "than the limit of 1048576 bytes", plain(err))


class Links(unittest.TestCase):
    def test_a_linked_day_folder_is_neither_listed_nor_deleted_from(self):
        with harness.Home() as home, tempfile.TemporaryDirectory() as outside:
            # A real recording seeded in a folder outside the store, then its day linked in.
            elsewhere = harness.Home.__new__(harness.Home)
            elsewhere.data = outside
            wav = seed(elsewhere, "u_1", DAY, UUID, DAY + "T09:00:00Z")
            recordings = home.app_dir("users", "u_1", "recordings")
            os.makedirs(recordings)
            os.symlink(os.path.dirname(wav), os.path.join(recordings, DAY))
            # The sidecar names the WAV through the link: lexically inside the store.
            sidecar = os.path.join(os.path.dirname(wav), UUID + ".json")
            with open(sidecar, encoding="utf-8") as f:
                record = json.load(f)
            record["wav_path"] = os.path.join(recordings, DAY, UUID + ".wav")
            with open(sidecar, "w", encoding="utf-8") as f:
                json.dump(record, f)
            out, _ = harness.run(BINARY, home, [
                {"cmd": "list_recording_dates"},
                {"cmd": "list_recordings_for_date", "args": {"date": DAY}},
                {"cmd": "delete_recording", "args": {"uuid": UUID}},
            ], args=ACCOUNT, timeout=TIMEOUT)
            got = harness.answers(out)
            self.assertEqual(got[0], {"ok": True, "value": []})
            self.assertEqual(got[1], {"ok": True, "value": []})
            self.assertFalse(got[2]["ok"])
            self.assertEqual(got[2]["error"]["kind"], "config")
            self.assertTrue(os.path.exists(wav), "the WAV outside the store must be kept")
            self.assertTrue(os.path.exists(sidecar))

    def test_a_linked_wav_is_never_deleted_through(self):
        with harness.Home() as home, tempfile.TemporaryDirectory() as outside:
            wav = seed(home, "u_1", DAY, UUID, DAY + "T09:00:00Z")
            target = os.path.join(outside, "keep.wav")
            with open(target, "wb") as f:
                f.write(b"RIFF")
            os.remove(wav)
            os.symlink(target, wav)
            out, _ = harness.run(BINARY, home, [{"cmd": "delete_recording", "args": {"uuid": UUID}}],
                                 args=ACCOUNT, timeout=TIMEOUT)
            got = harness.answers(out)
            self.assertEqual(got[0], {"ok": False, "error": {
                "kind": "config", "message": "invalid configuration: refusing a symbolic link inside the data folder"}})
            self.assertTrue(os.path.exists(target))
            self.assertTrue(os.path.islink(wav))

    def test_a_linked_note_or_notes_folder_is_not_read(self):
        with harness.Home() as home, tempfile.TemporaryDirectory() as outside:
            secret = os.path.join(outside, "secret.md")
            with open(secret, "w", encoding="utf-8") as f:
                f.write(NOTE)
            os.symlink(secret, os.path.join(note_dir(home), "linked.md"))
            out, _ = harness.run(BINARY, home, [{"cmd": "list_notes"}], args=ACCOUNT, timeout=TIMEOUT)
            self.assertEqual(harness.answers(out), [{"ok": True, "value": []}])

            for name in os.listdir(note_dir(home)):
                os.remove(os.path.join(note_dir(home), name))
            os.rmdir(note_dir(home))
            os.symlink(outside, home.app_dir("users", "u_1", "notes"))
            out, _ = harness.run(BINARY, home, [
                {"cmd": "list_notes"},
                {"cmd": "save_note", "args": {"content": "x"}},
                {"cmd": "delete_note", "args": {"id": "secret"}},
            ], args=ACCOUNT, timeout=TIMEOUT)
            refused = {"ok": False, "error": {
                "kind": "config", "message": "invalid configuration: refusing a symbolic link inside the data folder"}}
            self.assertEqual(harness.answers(out), [refused] * 3)
            self.assertEqual(os.listdir(outside), ["secret.md"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The notes commands through velno-harness."""

import os
import re
import sys
import unittest

import harness

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velno-harness"
NO_ACCOUNT = {"ok": False, "error": {"kind": "config", "message": "invalid configuration: no active account for "
                                                                  "user-scoped local storage"}}
ID = re.compile(r"^\d{4}-\d\d-\d\d-\d\d-\d\d-[0-9a-f]{8}$")


class NoteCommands(unittest.TestCase):
    def test_without_an_account_every_command_answers_the_config_error(self):
        with harness.Home() as home:
            out, _ = harness.run(BINARY, home, [
                {"cmd": "save_note", "args": {"content": "hola"}},
                {"cmd": "list_notes"},
                {"cmd": "delete_note", "args": {"id": "x"}},
            ])
            self.assertEqual(harness.answers(out), [NO_ACCOUNT] * 3)
            self.assertFalse(os.path.exists(home.app_dir("users")))

    def test_saves_lists_and_deletes_in_the_accounts_folder(self):
        with harness.Home() as home:
            notes = home.app_dir("users", "u_1", "notes")
            os.makedirs(notes)
            with open(os.path.join(notes, "older.md"), "w", encoding="utf-8") as f:
                f.write("---\ncreated_at: 2020-01-01T00:00:00Z\n---\nantigua")
            outside = home.app_dir("users", "u_1", "keep.md")
            with open(outside, "w", encoding="utf-8") as f:
                f.write("keep")
            content = "Revisar el informe\n---\n¿mañana?"
            out, _ = harness.run(BINARY, home, [
                {"cmd": "save_note", "args": {"content": content}},
                {"cmd": "list_notes"},
                {"cmd": "delete_note", "args": {"id": "older"}},
                {"cmd": "delete_note", "args": {"id": "older"}},
                {"cmd": "delete_note", "args": {"id": "../keep"}},
                {"cmd": "delete_note", "args": {"id": ""}},
                {"cmd": "delete_note", "args": {}},
                {"cmd": "list_notes"},
            ], args=["--account", "u@1"])
            got = harness.answers(out)
            saved = got[0]["value"]
            self.assertEqual(list(saved), ["id", "created_at", "content"])
            self.assertRegex(saved["id"], ID)
            self.assertEqual(saved["content"], content)
            with open(os.path.join(notes, saved["id"] + ".md"), encoding="utf-8", newline="") as f:
                self.assertEqual(f.read(), "---\ncreated_at: " + saved["created_at"] + "\n---\n" + content)
            self.assertEqual(got[1], {"ok": True, "value": [
                saved, {"id": "older", "created_at": "2020-01-01T00:00:00Z", "content": "antigua"}]})
            self.assertEqual(got[2:4], [{"ok": True, "value": None}] * 2)
            for refused in got[4:6]:
                self.assertFalse(refused["ok"])
                self.assertEqual(refused["error"]["kind"], "config")
            self.assertEqual(got[6], {"ok": False, "error": "invalid args `id` for command `delete_note`: "
                                                            "missing required key id"})
            self.assertEqual(got[7], {"ok": True, "value": [saved]})
            with open(outside, encoding="utf-8") as f:
                self.assertEqual(f.read(), "keep")


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The core's commands through velno-harness, as a page would call them."""

import json
import re
import os
import subprocess
import sys
import unittest

import harness

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else "velno-harness"
TABLE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "command_table.cpp")

DEFAULT_SETTINGS = {"version": 1, "hotkey": "Ctrl+Space", "input_device": None, "language": "es",
                    "autostart": False, "theme": "system", "delete_audio_after_send": False,
                    "audio_retention_days": None, "api_base": None, "last_seen_review_version": 0}


def ok(value):
    return {"ok": True, "value": value}


def err(value):
    return {"ok": False, "error": value}


class CoreCommands(unittest.TestCase):
    def test_fresh_start_answers_and_files(self):
        with harness.Home() as home:
            out, _ = harness.run(BINARY, home, [
                {"cmd": "ping"},
                {"cmd": "app_version", "args": {}},
                {"cmd": "Ping"},
                {"cmd": "ping "},
                {"cmd": "popup_se"},
                {"cmd": "get_settings"},
                {"cmd": "user_data_dir"},
                {"cmd": "hotkey_paused"},
                {"cmd": "popup_get_notice"},
                {"cmd": "popup_audio_level"},
                {"cmd": "popup_set_zones", "args": {"zones": [1, 2.5, "x"]}},
                {"cmd": "popup_processing"},
            ])
            self.assertEqual(harness.answers(out), [
                ok("pong"),
                ok("0.0.2"),
                err("command Ping not found"),
                err("command ping  not found"),
                err("command popup_se not found"),
                ok(DEFAULT_SETTINGS),
                ok(home.app_dir()),
                ok(False),
                ok(""),
                ok(0.0),
                err("invalid args `zones` for command `popup_set_zones`: invalid type: string, expected f64"),
                ok(False),
            ])
            with open(home.app_dir("config", "settings.json"), encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(text, json.dumps(DEFAULT_SETTINGS, indent=2))
            logs = os.listdir(home.app_dir("logs"))
            self.assertEqual(len(logs), 1)
            with open(home.app_dir("logs", logs[0]), encoding="utf-8") as f:
                first = f.readline()
            self.assertRegex(first, r'^\S+Z  INFO velno_lib: Velno starting up version="0\.0\.2" '
                                    r'local_offset=[+-]\d\d:\d\d:\d\d$')

    def test_update_settings_saves_and_answers_the_stored_record(self):
        with harness.Home() as home:
            wanted = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Shift+KeyD", theme="dark", audio_retention_days=30)
            out, _ = harness.run(BINARY, home, [
                {"cmd": "update_settings", "args": {"new_settings": wanted}},
                {"cmd": "update_settings", "args": {"newSettings": dict(wanted, hotkey="Ctrl+Nope")}},
                {"cmd": "update_settings", "args": {"newSettings": wanted}},
                {"cmd": "hotkey_status"},
                {"cmd": "get_settings"},
            ])
            got = harness.answers(out)
            self.assertEqual(got[0], err("invalid args `newSettings` for command `update_settings`: "
                                         "missing required key newSettings"))
            self.assertFalse(got[1]["ok"])
            self.assertEqual(got[1]["error"]["kind"], "config")
            self.assertEqual(got[2:], [ok(wanted), ok(True), ok(wanted)])
            with open(home.app_dir("config", "settings.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f), wanted)

    def test_update_settings_refuses_the_notes_chord_as_dictation_chord(self):
        with harness.Home() as home:
            before = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Shift+KeyD")
            requests = [{"cmd": "update_settings", "args": {"newSettings": before}}]
            for text in ["Ctrl+Shift+Space", "shift+ctrl+space"]:
                requests += [{"cmd": "update_settings", "args": {"newSettings": dict(before, hotkey=text, autostart=True)}},
                             {"cmd": "hotkey_status"}, {"cmd": "get_settings"}]
            out, _ = harness.run(BINARY, home, requests)
            got = harness.answers(out)
            self.assertEqual(got[0], ok(before))
            refused = err({"kind": "config",
                           "message": "invalid configuration: the dictation shortcut cannot be the notes shortcut"})
            # The chord stored before stays stored and registered.
            self.assertEqual(got[1:], [refused, ok(True), ok(before)] * 2)
            with open(home.app_dir("config", "settings.json"), encoding="utf-8") as f:
                self.assertEqual(json.load(f), before)

    def test_every_command_of_the_table_has_a_handler(self):
        # A command whose subsystem is missing would answer "... is not available in this build".
        with open(TABLE_SOURCE, encoding="utf-8") as f:
            names = re.findall(r'^\s*\{"([a-z_]+)", k(?:Sync|Async),', f.read(), re.M)
        self.assertEqual(len(names), 65, "the command table lists 65 commands")
        with harness.Home() as home:
            out, _ = harness.run(BINARY, home, [{"cmd": name, "args": {}} for name in names])
            answers = harness.answers(out)
            self.assertEqual(len(answers), len(names), "one answer per command")
            for name, answer in zip(names, answers):
                with self.subTest(command=name):
                    self.assertNotIn("is not available in this build", json.dumps(answer))

    def test_popup_show_and_hide_answer_null(self):
        with harness.Home() as home:
            out, _ = harness.run(BINARY, home, [{"cmd": "popup_show"}, {"cmd": "popup_hide"}, {"cmd": "popup_show"},
                                                {"cmd": "popup_hovering"}])
            self.assertEqual(harness.answers(out), [ok(None), ok(None), ok(None), ok(False)])
    def test_the_test_authority_is_trusted_for_a_local_stand_in_only(self):
        for base in ["https://example.com", "https://127.0.0.1.example.com:443", "http://127.0.0.1:8443",
                     "https://127.0.0.1:8443/v1", "https://127.0.0.1:0", "https://localhost:"]:
            with self.subTest(base=base), harness.Home() as home:
                done = subprocess.run([BINARY, "--api-base", base], input="", capture_output=True, text=True,
                                      env=home.env(), timeout=30, check=False)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("usage: velno-harness", done.stderr)

    def test_bad_lines_are_answered_and_the_run_goes_on(self):
        with harness.Home() as home:
            out, _ = harness.run(BINARY, home, ["not json", '{"args":{}}', {"cmd": "ping"}])
            self.assertEqual(harness.answers(out), [
                err("harness: each line must be one JSON object"),
                err('harness: "cmd" must be a text'),
                ok("pong"),
            ])


class PersonsSettingsFile(unittest.TestCase):
    """The person's settings file at start-up: kept through a link of their own, never lost."""

    def plain(self, log):
        return re.sub(r"\x1b\[[0-9;]*m", "", log)

    def test_a_link_of_their_own_is_read_and_saved_through_and_stays_a_link(self):
        with harness.Home() as home:
            dotfiles = os.path.join(home.path, "dotfiles", "velno")
            os.makedirs(dotfiles)
            os.chmod(dotfiles, 0o755)
            target = os.path.join(dotfiles, "settings.json")
            with open(target, "w", encoding="utf-8") as f:
                json.dump({"hotkey": "Ctrl+Alt+Space", "theme": "dark"}, f)
            os.makedirs(home.app_dir("config"), mode=0o700)
            link = home.app_dir("config", "settings.json")
            os.symlink(target, link)
            theirs = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Alt+Space", theme="dark")
            changed = dict(theirs, theme="light")
            out, _ = harness.run(BINARY, home, [
                {"cmd": "get_settings"},
                {"cmd": "update_settings", "args": {"newSettings": changed}},
            ])
            self.assertEqual(harness.answers(out), [ok(theirs), ok(changed)])
            self.assertEqual(os.readlink(link), target)
            with open(target, encoding="utf-8") as f:
                self.assertEqual(json.load(f), changed)
            self.assertEqual(sorted(os.listdir(dotfiles)), ["settings.json"])
            self.assertEqual(sorted(os.listdir(home.app_dir("config"))), ["settings.json"])

    def test_an_unreadable_file_is_moved_aside_before_the_first_save_replaces_it(self):
        for name, text in (("corrupt", '{"hotkey": "Ctrl+Alt+Space", "theme": '), ("empty", ""),
                           ("over 1 MiB", '{"hotkey": "' + "x" * (1 << 20) + '"}')):
            with self.subTest(name), harness.Home() as home:
                os.makedirs(home.app_dir("config"), mode=0o700)
                with open(home.app_dir("config", "settings.json"), "w", encoding="utf-8") as f:
                    f.write(text)
                changed = dict(DEFAULT_SETTINGS, theme="dark")
                out, err_text = harness.run(BINARY, home, [
                    {"cmd": "get_settings"},
                    {"cmd": "update_settings", "args": {"newSettings": changed}},
                ], args=["--log-stderr"])
                self.assertEqual(harness.answers(out), [ok(DEFAULT_SETTINGS), ok(changed)])
                names = sorted(os.listdir(home.app_dir("config")))
                self.assertEqual(len(names), 2, names)
                self.assertEqual(names[0], "settings.json")
                self.assertRegex(names[1], r"^settings\.json\.unreadable-\d{8}T\d{6}Z$")
                with open(home.app_dir("config", names[1]), encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)
                with open(home.app_dir("config", "settings.json"), encoding="utf-8") as f:
                    self.assertEqual(json.load(f), changed)
                self.assertIn("unreadable settings file moved aside path=" + home.app_dir("config", names[1]) + " ",
                              self.plain(err_text))


if __name__ == "__main__":
    unittest.main(verbosity=2)

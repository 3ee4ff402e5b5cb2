"""The core's commands through velno-harness, as a page would call them."""

import json
import re
import os
import pwd
import shutil
import stat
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
            # The record of where the link led, for a day its drive is away.
            self.assertEqual(sorted(os.listdir(home.app_dir("config"))), ["linked-settings-read", "settings.json"])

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

    # Other programs' JSON files that share a member name or two with settings.
    OTHER_PROGRAMS_FILES = {
        "notes.json": '{"version": 2, "notes": [{"title": "Compra", "text": "pan, leche"}]}\n',
        "diario.json": '{"language": "es", "entries": [{"day": "2026-12-01", "text": "Hoy..."}]}\n',
        "config.json": '{"theme": "dark", "fontSize": 14}\n',
        "package.json": '{\n  "name": "mi-web",\n  "version": "1.0.2",\n  "private": true\n}\n',
        # Only names of settings members, holding values settings cannot hold.
        "version.json": '{"version": "1.0.2"}\n',
        "editor.json": '{"theme": "solarized-dark"}\n',
        "sepia.json": '{"theme": "sepia"}',
    }

    def test_another_programs_json_behind_a_link_is_never_written_and_a_change_sets_the_link_aside(self):
        for name, text in self.OTHER_PROGRAMS_FILES.items():
            with self.subTest(name), harness.Home() as home:
                target = os.path.join(home.path, name)
                with open(target, "w", encoding="utf-8") as f:
                    f.write(text)
                os.chmod(target, 0o644)
                os.makedirs(home.app_dir("config"), mode=0o700)
                link = home.app_dir("config", "settings.json")
                os.symlink(target, link)
                changed = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Alt+Space")
                out, err_text = harness.run(BINARY, home, [
                    {"cmd": "get_settings"},
                    {"cmd": "update_settings", "args": {"newSettings": changed}},
                ], args=["--log-stderr"])
                self.assertEqual(harness.answers(out), [ok(DEFAULT_SETTINGS), ok(changed)])
                with open(target, encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o644)
                self.assertEqual(sorted(os.listdir(home.path)), sorted(["data", name]))
                names = sorted(os.listdir(home.app_dir("config")))
                self.assertEqual(len(names), 2, names)
                self.assertRegex(names[1], r"^settings\.json\.unreadable-\d{8}T\d{6}Z$")
                aside = home.app_dir("config", names[1])
                self.assertEqual(os.readlink(aside), target, "the link itself is set aside")
                self.assertFalse(os.path.islink(link))
                with open(link, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), changed)
                self.assertIn(f"settings link moved aside; what it leads to is no settings file path={aside} "
                              f"target={target} ", self.plain(err_text))

    def test_two_velnos_of_one_person_keep_each_others_changes_and_what_they_do_not_know(self):
        # One Velno per display, and a newer version's members in the same file.
        newer = dict(DEFAULT_SETTINGS, dictation_model="small-es", beam=5)
        for linked in (False, True):
            with self.subTest(linked=linked), harness.Home() as home:
                os.makedirs(home.app_dir("config"), mode=0o700)
                link = home.app_dir("config", "settings.json")
                place = os.path.join(home.path, "velno.json") if linked else link
                with open(place, "w", encoding="utf-8") as f:
                    json.dump(newer, f, indent=2)
                os.chmod(place, 0o644)
                if linked:
                    os.symlink(place, link)
                with harness.Session(BINARY, home) as one, harness.Session(BINARY, home) as two:
                    self.assertEqual(one.value({"cmd": "get_settings"}), DEFAULT_SETTINGS)
                    self.assertEqual(two.value({"cmd": "get_settings"}), DEFAULT_SETTINGS)
                    dark = dict(DEFAULT_SETTINGS, theme="dark")
                    english = dict(DEFAULT_SETTINGS, language="en")
                    self.assertEqual(one.value({"cmd": "update_settings", "args": {"newSettings": dark}}), dark)
                    self.assertEqual(two.value({"cmd": "update_settings", "args": {"newSettings": english}}),
                                     english)
                with open(place, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), dict(newer, theme="dark", language="en"))
                self.assertEqual(stat.S_IMODE(os.stat(place).st_mode), 0o644)
                self.assertEqual(os.path.islink(link), linked)

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "mounts a folder: needs root")
    def test_a_drive_away_keeps_the_link_and_the_next_start_reads_it(self):
        theirs = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Alt+Space", theme="dark")
        for owner in ("the person", "another user"):
            with self.subTest(owner), harness.Home() as home:
                drive = os.path.join(home.path, "drive")  # what the drive holds
                usb = os.path.join(home.path, "usb")  # where it is mounted
                os.makedirs(drive, mode=0o700)
                os.makedirs(usb, mode=0o755)
                if owner == "another user":
                    os.chown(usb, 65534, -1)
                target = os.path.join(usb, "velno.json")
                with open(os.path.join(drive, "velno.json"), "w", encoding="utf-8") as f:
                    json.dump({"hotkey": "Ctrl+Alt+Space", "theme": "dark"}, f)
                os.makedirs(home.app_dir("config"), mode=0o700)
                link = home.app_dir("config", "settings.json")
                os.symlink(target, link)
                mounted = False
                try:
                    subprocess.run(["mount", "--bind", drive, usb], check=True)
                    mounted = True
                    out, _ = harness.run(BINARY, home, [{"cmd": "get_settings"}])
                    self.assertEqual(harness.answers(out), [ok(theirs)])
                    subprocess.run(["umount", usb], check=True)
                    mounted = False
                    changed = dict(DEFAULT_SETTINGS, theme="light")
                    out, _ = harness.run(BINARY, home, [
                        {"cmd": "get_settings"},
                        {"cmd": "update_settings", "args": {"newSettings": changed}},
                    ])
                    answers = harness.answers(out)
                    self.assertEqual(answers[0], ok(DEFAULT_SETTINGS))
                    self.assertEqual(answers[1]["ok"], False, answers[1])
                    self.assertEqual(answers[1]["error"]["kind"], "io")
                    self.assertTrue(answers[1]["error"]["message"].endswith("(os error 2)"), answers[1])
                    self.assertEqual(os.readlink(link), target, "the link stays")
                    self.assertEqual(os.listdir(usb), [], "nothing is written under the mount point")
                    self.assertEqual([n for n in os.listdir(home.app_dir("config")) if ".unreadable-" in n], [])
                    subprocess.run(["mount", "--bind", drive, usb], check=True)
                    mounted = True
                    out, _ = harness.run(BINARY, home, [{"cmd": "get_settings"}])
                    self.assertEqual(harness.answers(out), [ok(theirs)], "the next start reads it")
                finally:
                    if mounted:
                        subprocess.run(["umount", usb], check=True)

    def test_a_link_through_a_folder_others_can_write_by_its_acl_is_refused(self):
        other = 65534 if os.geteuid() != 65534 else 65533
        for name, entry, followed in (("another user may write", f"u:{other}:rwx", False),
                                      ("another group may write", f"g:{other}:rwx", False),
                                      ("another user may only read", f"u:{other}:r-x", True)):
            with self.subTest(name), harness.Home() as home:
                dotfiles = os.path.join(home.path, "dotfiles")
                os.makedirs(dotfiles)
                os.chmod(dotfiles, 0o750)
                subprocess.run(["setfacl", "-m", entry, dotfiles], check=True)
                target = os.path.join(dotfiles, "settings.json")
                text = '{"hotkey": "Ctrl+Alt+Space", "theme": "dark"}'
                with open(target, "w", encoding="utf-8") as f:
                    f.write(text)
                os.makedirs(home.app_dir("config"), mode=0o700)
                link = home.app_dir("config", "settings.json")
                os.symlink(target, link)
                theirs = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Alt+Space", theme="dark")
                changed = dict(DEFAULT_SETTINGS, theme="light")
                out, err_text = harness.run(BINARY, home, [
                    {"cmd": "get_settings"},
                    {"cmd": "update_settings", "args": {"newSettings": changed}},
                ], args=["--log-stderr"])
                self.assertEqual(harness.answers(out), [ok(theirs if followed else DEFAULT_SETTINGS), ok(changed)])
                with open(target, encoding="utf-8") as f:
                    on_disk = f.read()
                if followed:
                    self.assertEqual(json.loads(on_disk), changed)
                    self.assertEqual(os.readlink(link), target)
                else:
                    self.assertEqual(on_disk, text, "what the refused link leads to stays as it was")
                    self.assertFalse(os.path.islink(link))
                    self.assertIn("refusing a symbolic link: a folder on its way can be written by others",
                                  self.plain(err_text))

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "adds a group: needs root")
    def test_a_group_that_lists_only_the_person_is_their_own(self):
        group_name = f"velno-own-{os.getpid()}"
        person = pwd.getpwuid(os.geteuid()).pw_name
        subprocess.run(["groupadd", group_name], check=True)
        try:
            subprocess.run(["gpasswd", "-M", person, group_name], check=True, capture_output=True)
            with harness.Home() as home:
                dotfiles = os.path.join(home.path, "dotfiles")
                os.makedirs(dotfiles)
                shutil.chown(dotfiles, group=group_name)
                os.chmod(dotfiles, 0o2775)
                target = os.path.join(dotfiles, "settings.json")
                with open(target, "w", encoding="utf-8") as f:
                    f.write('{"hotkey": "Ctrl+Alt+Space", "theme": "dark"}')
                os.makedirs(home.app_dir("config"), mode=0o700)
                link = home.app_dir("config", "settings.json")
                os.symlink(target, link)
                changed = dict(DEFAULT_SETTINGS, hotkey="Ctrl+Alt+Space", theme="light")
                out, _ = harness.run(BINARY, home, [
                    {"cmd": "get_settings"},
                    {"cmd": "update_settings", "args": {"newSettings": changed}},
                ])
                self.assertEqual(harness.answers(out), [ok(dict(changed, theme="dark")), ok(changed)])
                self.assertEqual(os.readlink(link), target, "the person's link stays")
                with open(target, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), changed)
        finally:
            subprocess.run(["groupdel", group_name], check=True)


class BothFailuresTold(unittest.TestCase):
    def test_a_chord_another_application_holds_and_an_autostart_entry_that_cannot_be_written(self):
        with harness.Home() as home:
            os.makedirs(home.config)
            with open(os.path.join(home.config, "autostart"), "w", encoding="utf-8") as f:
                f.write("a file where the autostart folder goes\n")
            asked = dict(DEFAULT_SETTINGS, hotkey="Alt+KeyD", autostart=True)
            out, _ = harness.run(BINARY, home, [
                {"cmd": "update_settings", "args": {"newSettings": asked}},
                {"cmd": "get_settings"},
            ], args=["--held-chord", "Alt+KeyD"])
            answer, held = harness.answers(out)
            self.assertFalse(answer["ok"])
            self.assertEqual(answer["error"]["kind"], "io")
            message = answer["error"]["message"]
            self.assertRegex(message, r"^I/O error: autostart entry not changed: .*\(os error \d+\); "
                                      r"register shortcut: another application holds this key combination$")
            # Neither change happened: the refused chord is never stored, the old one stays.
            self.assertEqual(held, ok(dict(asked, autostart=False, hotkey=DEFAULT_SETTINGS["hotkey"])))


if __name__ == "__main__":
    unittest.main(verbosity=2)

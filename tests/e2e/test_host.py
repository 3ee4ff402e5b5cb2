"""End-to-end tests of the host commands: the real velno binary under Xvfb and openbox, driven
through its own page bridge with WebKitWebDriver (as the start-up tests drive the page).

    /usr/bin/python3 test_host.py --velno BUILD/src/velno --notify-server BUILD/tests/fake-notification-server
        [HostTest.test_x ...]
"""

import argparse
import json
import os
import re
import stat
import subprocess
import sys
import time
import unittest

from desktop import App, Desktop, wait_until
from processes import stop_process
from test_startup import WebDriver

VELNO = None
NOTIFY_SERVER = None

# Calls a host command from the page and hands back the envelope the host answered.
HOST_CALL = (
    "const done = arguments[arguments.length - 1];"
    "window.webkit.messageHandlers.velnoHost.postMessage({cmd: %s, args: %s})"
    ".then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));")
APP_CALL = (
    "const done = arguments[arguments.length - 1];"
    "window.webkit.messageHandlers.velno.postMessage({cmd: %s, args: %s})"
    ".then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));")


# Runs in a frame: calls `channel` with `cmd` and reports whether anything answered.
FRAME_CALL = (
    "const done = arguments[arguments.length - 1];"
    "try {"
    "  Promise.resolve(%s.webkit.messageHandlers[%s].postMessage({cmd: %s, args: {}}))"
    "    .then((t) => done({answered: t}), (e) => done({refused: String(e)}));"
    "} catch (e) { done({refused: String(e)}); }")

# The page builds the big text itself, so the driver never carries it.
BIG_CALL = (
    "const done = arguments[arguments.length - 1];"
    "const text = %s.repeat(%d);"
    "window.webkit.messageHandlers[%s].postMessage({cmd: %s, args: {[%s]: text}})"
    ".then((t) => done(JSON.parse(t)), (e) => done({rejected: String(e)}));")

MIB = 1024 * 1024
TOO_LARGE = "the message is larger than the 4 MiB limit (4194304 bytes)"


def peak_memory(pid):
    """The process's peak resident memory so far, in bytes (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % pid)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class HostTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.desktop.__enter__()
        self.addCleanup(self.desktop.close)
        self.desktop.start_window_manager()

    def start(self, env=None):
        driver = WebDriver(self.desktop, env)
        self.addCleanup(driver.stop)
        driver.start_session(VELNO, ["--automation"])
        # The page is ours once the main window's shell has drawn its first screen.
        wait_until(lambda: driver.execute(
            "return !!document.querySelector('[data-screen]');"),
            20, what="the main page to be ready")
        return driver

    def velno_pid(self, driver):
        pids = subprocess.run(["pgrep", "-P", str(driver.proc.pid)], capture_output=True, text=True).stdout.split()
        self.assertEqual(len(pids), 1, "the driver runs one velno")
        return int(pids[0])

    def host(self, driver, cmd, args=None):
        return driver.execute_async(HOST_CALL % (json.dumps(cmd), json.dumps(args or {})))

    def app(self, driver, cmd, args=None):
        return driver.execute_async(APP_CALL % (json.dumps(cmd), json.dumps(args or {})))

    def main_window(self, pid):
        return wait_until(lambda: [w for w in self.desktop.windows_of(pid, "Velno") if self.desktop.is_viewable(w)],
                          20, what="the main window to be mapped")[0]

    def switch_to_popup(self, driver):
        """Makes the popup's view the one the driver's scripts run in."""
        return driver.switch_to_page("/popup.html", 20)

    def test_main_maximizes_and_hears_its_new_size(self):
        driver = self.start()
        pid = self.velno_pid(driver)
        self.main_window(pid)
        driver.execute("window.__sizes = []; window.__velnoEvents.listen('host:window-resized',"
                       " (size) => window.__sizes.push(size));")
        self.assertEqual(self.host(driver, "window:is_maximized"), {"ok": True, "value": False})
        self.assertEqual(self.host(driver, "window:toggle_maximize"), {"ok": True, "value": None})
        wait_until(lambda: self.host(driver, "window:is_maximized") == {"ok": True, "value": True}, 10,
                   what="main to be maximized")
        # Maximized on a 1280 x 1024 screen: the page hears the whole width.
        sizes = wait_until(lambda: [s for s in driver.execute("return window.__sizes;") if s["width"] == 1280], 10,
                           what="a resize notification with the maximized width")
        self.assertGreater(sizes[-1]["height"], 660)
        self.assertEqual(self.host(driver, "os:platform"), {"ok": True, "value": "linux"})

    def place(self, window):
        """(x, y, width, height) of the window's client area on the screen."""
        origin = window.translate_coords(self.desktop.x.screen().root, 0, 0)
        geometry = window.get_geometry()
        return (-origin.x, -origin.y, geometry.width, geometry.height)

    def drag(self, start, end):
        x, y = start
        to_x, to_y = end
        steps = [f"mousemove {x + (to_x - x) * i // 8} {y + (to_y - y) * i // 8} sleep 0.05" for i in range(1, 9)]
        script = f"mousemove {x} {y} sleep 0.2 mousedown 1 sleep 0.3 " + " ".join(steps) + " sleep 0.2 mouseup 1"
        subprocess.run(["xdotool", *script.split()], env=self.desktop.env(), check=True, timeout=20)

    def test_a_press_in_the_page_moves_and_resizes_main_through_the_window_manager(self):
        driver = self.start()
        pid = self.velno_pid(driver)
        main = self.main_window(pid)
        self.assertEqual(self.host(driver, "window:start_dragging"),
                         {"ok": False, "error": 'unexpected: no button press in the page of "main" to start a move '
                                                'or resize from'})
        # What a title bar does: on a press, hand the move (or, at an edge, the resize) over.
        driver.execute("window.__mode = 'move'; window.__answers = [];"
                       "document.addEventListener('mousedown', () => {"
                       "  const call = window.__mode === 'move' ? {cmd: 'window:start_dragging', args: {}}"
                       "    : {cmd: 'window:start_resize_dragging', args: {direction: 'SouthEast'}};"
                       "  window.webkit.messageHandlers.velnoHost.postMessage(call)"
                       "    .then((t) => window.__answers.push(JSON.parse(t)));"
                       "});")
        x, y, width, height = wait_until(lambda: self.place(main), 5, what="main's place")
        # Up and to the left, so that the resize below stays on the 1280 x 1024 screen.
        self.drag((x + 400, y + 200), (x + 300, y + 100))
        wait_until(lambda: driver.execute("return window.__answers.length;") == 1, 5, what="the drag's answer")
        self.assertEqual(driver.execute("return window.__answers;"), [{"ok": True, "value": None}])
        moved = wait_until(lambda: self.place(main)[:2] != (x, y) and self.place(main), 5, what="main to move")
        self.assertAlmostEqual(moved[0] - x, -100, delta=12)
        self.assertAlmostEqual(moved[1] - y, -100, delta=12)
        self.assertEqual(moved[2:], (width, height))

        driver.execute("window.__mode = 'resize';")
        x, y, width, height = moved
        self.drag((x + width - 20, y + height - 20), (x + width + 80, y + height + 60))
        wait_until(lambda: driver.execute("return window.__answers.length;") == 2, 5, what="the resize's answer")
        resized = wait_until(lambda: self.place(main)[2:] != (width, height) and self.place(main), 5,
                             what="main to grow")
        self.assertAlmostEqual(resized[2] - width, 100, delta=25)
        self.assertAlmostEqual(resized[3] - height, 80, delta=25)
        self.assertEqual(resized[:2], (x, y), "a south-east resize keeps the top-left corner")

    def test_close_hides_main_and_the_process_stays(self):
        driver = self.start()
        pid = self.velno_pid(driver)
        main = self.main_window(pid)
        self.assertEqual(self.host(driver, "window:close"), {"ok": True, "value": None})
        wait_until(lambda: not self.desktop.is_viewable(main), 10, what="main to be hidden")
        time.sleep(0.5)
        self.assertIsNone(subprocess.run(["kill", "-0", str(pid)]).returncode or None, "velno must live on")
        self.assertEqual(self.desktop.windows_of(pid, "Velno"), [main], "hidden, not destroyed")

    def test_clipboard_write_reaches_the_x_clipboard(self):
        driver = self.start()
        text = "Informe listo — revisión nº 2 ✓"
        self.assertEqual(self.host(driver, "clipboard:write_text", {"text": text}), {"ok": True, "value": None})
        read = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.env(),
                              capture_output=True, timeout=10)
        self.assertEqual(read.returncode, 0, read.stderr)
        self.assertEqual(read.stdout.decode("utf-8"), text)

    def record_opens(self, mime_types, field="%f"):
        """Makes a recorder the default handler of `mime_types`: each thing it is handed is
        written to the answered file, one a line."""
        record = os.path.join(self.desktop.dir, "opened.txt")
        handler = os.path.join(self.desktop.dir, "record-opens")
        # Velno sets LANGUAGE and LC_MESSAGES for its own Spanish texts; a handler gets the
        # user's environment, written beside the record.
        environment = record + ".environment"
        with open(handler, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s %s" "${{LANGUAGE-unset}}" "${{LC_MESSAGES-unset}}" > {environment}\n'
                    f'printf "%s\\n" "$1" >> {record}\n')
        os.chmod(handler, stat.S_IRWXU)
        applications = os.path.join(self.desktop.home, ".local", "share", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "velno-test-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={handler} {field}\nMimeType={';'.join(mime_types)};\nNoDisplay=true\n")
        config = os.path.join(self.desktop.home, ".config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"{m}=velno-test-recorder.desktop\n" for m in mime_types))
        return record

    def test_open_path_reaches_the_folder_handler_only_inside_the_scope(self):
        record = self.record_opens(["inode/directory"])
        driver = self.start()
        folder = self.app(driver, "user_data_dir")
        self.assertTrue(folder["ok"], folder)
        self.assertEqual(self.host(driver, "opener:open_path", {"path": folder["value"]}), {"ok": True, "value": None})
        opened = wait_until(lambda: os.path.exists(record) and read_text(record), 10, what="the folder handler")
        self.assertEqual(os.path.realpath(opened.rstrip("\n")), os.path.realpath(folder["value"]))
        self.assertEqual(read_text(record + ".environment"), "unset unset")

        os.remove(record)
        outside = self.host(driver, "opener:open_path", {"path": self.desktop.home})
        self.assertEqual(outside, {"ok": False,
                                   "error": "invalid configuration: opener: the folder is outside the opener scope"})
        escape = self.host(driver, "opener:open_path", {"path": folder["value"] + "/../.."})
        self.assertFalse(escape["ok"])
        time.sleep(0.5)
        self.assertFalse(os.path.exists(record), "a refused path reaches no handler")

    def test_a_path_holding_a_nul_is_refused(self):
        record = self.record_opens(["inode/directory"])
        driver = self.start()
        folder = self.app(driver, "user_data_dir")["value"]
        # Cut at the NUL, each would name the application-data folder itself.
        for path in [folder + "\u0000/etc", folder + "\u0000"]:
            with self.subTest(path=path):
                self.assertEqual(self.host(driver, "opener:open_path", {"path": path}),
                                 {"ok": False, "error": "invalid configuration: opener: the folder path holds a NUL "
                                                        "character"})
        # The folder itself still opens; the recorder then holds that one opening only.
        self.assertEqual(self.host(driver, "opener:open_path", {"path": folder}), {"ok": True, "value": None})
        opened = wait_until(lambda: os.path.exists(record) and read_text(record), 10, what="the folder handler")
        time.sleep(0.5)
        self.assertEqual(read_text(record).splitlines(), [opened.rstrip("\n")])

    def test_open_url_hands_over_only_links_that_read_as_what_they_open(self):
        record = self.record_opens(["x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                                    "x-scheme-handler/tel"], field="%u")
        driver = self.start()
        refused = [
            ("http://user:secret@host/", "the URL holds a user name or password"),
            ("https://\u0430pple.com/", "the URL's host holds characters outside ASCII (a look-alike host)"),
            ("https://example.com/\u202Efdp.exe",
             "the URL holds an invisible Unicode format character (such as a direction override)"),
            ("https://example.com/" + "a" * 100010, "the URL is longer than 2048 characters"),
            ("mailto:x@example.com?attach=/etc/passwd",
             "the mail link may carry only a subject and a body besides its addresses"),
            ("https://xn--80ak6aa92e.com/", "the URL's host holds an encoded international label (xn--), the "
             "ASCII form of a possible look-alike host"),
            ("mailto:%0a%0dBcc:x@y", "the mail link holds a control character (such as a line break or NUL)"),
            ("mailto:a@b.es?body=%00x", "the mail link holds a control character (such as a line break or NUL)"),
            ("tel:+34600000000;phone-context=evil", "the phone link's global number carries a phone-context"),
            ("tel:+34%20910%20000%20000", "the phone link is not a phone number: a + and digits, or digits, * and # "
             "with a phone-context, separated only by - . ( )"),
        ]
        for url, reason in refused:
            with self.subTest(url=url[:60]):
                self.assertEqual(self.host(driver, "opener:open_url", {"url": url}),
                                 {"ok": False, "error": "invalid configuration: opener: " + reason})
        # What the pages open: the release page, and mail and phone links as a help page writes them.
        allowed = ["https://releases.velno.app/latest", "mailto:soporte@velno.app?subject=Ayuda%20con%20Velno",
                   "tel:+34-910-000-000"]
        for url in allowed:
            with self.subTest(url=url):
                self.assertEqual(self.host(driver, "opener:open_url", {"url": url}), {"ok": True, "value": None})
        opened = wait_until(lambda: os.path.exists(record) and len(read_text(record).splitlines()) == len(allowed)
                            and read_text(record).splitlines(), 20, what="the handler to receive the allowed links")
        time.sleep(0.5)
        self.assertEqual(sorted(read_text(record).splitlines()), sorted(allowed), "no refused link reached it")
        self.assertEqual(sorted(opened), sorted(allowed))

    def record_notifications(self):
        """Starts the fake notification service on the desktop's bus; answers what it recorded."""
        record = os.path.join(self.desktop.dir, "notifications.jsonl")
        server = subprocess.Popen([NOTIFY_SERVER, record], env=self.desktop.env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(stop_process, server)
        self.addCleanup(server.stdout.close)
        self.assertEqual(server.stdout.readline().strip(), "ready", "the fake notification server")

        def recorded():
            if not os.path.exists(record):
                return []
            return [json.loads(line) for line in read_text(record).splitlines() if line.strip()]
        return recorded

    def test_a_link_not_opened_is_told_to_the_person(self):
        record = self.record_opens(["x-scheme-handler/https"], field="%u")
        notifications = self.record_notifications()
        driver = self.start()
        lookalike = ("Velno", "No se abrió el enlace: el nombre del sitio usa caracteres internacionales, que pueden "
                     "imitar el de otro sitio.")
        # A page's own call: refused, and the person hears why.
        self.assertFalse(self.host(driver, "opener:open_url", {"url": "https://xn--bcher-kva.de/"})["ok"])
        shown = wait_until(lambda: notifications(), 10, what="the first notification")
        self.assertEqual([(n["summary"], n["body"]) for n in shown], [lookalike])

        # A link the person follows in the page.
        driver.execute("const a = document.createElement('a'); a.id = 'refused-link';"
                       "a.href = 'https://b\u00fccher.de/'; a.textContent = 'libros';"
                       "a.style = 'position:fixed;left:300px;top:300px;z-index:99999;font-size:40px';"
                       "document.body.appendChild(a);")
        driver.click("#refused-link")
        shown = wait_until(lambda: len(notifications()) == 2 and notifications(), 10, what="the second notification")
        self.assertEqual([(n["summary"], n["body"]) for n in shown], [lookalike, lookalike])
        time.sleep(0.5)
        self.assertFalse(os.path.exists(record), "no refused link reached the handler")

    def test_a_folder_not_opened_is_told_to_the_person(self):
        notifications = self.record_notifications()
        # No program of this desktop opens folders (the test machine has no file manager).
        handlers = subprocess.run(["gio", "mime", "inode/directory"], env=self.desktop.env(), capture_output=True,
                                  text=True).stdout
        self.assertNotIn("Registered applications", handlers, "this machine has a folder handler")
        driver = self.start()
        folder = self.app(driver, "user_data_dir")["value"]
        # What Ajustes' "Abrir carpeta de Velno" asks.
        opened = self.host(driver, "opener:open_path", {"path": folder})
        self.assertFalse(opened["ok"], opened)
        shown = wait_until(lambda: notifications(), 10, what="the notification")
        self.assertEqual([(n["summary"], n["body"]) for n in shown],
                         [("Velno", "No se abrió la carpeta: ningún programa del sistema pudo abrirla.")])

    def test_no_frame_in_the_main_page_reaches_either_channel(self):
        driver = self.start()
        self.assertEqual(self.host(driver, "os:platform"), {"ok": True, "value": "linux"})
        # No page ships a frame; these stand for markup that got into the page somehow.
        driver.execute(
            "const sandboxed = document.createElement('iframe');"
            "sandboxed.setAttribute('sandbox', 'allow-scripts'); sandboxed.srcdoc = '<p>sandboxed</p>';"
            "document.body.appendChild(sandboxed);"
            "document.body.appendChild(document.createElement('iframe'));")
        wait_until(lambda: driver.execute("return window.frames.length;") == 2, 10, what="both frames")
        calls = [("velnoHost", "os:platform"), ("velnoHost", "process:exit"), ("velno", "user_data_dir"),
                 ("velno", "app_version")]
        for index, frame in [(0, "sandboxed srcdoc"), (1, "same-origin about:blank")]:
            driver.switch_to_frame(index)
            self.assertEqual(driver.execute("return origin;"), "null" if index == 0 else "app://localhost")
            for channel, cmd in calls:
                with self.subTest(frame=frame, channel=channel, cmd=cmd):
                    answer = driver.execute_async(FRAME_CALL % ("window", json.dumps(channel), json.dumps(cmd)))
                    self.assertIn("refused", answer, answer)
            if index == 0:
                # Across the origin boundary the page's own channels are out of reach too.
                answer = driver.execute_async(FRAME_CALL % ("parent", '"velnoHost"', '"os:platform"'))
                self.assertIn("refused", answer, answer)
            driver.switch_to_parent_frame()
        # The top-level document is still answered, and the process lives on.
        self.assertEqual(self.host(driver, "os:platform"), {"ok": True, "value": "linux"})
        self.assertEqual(self.app(driver, "app_version"), {"ok": True, "value": "0.0.2"})

    def test_a_message_over_the_limit_is_refused_before_it_is_read(self):
        driver = self.start()
        pid = self.velno_pid(driver)
        before = peak_memory(pid)
        cases = [
            ("velnoHost", "clipboard:write_text", "text", "x", 64 * MIB, "invalid host command call: "),
            ("velno", "app_version", "pad", "x", 64 * MIB, "invalid command call: "),
            # Counted in UTF-8 bytes: 2.5 Mi characters of two bytes each.
            ("velnoHost", "clipboard:write_text", "text", "\u00f1", 5 * MIB // 2, "invalid host command call: "),
        ]
        for channel, cmd, key, unit, count, prefix in cases:
            with self.subTest(channel=channel, unit=unit):
                answer = driver.execute_async(
                    BIG_CALL % (json.dumps(unit), count, json.dumps(channel), json.dumps(cmd), json.dumps(key)))
                self.assertEqual(answer, {"ok": False, "error": prefix + TOO_LARGE})
        growth = peak_memory(pid) - before
        self.assertLess(growth, 32 * MIB, "the host read none of the big messages")
        # Under the limit a message is taken as before.
        text_call = BIG_CALL % ('"ab"', 3 * MIB // 2, '"velnoHost"', '"clipboard:write_text"', '"text"')
        self.assertEqual(driver.execute_async(text_call), {"ok": True, "value": None})
        read = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.env(),
                              capture_output=True, timeout=60)
        self.assertEqual(read.returncode, 0, read.stderr)
        self.assertEqual(len(read.stdout), 3 * MIB)

    def test_every_host_call_from_the_popup_is_refused(self):
        driver = self.start()
        self.switch_to_popup(driver)
        for cmd, args in [("window:minimize", {}), ("window:close", {}), ("window:toggle_maximize", {}),
                          ("window:start_dragging", {}), ("window:is_maximized", {}), ("os:platform", {}),
                          ("opener:open_url", {"url": "https://example.com"}),
                          ("clipboard:write_text", {"text": "x"})]:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.host(driver, cmd, args),
                                 {"ok": False, "error": f"host command {cmd} is not allowed in this window"})
        # The application's commands stay callable from the popup.
        self.assertEqual(self.app(driver, "app_version"), {"ok": True, "value": "0.0.2"})

    def test_local_storage_is_shared_by_both_windows_and_survives_a_restart(self):
        driver = self.start()
        # A key no page writes: the main page stores the settings' theme under velno.theme itself.
        driver.execute("localStorage.setItem('velno.lab.logoanim', 'oscuro');")
        self.switch_to_popup(driver)
        self.assertEqual(driver.execute("return localStorage.getItem('velno.lab.logoanim');"), "oscuro")
        pid = self.velno_pid(driver)
        driver.stop()
        wait_until(lambda: subprocess.run(["kill", "-0", str(pid)], capture_output=True).returncode != 0, 15,
                   what="the first velno to end")

        again = self.start()
        self.assertEqual(again.execute("return localStorage.getItem('velno.lab.logoanim');"), "oscuro")
        folder = os.path.join(self.desktop.home, ".local", "share", "Velno", "webview")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        # Kept in our own folder, under the pages' one origin.
        self.assertTrue(os.path.exists(os.path.join(folder, "data", "localstorage", "app_localhost_0.localstorage")))

    def web_processes(self, pid):
        found = []
        for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    name = os.path.basename(f.read().split(b"\0")[0].decode())
            except OSError:
                continue
            if name == "WebKitWebProcess":
                found.append(int(child))
        return found

    def test_both_pages_share_one_web_process_and_a_page_that_ended_is_reloaded(self):
        app = App(self.desktop, VELNO)
        self.addCleanup(app.stop)
        self.main_window(app.pid)
        log_dir = os.path.join(self.desktop.home, ".local", "share", "Velno", "logs")
        # Both pages loaded (the popup is shown at start-up) in one related web process.
        wait_until(lambda: len(self.web_processes(app.pid)) == 1, 20, what="one web process")
        time.sleep(1.0)
        [first] = self.web_processes(app.pid)
        self.assertEqual(self.web_processes(app.pid), [first], "the popup's page shares main's process")

        os.kill(first, 9)
        # Reloaded after the crash, each page gets a process of its own again (WebKit keeps the
        # relation of views only for their first load).
        wait_until(lambda: [p for p in self.web_processes(app.pid) if p != first], 20,
                   what="the pages to be loaded again in a new web process")

        def ended_lines():
            lines = []
            for name in os.listdir(log_dir):
                lines += [line for line in read_text(os.path.join(log_dir, name)).splitlines()
                          if "web content process ended" in line]
            return lines
        lines = wait_until(lambda: len(ended_lines()) == 2 and ended_lines(), 10, what="both windows to log the end")
        self.assertTrue(all("reload=true" in line for line in lines), lines)
        self.assertEqual(sorted(re.search(r'window="(\w+)"', line).group(1) for line in lines), ["main", "popup"])
        self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", required=True)
    parser.add_argument("--notify-server", required=True)
    options, rest = parser.parse_known_args()
    VELNO = os.path.abspath(options.velno)
    NOTIFY_SERVER = os.path.abspath(options.notify_server)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

"""The pages' painting on a desktop without a GPU: the scene of the real-host smoke (Xvfb, where
Mesa's software renderer is the only GL renderer) without the variable the other scenes set to
paint on the CPU. velno must choose CPU painting itself; signed in, every view of the shell is
visited and the pages' web process never ends.

    /usr/bin/python3 test_painting.py --velno ... (the arguments of test_ui_smoke.py)
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import scene as scene_module  # noqa: E402
from desktop import wait_until  # noqa: E402
from scene import WAIT, Scene  # noqa: E402
from screenshots import SHELL_VIEWS  # noqa: E402
from test_ui_smoke import click_nav  # noqa: E402

OPTIONS = None
VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING"


def web_processes(pid):
    found = {}
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                name = os.path.basename(f.read().split(b"\0")[0].decode())
            with open(f"/proc/{child}/environ", "rb") as f:
                env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
        except OSError:
            continue
        if name == "WebKitWebProcess":
            found[int(child)] = env.get(VARIABLE.encode(), b"").decode() or None
    return found


class Painting(unittest.TestCase):
    def setUp(self):
        self.s = Scene(OPTIONS)
        self.addCleanup(self.s.close)
        self.s.start(extra_env={VARIABLE: None})

    def app_log(self):
        logs = os.path.join(self.s.data_home, "Velno", "logs")
        text = ""
        for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def test_without_a_gpu_the_pages_are_painted_on_the_cpu_and_their_process_lives(self):
        s = self.s
        # The choice, and why, is in the log; the web process got it.
        line = wait_until(lambda: [l for l in self.app_log().splitlines() if "pages painted on the" in l], WAIT,
                          what="the painting choice in the log")[0]
        self.assertIn("pages painted on the CPU: the GL renderer is a software one", line)
        self.assertIn("llvmpipe", line)
        # Its frames are composited only where they changed, in every view.
        log = self.app_log()
        self.assertIn("pages composited only where they changed: the GL renderer is a software one", log)
        self.assertNotIn("cannot composite only the damaged areas", log)
        processes = wait_until(lambda: web_processes(s.pid), WAIT, what="the pages' web process")
        self.assertEqual(set(processes.values()), {"1"}, processes)

        s.sign_in()
        # The comments view is behind an experiment flag: on, so that every view is drawn.
        s.driver.execute("localStorage.setItem('velno.lab.comentarios', '1');"
                         "localStorage.setItem('velno.lab.notas-corrector', '1');")
        s.reload_main()
        for view, label in SHELL_VIEWS:
            with self.subTest(view=view):
                click_nav(s, label)
                wait_until(lambda: s.driver.execute(
                    "return document.querySelector('.shell-content')?.dataset.view;") == view, WAIT,
                    what=f"the view {view}")
                time.sleep(1.0)  # its data, pictures and animations are drawn meanwhile
        s.popup()
        wait_until(lambda: s.driver.execute("return !!document.querySelector('.bubble-root');"), WAIT,
                   what="the popup page")
        time.sleep(1.0)
        self.assertEqual(s.web_process_ends(), 0, "no web process ended")
        self.assertEqual(web_processes(s.pid), processes, "the same web process drew every view")


def main():
    return scene_module.run_tests(sys.modules[__name__])


if __name__ == "__main__":
    sys.exit(main())

"""CPU of one dictation, from outside: the web process (and its llvmpipe threads) and velno.

The scene is the end-to-end one: Xvfb with openbox (Mesa's llvmpipe, as on a machine without a
GPU), the private session bus with an unlocked gnome-keyring, the velno-fake-service stand-in, and
the private PulseAudio of pulse-env.sh (the wrapper bench/dictation-cpu.sh starts it). velno-harness
signs in once, so every launch restores its session from the keyring as a user's start does.

Per round and binary: velno starts with "--api-base" (main window on the home view), an xterm opens
over it and takes the focus (the dictation's target). Once the processes are quiet:
  - idle: IDLE seconds of nothing;
  - open: one dictation (Ctrl+Space, two seconds of speech, Ctrl+Space) with the main window open
    behind the xterm, until the upload is answered and the processes are quiet again;
  - hidden: the main window closed (hidden), then one more dictation the same way.
Each phase's figure is the utime + stime of /proc/PID/stat over it, in seconds of one core: every
WebKitWebProcess velno started (and, within them, the threads named llvmpipe-N), and velno itself.
With --compare, the other binary runs in the same rounds, alternated, so the load hits both alike.

Run:
  bench/dictation-cpu.sh [BUILD_DIR] [--runs 5] [--compare VELNO]
Not part of the test run; the figures are printed, never checked.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import service_stack  # noqa: E402
from desktop import App, Desktop, wait_until  # noqa: E402
from idle_cpu import TICKS, cpu_ticks, descendants, loadavg, process_name, thread_ticks  # noqa: E402
from test_dictation_road import Microphone, speech_s16_16k  # noqa: E402

EMAIL = "cpu@example.es"
PASSWORD = "una clave"
IDLE = 10.0
PHASES = ("idle", "open", "hidden")


def snapshot(pid):
    """Clock ticks so far of the web processes, their llvmpipe threads and velno."""
    web = llvmpipe = 0
    for child in descendants(pid):
        if process_name(child) != "WebKitWebProcess":
            continue
        web += cpu_ticks(child) or 0
        llvmpipe += sum(ticks for name, ticks, _ in thread_ticks(child).values() if name.startswith("llvmpipe"))
    return {"web": web, "llvmpipe": llvmpipe, "velno": cpu_ticks(pid) or 0}


def spent(before, after):
    return {k: (after[k] - before[k]) / TICKS for k in before}


def wait_quiet(pid, still_for=2.0, limit=40.0):
    """Until no process of velno's has used CPU for `still_for` seconds (or `limit` has passed)."""
    start = time.monotonic()
    last, since = snapshot(pid), time.monotonic()
    while time.monotonic() - start < limit:
        time.sleep(0.25)
        now = snapshot(pid)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= still_for:
            return
    print("  (never quiet: the figure includes what kept running)", flush=True)


def dictate(desktop, stack, speech, uploads_before):
    desktop_env = desktop.env()
    subprocess.run(["xdotool", "key", "ctrl+space"], env=desktop_env, check=True)
    mic = Microphone(speech)
    try:
        time.sleep(2.0)
        subprocess.run(["xdotool", "key", "ctrl+space"], env=desktop_env, check=True)
        time.sleep(0.3)
    finally:
        mic.stop()
    wait_until(lambda: stack.requests().count(("POST", "/v1/dictate")) > uploads_before, 30, what="the upload")


def one_round(desktop, stack, env, binary, speech):
    stack.control("DELETE", "/__fake/requests")
    app = App(desktop, binary, ["--api-base", stack.base], env)
    xterm = None
    try:
        main = wait_until(lambda: [w for w in desktop.windows_of(app.pid, "Velno") if desktop.is_viewable(w)],
                          30, what="the main window")[0]
        wait_until(lambda: ("POST", "/v1/auth/refresh") in stack.requests(), 60, what="the session's restore")
        wait_quiet(app.pid, still_for=3.0)
        xterm = subprocess.Popen(["xterm", "-geometry", "80x24+100+100"], env=desktop.env(),
                                 stderr=subprocess.DEVNULL)
        wait_until(lambda: desktop.windows_of(xterm.pid), 20, what="the xterm")
        wait_quiet(app.pid)
        row = {"load": loadavg()}
        before = snapshot(app.pid)
        time.sleep(IDLE)
        row["idle"] = spent(before, snapshot(app.pid))

        before = snapshot(app.pid)
        dictate(desktop, stack, speech, 0)
        wait_quiet(app.pid)
        row["open"] = spent(before, snapshot(app.pid))

        desktop.request_close(main)
        wait_until(lambda: not desktop.is_viewable(main), 10, what="the main window to hide")
        wait_quiet(app.pid)
        before = snapshot(app.pid)
        dictate(desktop, stack, speech, 1)
        wait_quiet(app.pid)
        row["hidden"] = spent(before, snapshot(app.pid))
        return row
    finally:
        if xterm is not None:
            xterm.terminate()
            xterm.wait()
        app.stop()


def describe(row, phase):
    f = row[phase]
    return f"{phase} web {f['web']:.2f} (llvmpipe {f['llvmpipe']:.2f}) velno {f['velno']:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--compare", help="another velno binary, run alternated with the build's")
    o = parser.parse_args()
    build = os.path.abspath(o.build)
    binaries = [("this build", os.path.join(build, "src", "velno"))]
    if o.compare:
        binaries.insert(0, ("compared", os.path.abspath(o.compare)))

    stack = service_stack.Stack(os.path.join(build, "tools", "fake-service", "velno-fake-service"),
                                os.path.join(HERE, "..", "tools", "fake-service", "make-certs.sh"),
                                os.path.join(build, "test-ca"), os.path.join(HERE, "..", "tests", "e2e", "keyring-env.sh"),
                                prefix="velno-dictation-cpu-")
    results = {label: [] for label, _ in binaries}
    speech = speech_s16_16k("Hola, ¿qué tal? Esto es un dictado de prueba.")
    try:
        if not stack.start():
            raise SystemExit("dictation-cpu: no session bus or keyring")
        stack.control("POST", "/__fake/accounts", {"email": EMAIL, "password": PASSWORD, "onboarded": True,
                                                   "user_id": "u_cpu"})
        with harness.Home() as home:
            with harness.Session(os.path.join(build, "tests", "velno-harness"), home,
                                 args=("--api-base", stack.base), environ=stack.env(home)) as s:
                s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
        with Desktop() as desktop:
            desktop.start_window_manager()
            env = {k: v for k, v in os.environ.items() if k.startswith("PULSE_")}
            env.update({"DBUS_SESSION_BUS_ADDRESS": stack.bus, "XDG_DATA_HOME": os.path.join(desktop.home, "data")})
            for run in range(o.runs):
                for label, binary in binaries:
                    row = one_round(desktop, stack, env, binary, speech)
                    results[label].append(row)
                    print(f"run {run + 1} {label}: " + " | ".join(describe(row, p) for p in PHASES) +
                          f" | load {row['load']}", flush=True)
    finally:
        stack.stop()
    print("min / median / max, seconds of CPU:")
    for label, rows in results.items():
        for phase in PHASES:
            figures = []
            for key in ("web", "llvmpipe", "velno"):
                values = sorted(r[phase][key] for r in rows)
                figures.append(f"{key} {values[0]:.2f} / {statistics.median(values):.2f} / {values[-1]:.2f}")
            print(f"  {label}, {phase}: " + ", ".join(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())

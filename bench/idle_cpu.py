"""The real velno binary at idle: CPU of the whole application over a window of quiet time, with
the popup shown and the main window hidden.

The scene is the end-to-end one: Xvfb with openbox, the private session bus with an unlocked
gnome-keyring and the velno-fake-service executable (service_stack), inside the private
PulseAudio of pulse-env.sh (the wrapper bench/idle-cpu.sh starts it). velno starts with
"--minimized" (the main window stays hidden, the popup is shown) and "--api-base" pointing at the
stand-in; with --signed-in, velno-harness signs in first, so that the main page rebuilds the
session from the keyring as a user's start would.

Measured per run, once the popup is mapped and --settle seconds have passed:
  - CPU of velno and of every process it started (WebKit's web and network processes), from the
    utime + stime ticks of /proc/PID/stat over --seconds, as a percentage of one core;
  - voluntary + involuntary context switches of all their threads, per second, and the voluntary
    ones of velno's own threads (its wake-ups);
  - velno's resident set size (VmRSS) and its anonymous part (RssAnon) at the start and the end
    of the window;
  - the load average (/proc/loadavg) at the start and the end.
With --runs above 1, the medians follow.

Run:
  bench/idle-cpu.sh [--runs 3] [--seconds 60] [--settle 15] [--signed-in] [--compositor]
                    [--build build]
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

EMAIL = "idle@example.es"
PASSWORD = "una clave"
ACCOUNT = "u_idle"
POPUP_TITLE = "Velno · grabación"
TICKS = os.sysconf("SC_CLK_TCK")
WAIT = 30


def descendants(pid):
    found = []
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    for child in map(int, children):
        found.append(child)
        found.extend(descendants(child))
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode())
    except OSError:
        return "?"


def cpu_ticks(pid):
    """utime + stime of every thread of the process, in clock ticks; None once it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of proc(5), after pid and comm


def switches(pid):
    """Voluntary + involuntary context switches per live thread id."""
    found = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                found[tid] = sum(int(line.split()[1]) for line in f
                                 if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            continue
    return found


def voluntary(pid):
    """Voluntary context switches (the thread gave up the processor: a wake-up follows) per live thread id."""
    found = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                found[tid] = sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except OSError:
            continue
    return found


def switched(before, after):
    """Switches in the window of the threads alive at its end (a thread that ended is left out)."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def thread_ticks(pid):
    """(name, utime + stime ticks, switches) per live thread id."""
    found = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                sw = sum(int(line.split()[1]) for line in f
                         if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        found[tid] = (name, int(fields[11]) + int(fields[12]), sw)
    return found


def memory_mib(pid):
    """VmRSS and RssAnon (the heap and other private memory) in MiB."""
    found = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "RssAnon:")):
                found[line.split(":")[0]] = int(line.split()[1]) / 1024
    return found.get("VmRSS", 0.0), found.get("RssAnon", 0.0)


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def sample(pids):
    return {p: (cpu_ticks(p), switches(p)) for p in pids}


class Scene:
    def __init__(self, options):
        self.o = options
        self.closers = []

    def close(self):
        for closer in reversed(self.closers):
            try:
                closer()
            except Exception as e:  # keep stopping the rest
                print(f"cleanup: {e!r}", file=sys.stderr)
        self.closers = []

    def start(self):
        o = self.o
        stack = service_stack.Stack(o.fake_service, o.make_certs, o.test_ca_dir, o.keyring_env,
                                    prefix="velno-idle-bench-")
        self.closers.append(stack.stop)
        if not stack.start():
            raise SystemExit("skipped: dbus-daemon or gnome-keyring-daemon is not installed")
        if o.signed_in:
            stack.control("POST", "/__fake/accounts",
                          {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})
            with harness.Home() as home:
                with harness.Session(o.harness, home, args=("--api-base", stack.base),
                                     environ=stack.env(home)) as s:
                    s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
            if not stack.stored_token():
                raise SystemExit("no refresh token in the keyring after signing in")
            stack.control("DELETE", "/__fake/requests")

        desktop = Desktop()
        self.closers.append(desktop.close)
        desktop.__enter__()
        desktop.start_window_manager()
        if o.compositor:
            desktop.start_compositor()
        pulse = {k: v for k, v in os.environ.items() if k.startswith("PULSE_")}
        env = {**pulse, "DBUS_SESSION_BUS_ADDRESS": stack.bus, "XDG_DATA_HOME": os.path.join(desktop.home, "data")}
        app = App(desktop, o.velno, ["--minimized", "--api-base", stack.base], env=env)
        self.closers.append(app.stop)
        wait_until(lambda: [w for w in desktop.windows_of(app.pid, POPUP_TITLE) if desktop.is_viewable(w)], WAIT,
                   what="the popup to be mapped")
        if o.signed_in:
            wait_until(lambda: ("POST", "/v1/auth/refresh") in stack.requests(), WAIT,
                       what="the main page to restore the session")
        if any(desktop.is_viewable(w) for w in desktop.windows_of(app.pid, "Velno")):
            raise SystemExit("the main window is shown; the scene wants it hidden")
        return app


def one_run(options):
    scene = Scene(options)
    try:
        app = scene.start()
        time.sleep(options.settle)
        pids = [app.pid, *descendants(app.pid)]
        rss_before, anon_before = memory_mib(app.pid)
        load_before = loadavg()
        began = time.monotonic()
        first = sample(pids)
        own_first = voluntary(app.pid)
        threads_first = {p: thread_ticks(p) for p in pids} if options.threads else {}
        time.sleep(options.seconds)
        last = sample(pids)
        own_last = voluntary(app.pid)
        threads_last = {p: thread_ticks(p) for p in pids} if options.threads else {}
        elapsed = time.monotonic() - began
        rss_after, anon_after = memory_mib(app.pid)
        load_after = loadavg()
        if app.proc.poll() is not None:
            raise SystemExit(f"velno ended during the run ({app.proc.returncode})")
        rows = []
        for pid in pids:
            (t0, s0), (t1, s1) = first[pid], last[pid]
            if t0 is None or t1 is None:
                print(f"  pid {pid} ({process_name(pid)}) ended during the window; left out")
                continue
            rows.append((process_name(pid), pid, 100.0 * (t1 - t0) / TICKS / elapsed, switched(s0, s1) / elapsed))
    finally:
        scene.close()
    for pid, after in threads_last.items():
        busy = []
        for tid, (name, ticks, sw) in after.items():
            _, t0, s0 = threads_first[pid].get(tid, (name, 0, 0))
            busy.append((ticks - t0, sw - s0, name, tid))
        for ticks, sw, name, tid in sorted(busy, reverse=True, key=lambda b: (b[1], b[0]))[:8]:
            if sw > 0 or ticks > 0:
                print(f"    pid {pid} thread {tid:>7} {name:<16} {ticks:5d} ticks, {sw / elapsed:7.1f} switches/s")
    own_wakeups = switched(own_first, own_last) / elapsed
    print(f"  velno's own threads: {own_wakeups:.1f} voluntary switches/s (wake-ups)")
    total = sum(r[2] for r in rows)
    wakeups = sum(r[3] for r in rows)
    for name, pid, cpu, sw in rows:
        print(f"  {name:<24} pid {pid:>7}: {cpu:6.2f} % of one core, {sw:7.1f} switches/s")
    print(f"  whole app: {total:.2f} % of one core, {wakeups:.1f} switches/s over {elapsed:.1f} s; "
          f"velno RSS {rss_before:.1f} -> {rss_after:.1f} MiB (anonymous {anon_before:.1f} -> {anon_after:.1f}); "
          f"load average {load_before} -> {load_after}",
          flush=True)
    velno_cpu = rows[0][2] if rows and rows[0][1] == pids[0] else 0.0
    return {"total": total, "velno": velno_cpu, "others": total - velno_cpu, "switches": wakeups,
            "own_wakeups": own_wakeups,
            "rss_before": rss_before, "rss_after": rss_after, "anon_growth": anon_after - anon_before,
            "load": load_after}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--seconds", type=float, default=60.0, help="the measured window")
    parser.add_argument("--settle", type=float, default=15.0, help="seconds of quiet before the window")
    parser.add_argument("--signed-in", action="store_true")
    parser.add_argument("--compositor", action="store_true", help="run xcompmgr, as a composited desktop")
    parser.add_argument("--threads", action="store_true", help="also the busiest threads of each process")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--velno")
    parser.add_argument("--harness")
    parser.add_argument("--fake-service")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    options.velno = os.path.abspath(options.velno or os.path.join(build, "src", "velno"))
    options.harness = options.harness or os.path.join(build, "tests", "velno-harness")
    options.fake_service = options.fake_service or os.path.join(build, "tools", "fake-service", "velno-fake-service")
    options.make_certs = os.path.join(HERE, "..", "tools", "fake-service", "make-certs.sh")
    options.test_ca_dir = os.path.join(build, "test-ca")
    options.keyring_env = os.path.join(HERE, "..", "tests", "e2e", "keyring-env.sh")

    runs = []
    for i in range(options.runs):
        print(f"run {i + 1} ({'signed in' if options.signed_in else 'signed out'}, popup shown, main window "
              f"hidden, {options.settle:.0f} s settle, {options.seconds:.0f} s window):", flush=True)
        runs.append(one_run(options))
    if len(runs) > 1:
        keys = ("total", "velno", "others", "switches", "own_wakeups")
        med = {k: statistics.median(r[k] for r in runs) for k in keys}
        print(f"median of {len(runs)}: whole app {med['total']:.2f} % of one core (velno {med['velno']:.2f} %, "
              f"its children {med['others']:.2f} %), {med['switches']:.1f} switches/s (velno's own threads "
              f"{med['own_wakeups']:.1f} voluntary/s); velno RSS "
              f"{statistics.median(r['rss_after'] for r in runs):.1f} MiB (anonymous memory grew "
              f"{statistics.median(r['anon_growth'] for r in runs):+.2f} MiB in the window); load averages at the ends: "
              f"{', '.join(r['load'] for r in runs)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

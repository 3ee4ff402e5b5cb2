"""Figures of the real host, printed, never checked (run by hand, like the benchmarks):
- launch to the first screen: from the session request (the driver starts velno) until the main
  page shows a screen; an upper bound, since it includes the driver's own start of the session;
- the bridge's round trip from the page: 1,000 sequential `ping` calls, median and 99th percentile;
- the idle popup: CPU of velno and its web processes together over 60 s, main hidden;
- the web processes' memory after visiting every view.

usage: pulse-env.sh run python3 measure.py --velno V --fake-service F --make-certs M
           --test-ca-dir D --keyring-env K --notify-server N --out O [--idle-seconds 60]
"""

import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene import WAIT, Scene, wait_until  # noqa: E402
import scene as scene_module  # noqa: E402
from screenshots import SHELL_VIEWS, click_text  # noqa: E402

ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  for (let i = 0; i < 1000; i++) {
    const t0 = performance.now();
    await window.webkit.messageHandlers.velno.postMessage({cmd: 'ping', args: {}});
    times.push(performance.now() - t0);
  }
  return times;
})().then(done, (e) => done(String(e)));
"""


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="ascii") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def cpu_ticks(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat", encoding="ascii") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime + stime
        except OSError:
            continue
    return total


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="ascii") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_kib(pid):
    """(RSS, PSS) in KiB."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0])
    return values.get("Rss", 0), values.get("Pss", 0)


def direct_launch(velno):
    """Seconds from the process start to the main window mapped, and to its first painted screen
    (the window's pixels no longer all one colour), started plainly on a desktop of its own."""
    from desktop import App, Desktop
    from Xlib import X
    with Desktop() as d:
        d.start_window_manager()
        t0 = time.monotonic()
        app = App(d, velno)
        try:
            main = wait_until(lambda: [w for w in d.windows_of(app.pid, "Velno") if d.is_viewable(w)], WAIT,
                              step=0.005, what="the main window")[0]
            mapped = time.monotonic() - t0

            def painted():
                try:
                    g = main.get_geometry()
                    image = main.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF).data
                except Exception:
                    return False
                return len(set(image[i:i + 3] for i in range(0, len(image), 4 * 997))) > 3
            wait_until(painted, WAIT, step=0.005, what="the first painted screen")
            return mapped, time.monotonic() - t0
        finally:
            app.stop()


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    scene_module.add_arguments(parser)
    parser.add_argument("--idle-seconds", type=float, default=60)
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    for run in range(3):
        mapped, painted = direct_launch(options.velno)
        print(f"launch, run {run + 1}: main mapped after {mapped:.2f} s, first screen painted after {painted:.2f} s")
    s = Scene(options)
    try:
        s.start()
        print(f"launch to the first screen (session request to a drawn screen): {s.first_screen_seconds:.2f} s")

        s.sign_in()
        times = s.driver.execute_async(ROUND_TRIPS)
        # The page's clock has a coarse resolution here: the mean comes from the whole run.
        print(f"bridge round trip, 1000 sequential pings: median {percentile(times, 0.5):.3f} ms, "
              f"p99 {percentile(times, 0.99):.3f} ms, max {max(times):.3f} ms, mean {sum(times) / len(times):.3f} ms"
              f" (page clock steps of {min([t for t in times if t > 0] or [0]):.3f} ms)")

        for _, label in SHELL_VIEWS:
            click_text(s, label)
            time.sleep(1.0)
        tree = descendants(s.pid)
        for p in tree:
            if p != s.pid and name_of(p).startswith("WebKit"):
                rss, pss = memory_kib(p)
                print(f"after every view: {name_of(p)} (pid {p}) RSS {rss / 1024:.1f} MiB, PSS {pss / 1024:.1f} MiB")
        rss, pss = memory_kib(s.pid)
        print(f"after every view: velno RSS {rss / 1024:.1f} MiB, PSS {pss / 1024:.1f} MiB")

        s.desktop.request_close(s.main_window())
        wait_until(lambda: not any(s.desktop.is_viewable(w) for w in s.desktop.windows_of(s.pid, "Velno")), WAIT,
                   what="main to hide")
        time.sleep(2)
        tree = descendants(s.pid)
        hz = os.sysconf("SC_CLK_TCK")
        before, t0 = {p: cpu_ticks([p]) for p in tree}, time.monotonic()
        time.sleep(options.idle_seconds)
        elapsed = time.monotonic() - t0
        used = {p: cpu_ticks([p]) - before[p] for p in tree}
        print(f"idle popup, velno and its {len(tree) - 1} helper processes: "
              f"{100 * sum(used.values()) / hz / elapsed:.2f} % of one core over {elapsed:.0f} s")
        for p in tree:
            print(f"    {name_of(p)} (pid {p}): {100 * used[p] / hz / elapsed:.2f} %")
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

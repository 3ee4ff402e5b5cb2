"""The host bridge in the real binary under Xvfb and openbox: the round trip of host calls
against application calls, and the memory of every process of the application at idle.

Measures
  - page -> native -> page round trips of N sequential calls ("os:platform" on the host
    channel, "app_version" on the application channel), timed in the page with
    performance.now(): median and 99th percentile;
  - the proportional set size (PSS, /proc/PID/smaps_rollup) of velno and of each web,
    network and other helper process it started, once the windows have been idle a while.

Run:
  bench/host-e2e.sh [--velno build/src/velno] [--calls 1000] [--idle 15] [--skip-roundtrip]
Not part of the test run; the figures are printed, never checked.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from desktop import App, Desktop, wait_until  # noqa: E402
from test_startup import WebDriver  # noqa: E402

LOOP = """
const done = arguments[arguments.length - 1];
const [handler, cmd, count] = [%s, %s, %d];
(async () => {
  const post = window.webkit.messageHandlers[handler];
  const times = [];
  const batches = [];
  const began = performance.now();
  let batchStart = began;
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    const answer = JSON.parse(await post.postMessage({cmd, args: {}}));
    const end = performance.now();
    times.push(end - start);
    if (!answer.ok) throw new Error(JSON.stringify(answer));
    if ((i + 1) %% 10 === 0) {
      batches.push((end - batchStart) / 10);
      batchStart = end;
    }
  }
  return {times, batches, total: performance.now() - began};
})().then(done, (e) => done({error: String(e)}));
"""


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def roundtrips(velno, calls):
    with Desktop() as desktop:
        desktop.start_window_manager()
        driver = WebDriver(desktop)
        try:
            driver.start_session(velno, ["--automation"])
            wait_until(lambda: driver.execute(
                "const o = document.querySelector('output'); return !!o && o.dataset.state === 'ready';"),
                20, what="the main page")
            for label, handler, cmd in (("application command app_version", "velno", "app_version"),
                                        ("host command os:platform", "velnoHost", "os:platform")):
                driver.execute_async(LOOP % (json.dumps(handler), json.dumps(cmd), 50))  # warm up
                result = driver.execute_async(LOOP % (json.dumps(handler), json.dumps(cmd), calls))
                if "error" in result:
                    raise SystemExit(f"{label}: {result['error']}")
                times = result["times"]
                # WebKit coarsens performance.now() (to whole milliseconds here): the per-call
                # figures are in that unit; the mean comes from the whole run.
                print(f"{label}: {calls} sequential calls, mean {result['total'] / calls:.3f} ms, "
                      f"median {statistics.median(times):.3f} ms, p99 {percentile(times, 0.99):.3f} ms, "
                      f"max {max(times):.3f} ms (timer step {timer_step(times):.3f} ms); per call in batches "
                      f"of 10: median {statistics.median(result['batches']):.3f} ms, "
                      f"p99 {percentile(result['batches'], 0.99):.3f} ms")
        finally:
            driver.stop()


def timer_step(times):
    steps = sorted({round(t, 6) for t in times if t > 0})
    return steps[0] if steps else 0.0


def descendants(pid):
    found = []
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    for child in map(int, children):
        found.append(child)
        found.extend(descendants(child))
    return found


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def process_name(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return os.path.basename(f.read().split(b"\0")[0].decode())


def memory(velno, idle):
    with Desktop() as desktop:
        desktop.start_window_manager()
        app = App(desktop, velno)
        try:
            wait_until(lambda: [w for w in desktop.windows_of(app.pid, "Velno") if desktop.is_viewable(w)], 30,
                       what="the main window")
            time.sleep(idle)
            rows = [(process_name(p), p, pss_kib(p)) for p in [app.pid, *descendants(app.pid)]]
        finally:
            app.stop()
    total = 0
    for name, pid, kib in rows:
        total += kib
        print(f"PSS {name:<24} pid {pid:>7}: {kib / 1024:7.1f} MiB")
    print(f"PSS total ({len(rows)} processes): {total / 1024:.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velno", default=os.path.join(HERE, "..", "build", "src", "velno"))
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=15.0, help="seconds of idle before PSS is read")
    parser.add_argument("--skip-roundtrip", action="store_true")
    parser.add_argument("--skip-memory", action="store_true")
    options = parser.parse_args()
    velno = os.path.abspath(options.velno)
    if not options.skip_roundtrip:
        roundtrips(velno, options.calls)
    if not options.skip_memory:
        memory(velno, options.idle)


if __name__ == "__main__":
    main()

"""End-to-end capture cost: a capture from the 48 kHz float stereo source of the private
PulseAudio (tests/e2e/pulse-env.sh), fed at real-time pace, through velno-harness.

Measures
  - the CPU time of the capture thread(s) ("velno-capture") and the audio worker
    ("velno-audio") together, as a share of one core over the capture's wall time;
  - the time from sending the stop to receiving the RecordingResult.

Run (the wrapper starts and stops the private server):
  bench/capture-e2e.sh [--seconds 60] [--runs 1] [--harness build/tests/velno-harness]
"""

import argparse
import glob
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import capture_tools as tools  # noqa: E402

THREADS = ("velno-audio", "velno-capture")
BLOCK_SECONDS = 0.02


def thread_cpu_ns(pid):
    """Nanoseconds on a CPU so far, per (thread id, name), of the threads we measure."""
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(os.path.join(task, "comm")) as f:
                name = f.read().strip()
            if name not in THREADS:
                continue
            with open(os.path.join(task, "schedstat")) as f:
                out[(os.path.basename(task), name)] = int(f.read().split()[0])
        except OSError:
            continue  # the thread ended meanwhile
    return out


def one_capture(session, seconds):
    block = tools.tone_f32_stereo(1000, BLOCK_SECONDS)  # whole periods: the same block repeats
    session.value({"cmd": "start_capture"})
    before = thread_cpu_ns(session.pid)
    wall_start = time.monotonic_ns()
    writer = tools.PacedWriter(tools.env("PULSE_ENV_FLOAT_FIFO"), 48000 * 2 * 4)
    for _ in range(int(seconds / BLOCK_SECONDS)):
        writer.write(block)
    writer.close()
    time.sleep(0.1)  # the last fragments
    after = thread_cpu_ns(session.pid)
    wall_ns = time.monotonic_ns() - wall_start

    stop_start = time.perf_counter()
    result = session.value({"cmd": "stop_capture"})
    stop_ms = (time.perf_counter() - stop_start) * 1000

    cpu_ns = sum(ns - before.get(key, 0) for key, ns in after.items())
    return {"cpu_percent": 100.0 * cpu_ns / wall_ns, "stop_ms": stop_ms, "threads": sorted({n for _, n in after}),
            "samples": result["samples_written"], "bytes": result["bytes_written"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--harness", default=os.path.join(HERE, "..", "build", "tests", "velno-harness"))
    args = parser.parse_args()

    runs = []
    with harness.Home() as home, harness.Session(args.harness, home, args=("--account", "bench")) as session:
        session.value({"cmd": "update_settings",
                       "args": {"newSettings": {"input_device": tools.env("PULSE_ENV_FLOAT_NAME")}}})
        for i in range(args.runs):
            run = one_capture(session, args.seconds)
            runs.append(run)
            print(f"run {i + 1}: {args.seconds:.0f} s capture, threads {'+'.join(run['threads'])}: "
                  f"CPU {run['cpu_percent']:.3f}% of one core; stop -> RecordingResult {run['stop_ms']:.1f} ms "
                  f"({run['samples']} samples, {run['bytes']} bytes)", flush=True)
    if len(runs) > 1:
        print(f"median: CPU {statistics.median(r['cpu_percent'] for r in runs):.3f}%, "
              f"stop {statistics.median(r['stop_ms'] for r in runs):.1f} ms")
    print("targets: CPU < 2% of one core; stop -> RecordingResult < 50 ms")


if __name__ == "__main__":
    main()

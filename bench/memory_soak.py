"""velno's memory over a long run, measured from outside: whether it stays flat.

Two soaks, each on the end-to-end scene (Xvfb with openbox, a private session bus with an unlocked
gnome-keyring, the velno-fake-service executable, the private PulseAudio of pulse-env.sh):
  - idle: signed in, the main window hidden, the popup shown (the scene of bench/idle_cpu.py), for
    --minutes; velno's VmRSS and RssAnon and the web processes' RSS are sampled every --every
    seconds. The growth is counted from the sample at --warmup minutes to the last one.
  - dictations: signed in, the main window hidden, a GTK editor holding the focus (the scene of
    tests/e2e/test_dictation_road.py): --dictations dictations in a row, each Ctrl+Space, speech on
    the virtual microphone, Ctrl+Space again, until its sidecar is written; the same figures after
    every --every-dictation dictations. The growth is counted from dictation --warmup-dictations on.
Printed: every sample, then the growth and the load average. Nothing is checked.

Run:
  bench/memory-soak.sh idle [--minutes 30] [--warmup 2] [--every 30] [--build build]
  bench/memory-soak.sh dictations [--dictations 200] [--warmup-dictations 20] [--build build]
Not part of the test run: it takes as long as it says.
"""

import argparse
import os
import subprocess
import sys
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_cpu import descendants  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def status_kib(pid, keys):
    found = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                name = line.split(":")[0]
                if name in keys:
                    found[name] = int(line.split()[1])
    except OSError:
        pass
    return found


def web_rss_mib(pid):
    """RSS of the web (page) processes velno started, in MiB."""
    total = 0
    for child in descendants(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                name = os.path.basename(f.read().split(b"\0")[0].decode())
        except OSError:
            continue
        if "WebProcess" in name:
            total += status_kib(child, {"VmRSS"}).get("VmRSS", 0)
    return total / 1024


def sample(pid):
    own = status_kib(pid, {"VmRSS", "RssAnon"})
    return {"rss": own.get("VmRSS", 0) / 1024, "anon": own.get("RssAnon", 0) / 1024, "web": web_rss_mib(pid)}


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def show(label, s):
    print(f"{label}: velno RSS {s['rss']:.2f} MiB, anonymous {s['anon']:.2f} MiB; web process RSS {s['web']:.2f} MiB; "
          f"load {loadavg()}", flush=True)


def growth(label, first, last):
    print(f"{label}: velno RSS {last['rss'] - first['rss']:+.2f} MiB, anonymous {last['anon'] - first['anon']:+.2f} MiB; "
          f"web process RSS {last['web'] - first['web']:+.2f} MiB (load average {loadavg()})", flush=True)


def build_paths(o):
    build = os.path.abspath(o.build)
    o.velno = os.path.abspath(o.velno or os.path.join(build, "src", "velno"))
    o.harness = o.harness or os.path.join(build, "tests", "velno-harness")
    o.fake_service = o.fake_service or os.path.join(build, "tools", "fake-service", "velno-fake-service")
    o.make_certs = os.path.join(HERE, "..", "tools", "fake-service", "make-certs.sh")
    o.test_ca_dir = os.path.join(build, "test-ca")
    o.keyring_env = os.path.join(HERE, "..", "tests", "e2e", "keyring-env.sh")
    o.notify_server = os.path.join(build, "tests", "fake-notification-server")
    o.editor = os.path.join(build, "tests", "velno-inject-target")


def soak_idle(o):
    import idle_cpu

    scene = idle_cpu.Scene(types.SimpleNamespace(signed_in=True, compositor=False, **vars(o)))
    try:
        app = scene.start()
        began = time.monotonic()
        base = None
        last = None
        while True:
            elapsed = time.monotonic() - began
            last = sample(app.pid)
            show(f"{elapsed / 60:6.2f} min", last)
            if base is None and elapsed >= o.warmup * 60:
                base = last
            if elapsed >= o.minutes * 60:
                break
            if app.proc.poll() is not None:
                raise SystemExit(f"velno ended ({app.proc.returncode})")
            time.sleep(min(o.every, max(0.0, o.minutes * 60 - elapsed)))
    finally:
        scene.close()
    growth(f"growth from {o.warmup:g} to {o.minutes:g} min", base or last, last)


def soak_dictations(o):
    import test_dictation_road as road

    road.OPTIONS = types.SimpleNamespace(out=None, **vars(o))
    road.PRESS_GAP = o.press_gap
    scene = road.Scene()
    try:
        scene.start()
        scene.known_wavs = set()
        speech = road.speech_s16_16k("Hola, ¿qué tal? Esto es un dictado de prueba.")
        base = None
        for n in range(1, o.dictations + 1):
            uuid, path, _, _ = scene.dictate(speech)
            # Each dictation ends when its sidecar says it was sent (or failed), so they never overlap.
            road.wait_until(lambda: road.read_json(path)["status"] in ("sent", "failed"), road.WAIT,
                            what="the dictation to end")
            scene.assertAlive()
            if n == o.warmup_dictations or n % o.every_dictation == 0 or n == o.dictations:
                time.sleep(o.pause)  # the answer's work on the pages settles
                s = sample(scene.pid)
                show(f"after {n:4d} dictations", s)
                if n == o.warmup_dictations:
                    base = s
                last = s
    finally:
        scene.close()
    growth(f"growth from dictation {o.warmup_dictations} to {o.dictations}", base or last, last)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("idle", "dictations"))
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--warmup", type=float, default=2.0, help="minutes before the growth is counted")
    parser.add_argument("--every", type=float, default=30.0, help="seconds between samples")
    parser.add_argument("--dictations", type=int, default=200)
    parser.add_argument("--warmup-dictations", type=int, default=20)
    parser.add_argument("--every-dictation", type=int, default=20)
    parser.add_argument("--press-gap", type=float, default=1.0, help="seconds between the two presses")
    parser.add_argument("--pause", type=float, default=1.0, help="seconds before a sample after a dictation")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--velno")
    parser.add_argument("--harness")
    parser.add_argument("--fake-service")
    o = parser.parse_args()
    build_paths(o)
    print(f"load average at the start: {loadavg()}", flush=True)
    if o.mode == "idle":
        soak_idle(o)
    else:
        for tool in ("espeak-ng", "xdotool", "xclip", "openbox"):
            if subprocess.run(["which", tool], capture_output=True).returncode != 0:
                print(f"skipped: {tool} is not installed")
                return 77
        soak_dictations(o)
    return 0


if __name__ == "__main__":
    sys.exit(main())

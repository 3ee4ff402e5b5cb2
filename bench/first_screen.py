"""Launch to the first real screen, and the settings overlay's opening, measured from outside.

The scene: Xvfb with openbox, a private session bus with an unlocked gnome-keyring, the
velno-fake-service executable with an onboarded account and six dictations; velno-harness signs in
once, so every launch starts with a stored session (as the autostart does each morning). velno is
the test build, started plainly (no automation) with "--api-base"; its page data folder is kept
between runs, as a person's is.

Per launch, from the moment before the process is started:
  - mapped: the main window is viewable;
  - first screen: the sidebar column (title bar, navigation, the account block that shows only
    once signed in) shows what it shows at the end, and keeps showing it: the splash is gone
    and the shell is signed in;
  - inbox: the home view's "Bandeja" rows show what they show at the end (the service's items);
  - whole window: the whole window shows what it shows at the end (sidebar and home content
    alike, nothing more changes).
Each figure is the first of a run of samples that all equal the settled picture, so a frame of
the splash or the signed-out shell never counts; and when the splash's word was seen, no figure
is earlier than it (a loaded machine can paint the final sidebar's pixels into an empty region
before the page's first frame). Pictures are sampled with XGetImage every few
milliseconds; the figures are as fine as that step plus the X server's copy.

Then, in the last launch's window: the settings overlay, opened by a click on "Ajustes" (XTest)
and closed with Escape, several times; per opening the time from the click to the first sample in
which the overlay's panel shows its settled picture.

Figures are printed with their medians and the load average; nothing is checked.

usage: bench/first-screen.sh [BUILD_DIR] [--runs 7] [--overlay-runs 7] [--compare OTHER_VELNO] [--floor]
With --compare the launches alternate between the other binary ("before") and this build's
("after"), so that both meet the same load; each gets its medians. With --floor each round starts
with a launch of the bare web view of bench/webkit-floor.sh on the same desktop (velno stopped),
and each binary's home inbox painted and whole window settled are also given after that round's
floor load finished.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
import harness  # noqa: E402
import service_stack  # noqa: E402
from desktop import App, Desktop, wait_until  # noqa: E402
from Xlib import X, XK  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

EMAIL = "marta@example.es"
PASSWORD = "una clave de marta"
QUIET = 2.0  # seconds without a change in any region after which a launch counts as settled
LIMIT = 60.0  # seconds a launch is watched at most
STEP = 0.004

# Regions of the 980 x 660 main window (x, y, width, height), in window pixels.
SIDEBAR = (0, 0, 240, 660)  # title bar's left end, navigation, account block, help and settings
INBOX = (272, 240, 676, 200)  # the header and first rows of "Bandeja"
WORD = (390, 300, 200, 60)  # the splash's word, in the middle of the window
WHOLE = (0, 0, 980, 660)
PANEL = (300, 150, 400, 300)  # the middle of the settings overlay's panel
BACKDROP = (20, 480)  # the overlay's backdrop, left of its panel, over no control of the sidebar


def loadavg():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def picture(window, rect):
    left, top, width, height = rect
    try:
        image = window.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
    except Exception:
        return None
    data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
    return hashlib.blake2b(data, digest_size=16).digest()


def raw(window, rect):
    left, top, width, height = rect
    try:
        image = window.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
    except Exception:
        return b""
    return image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")


def near(a, b):
    """Whether two pictures of a region are the same but for a little anti-aliasing (text may be
    drawn a shade differently once an overlay has been over it)."""
    if len(a) != len(b) or not a:
        return False
    step = 61
    differing = sum(1 for i in range(0, len(a), step) if a[i] != b[i])
    return differing <= len(a) // step // 100


def drawn(window, rect, colours=16):
    """Whether the region shows more than a plain background (the shell's navigation, say)."""
    left, top, width, height = rect
    try:
        data = window.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF).data
    except Exception:
        return False
    return len({bytes(data[i:i + 3]) for i in range(0, len(data), 4 * 7)}) > colours


def settled_at(samples, index, after=None):
    """The time of the first sample (not before `after`) from which region `index` equals its last
    picture for good."""
    final = samples[-1][1 + index]
    first = None
    for sample in samples:
        if after is not None and sample[0] < after:
            continue
        if sample[1 + index] == final:
            if first is None:
                first = sample[0]
        else:
            first = None
    return first


def launch(desktop, velno, base, env):
    wall, t0 = time.time(), time.monotonic()
    app = App(desktop, velno, ["--api-base", base], env)
    try:
        main = wait_until(lambda: [w for w in desktop.windows_of(app.pid, "Velno") if desktop.is_viewable(w)], 30,
                          step=STEP, what="the main window")[0]
        mapped = time.monotonic() - t0
        samples = []
        changed = 0.0
        splash = shell = None  # the first sample with the splash's word, with the shell's sidebar
        while True:
            t = time.monotonic() - t0
            if splash is None and drawn(main, WORD, 2):
                splash = t
            if shell is None and drawn(main, SIDEBAR):
                shell = t
            sample = (t, picture(main, SIDEBAR), picture(main, INBOX), picture(main, WHOLE))
            if samples and sample[1:] != samples[-1][1:]:
                changed = t
            samples.append(sample)
            if t - changed >= QUIET and drawn(main, SIDEBAR) and drawn(main, INBOX):
                break
            if t > LIMIT:
                raise AssertionError(f"the window did not settle in {LIMIT} s")
            time.sleep(STEP)
        first, inbox = settled_at(samples, 0, splash), settled_at(samples, 1, splash)
        # The regions of one sample are read one after another: the whole window, which holds the
        # other two, is settled no earlier than either of them.
        whole = max(t for t in (settled_at(samples, 2, splash), first, inbox) if t is not None)
        return app, main, {"wall": wall, "mapped": mapped, "splash": splash, "shell": shell,
                           "first": first, "inbox": inbox, "whole": whole}
    except BaseException:
        app.stop()
        raise


def move(desktop, window, x, y):
    d = desktop.x
    root = window.translate_coords(d.screen().root, 0, 0)
    xtest.fake_input(d, X.MotionNotify, x=-root.x + x, y=-root.y + y)
    d.sync()


def click(desktop, window, x, y):
    d = desktop.x
    move(desktop, window, x, y)
    time.sleep(0.05)
    t = time.monotonic()
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()
    return t


def key(desktop, name):
    d = desktop.x
    code = d.keysym_to_keycode(XK.string_to_keysym(name))
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def quiet_picture(window, rect, quiet=0.5):
    """The region's picture once it has not changed for `quiet` seconds."""
    last, since, began = picture(window, rect), time.monotonic(), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() - began > LIMIT:
            raise AssertionError("the window never kept still")
        time.sleep(STEP)
        now = picture(window, rect)
        if now != last:
            last, since = now, time.monotonic()
    return last


def overlay_openings(desktop, window, runs, at):
    times = []
    for _ in range(runs):
        # The pointer rests where it hovers nothing, so the closed picture has no hover in it.
        move(desktop, window, *BACKDROP)
        quiet_picture(window, PANEL)
        closed = raw(window, PANEL)
        t_click = click(desktop, window, *at)
        samples = []
        changed = None
        while True:
            t = time.monotonic() - t_click
            now = raw(window, PANEL)
            sample = (t, hashlib.blake2b(now, digest_size=16).digest())
            if not near(now, closed) and (not samples or sample[1] != samples[-1][1]):
                changed = t
            samples.append(sample)
            if changed is not None and t - changed >= 1.0:
                break
            if t > LIMIT:
                raise AssertionError("the click on Ajustes opened nothing")
            time.sleep(STEP)
        times.append(settled_at(samples, 0))
        # Closed by a click on the backdrop, beside the panel (Escape as well, should the click be lost).
        for attempt in range(3):
            click(desktop, window, *BACKDROP)
            quiet_picture(window, PANEL)
            if near(raw(window, PANEL), closed):
                break
            key(desktop, "Escape")
            quiet_picture(window, PANEL)
            if near(raw(window, PANEL), closed):
                break
        else:
            desktop.screenshot(window, "/tmp/first-screen-not-closed.png", rect=PANEL)
            raise AssertionError("the overlay did not close (picture in /tmp/first-screen-not-closed.png)")
    return times


def median_line(name, values):
    values = [v for v in values if v is not None]
    if not values:
        return f"{name}: never seen"
    shown = ", ".join(f"{v:.3f}" for v in values)
    return f"{name}: median {statistics.median(values):.3f} s (runs: {shown})"


def floor_launch(desktop, floor):
    """The bare web view's marks (main, gtk, mapped, loaded), in seconds from just before its start."""
    with tempfile.TemporaryFile() as out:
        env = desktop.env({"VELNO_FLOOR_LAUNCHED": f"{time.time():.6f}", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"})
        # Into a file: a service that the session bus starts keeps a pipe open after the bus ends.
        subprocess.run(["dbus-run-session", "--", floor], env=env, stdout=out, stderr=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL, timeout=LIMIT, check=True)
        out.seek(0)
        marks = dict(line.split() for line in out.read().decode().splitlines() if len(line.split()) == 2)
    return {name: float(value) for name, value in marks.items()}


def main():
    parser = argparse.ArgumentParser()
    for name in ("velno", "harness", "fake-service", "make-certs", "test-ca-dir", "keyring-env"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--overlay-runs", type=int, default=7)
    parser.add_argument("--ajustes-at", default="215,638",
                        help="window coordinates of the sidebar's Ajustes button")
    parser.add_argument("--compare", help="another velno (the code before a change): launches alternate with it")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the launched velno (to try a WebKit setting, say)")
    parser.add_argument("--floor", nargs="?", const="", default=None, metavar="VELNO_WEBKIT_FLOOR",
                        help="alternate with the bare web view (default: the build's bench/velno-webkit-floor)")
    parser.add_argument("--screenshot", help="a PNG of the last launch's settled window, to check the regions")
    options = parser.parse_args()
    at = tuple(int(v) for v in options.ajustes_at.split(","))
    if options.floor == "":
        options.floor = os.path.join(os.path.dirname(os.path.dirname(options.velno)), "bench", "velno-webkit-floor")
    if options.floor and not os.access(options.floor, os.X_OK):
        parser.error(f"{options.floor} is not built (cmake --build BUILD_DIR --target velno-webkit-floor)")

    stack = service_stack.Stack(options.fake_service, options.make_certs, options.test_ca_dir, options.keyring_env,
                                prefix="velno-first-screen-")
    try:
        if not stack.start():
            print("dbus-daemon or gnome-keyring-daemon is not installed")
            return 77
        stack.control("POST", "/__fake/accounts", {"email": EMAIL, "password": PASSWORD, "onboarded": True,
                                                   "user_id": "u_marta"})
        stack.control("POST", "/__fake/history", {"email": EMAIL, "items": [
            {"text": f"Dictado número {i}.", "created_at": f"2026-12-1{i}T10:00:00Z", "duration_ms": 4000,
             "status": "completed", "provider": "groq", "model": "whisper-large-v3", "latency_ms": 300}
            for i in range(6)]})
        with harness.Home() as home:
            with harness.Session(options.harness, home, args=("--api-base", stack.base),
                                 environ=stack.env(home)) as s:
                s.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
        binaries = [("", options.velno)]
        if options.compare:
            binaries = [("before", options.compare), ("after", options.velno)]
        with Desktop() as desktop:
            desktop.start_window_manager()
            env = {"DBUS_SESSION_BUS_ADDRESS": stack.bus, "XDG_DATA_HOME": os.path.join(desktop.home, "data")}
            env.update(item.split("=", 1) for item in options.env)
            runs = {label: [] for label, _ in binaries}
            floors = []
            loads = [loadavg()]
            app = None
            try:
                # With two binaries the launches alternate, so that both meet the same load.
                for run in range(options.runs):
                    if options.floor:
                        if app is not None:
                            app.stop()
                            app = None
                        floors.append(floor_launch(desktop, options.floor))
                        print(f"launch {run + 1} floor: " + ", ".join(f"{k} {v:.3f} s" for k, v in floors[-1].items()),
                              flush=True)
                    for label, binary in binaries:
                        if app is not None:
                            app.stop()
                        app, window, figures = launch(desktop, binary, stack.base, env)
                        runs[label].append(figures)
                        shown = ", ".join(f"{name} {figures[name]:.3f} s" if figures[name] is not None
                                          else f"{name} -" for name in ("mapped", "splash", "shell", "first", "inbox",
                                                                   "whole"))
                        print(f"launch {run + 1} {label} (at {figures['wall']:.3f}): {shown} (load {loadavg()})",
                              flush=True)
                        loads.append(loadavg())
                if options.screenshot and app is not None:
                    desktop.screenshot(window, options.screenshot)
                for label, _ in binaries:
                    rows = runs[label]
                    prefix = f"[{label}] " if label else ""
                    print(prefix + median_line("main window mapped", [r["mapped"] for r in rows]))
                    print(prefix + median_line("splash's word painted", [r["splash"] for r in rows]))
                    print(prefix + median_line("sidebar first drawn (under the fading splash)", [r["shell"] for r in rows]))
                    print(prefix + median_line("first real screen (signed-in shell painted, splash gone)",
                                               [r["first"] for r in rows]))
                    print(prefix + median_line("home inbox painted", [r["inbox"] for r in rows]))
                    print(prefix + median_line("whole window settled", [r["whole"] for r in rows]))
                    if floors:
                        print(prefix + median_line("home inbox painted after the floor's load finished (same round)",
                                                   [r["inbox"] - f["loaded"] for r, f in zip(rows, floors)
                                                    if r["inbox"] is not None and "loaded" in f]))
                        print(prefix + median_line("whole window settled after the floor's load finished (same round)",
                                                   [r["whole"] - f["loaded"] for r, f in zip(rows, floors)
                                                    if r["whole"] is not None and "loaded" in f]))
                if floors:
                    print(median_line("floor: bare web view's load finished", [f.get("loaded") for f in floors]))
                print(f"load average during the launches: {loads[0]} at the start, {loads[-1]} at the end")
                # The overlay in a window of each binary, started afresh when there are two.
                if options.overlay_runs > 0:
                    for label, binary in binaries:
                        if len(binaries) > 1 or app is None:
                            if app is not None:
                                app.stop()
                            app, window, _ = launch(desktop, binary, stack.base, env)
                        openings = overlay_openings(desktop, window, options.overlay_runs, at)
                        prefix = f"[{label}] " if label else ""
                        print(prefix + median_line("settings overlay, click to painted", openings))
                        print(f"load average after the overlay: {loadavg()}", flush=True)
            finally:
                if app is not None:
                    app.stop()
    finally:
        stack.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

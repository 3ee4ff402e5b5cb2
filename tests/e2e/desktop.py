"""A private headless desktop for end-to-end tests, and the real velno binary started in it.

Desktop() starts Xvfb on a free display and a private D-Bus session bus, with HOME and the XDG
folders in a temporary folder, so that nothing of the real user's files is touched; a window
manager (openbox) can be added. App runs the binary there with its output captured, and the X
helpers look at its windows from outside (python3-xlib): mapped state, title, a close request
as a window manager sends it, a screenshot written as PNG.
"""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

from Xlib import X, Xatom, display as xdisplay, protocol

from processes import stop_process


def wait_until(condition, timeout, step=0.05, what="condition"):
    """Polls `condition` until it answers something truthy; that value, or AssertionError."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(step)


class Desktop:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velno-e2e-")
        self.home = os.path.join(self.dir, "home")
        self.run_dir = os.path.join(self.dir, "run")
        os.makedirs(self.home)
        os.makedirs(self.run_dir, mode=0o700)
        self._procs = []
        self.display = None
        self.x = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        self.display = self._start_server()

        bus = "unix:path=" + os.path.join(self.run_dir, "bus")
        self._procs.append(subprocess.Popen(
            ["dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"],
            env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.bus = bus
        wait_until(lambda: os.path.exists(os.path.join(self.run_dir, "bus")), 10, what="the session bus")
        self.x = wait_until(self._connect, 10, step=0.2, what=f"a connection to {self.display}")

    def _start_server(self):
        """Starts the X server on a free display; its name (":N")."""
        return self._start_x(["Xvfb", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], "xvfb.log")

    def _start_x(self, command, log_name):
        """Runs the X server `command` with -displayfd, kept for close(); the display it names."""
        read_fd, write_fd = os.pipe()
        with open(os.path.join(self.dir, log_name), "wb") as log:
            server = subprocess.Popen([command[0], "-displayfd", str(write_fd), *command[1:]],
                                      pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=log)
        os.close(write_fd)
        self._procs.append(server)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError(f"{command[0]} ended before it named its display")
                number += chunk
        return ":" + number.decode().strip()

    def start_window_manager(self):
        """Starts openbox (its default configuration) and waits until it manages the screen."""
        with open(os.path.join(self.dir, "openbox.log"), "wb") as log:
            self._procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                                stdout=subprocess.DEVNULL, stderr=log))
        check = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        wait_until(lambda: self.x.screen().root.get_full_property(check, Xatom.WINDOW) is not None, 10,
                   what="openbox to manage the screen")

    def start_compositor(self, *args):
        """Starts xcompmgr, which gives windows with an alpha channel their transparency; `args`
        are its options ("-c": it draws a shadow under the windows it judges opaque). Its process,
        for a test that stops it earlier (then wait_uncomposited)."""
        with open(os.path.join(self.dir, "xcompmgr.log"), "ab") as log:
            compositor = subprocess.Popen(["xcompmgr", *args], env=self.env(), stdout=subprocess.DEVNULL, stderr=log)
        self._procs.append(compositor)
        owner = self.x.intern_atom("_NET_WM_CM_S%d" % self.x.get_default_screen())
        wait_until(lambda: self.x.get_selection_owner(owner) != X.NONE, 10, what="xcompmgr to composite the screen")
        return compositor

    def wait_uncomposited(self):
        """Waits until no compositing manager owns the screen's selection any more."""
        owner = self.x.intern_atom("_NET_WM_CM_S%d" % self.x.get_default_screen())
        wait_until(lambda: self.x.get_selection_owner(owner) == X.NONE, 10, what="the compositor to end")

    def _connect(self):
        try:
            return xdisplay.Display(self.display)
        except Exception:  # a server still settling resets early connections
            return None

    def env(self, extra=None):
        """The environment of a program on this desktop: no variable of the caller's session."""
        keep = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "TZ")}
        keep.update({
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.run_dir,
            "DISPLAY": self.display or "",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            # Xvfb has no GPU: WebKit's GPU painting on Mesa's software renderer crashes the web
            # process now and then, so the pages are painted on the CPU. velno chooses that by
            # itself (test_painting.py); other programs on this desktop get it here.
            "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1",
        })
        if getattr(self, "bus", None):
            keep["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        keep.update(extra or {})
        return {k: v for k, v in keep.items() if v is not None}  # None in `extra`: the variable is left out

    def close(self):
        if self.x is not None:
            self.x.close()
            self.x = None
        for proc in reversed(self._procs):
            stop_process(proc)
        self._procs = []
        shutil.rmtree(self.dir, ignore_errors=True)

    # -- windows --------------------------------------------------------------------------

    def _all_windows(self, window=None):
        window = window or self.x.screen().root
        try:
            children = window.query_tree().children
        except Exception:  # the window went away meanwhile
            return
        for child in children:
            yield child
            yield from self._all_windows(child)

    def all_windows(self):
        """Every window on the screen, depth first; windows that go away meanwhile are passed over."""
        return list(self._all_windows())

    def windows_of(self, pid, title=None):
        """Top-level windows that carry _NET_WM_PID = pid (and WM_NAME = title, when given)."""
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        found = []
        for window in self._all_windows():
            try:
                prop = window.get_full_property(pid_atom, Xatom.CARDINAL)
                if prop is None or prop.value[0] != pid:
                    continue
                if title is not None and self.title(window) != title:
                    continue
                found.append(window)
            except Exception:  # a window that went away meanwhile
                continue
        return found

    def title(self, window):
        utf8 = self.x.intern_atom("UTF8_STRING")
        prop = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"), utf8)
        if prop is not None:
            return prop.value.decode("utf-8", "replace")
        name = window.get_wm_name()
        return name if isinstance(name, str) else None

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except Exception:
            return False

    def request_close(self, window):
        """What a window manager sends when the user clicks the close button."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def screenshot(self, window, path, rect=None):
        """Writes the window's pixels (or those of rect = (x, y, width, height) in it) as an RGB PNG."""
        if rect is None:
            geometry = window.get_geometry()
            rect = (0, 0, geometry.width, geometry.height)
        left, top, width, height = rect
        image = window.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        stride = len(data) // height
        rows = bytearray()
        for y in range(height):
            row = data[y * stride:y * stride + width * 4]
            rows.append(0)  # filter: none
            for x in range(width):  # BGRX to RGB
                b, g, r = row[x * 4], row[x * 4 + 1], row[x * 4 + 2]
                rows += bytes((r, g, b))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
               chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
        with open(path, "wb") as out:
            out.write(png)


class TwoMonitorDesktop(Desktop):
    """The private desktop on Xorg's dummy driver instead of Xvfb, so that RandR, and GDK through
    it, sees monitors that can be placed, resized and turned off (outputs DUMMY0..DUMMY15).
    It starts with DUMMY0 at 1280 x 800 (primary) at 0,0 and DUMMY1 at 1024 x 768 at 1280,0.
    Xorg needs root; TwoMonitorDesktop.unavailable() says why it cannot run here.

        with TwoMonitorDesktop() as desktop:
            desktop.xrandr("--output", "DUMMY1", "--off")
            desktop.monitors()  # [("DUMMY0", 0, 0, 1280, 800)]
    """

    MODES = {(1280, 800): "1280x800_60.00", (1024, 768): "1024x768_60.00", (800, 600): "800x600_60.00"}
    CONFIG = """\
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
    Option "AllowMouseOpenFail" "true"
    Option "AIGLX" "false"
EndSection
Section "Device"
    Identifier "dummydev"
    Driver "dummy"
    VideoRam 196608
EndSection
Section "Monitor"
    Identifier "dummymon"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
    Modeline "1280x800_60.00" 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync
    Modeline "1024x768_60.00" 63.50 1024 1072 1176 1328 768 771 775 798 -hsync +vsync
    Modeline "800x600_60.00" 38.25 800 832 912 1024 600 603 607 624 -hsync +vsync
EndSection
Section "Screen"
    Identifier "dummyscreen"
    Device "dummydev"
    Monitor "dummymon"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Virtual 4096 4096
        Modes "1280x800_60.00" "1024x768_60.00" "800x600_60.00"
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "layout"
    Screen "dummyscreen"
EndSection
"""

    @staticmethod
    def unavailable():
        """Why no such desktop can start here (None when it can): Xorg runs only as root."""
        if os.geteuid() != 0:
            return "Xorg with the dummy driver needs root"
        return None

    def _start_server(self):
        config = os.path.join(self.dir, "xorg.conf")
        config_dir = os.path.join(self.dir, "xorg.conf.d")  # empty: nothing of the machine's own
        os.makedirs(config_dir)
        with open(config, "w") as out:
            out.write(self.CONFIG)
        display = self._start_x(
            ["Xorg", "-config", config, "-configdir", config_dir, "-noreset", "+extension", "RANDR",
             "-logfile", os.path.join(self.dir, "xorg.log"), "-nolisten", "tcp", "-sharevts", "-novtswitch",
             "-keeptty"], "xorg.err")
        self.display = display
        for mode in ("1024x768_60.00", "800x600_60.00"):
            for output in ("DUMMY0", "DUMMY1"):
                self.xrandr("--addmode", output, mode)
        self.xrandr("--output", "DUMMY0", "--mode", "1280x800_60.00", "--pos", "0x0", "--primary",
                    "--output", "DUMMY1", "--mode", "1024x768_60.00", "--pos", "1280x0")
        self.probe()
        return display

    def probe(self):
        """Has the server probe its outputs, as a real driver reports a plugged screen: until then
        the dummy driver reports an output given a mode since the last probe as disconnected, and
        GDK passes such a monitor over."""
        self.xrandr("--query")

    def xrandr(self, *args):
        """Runs xrandr on this display; its output, or AssertionError with its errors."""
        done = subprocess.run(["xrandr", *args], env=self.env(), capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"xrandr {' '.join(args)} failed: {done.stderr}")
        return done.stdout

    def set_monitor(self, output, width=None, height=None, x=None, y=None, off=False):
        """Turns `output` off, or gives it the mode width x height at x,y."""
        if off:
            self.xrandr("--output", output, "--off")
        else:
            self.xrandr("--output", output, "--mode", self.MODES[(width, height)], "--pos", f"{x}x{y}")
        self.probe()

    def monitors(self):
        """The active monitors as RandR lists them: (output, x, y, width, height), primary first."""
        found = []
        for line in self.xrandr("--listmonitors").splitlines()[1:]:
            # " 1: +DUMMY1 1024/271x768/203+1280+0  DUMMY1"
            fields = line.split()
            size, left, top = fields[2].split("+")
            width, height = (int(part.split("/")[0]) for part in size.split("x"))
            found.append((fields[-1], int(left), int(top), width, height))
        return found


class App:
    """The velno binary started on a desktop; stdout and stderr go to files in its folder."""

    def __init__(self, desktop, binary, args=(), env=None):
        self.desktop = desktop
        self.stdout_path = os.path.join(desktop.dir, f"velno-{id(self)}.out")
        self.stderr_path = os.path.join(desktop.dir, f"velno-{id(self)}.err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([binary, *args], env=desktop.env(env), stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)

    @property
    def pid(self):
        return self.proc.pid

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_output(self, text, timeout=20):
        wait_until(lambda: text in self.stdout() or self.proc.poll() is not None, timeout, what=repr(text))
        if text not in self.stdout():
            raise AssertionError(f"velno ended ({self.proc.returncode}) without printing {text!r}:\n"
                                 f"{self.stdout()}\n{self.stderr()}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

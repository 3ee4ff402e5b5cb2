"""End-to-end dictation timing: velno-harness signed in against the velno-fake-service executable
on loopback, a recording from the private PulseAudio's virtual microphone, started and stopped
with popup_dictate, transcribed and pasted automatically.

Measures, per run:
  - stop -> upload: from writing the stopping popup_dictate to the harness until the first byte of
    the upload request reaches the service (seen by a TCP relay in front of the service: the first
    TLS application-data record of the client that is longer than a handshake's Finished);
  - answer -> paste: from the first byte of the service's answer (the first record the service
    sends after the client has sent the whole WAV) until the harness's keyboard receives Ctrl+V
    (its "keys" line carries the steady clock, which is Python's monotonic clock). The pipeline's
    fixed waits on that road are 340 ms (the popup) + 60 ms (the clipboard settles) = 400 ms.
    Should the service's TLS session tickets reach the client only after the whole WAV was sent
    (possible with very short recordings), a ticket is taken for the answer and the figure comes
    out longer, never shorter.

The breakdown of stop -> upload, each step from the end of the one before, comes from the
harness's log file (its microsecond UTC stamps, set against the wall clock read at the stop) and
from the relay: the capture stopped, its WAV finished and hashed and its sidecar written (the
"capture finalized" line), the upload prepared (sidecar lookup and WAV read), then, when the
upload opens a connection, up to the TCP connection, up to the ClientHello (TLS set-up: the root
certificates), up to the service's last handshake flight (the handshake), and up to the first
byte of the request (the client's checks of the service's certificate, its Finished, the request); on a connection already open, "prepared -> first byte" is the only network step.

Run (the wrapper starts and stops the private PulseAudio; the script starts and stops the
keyring and the service):
  bench/pipeline-e2e.sh [--seconds 60] [--runs 5] [--harness build/tests/velno-harness]
                        [--fake-service build/tools/fake-service/velno-fake-service] [--build build]
"""

import argparse
import datetime
import glob
import math
import os
import socket
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import capture_tools as tools  # noqa: E402
import service_stack  # noqa: E402

EMAIL = "bench@example.es"
PASSWORD = "bench"
ACCOUNT = "u_bench"
FIXED_WAITS_MS = 340 + 60
FINISHED_RECORD_MAX = 64  # a TLS 1.3 Finished record is 53 bytes; a request's first record is longer
APPLICATION_DATA = 23
HANDSHAKE = 22
# The log lines that close each in-process step of stop -> upload, in order.
STEPS = [
    ("stop, WAV, digest, sidecar", "capture finalized"),
    ("upload prepared", "upload prepared"),
]


class Direction:
    """One direction of one relayed connection: when each chunk and each TLS record began."""

    def __init__(self):
        self.chunks = []  # (monotonic_ns, byte count)
        self.records = []  # (monotonic_ns of the chunk holding the record's first byte, type, length)
        self._pending = b""
        self._skip = 0
        self._header_time = None

    def add(self, at, data):
        self.chunks.append((at, len(data)))
        view = data
        while view:
            if self._skip:
                step = min(self._skip, len(view))
                self._skip -= step
                view = view[step:]
                continue
            if not self._pending:
                self._header_time = at
            need = 5 - len(self._pending)
            self._pending += view[:need]
            view = view[need:]
            if len(self._pending) == 5:
                kind, _, length = struct.unpack(">BHH", self._pending)
                self.records.append((self._header_time, kind, length))
                self._skip = length
                self._pending = b""


class Relay:
    """A TCP relay on 127.0.0.1 in front of the service that timestamps what passes through."""

    def __init__(self, target_port):
        self._target = target_port
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self.connections = []  # (accepted monotonic_ns, client->service Direction, service->client Direction)
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self._target))
            for s in (client, upstream):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            outbound, inbound = Direction(), Direction()
            with self._lock:
                self.connections.append((time.monotonic_ns(), outbound, inbound))
            threading.Thread(target=self._pump, args=(client, upstream, outbound), daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client, inbound), daemon=True).start()

    @staticmethod
    def _pump(source, sink, direction):
        try:
            while True:
                data = source.recv(262144)
                if not data:
                    break
                direction.add(time.monotonic_ns(), data)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def since(self, at):
        with self._lock:
            return [c for c in self.connections if c[0] >= at]


def tone_s16(count, rate=16000, frequency=440):
    block = [int(8000 * math.sin(2 * math.pi * frequency * i / rate)) for i in range(rate // frequency * 40)]
    out = bytearray()
    while len(out) < 2 * count:
        out += struct.pack(f"<{len(block)}h", *block)
    return bytes(out[:2 * count])


def wav_path(home, uuid):
    folder = home.app_dir("users", ACCOUNT, "recordings")
    for day in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        candidate = os.path.join(folder, day, uuid + ".wav")
        if os.path.exists(candidate):
            return candidate
    return None


def wait_until(condition, what, limit=120):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.005)


def log_stamps(home, since_wall_ns):
    """For each of STEPS, the wall-clock ns of its first log line at or after `since_wall_ns`."""
    found = {}
    for path in sorted(glob.glob(home.app_dir("logs", "velno*"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                stamp = line.split(" ", 1)[0]
                try:
                    at = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                        tzinfo=datetime.timezone.utc)
                except ValueError:
                    continue
                wall = int(at.timestamp()) * 1_000_000_000 + at.microsecond * 1000
                if wall < since_wall_ns:
                    continue
                for name, text in STEPS:
                    if name not in found and text in line:
                        found[name] = wall
    return found


def breakdown(stop_mono, stop_wall, stamps, connection, first_upload):
    """(step, ms) pairs from the stop to the first upload byte."""
    out, last = [], stop_mono
    # In the order they happened; a step that ends after the first upload byte is no part of it.
    found = sorted((stop_mono + (stamps[name] - stop_wall), name) for name, _ in STEPS if name in stamps)
    for at, name in found:
        if at <= first_upload:
            out.append((name, (at - last) / 1e6))
            last = at
    if connection is not None:
        accepted, outbound, inbound = connection
        hello = next((t for t, kind, _ in outbound.records if kind == HANDSHAKE), None)
        # The service's last handshake flight before the request has reached the client.
        before = [t for t, _, _ in inbound.records if t < first_upload]
        finished = before[-1] if before and hello is not None and before[-1] > hello else None
        for name, at in (("TCP connect", accepted), ("TLS set-up", hello), ("handshake", finished)):
            if at is not None:
                out.append((name, (at - last) / 1e6))
                last = at
    out.append(("first byte", (first_upload - last) / 1e6))
    return out


def one_dictation(session, home, relay, seconds):
    samples = int(seconds * 16000)
    session.events.clear()
    session.value({"cmd": "popup_dictate"})
    uuid = session.wait_event("recording-started")["uuid"]
    wait_until(lambda: wav_path(home, uuid), "the recording's WAV file")
    wav = wav_path(home, uuid)
    # Twenty times real time: the pipe source passes on what it reads, and a record stream
    # that is fed far faster than that can overrun.
    writer = tools.PacedWriter(tools.env("PULSE_ENV_MIC_FIFO"), 16000 * 2 * 20)
    pcm = tone_s16(samples)
    for offset in range(0, len(pcm), 6400):
        writer.write(pcm[offset:offset + 6400])
    writer.close()
    wait_until(lambda: os.path.getsize(wav) >= 44 + (samples // 4096) * 8192, "the fed samples")

    stop_wall = time.time_ns()
    stop_at = time.monotonic_ns()
    session.value({"cmd": "popup_dictate"})
    stopped = session.wait_event("recording-stopped", timeout=30)["result"]
    session.wait_event("transcribed", timeout=60)
    keys = session.wait_for(lambda line: "keys" in line, timeout=10)["keys"]

    # The upload goes on a connection opened after the stop, or on one already open.
    opened = relay.since(stop_at)
    if len(opened) > 1:
        raise AssertionError(f"expected at most one connection for the upload, saw {len(opened)}")
    candidates = opened or relay.since(0)
    first_upload, outbound, inbound, accepted = None, None, None, None
    for at, out_dir, in_dir in candidates:
        t = next((t for t, kind, length in out_dir.records
                  if kind == APPLICATION_DATA and length > FINISHED_RECORD_MAX and t >= stop_at), None)
        if t is not None and (first_upload is None or t < first_upload):
            first_upload, outbound, inbound, accepted = t, out_dir, in_dir, at
    if first_upload is None:
        raise AssertionError("no upload seen by the relay")
    stamps = {}
    deadline = time.monotonic() + 10
    while len(stamps) < len(STEPS) and time.monotonic() < deadline:  # the log writer is a thread
        stamps = log_stamps(home, stop_wall)
        time.sleep(0.05)
    steps = breakdown(stop_at, stop_wall, stamps, (accepted, outbound, inbound) if opened else None, first_upload)
    sent, whole_wav_sent = 0, None
    for t, count in outbound.chunks:
        if t < first_upload:
            continue  # an open connection carried earlier requests
        sent += count
        if sent >= stopped["bytes_written"]:
            whole_wav_sent = t
            break
    answer = next(t for t, kind, _ in inbound.records if kind == APPLICATION_DATA and t >= whole_wav_sent)
    return {
        "stop_to_upload_ms": (first_upload - stop_at) / 1e6,
        "answer_to_paste_ms": (keys["monotonic_ns"] - answer) / 1e6,
        "samples": stopped["samples_written"],
        "fed": samples,
        "bytes": stopped["bytes_written"],
        "steps": steps,
        "reused": not opened,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--harness")
    parser.add_argument("--fake-service")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness_binary = args.harness or os.path.join(build, "tests", "velno-harness")
    fake_service = args.fake_service or os.path.join(build, "tools", "fake-service", "velno-fake-service")
    stack = service_stack.Stack(fake_service, os.path.join(HERE, "..", "tools", "fake-service", "make-certs.sh"),
                                os.path.join(build, "test-ca"), os.path.join(HERE, "..", "tests", "e2e",
                                                                             "keyring-env.sh"),
                                prefix="velno-pipeline-bench-")
    try:
        if not stack.start():
            print("skipped: dbus-daemon or gnome-keyring-daemon is not installed")
            return 77
        relay = Relay(int(stack.base.rsplit(":", 1)[1]))
        stack.control("POST", "/__fake/accounts",
                      {"email": EMAIL, "password": PASSWORD, "onboarded": True, "user_id": ACCOUNT})
        runs = []
        with harness.Home() as home:
            with harness.Session(harness_binary, home, args=("--api-base", f"https://127.0.0.1:{relay.port}"),
                                 environ=stack.env(home)) as session:
                session.value({"cmd": "auth_login", "args": {"email": EMAIL, "password": PASSWORD}})
                for i in range(args.runs):
                    run = one_dictation(session, home, relay, args.seconds)
                    runs.append(run)
                    print(f"run {i + 1}: {args.seconds:.0f} s recording ({run['bytes']} bytes, "
                          f"{run['samples']} of {run['fed']} samples): stop -> first upload byte "
                          f"{run['stop_to_upload_ms']:.1f} ms; service answer -> paste "
                          f"{run['answer_to_paste_ms']:.1f} ms ({FIXED_WAITS_MS} ms fixed + "
                          f"{run['answer_to_paste_ms'] - FIXED_WAITS_MS:.1f} ms)", flush=True)
                    print("  breakdown" + (" (connection already open)" if run["reused"] else "") + ": " +
                          ", ".join(f"{name} {ms:.1f}" for name, ms in run["steps"]), flush=True)
        if len(runs) > 1:
            up = [r["stop_to_upload_ms"] for r in runs]
            paste = [r["answer_to_paste_ms"] - FIXED_WAITS_MS for r in runs]
            print(f"median: stop -> upload {statistics.median(up):.1f} ms (max {max(up):.1f}); answer -> paste "
                  f"{FIXED_WAITS_MS} ms + {statistics.median(paste):.1f} ms (max {max(paste):.1f})")
            names = []
            for r in runs:
                names += [n for n, _ in r["steps"] if n not in names]
            medians = []
            for n in names:
                values = [dict(r["steps"])[n] for r in runs if n in dict(r["steps"])]
                medians.append(f"{n} {statistics.median(values):.1f}")
            print("median breakdown (ms): " + ", ".join(medians))
        print("load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
        print(f"targets: stop -> first upload byte < 100 ms; answer -> paste < {FIXED_WAITS_MS} ms + 20 ms")
        return 0
    finally:
        stack.stop()


if __name__ == "__main__":
    sys.exit(main())

"""Runs velno-harness in a temporary home and returns what it printed, parsed."""

import json
import os
import queue
import subprocess
import tempfile
import threading
import time


class Home:
    """A throw-away HOME with its own XDG folders; removed on exit."""

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="velno-harness-")
        self.path = self._dir.name
        self.data = os.path.join(self.path, "data")
        self.config = os.path.join(self.path, "config")
        return self

    def __exit__(self, *exc):
        self._dir.cleanup()

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VELNO_", "XDG_"))}
        env.update(HOME=self.path, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=self.config)
        env.update(extra)
        return env

    def app_dir(self, *parts):
        return os.path.join(self.data, "Velno", *parts)


def run(binary, home, requests, args=(), timeout=60, **env):
    """Sends each request (a dict, or a raw text line) and answers (output lines, stderr)."""
    lines = [r if isinstance(r, str) else json.dumps(r) for r in requests]
    done = subprocess.run([binary, *args], input="\n".join(lines) + "\n", capture_output=True,
                          text=True, env=home.env(**env), timeout=timeout, check=False)
    if done.returncode != 0:
        raise AssertionError(f"velno-harness exited {done.returncode}: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines()], done.stderr


def answers(output):
    """Only the command answers, in order."""
    return [line for line in output if "ok" in line]


class Session:
    """A velno-harness kept running: one request, one answer, while the test does other work
    in between (feeding a microphone, reading files). Lines that are not answers (events, the
    keyboard's lines) are kept in `events`. Use as a context manager.

    `environ`, when given, is the harness's whole environment (else home.env(**env))."""

    def __init__(self, binary, home, args=(), environ=None, **env):
        self._proc = subprocess.Popen([binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True,
                                      env=environ if environ is not None else home.env(**env))
        self.events = []
        # Read by a thread of its own, so that waiting for a line can be bounded.
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self._proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def pid(self):
        return self._proc.pid

    def _next(self, timeout):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"velno-harness printed nothing for {timeout} s") from None
        if line is None:
            raise AssertionError("velno-harness ended early: " + self._proc.stderr.read())
        return json.loads(line)

    def ask(self, request, timeout=130):
        """Sends one request (a dict) and answers its {"ok":...} line; events are kept aside."""
        self._proc.stdin.write(json.dumps(request) + "\n")
        self._proc.stdin.flush()
        while True:
            message = self._next(timeout)
            if "ok" in message:
                return message
            self.events.append(message)

    def value(self, request):
        """The value of a request that must succeed."""
        answer = self.ask(request)
        if not answer["ok"]:
            raise AssertionError(f"{request} failed: {answer['error']}")
        return answer["value"]

    def wait_for(self, matches, timeout=10):
        """The first kept line, or the first one still to come within `timeout` seconds, for
        which `matches(line)` holds."""
        for line in self.events:
            if matches(line):
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no matching line within {timeout} s; seen: {self.events}")
            message = self._next(left)
            self.events.append(message)
            if matches(message):
                return message

    def wait_event(self, name, timeout=10):
        """The payload of the first event `name`."""
        return self.wait_for(lambda line: line.get("event") == name, timeout)["payload"]

    def kill(self, timeout=30):
        """Ends the harness with SIGKILL, as a crash or the system would: nothing of it runs after."""
        self._proc.kill()
        self._proc.wait(timeout=timeout)
        self._reader.join(timeout)
        for stream in (self._proc.stdin, self._proc.stdout, self._proc.stderr):
            try:
                stream.close()
            except OSError:  # a pipe whose reader is gone
                pass

    def close(self, timeout=30):
        """Ends the harness (as an orderly quit) and checks that it exited cleanly."""
        if self._proc.poll() is None:
            self._proc.stdin.close()
        code = self._proc.wait(timeout=timeout)
        self._reader.join(timeout)
        stderr = self._proc.stderr.read()
        self._proc.stdout.close()
        self._proc.stderr.close()
        if code != 0:
            raise AssertionError(f"velno-harness exited {code}: {stderr}")

"""Runs velno-harness in a temporary home and returns what it printed, parsed."""

import json
import os
import subprocess
import tempfile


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

"""Stopping a child process of a test: asked first, killed after 5 s, always reaped."""

import subprocess


def stop_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

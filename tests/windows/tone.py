#!/usr/bin/env python3
"""Writes a sine tone as raw float32 little-endian samples, the same on every channel, into a
file (a pipe source's FIFO) at the pace of the wall clock, 10 ms at a time, until stopped.
   tone.py FREQUENCY_HZ AMPLITUDE RATE_HZ CHANNELS PATH"""
import math
import struct
import sys
import time

frequency, amplitude = float(sys.argv[1]), float(sys.argv[2])
rate, channels, path = int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
# One second holds a whole number of periods for integer frequencies: it repeats seamlessly.
frames = [amplitude * math.sin(2 * math.pi * frequency * i / rate) for i in range(rate)]
second = struct.pack(f"<{rate * channels}f", *(v for v in frames for _ in range(channels)))
chunk = len(second) // 100
try:
    with open(path, "wb", buffering=0) as out:
        start = time.monotonic()
        for n in range(10**9):
            offset = (n % 100) * chunk
            out.write(second[offset:offset + chunk])
            # Deadline pacing: a late wake-up is made up by the next writes, never drifts.
            delay = start + (n + 1) / 100 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
except (BrokenPipeError, KeyboardInterrupt):
    pass

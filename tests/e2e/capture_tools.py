"""Helpers for the capture tests and benchmarks on the private PulseAudio of pulse-env.sh:
feeding its FIFO sources, reading WAV files and the 16-bit rule of the capture."""

import math
import os
import struct
import time


def env(name):
    value = os.environ.get(name)
    if value is None:
        raise AssertionError(f"{name} is not set: run this through tests/e2e/pulse-env.sh run")
    return value


def write_fifo(path, data):
    """Writes all of `data` into a pipe source's FIFO (the server holds it open)."""
    fd = os.open(path, os.O_WRONLY)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)


class PacedWriter:
    """Writes blocks into a FIFO at real-time pace: a pipe source passes on what it reads as
    fast as it reads it, so only a paced writer makes it behave like a microphone."""

    def __init__(self, path, bytes_per_second):
        self._fd = os.open(path, os.O_WRONLY)
        self._rate = bytes_per_second
        self._written = 0
        self._start = time.monotonic()

    def write(self, data):
        due = self._start + self._written / self._rate
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        view = memoryview(data)
        while view:
            view = view[os.write(self._fd, view):]
        self._written += len(data)

    def close(self):
        os.close(self._fd)


def f32(x):
    """`x` rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


_INT16_SCALE = f32(1.0 / 32767.0)


def stored_i16(v):
    """What the capture stores for a signed 16-bit input sample: normalised by the float nearest
    to 1/32767, then limited, scaled by 32767, limited and truncated, all in single precision."""
    x = max(-1.0, min(1.0, f32(v * _INT16_SCALE)))
    return int(max(-32768.0, min(32767.0, f32(x * 32767.0))))


def read_wav(path):
    """(header fields, samples) of a 16-bit PCM WAV with the 44-byte header."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
    names = ("riff", "riff_size", "wave", "fmt", "fmt_size", "format", "channels", "rate", "byte_rate",
             "block_align", "bits", "data", "data_size")
    header = dict(zip(names, fields))
    count = (len(data) - 44) // 2
    return header, list(struct.unpack(f"<{count}h", data[44:44 + 2 * count]))


def tone_f32_stereo(frequency, seconds, rate=48000, amplitude=0.5, start_frame=0):
    """Interleaved stereo float32 little-endian bytes of a sine, the same on both channels."""
    frames = int(seconds * rate)
    values = []
    for n in range(start_frame, start_frame + frames):
        v = amplitude * math.sin(2 * math.pi * frequency * n / rate)
        values += (v, v)
    return struct.pack(f"<{len(values)}f", *values)


def goertzel_power(samples, frequency, rate):
    """Power of `samples` at `frequency` (one DFT bin, any frequency)."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + coefficient * s1 - s2, s1
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2


def zero_crossing_frequency(samples, rate):
    """Frequency from the rising zero crossings between the first and the last one."""
    rising = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(rising) < 2:
        return 0.0
    return (len(rising) - 1) * rate / (rising[-1] - rising[0])

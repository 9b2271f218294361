#!/usr/bin/env python3
"""Writes sample.wav: five seconds of a 16-bit mono tone at 11025 Hz whose
pitch steps up every second, so a cut segment can be told apart by ear."""

import math
import os
import struct

RATE = 11025
SECONDS = 5


def main():
    samples = bytearray()
    for i in range(RATE * SECONDS):
        pitch = 220.0 * (2 ** ((i // RATE) / 4))
        value = int(12000 * math.sin(2 * math.pi * pitch * i / RATE))
        samples += struct.pack("<h", value)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", len(samples)) + samples)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample.wav")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    main()

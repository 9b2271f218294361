#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_wave_input into the directory given.

Each seed is two little-endian 16-bit times (start, end) followed by a small
WAVE file built from chunks."""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "e2e"))
from harness import chunk, data, fmt, pattern, riff, u16, u32  # noqa: E402

F = dict(rate=100, bits=8)
AUDIO = pattern(300)
LIST = chunk(b"LIST", b"INFOISFT" + u32(4) + b"demo")
FACT = chunk(b"fact", u32(300))


def seeds():
    canonical = riff(fmt(**F), data(AUDIO))
    for times in [(0, 1), (1, 3), (2, 2), (5, 1), (0, 4), (0xFFFF, 1)]:
        yield "canonical", times, canonical
    yield "stereo16", (0, 1), riff(fmt(channels=2, rate=25, bits=16), data(AUDIO))
    yield "fmt18", (0, 2), riff(fmt(extra=u16(0), **F), data(AUDIO))
    yield "fmt40", (1, 2), riff(fmt(extra=u16(22) + bytes(22), **F), data(AUDIO))
    yield "fmt_odd", (1, 2), riff(fmt(extra=b"\x01", **F), data(AUDIO))
    for tag in [0, 2, 3, 6, 7, 0x55, 0xFFFE]:
        yield f"tag{tag:x}", (0, 1), riff(fmt(tag=tag, **F), data(AUDIO))
    yield "rate0", (0, 1), riff(fmt(byte_rate=0, **F), data(AUDIO))
    for length in [0, 14, 15, 17, 1000, 0xFFFFFFFF]:
        yield f"fmtlen{length:x}", (0, 1), riff(fmt(length=length, **F), data(AUDIO))
    yield "before", (0, 2), riff(FACT, fmt(**F), LIST, data(AUDIO))
    yield "after", (2, 3), riff(fmt(**F), data(AUDIO), LIST, FACT)
    yield "unaligned", (0, 1), riff(chunk(b"JUNK", bytes(6)), fmt(**F), data(AUDIO))
    yield "nofmt", (0, 1), riff(data(AUDIO))
    yield "nodata", (0, 1), riff(fmt(**F), chunk(b"DATA", AUDIO))
    for prefix in [b"d", b"da", b"dat", b"dadat", b"ddata"]:
        yield f"partial_{prefix.decode()}", (0, 1), riff(fmt(**F)) + prefix + data(AUDIO)
    yield "datalen0", (0, 1), riff(fmt(**F), data(AUDIO, length=0))
    yield "empty_audio", (0, 1), riff(fmt(**F), data(b""))
    # Tags on either side of the scan's block edges: the format search's
    # first block ends at 268, the data search's first read at 36 + 256.
    for tag_at in [264, 265, 266, 268]:
        junk = b"JUNK" + u32(tag_at - 20) + bytes(tag_at - 20)
        yield f"fmt_at{tag_at}", (0, 1), riff()[:12] + junk + fmt(**F) + data(AUDIO)
    for tag_at in [288, 289, 290, 291, 292]:
        filler = bytes(tag_at - 36 - 3) + b"dat"
        yield f"data_at{tag_at}", (0, 1), riff(fmt(**F)) + filler + data(AUDIO)
    # Cut at each field boundary of the canonical header.
    for cut in [0, 4, 8, 12, 16, 20, 22, 24, 28, 32, 34, 36, 40, 43, 44, 45]:
        yield f"cut{cut}", (0, 1), canonical[:cut]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for i, (name, (start, end), content) in enumerate(seeds()):
        with open(os.path.join(out, f"{i:03d}_{name}"), "wb") as f:
            f.write(struct.pack("<HH", start, end) + content)


if __name__ == "__main__":
    main()

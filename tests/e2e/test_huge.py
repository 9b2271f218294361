"""Recordings past 4 GiB, as sparse files: 64-bit positions, the longest
segment a header can describe, and the checks against the whole file."""

import errno
import os

from harness import (END_BEYOND, READ_ERROR, SAME_FILE, START_BEYOND, TOO_LONG,
                     ToolCase, expected, fmt, main, pattern, riff, u32)


# Why a file system cannot hold a sparse file past 4 GiB: it is full, its
# files stop at 4 GiB (FAT), or a quota stops the writer.
NO_ROOM = {errno.ENOSPC, errno.EFBIG, errno.EDQUOT}


class HugeInput(ToolCase):
    """A recording past 4 GiB, as a sparse file: 23000 seconds of 16-bit
    stereo at 48 kHz, with marked bytes where the segment is cut."""

    RATE = 192000
    F = dict(channels=2, rate=48000, bits=16)

    def setUp(self):
        super().setUp()
        self.seconds = 23000
        head = riff(fmt(**self.F)) + b"data" + u32(0xFFFFFFFF)
        self.assertEqual(len(head), 44)
        self.marked = pattern(self.RATE, seed=42)
        self.mark_at = 44 + 22400 * self.RATE
        self.assertGreater(self.mark_at, 1 << 32)
        try:
            with open(self.path("long.wav"), "wb") as f:
                f.write(head)
                f.seek(self.mark_at)
                f.write(self.marked)
                f.truncate(44 + self.seconds * self.RATE)
        except OSError as e:
            # Only a file system that cannot hold the file is a reason not
            # to run; any other error is a fault of its own.
            if e.errno not in NO_ROOM:
                raise
            self.skipTest(f"this file system cannot hold a sparse 4 GiB "
                          f"file: {e}")

    def test_segment_beyond_4_gib(self):
        self.check(["long.wav", "22400", "22401"], 0, "",
                   expected(self.marked, **self.F))

    def test_segment_too_long_for_the_header(self):
        # The longest segment whose RIFF length still fits in 32 bits.
        longest = (0xFFFFFFFF - 36) // self.RATE
        self.check(["long.wav", "0", str(longest + 1)], 5,
                   TOO_LONG.format(longest + 1, longest))
        self.check(["long.wav", "1", "23000"], 5, TOO_LONG.format(22999, longest))

    def test_times_still_checked_against_the_whole_file(self):
        self.check(["long.wav", "22999", "23001"], 5, END_BEYOND.format(23001, 23000))
        self.check(["long.wav", "23001", "23002"], 5, START_BEYOND.format(23001, 23000))

    def test_short_format_length_is_an_error_even_when_a_wrapped_skip_fits(self):
        # Skipping L - 16 bytes in 32 bits would land inside this file, right
        # on a data tag.
        with open(self.path("long.wav"), "r+b") as f:
            f.seek(16)
            f.write(u32(8))
            f.seek(36 + (8 - 16) % (1 << 32))
            f.write(b"data" + u32(0))
        self.check(["long.wav", "0", "1"], 4, READ_ERROR.format("long.wav"))

    def test_input_is_output_is_refused_before_the_copy(self):
        os.link(self.path("long.wav"), self.path("foo.wav"))
        self.check(["long.wav", "22400", "22401"], 6, SAME_FILE.format("long.wav"))


if __name__ == "__main__":
    main()

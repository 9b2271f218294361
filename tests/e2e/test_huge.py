"""Recordings past 4 GiB, as sparse files: 64-bit positions, the longest
segment a header can describe, and the checks against the whole file."""

import errno
import os

from harness import (END_BEYOND, READ_ERROR, SAME_FILE, START_BEYOND, TOO_LONG,
                     ToolCase, canonical, dos_only, dosbox_only, expected,
                     fmt, main, not_on_dos, pattern, riff, u32)


# Why a file system cannot hold a sparse file past 4 GiB: it is full, its
# files stop at 4 GiB (FAT), or a quota stops the writer.
NO_ROOM = {errno.ENOSPC, errno.EFBIG, errno.EDQUOT}


def sparse(case, name, size, head, marked=b"", mark_at=0):
    """Writes head, marked at mark_at, and holes up to size bytes, or skips
    the case where the file system cannot hold such a file.  Only that is
    a reason not to run; any other error is a fault of its own."""
    try:
        with open(case.path(name), "wb") as f:
            f.write(head)
            f.seek(mark_at)
            f.write(marked)
            f.truncate(size)
    except OSError as e:
        if e.errno not in NO_ROOM:
            raise
        case.skipTest(f"this file system cannot hold a sparse file of "
                      f"{size} bytes: {e}")


@not_on_dos("files of 2 GiB or more: DOS's positions are signed 32-bit")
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
        sparse(self, "long.wav", 44 + self.seconds * self.RATE, head,
               self.marked, self.mark_at)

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


@dos_only("its positions are signed 32-bit")
@dosbox_only("its drives are host folders, where a sparse file of 2 GiB "
             "costs nothing; FreeDOS's drive here is a FAT disk made for "
             "each run, which would have to hold every byte")
class TwoGibOnDos(ToolCase):
    """DOS measures a file by a signed 32-bit position, so an input of 2 GiB
    or more cannot be measured there and is refused as unreadable, while
    one a byte shorter is cut anywhere, up to its last second."""

    def sparse(self, name, size):
        sparse(self, name, size,
               canonical(pattern(8000, seed=7), rate=8000, bits=8))

    def test_two_gib_and_more_refused(self):
        for size in (1 << 31, 3 << 30):
            with self.subTest(size=size):
                self.sparse("big.wav", size)
                self.check(["big.wav", "0", "1"], 4, READ_ERROR.format("big.wav"))

    def test_just_under_two_gib_cut_at_both_ends(self):
        self.sparse("big.wav", (1 << 31) - 1)
        last = ((1 << 31) - 1 - 44) // 8000
        self.check(["big.wav", "0", "1"], 0, "",
                   expected(pattern(8000, seed=7), rate=8000, bits=8))
        self.check(["big.wav", str(last - 1), str(last)], 0, "",
                   expected(bytes(8000), rate=8000, bits=8))
        self.check(["big.wav", "0", str(last + 1)], 5,
                   END_BEYOND.format(last + 1, last))


if __name__ == "__main__":
    main()

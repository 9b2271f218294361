"""Recordings past 4 GiB, as sparse files: 64-bit positions, the longest
segment a header can describe, and the checks against the whole file."""

import array
import errno
import os
import shutil
import subprocess
import sys

from harness import (END_BEYOND, READ_ERROR, SAME_FILE, START_BEYOND, TOO_LONG,
                     ToolCase, canonical, dos_only, dosbox_only, expected, fmt,
                     freedos, freedos_only, main, not_on_dos, pattern,
                     riff, u32)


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


@not_on_dos("files of 4 GiB or more: DOS's positions are unsigned 32-bit")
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


@dos_only("its positions are DOS's own, unsigned 32-bit")
@dosbox_only("its drives are host folders, where a sparse file costs "
             "nothing; on FreeDOS the same cuts run on a FAT32 disk "
             "(PastTwoGibOnFat32)")
class PastTwoGibUnderDosbox(ToolCase):
    """DOSBox 0.74's host folders measure a file of 3 GiB, or of 4 GiB - 1,
    and read it to its end, but refuse to move a handle to 2 GiB or past:
    a cut that starts there ends with status 4, as one whose input cannot
    be read.  Each second cut has bytes of its own, so that a read from any
    other place shows."""

    RATE = 8000

    def test_what_a_host_folder_allows(self):
        size = 3 << 30
        last = (size - 44) // self.RATE
        self.assertEqual(last, 402653)
        cut = {s: pattern(self.RATE, seed=s % 251)
               for s in (0, 268434, 268435, 268436, last - 1)}
        sparse(self, "big.wav", size, canonical(cut[0], rate=self.RATE, bits=8))
        with open(self.path("big.wav"), "r+b") as f:
            for second, content in cut.items():
                f.seek(44 + second * self.RATE)
                f.write(content)
        # The 2 GiB mark falls in second 268435.
        self.assertLess(44 + 268435 * self.RATE, 1 << 31)
        self.assertGreater(44 + 268436 * self.RATE, 1 << 31)
        for second in (0, 268434, 268435):
            with self.subTest(second=second):
                self.check(["big.wav", str(second), str(second + 1)], 0, "",
                           expected(cut[second], rate=self.RATE, bits=8))
        for second in (268436, last - 1):
            with self.subTest(second=second):
                self.check(["big.wav", str(second), str(second + 1)], 4,
                           READ_ERROR.format("big.wav"))
        self.check(["big.wav", "0", str(last + 1)], 5,
                   END_BEYOND.format(last + 1, last))
        # FAT32's largest file is measured and cut as any other.
        os.truncate(self.path("big.wav"), (1 << 32) - 1)
        last = ((1 << 32) - 1 - 44) // self.RATE
        self.check(["big.wav", "0", "1"], 0, "",
                   expected(cut[0], rate=self.RATE, bits=8))
        self.check(["big.wav", str(last - 1), str(last)], 4,
                   READ_ERROR.format("big.wav"))
        self.check(["big.wav", str(last - 1), str(last + 1)], 5,
                   END_BEYOND.format(last + 1, last))


@dos_only("its positions are DOS's own, unsigned 32-bit")
@freedos_only("a real DOS kernel on a FAT32 disk of the case's own, which "
              "DOSBox's host folders stand in for there (PastTwoGibUnderDosbox)")
class PastTwoGibOnFat32(ToolCase):
    """FAT32 holds files up to 4 GiB - 1, and DOS moves a handle by an
    unsigned 32-bit offset: a recording of 3.6 GB is measured and cut
    anywhere, as on Linux.  Its audio is 4-byte words counting up from 0,
    so that bytes read from any other place show."""

    RATE = 8000
    SECONDS = 450000

    @staticmethod
    def audio(offset, n):
        first = offset // 4
        words = array.array("I", range(first, (offset + n + 3) // 4))
        if sys.byteorder == "big":
            words.byteswap()
        return words.tobytes()[offset % 4:offset % 4 + n]

    def test_cuts_around_the_2_and_3_gib_marks(self):
        length = self.SECONDS * self.RATE
        if shutil.disk_usage(self.dir).free < length + (1 << 30):
            self.skipTest(f"the disk of {self.dir} cannot hold a disk image "
                          f"with a file of {length + 44} bytes")
        runner = freedos
        image = self.path("fat32.img")
        per_cylinder = runner.HEADS * runner.SECTORS * 512
        runner.make_disk(image, cylinders=length // per_cylinder + 200,
                         fat=32)
        # The input goes onto the disk as it is made, never onto the host.
        copy = subprocess.Popen(
            ["mcopy", "-i", image + runner.PARTITION, "-", "::IN.WAV"],
            stdin=subprocess.PIPE, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        copy.stdin.write(riff(fmt(rate=self.RATE, bits=8)) + b"data" + u32(length))
        step = 16 << 20
        for offset in range(0, length, step):
            copy.stdin.write(self.audio(offset, min(step, length - offset)))
        copy.stdin.close()
        self.assertEqual(copy.wait(), 0)
        # Second 268435 holds the 2 GiB mark, and second 402653 the 3 GiB one.
        for mark, second in ((1 << 31, 268435), (3 << 30, 402653)):
            self.assertLessEqual(44 + second * self.RATE, mark)
            self.assertGreater(44 + (second + 1) * self.RATE, mark)
        last = self.SECONDS
        for start, end in [(100, 110), (268420, 268430), (268430, 268440),
                           (268440, 268450), (402640, 402650),
                           (402650, 402660), (402660, 402670),
                           (last - 1, last), (last - 1, last + 1)]:
            with self.subTest(start=start, end=end):
                done = self.run_tool("IN.WAV", str(start), str(end),
                                     through=["--disk", image])
                got = subprocess.run(
                    ["mtype", "-i", image + runner.PARTITION, "::FOO.WAV"],
                    capture_output=True).stdout
                if end > last:
                    self.assertEqual(
                        (done.returncode, done.stdout),
                        (5, END_BEYOND.format(end, last)
                         .replace("\n", "\r\n").encode()))
                    continue
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"", b""))
                self.assertEqual(got, expected(
                    self.audio(start * self.RATE, (end - start) * self.RATE),
                    rate=self.RATE, bits=8))

    def test_the_largest_files_fat32_holds(self):
        # FAT32's largest file, 4 GiB - 1, and one byte less, as Linux cuts
        # them: at the start, at the last second and one past it.  Both
        # stand on one disk image, made in place with holes for their
        # bytes, so that neither costs the host 4 GiB.
        runner = freedos
        image = self.path("fat32.img")
        per_cylinder = runner.HEADS * runner.SECTORS * 512
        try:
            runner.make_disk(image, cylinders=(2 << 32) // per_cylinder + 200,
                             fat=32)
        except OSError as e:
            if e.errno not in NO_ROOM:
                raise
            self.skipTest(f"this file system cannot hold a sparse disk "
                          f"image of 8 GiB: {e}")
        cuts = {}
        for name, size in (("MOST.WAV", (1 << 32) - 1),
                           ("LESS.WAV", (1 << 32) - 2)):
            last = (size - 44) // self.RATE
            first = pattern(self.RATE, seed=len(cuts) + 1)
            final = pattern(self.RATE, seed=len(cuts) + 3)
            tail = pattern(size - 44 - last * self.RATE, seed=len(cuts) + 5)
            head = (riff(fmt(rate=self.RATE, bits=8), length=size - 8) +
                    b"data" + u32(size - 44))
            runner.place_file(image, name, size, {
                0: head + first, 44 + (last - 1) * self.RATE: final,
                44 + last * self.RATE: tail})
            cuts[name] = last, first, final
        for name, (last, first, final) in cuts.items():
            for start, end, content in [(0, 1, first),
                                        (last - 1, last, final),
                                        (last - 1, last + 1, None)]:
                with self.subTest(input=name, start=start, end=end):
                    done = self.run_tool(name, str(start), str(end),
                                         through=["--disk", image])
                    if content is None:
                        self.assertEqual(
                            (done.returncode, done.stdout),
                            (5, END_BEYOND.format(end, last)
                             .replace("\n", "\r\n").encode()))
                        continue
                    self.assertEqual((done.returncode, done.stdout,
                                      done.stderr), (0, b"", b""))
                    got = subprocess.run(
                        ["mtype", "-i", image + runner.PARTITION, "::FOO.WAV"],
                        capture_output=True).stdout
                    self.assertEqual(got, expected(content, rate=self.RATE,
                                                   bits=8))


if __name__ == "__main__":
    main()

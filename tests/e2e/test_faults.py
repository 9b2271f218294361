"""What can go wrong around the tool: unusual inputs, inputs cut short, huge
inputs, and an existing output that a failed run must leave alone."""

import errno
import os
import threading

from harness import (END_BEYOND, NOT_WAVE, READ_ERROR, START_BEYOND,
                     START_NOT_BEFORE_END, SAME_FILE, TOO_LONG, USAGE, unix_only,
                     windows_only, CANT_OPEN_INPUT, ToolCase, canonical,
                     expected, fmt, main, pattern, riff, u32)


# Why a file system cannot hold a sparse file past 4 GiB: it is full, its
# files stop at 4 GiB (FAT), or a quota stops the writer.
NO_ROOM = {errno.ENOSPC, errno.EFBIG, errno.EDQUOT}


class UnseekableInput(ToolCase):
    """The audio length is measured by seeking, which a pipe cannot do."""

    CONTENT = canonical(pattern(400), rate=100, bits=8)

    @unix_only("/dev/stdin is a Unix name, which Wine opens as a character device")
    def test_input_on_a_pipe(self):
        self.check(["/dev/stdin", "0", "1"], 4, READ_ERROR.format("/dev/stdin"),
                   input=self.CONTENT)

    def test_input_on_a_fifo(self):
        os.mkfifo(self.path("fifo.wav"))

        def feed():
            try:
                with open(self.path("fifo.wav"), "wb") as f:
                    f.write(self.CONTENT)
            except BrokenPipeError:
                pass

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        self.check(["fifo.wav", "0", "1"], 4, READ_ERROR.format("fifo.wav"))
        writer.join(10)

    @windows_only("named pipes are Windows's")
    def test_input_on_a_named_pipe(self):
        # A helper serves the file on a pipe of its own and runs the tool
        # with the pipe's name as the input.
        self.put("in.wav", self.CONTENT)
        name = "\\\\.\\pipe\\" + os.path.basename(self.dir)
        self.check(["0", "1"], 4, READ_ERROR.format(name), timeout=60,
                   through=[os.environ["SNIPSEC_PIPE_SERVER"], name, "in.wav"])

    def test_input_on_a_fifo_that_no_one_writes(self):
        # Opening a FIFO for reading waits for a writer unless the open
        # asks not to; the run must not wait for one that never comes.
        os.mkfifo(self.path("fifo.wav"))
        self.check(["fifo.wav", "0", "1"], 4, READ_ERROR.format("fifo.wav"),
                   timeout=10)


class CutShort(ToolCase):
    def test_input_cut_at_every_header_offset(self):
        whole = canonical(pattern(400), rate=100, bits=8)
        for length in range(0, 45):
            if length < 12:
                status, message = 3, NOT_WAVE.format("in.wav")
            elif length < 44:
                status, message = 4, READ_ERROR.format("in.wav")
            else:
                status, message = 5, END_BEYOND.format(1, 0)
            with self.subTest(length=length):
                self.put("in.wav", whole[:length])
                self.check(["in.wav", "0", "1"], status, message)

    def test_audio_cut_short_counts_whole_seconds_left(self):
        whole = canonical(pattern(400), rate=100, bits=8)
        self.put("in.wav", whole[:44 + 299])
        self.check(["in.wav", "0", "3"], 5, END_BEYOND.format(3, 2))
        self.check(["in.wav", "1", "2"], 0, "",
                   expected(pattern(400)[100:200], rate=100, bits=8))


class ExistingOutputKept(ToolCase):
    """Every failure before the output stage leaves foo.wav as it was."""

    def test_failures_before_the_output_stage(self):
        self.put("foo.wav", b"result of an earlier run")
        self.put("in.wav", canonical(pattern(1000), rate=100, bits=8))
        self.put("float.wav", riff(fmt(tag=3, rate=100, bits=32), b"data"))
        self.put("cut.wav", canonical(pattern(1000), rate=100, bits=8)[:30])
        for args, status, message in [
                (["in.wav"], 1, USAGE),
                (["missing.wav", "0", "1"], 2, CANT_OPEN_INPUT.format("missing.wav")),
                (["float.wav", "0", "1"], 3, NOT_WAVE.format("float.wav")),
                (["cut.wav", "0", "1"], 4, READ_ERROR.format("cut.wav")),
                (["in.wav", "3", "3"], 5, START_NOT_BEFORE_END.format(3, 3)),
                (["in.wav", "11", "12"], 5, START_BEYOND.format(11, 10)),
                (["in.wav", "0", "11"], 5, END_BEYOND.format(11, 10)),
                (["foo.wav", "0", "1"], 3, NOT_WAVE.format("foo.wav"))]:
            with self.subTest(args=args):
                self.check(args, status, message)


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
        self.check(["long.wav", "0", "22370"], 5, TOO_LONG.format(22370, 22369))
        self.check(["long.wav", "1", "23000"], 5, TOO_LONG.format(22999, 22369))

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

"""One run for every outcome, meant to be run under a memory checker (the
harness puts SNIPSEC_WRAPPER in front of the tool)."""

import os

from harness import (CANT_OPEN_INPUT, CANT_OPEN_OUTPUT, END_BEYOND, NOT_WAVE,
                     READ_ERROR, SAME_FILE, USAGE, WRITE_ERROR, ToolCase,
                     canonical, expected, fmt, main, needs_dev_full, pattern,
                     riff)

AUDIO = pattern(192000 * 3)
F = dict(channels=2, rate=48000, bits=16)


class EveryStatus(ToolCase):
    def setUp(self):
        super().setUp()
        self.put("in.wav", canonical(AUDIO, **F))

    def test_success(self):
        self.check(["in.wav", "1", "3"], 0, "", expected(AUDIO[192000:], **F))

    def test_failures_before_the_output(self):
        self.put("float.wav", riff(fmt(tag=3, rate=100, bits=32), b"data"))
        self.put("cut.wav", canonical(AUDIO, **F)[:40])
        for args, status, message in [
                (["in.wav"], 1, USAGE),
                (["missing.wav", "0", "1"], 2, CANT_OPEN_INPUT.format("missing.wav")),
                (["float.wav", "0", "1"], 3, NOT_WAVE.format("float.wav")),
                (["cut.wav", "0", "1"], 4, READ_ERROR.format("cut.wav")),
                (["in.wav", "0", "4"], 5, END_BEYOND.format(4, 3))]:
            with self.subTest(status=status):
                self.check(args, status, message)

    def test_output_cannot_be_created(self):
        os.mkdir(self.path("foo.wav"))
        self.check(["in.wav", "0", "1"], 6, CANT_OPEN_OUTPUT)

    def test_input_is_output(self):
        os.symlink("in.wav", self.path("foo.wav"))
        self.check(["in.wav", "0", "1"], 6, SAME_FILE.format("in.wav"))

    @needs_dev_full
    def test_full_disk(self):
        os.symlink("/dev/full", self.path("foo.wav"))
        self.check(["in.wav", "0", "2"], 7, WRITE_ERROR, output=None)


if __name__ == "__main__":
    main()

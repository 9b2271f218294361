"""One run for every outcome, meant to be run under a memory checker (the
harness puts SNIPSEC_WRAPPER in front of the tool)."""

import os

from harness import (CANT_OPEN_OUTPUT, SAME_FILE, WRITE_ERROR, ToolCase,
                     canonical, expected, failures_before_the_output, main,
                     needs_dev_full, no_links_on_dos, pattern)

AUDIO = pattern(192000 * 3)
F = dict(channels=2, rate=48000, bits=16)


class EveryStatus(ToolCase):
    def setUp(self):
        super().setUp()
        self.put("in.wav", canonical(AUDIO, **F))

    def test_success(self):
        self.check(["in.wav", "1", "3"], 0, "", expected(AUDIO[192000:], **F))

    def test_failures_before_the_output(self):
        for args, status, message in failures_before_the_output(self):
            with self.subTest(status=status):
                self.check(args, status, message)

    def test_output_cannot_be_created(self):
        os.mkdir(self.path("foo.wav"))
        self.check(["in.wav", "0", "1"], 6, CANT_OPEN_OUTPUT)

    @no_links_on_dos
    def test_input_is_output(self):
        os.symlink("in.wav", self.path("foo.wav"))
        self.check(["in.wav", "0", "1"], 6, SAME_FILE.format("in.wav"))

    @needs_dev_full
    def test_full_disk(self):
        os.symlink("/dev/full", self.path("foo.wav"))
        self.check(["in.wav", "0", "2"], 7, WRITE_ERROR, output=None)


if __name__ == "__main__":
    main()

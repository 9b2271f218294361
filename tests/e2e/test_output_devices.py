"""A foo.wav that is a device: one node of a device is the same file as
another of the same device, and a loop device is the file it shows."""

import os
import shutil
import stat
import subprocess
import unittest

from harness import (SAME_FILE, SYSTEM, ToolCase, canonical, expected, main,
                     pattern)


@unittest.skipUnless(SYSTEM == "Linux", f"loop devices are Linux's, not {SYSTEM}'s")
class LoopDevices(ToolCase):
    def setUp(self):
        super().setUp()
        self.losetup = shutil.which("losetup")
        if os.geteuid() != 0:
            self.skipTest("needs root: to attach a loop device")
        if self.losetup is None:
            self.skipTest("needs losetup (util-linux): to attach a loop "
                          "device")
        self.f = dict(channels=1, rate=8000, bits=8)
        # A whole number of sectors, so that the device shows all of it.
        self.audio = pattern(512 * 160 - 44, seed=23)
        self.content = canonical(self.audio, **self.f)
        self.segment = expected(self.audio[8000 * 2:8000 * 4], **self.f)

    def attach(self, name):
        """A loop device over the case's file name, detached at the end."""
        done = subprocess.run([self.losetup, "-f", "--show", self.path(name)],
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            self.skipTest("losetup cannot attach a loop device here: "
                          + done.stderr.decode(errors="replace").strip())
        device = done.stdout.decode().strip()
        self.addCleanup(subprocess.run, [self.losetup, "-d", device],
                        capture_output=True)
        return device

    def node(self, name, device):
        """A node of device, named name in the case's folder."""
        os.mknod(self.path(name), stat.S_IFBLK | 0o600, os.stat(device).st_rdev)

    def test_device_and_the_file_it_shows_are_one(self):
        # Whichever side the device stands on, writing foo.wav would write
        # the input, and the run is refused before anything is written; a
        # device that shows another file is written as a device is.
        self.put("in.wav", self.content)
        device = self.attach("in.wav")
        for name, foo_wav, input_name, status in [
                ("a second node of the input's device", "node", device, 6),
                ("a node of the device that shows the input", "node",
                 "in.wav", 6),
                ("the file that the input's device shows", "image", None, 6),
                ("a node of a device that shows another file", "other",
                 "in.wav", 0)]:
            with self.subTest(name):
                for n in ("foo.wav", "other.img"):
                    if os.path.lexists(self.path(n)):
                        os.remove(self.path(n))
                written = ()
                if foo_wav == "node":
                    self.node("foo.wav", device)
                elif foo_wav == "image":
                    self.put("foo.wav", self.content)
                    input_name = self.attach("foo.wav")
                else:
                    self.put("other.img", bytes(len(self.content)))
                    shown_by = self.attach("other.img")
                    self.node("foo.wav", shown_by)
                    written = ("other.img",)
                self.check([input_name, "2", "4"], status,
                           SAME_FILE.format(input_name) if status else "",
                           None, written=written)
                if foo_wav == "image":
                    self.assertEqual(self.output(), self.content)
                if written:
                    # The device hands its cache to the file only at its
                    # last close, and the run's close is not the last where
                    # something else has the device open at that moment:
                    # with a dozen of these suites at once, 5 of 36 read
                    # zeros here.
                    fd = os.open(shown_by, os.O_RDONLY)
                    try:
                        os.fsync(fd)
                    finally:
                        os.close(fd)
                    with open(self.path("other.img"), "rb") as f:
                        self.assertEqual(f.read(len(self.segment)), self.segment)


if __name__ == "__main__":
    main()

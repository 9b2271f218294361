"""Ctrl-C and Ctrl-Break on FreeDOS, pressed through QEMU's monitor as a
user presses them, at the moments of a cut where they once went wrong.  A
key ends a run with status 255 and nothing on the screen, leaves nothing
that the run made and no foo.wav that lost its bytes, reaches the byte
comparison as it reaches the copy, and is never left to DOS or the shell
after the run.  A key that reached FreeCOM as the run ended made DOS end
FreeCOM itself, which halts the machine; freedos-run tells that apart
(status 123) from a run that does not end (124)."""

import os
import shutil
import tempfile

from harness import (ToolCase, canonical, expected, freedos_only, main,
                     pattern)

RATE = dict(rate=8000, bits=8)
# A foo.wav that no cut here makes.
EARLIER = pattern(30000, seed=8)

on_freedos = freedos_only("QEMU's monitor presses its keys, and no key "
                          "reaches a program under DOSBox here")


class KeyCase(ToolCase):
    """A cut of every whole second of an input, with foo.wav as given
    beforehand, and a key pressed at freedos-run's WHEN."""

    def cut(self, audio, before, when, key, screen=None):
        for n in os.listdir(self.dir):
            os.remove(self.path(n))
        self.put("in.wav", canonical(audio, **RATE))
        if before is not None:
            self.put("foo.wav", before)
        through = ["--key", f"{when}={key}"]
        if screen is not None:
            through += ["--screen", screen]
        return self.run_tool("in.wav", "0", str(len(audio) // 8000),
                             through=through)

    def assert_documented_end(self, done, whole, before):
        """0 with foo.wav whole, or 255 with foo.wav as it was; where
        there was none, 255 leaves none or one part-written behind its
        header.  Either way nothing else is left and nothing is printed;
        a machine that halted or a run that never ended fails here, with
        freedos-run's word for it."""
        said = done.stderr.decode(errors="replace")
        self.assertIn(done.returncode, (0, 255), said)
        self.assertEqual(done.stdout, b"")
        # A key that freedos-run held back, since the program had ended
        # before it, cannot have ended the run.
        if "not pressed" in said:
            self.assertEqual(done.returncode, 0, said)
        names = sorted(os.listdir(self.dir))
        got = self.output() if "foo.wav" in names else None
        if done.returncode == 0:
            self.assertEqual(names, ["foo.wav", "in.wav"])
            self.assertEqual(got, whole)
        elif before is not None:
            self.assertEqual(names, ["foo.wav", "in.wav"])
            self.assertEqual(got, before)
        elif got is not None:
            self.assertEqual(names, ["foo.wav", "in.wav"])
            self.assertGreaterEqual(len(got), 44)
            self.assertEqual(got, whole[:len(got)])
        else:
            self.assertEqual(names, ["in.wav"])


@on_freedos
class KeysDuringACut(KeyCase):
    """Ctrl-C and Ctrl-Break, pressed once a MiB of a cut of 24 MB has
    reached the disk, whatever the time QEMU took to start the program and
    the copy, end the run with status 255, as DJGPP ends a program by
    SIGINT, but with nothing printed, where DJGPP prints its crash report
    on the console: a foo.wav with bytes stays as it was and the new file
    beside it is removed; a foo.wav written in place is left part-written
    behind its header, as on Linux."""

    def test_a_key_ends_the_copy_quietly(self):
        audio = pattern(251 * 4000, seed=4) * 24
        whole = expected(audio, **RATE)
        screens = tempfile.mkdtemp(prefix="snipsec-screen-")
        self.addCleanup(shutil.rmtree, screens, ignore_errors=True)
        screen = os.path.join(screens, "screen.txt")
        for key in ("ctrl-c", "ctrl-pause"):
            for before in (EARLIER, None):
                with self.subTest(key=key, foo_wav=before is not None):
                    done = self.cut(audio, before, f"{1 << 20}B", key, screen)
                    self.assert_documented_end(done, whole, before)
                    self.assertEqual(done.returncode, 255)
                    if before is None:
                        self.assertLess(len(self.output()), len(whole) // 2)
                    # What the run added to the screen below the shell's
                    # banner, or all of it where a long text pushed the
                    # banner off: DOS's own echo of the key at most.
                    with open(screen, encoding="utf-8") as f:
                        lines = f.read().splitlines()
                    banner = [i for i, n in enumerate(lines)
                              if n.startswith("FreeCom version")]
                    below = lines[banner[-1] + 1:] if banner else lines
                    self.assertEqual([n for n in below if n not in ("", "^C")],
                                     [], "\n".join(lines))


@on_freedos
class KeysAtACutsEnd(KeyCase):
    """A key at every 2 KB over a cut's last 40 KB, as the disk takes
    them, lands in the copy's last blocks or just after them, in the check,
    the delete, the rename, or as the run ends.  Every run ends as
    documented, and the machine runs on: from the delete to the rename
    the key is let pass, and the run then ends normally."""

    audio = pattern(150 * 8000, seed=4)

    def sweep(self, key, before):
        whole = expected(self.audio, **RATE)
        pressed = []
        for back in range(0, 40 * 1024 + 1, 2 * 1024):
            with self.subTest(key=key, foo_wav=before is not None,
                              before_the_end=back):
                done = self.cut(self.audio, before, f"{len(whole) - back}B", key)
                self.assert_documented_end(done, whole, before)
                if b"not pressed" not in done.stderr:
                    pressed.append(back)
        # A sweep whose every key came after the run would try nothing.
        self.assertNotEqual(pressed, [])

    def test_ctrl_c_over_foo_wav(self):
        self.sweep("ctrl-c", EARLIER)

    def test_ctrl_c_with_no_foo_wav(self):
        self.sweep("ctrl-c", None)

    def test_ctrl_break_over_foo_wav(self):
        self.sweep("ctrl-pause", EARLIER)

    def test_ctrl_break_with_no_foo_wav(self):
        self.sweep("ctrl-pause", None)


@on_freedos
class KeysAtARunsStart(KeyCase):
    """With no foo.wav, a key in the run's first moments, every 20 ms from
    its first read of the input on, lands before foo.wav is made, as it is
    made, or in the copy's first blocks, which reach the disk only as the
    stream's buffer fills: the run leaves no foo.wav, or one behind its
    header, never an empty one.  The key waits for the run's first read:
    before it, the program is still being loaded, and DOS gives the key to
    the shell, which asks whether to end its batch file."""

    def test_an_early_key_leaves_no_empty_foo_wav(self):
        audio = pattern(600 * 8000, seed=4)
        whole = expected(audio, **RATE)
        for key in ("ctrl-c", "ctrl-pause"):
            for step in range(0, 16):
                with self.subTest(key=key, seconds=f"{step * 0.02:.2f}"):
                    done = self.cut(audio, None, f"1R+{step * 0.02:.2f}", key)
                    self.assert_documented_end(done, whole, None)
                    self.assertEqual(done.returncode, 255)


@on_freedos
class KeysInTheComparison(KeyCase):
    """A foo.wav of the input's bytes under its own name is compared with
    the input to its last byte before it is taken for the input: two reads
    of 12 MB here, of 4 GiB each for FAT32's largest files.  A key pressed
    while they are read ends the run there, with foo.wav as it was."""

    def test_a_key_ends_the_comparison(self):
        audio = pattern(251 * 4000, seed=4) * 12
        wave = canonical(audio, **RATE)
        for key in ("ctrl-c", "ctrl-pause"):
            for share in (4, 2):
                with self.subTest(key=key, read=f"1/{share}"):
                    done = self.cut(audio, wave, f"{2 * len(wave) // share}R",
                                    key)
                    self.assertEqual(done.returncode, 255)
                    self.assert_documented_end(done, None, wave)


if __name__ == "__main__":
    main()

"""What the system and other processes do to a run from outside its files: a
reader that leaves, a file size limit, a lease on the input, a second run
writing the same foo.wav.  Each must end in the run's own status."""

import fcntl
import os
import resource
import signal
import subprocess
import sys
import threading
import time
import unittest

from harness import (CANT_OPEN_OUTPUT, SYSTEM, WRITE_ERROR, ToolCase,
                     canonical, expected, main, pattern, unix_only)

F = dict(channels=2, rate=48000, bits=16)
SECOND = 192000


def unless_linux(reason):
    return unittest.skipUnless(SYSTEM == "Linux", f"only on Linux: {reason}")


class RefusedWrites(ToolCase):
    """A write the system refuses with a signal fails as a call instead, and
    ends the run as every short write does."""

    def setUp(self):
        super().setUp()
        # More than a pipe holds, so that the tool is still writing when
        # the reader leaves.
        self.audio = pattern(SECOND * 3)
        self.put("in.wav", canonical(self.audio, **F))

    @unix_only("Windows has no FIFO; its pipes send no signal")
    def test_fifo_whose_reader_leaves_early(self):
        os.mkfifo(self.path("foo.wav"))
        got = []

        def read_a_little():
            with open(self.path("foo.wav"), "rb") as f:
                got.append(f.read(100))

        reader = threading.Thread(target=read_a_little)
        reader.start()
        self.check(["in.wav", "0", "3"], 7, WRITE_ERROR, output=None,
                   timeout=60)
        reader.join(10)
        self.assertEqual(got, [expected(self.audio, **F)[:100]])

    @unix_only("a file size limit is a POSIX resource limit")
    def test_file_size_limit(self):
        # The limit is set for the tool's process alone, between fork and
        # exec; it stops the file at the limit's last whole block.
        limit = 20 * 1024

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for existing in (False, True):
            with self.subTest(existing_output=existing):
                if existing:
                    self.put("foo.wav", b"an earlier output")
                elif os.path.exists(self.path("foo.wav")):
                    os.remove(self.path("foo.wav"))
                self.check(["in.wav", "0", "3"], 7, WRITE_ERROR,
                           output=expected(self.audio, **F)[:limit],
                           limits=small_files)

    def test_message_to_a_pipe_whose_reader_has_gone(self):
        # The message cannot be delivered; the status must still be the
        # run's own, not a signal's.
        self.put("text.wav", b"not a wave file")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run(self.command("text.wav", "0", "1"),
                                  cwd=self.dir, stdin=subprocess.DEVNULL,
                                  stdout=write_end, stderr=subprocess.PIPE,
                                  timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual((done.returncode, done.stderr), (3, b""))
        self.assertFalse(os.path.exists(self.path("foo.wav")))


HOLDER = r"""
import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDWR)
def give_up(*_):
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os.close(fd)
    sys.exit(0)
signal.signal(signal.SIGIO, give_up)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("held", flush=True)
signal.pause()
"""


class LeasedInput(ToolCase):
    @unless_linux("leases are Linux's")
    def test_input_read_once_its_lease_is_given_up(self):
        # As Samba and the kernel's NFS server take leases: the holder is
        # told by SIGIO that someone opens the file, and gives the lease up.
        # The input stands in a folder of its own, since the case reads
        # every file beside foo.wav, which would break the lease first.
        audio = pattern(SECOND * 2, seed=9)
        os.mkdir(self.path("shared"))
        self.put("shared/in.wav", canonical(audio, **F))
        holder = subprocess.Popen([sys.executable, "-c", HOLDER,
                                   self.path("shared/in.wav")],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")
        self.check(["shared/in.wav", "0", "2"], 0, "", expected(audio, **F),
                   timeout=60)
        self.assertEqual(holder.wait(30), 0, "the lease was never broken")


def all_stopped(pid):
    """Whether every thread of process pid is stopped by a signal."""
    states = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                # The state follows the command's closing parenthesis.
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            pass
    return bool(states) and all(state in "Tt" for state in states)


class SecondWriter(ToolCase):
    """foo.wav is always the output, so two runs in one folder at once would
    both write it; the second must refuse and leave the first's alone."""

    def start_and_hold(self, args):
        """Starts a run and stops it (SIGSTOP) once foo.wav has taken a
        first buffer: it then holds foo.wav for as long as the case needs.
        A smaller size may be the system's own while it makes the file
        (Wine's, for one, is 1 for a moment).  Returns the stopped run, or
        the run itself if it ended first."""
        run = subprocess.Popen(self.command(*args), cwd=self.dir,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: run.poll() is None and run.kill())
        deadline = time.monotonic() + 120
        while (run.poll() is None and time.monotonic() < deadline and not
               (os.path.exists(self.path("foo.wav"))
                and os.path.getsize(self.path("foo.wav")) > 4096)):
            pass
        run.send_signal(signal.SIGSTOP)
        # A write under way when the signal comes still completes, so the
        # run holds still only once every thread of it has stopped.
        while run.poll() is None and not all_stopped(run.pid):
            time.sleep(0.001)
        return run

    def test_second_run_while_the_first_writes(self):
        seconds = 300
        audio = (pattern(SECOND + 1, seed=4) * seconds)[:SECOND * seconds]
        whole = expected(audio, **F)
        self.put("in.wav", canonical(audio, **F))
        self.put("short.wav", canonical(pattern(SECOND, seed=6), **F))
        for attempt in range(5):
            first = self.start_and_hold(["in.wav", "0", str(seconds)])
            if first.poll() is None:
                break
            # On a busy machine the first run may end before it is held;
            # it must have cut right all the same, and the case tries again.
            out, err = first.communicate()
            self.assertEqual((first.returncode, out, err), (0, b"", b""))
            self.assertEqual(self.output(), whole)
            os.remove(self.path("foo.wav"))
        else:
            self.fail("the first run ended before it could be held, every time")
        try:
            with open(self.path("foo.wav"), "rb") as f:
                held = f.read()
            self.assertTrue(held, "the first run has not begun to write")
            self.check(["short.wav", "0", "1"], 6, CANT_OPEN_OUTPUT,
                       output=None, timeout=120)
            with open(self.path("foo.wav"), "rb") as f:
                self.assertEqual(f.read(), held, "the second run wrote")
        finally:
            first.send_signal(signal.SIGCONT)
        out, err = first.communicate(timeout=300)
        self.assertEqual((first.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.output(), whole)

    @unless_linux("flock is what another run on Linux takes")
    def test_output_locked_by_another_process(self):
        self.put("in.wav", canonical(pattern(SECOND), **F))
        self.put("foo.wav", b"another run's output")
        with open(self.path("foo.wav"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.check(["in.wav", "0", "1"], 6, CANT_OPEN_OUTPUT)
        self.check(["in.wav", "0", "1"], 0, "",
                   expected(pattern(SECOND), **F))


if __name__ == "__main__":
    main()

"""What the system and other processes do to a run from outside its files: a
reader that leaves, a file size limit, a lease on the input, a second run
writing the same foo.wav.  Each must end in the run's own status."""

import errno
import fcntl
import os
import resource
import stat
import subprocess
import sys
import threading
import time
import unittest

import held_reads
from harness import (CANT_OPEN_OUTPUT, READ_ERROR, SYSTEM, WINDOWS,
                     WRITE_ERROR, ToolCase, not_on_dos, canonical, expected,
                     main, pattern, unix_only)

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

    @unix_only("no FIFO there, and no pipe sends a signal")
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
        # exec; it stops the file at the limit's last whole block.  A limit
        # of 0 refuses the first write, so an existing foo.wav must be left
        # empty by its truncation, and a new one must be made at all.
        for limit, existing in [(20 * 1024, False), (20 * 1024, True),
                                (0, False), (0, True)]:
            def small_files():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            with self.subTest(limit=limit, existing_output=existing):
                if existing:
                    self.put("foo.wav", b"an earlier output")
                elif os.path.exists(self.path("foo.wav")):
                    os.remove(self.path("foo.wav"))
                self.check(["in.wav", "0", "3"], 7, WRITE_ERROR,
                           output=expected(self.audio, **F)[:limit],
                           limits=small_files)

    @not_on_dos("its standard output is a file of DOSBox's, not a pipe")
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


# Holds a write lease on a file and, told by SIGIO that someone opens it,
# first puts whatever file is named second (if any) in its place, then
# gives the lease up.
# The holder takes the kernel's SIGIO as a blocked signal that it waits
# for: a handler with pause() would miss a SIGIO that came between the
# handler's check and the pause, and then sleep until the kernel broke the
# lease itself.
HOLDER = r"""
import fcntl, os, signal, sys, time
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGIO})
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
print("held", flush=True)
signal.sigwait({signal.SIGIO})
time.sleep(float(os.environ.get("HOLD_SECONDS", "0")))
if len(sys.argv) > 2:
    os.rename(sys.argv[2], sys.argv[1])
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
os.close(fd)
print("given up", flush=True)
"""


class LeasedInput(ToolCase):
    """As Samba and the kernel's NFS server take leases: the holder is told
    by SIGIO that someone opens the file, and gives the lease up.  The
    input stands in a folder of its own, since the case reads every file
    beside foo.wav, which would break the lease first."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("shared"))

    def hold_lease(self, name, *replacement, seconds=0):
        """A holder of a lease on name, which it gives up seconds after the
        run's open asks for it."""
        holder = subprocess.Popen([sys.executable, "-c", HOLDER,
                                   self.path(name),
                                   *map(self.path, replacement)],
                                  stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, HOLD_SECONDS=str(seconds)))
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait, 10)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def given_up(self, holder):
        """The holder must have given the lease up on the run's open, not
        had it broken by the kernel after /proc/sys/fs/lease-break-time:
        it then says so and ends, which the run's end does not wait for."""
        try:
            status = holder.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the holder never saw the run's open")
        self.assertEqual((status, holder.stdout.read()), (0, "given up\n"))

    @unless_linux("leases are Linux's")
    def test_input_read_once_its_lease_is_given_up(self):
        # An existing foo.wav is locked after the input's open has failed
        # with EAGAIN, which must not be taken for the lock's answer.
        audio = pattern(SECOND * 2, seed=9)
        self.put("shared/in.wav", canonical(audio, **F))
        for existing in (False, True):
            with self.subTest(existing_output=existing):
                if existing:
                    self.put("foo.wav", b"an earlier output")
                holder = self.hold_lease("shared/in.wav")
                self.check(["shared/in.wav", "0", "2"], 0, "",
                           expected(audio, **F), timeout=60)
                self.given_up(holder)

    @unless_linux("leases are Linux's")
    def test_run_waits_for_a_lease_without_spinning(self):
        # The open is tried again and again until the holder gives the
        # lease up, here three seconds after it is asked: the run must
        # sleep between tries, not spin a processor for all that time.
        audio = pattern(SECOND, seed=4)
        self.put("shared/in.wav", canonical(audio, **F))
        holder = self.hold_lease("shared/in.wav", seconds=3)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        began = time.monotonic()
        self.check(["shared/in.wav", "0", "1"], 0, "", expected(audio, **F),
                   timeout=60)
        waited = time.monotonic() - began
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.given_up(holder)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        self.assertGreater(waited, 3, "the run did not wait for the lease")
        self.assertLess(used, waited / 4,
                        f"the run used {used:.2f} s of processor time in "
                        f"{waited:.2f} s of waiting")

    @unless_linux("leases are Linux's")
    def test_input_swapped_for_a_fifo_before_its_lease_is_given_up(self):
        # The open after the lease finds a FIFO under the name, which no
        # writer will ever open: it must be refused at once, not waited on.
        self.put("shared/in.wav", canonical(pattern(SECOND), **F))
        os.mkfifo(self.path("shared/fifo"))
        holder = self.hold_lease("shared/in.wav", "shared/fifo")
        self.check(["shared/in.wav", "0", "1"], 4,
                   READ_ERROR.format("shared/in.wav"), timeout=60)
        self.given_up(holder)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("shared/in.wav")).st_mode))


# Four times what the two stream buffers of a run hold.
HELD_BEFORE_END = 4 << 20


def start_and_hold(case, args, whole, earlier, **popen):
    """Starts a run over a foo.wav holding earlier, so that it writes
    foo.wav in place, and holds it at its first read of in.wav once
    foo.wav has taken a first buffer: it then holds foo.wav for as long as
    the case needs, with the input not yet read to its end.  A smaller size
    may be the system's own while it makes the file (Wine's, for one, is 1
    for a moment), but not while the run waits for a read.  Returns the
    run and the function that lets it go on.  popen goes to Popen, whose
    standard streams are pipes unless given."""
    streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                   stderr=subprocess.PIPE)

    def written():
        output = case.path("foo.wav")
        return os.path.getsize(output) if os.path.exists(output) else 0

    case.put("foo.wav", earlier)
    try:
        group = held_reads.watch_reads(case.path("in.wav"))
    except OSError as e:
        if e.errno not in held_reads.UNAVAILABLE:
            raise
        # The skip counts with the other root-only cases where root is
        # what is missing, and stands alone where the kernel lacks them.
        cause = "needs root" if e.errno == errno.EPERM else "needs fanotify"
        case.skipTest(f"{cause}: a run can be held at a read only through "
                      f"fanotify's permission events, which this process "
                      f"cannot have (they take CAP_SYS_ADMIN): {e.strerror}")
    try:
        run = subprocess.Popen(case.command(*args), cwd=case.dir,
                               **{**streams, **popen})
    except BaseException:
        os.close(group)
        raise
    case.addCleanup(lambda: run.poll() is None and run.kill())
    held, release = held_reads.hold_a_read(group, run,
                                           lambda: written() > 4096)
    case.addCleanup(release)
    # A bound for a run that neither reads nor ends, not a moment waited for.
    case.assertTrue(held.wait(300), "the run neither read in.wav nor ended")
    if run.poll() is not None:
        out, err = run.communicate()
        case.fail(f"the run ended with status {run.returncode} before it "
                  f"read in.wav with foo.wav begun: {out!r} {err!r}")
    # A run reads no further ahead of foo.wav than its two stream buffers,
    # so one held with more than this still to write has not yet read the
    # input's end.
    case.assertLess(written(), len(whole) - HELD_BEFORE_END,
                    "the run was held too near its end")
    return run, release


class SecondWriter(ToolCase):
    """foo.wav is always the output, so two runs in one folder at once would
    both write it; the second must refuse and leave the first's alone."""

    @not_on_dos("DOS runs one program at a time")
    def test_second_run_while_the_first_writes(self):
        seconds = 300
        audio = (pattern(SECOND + 1, seed=4) * seconds)[:SECOND * seconds]
        whole = expected(audio, **F)
        self.put("in.wav", canonical(audio, **F))
        self.put("short.wav", canonical(pattern(SECOND, seed=6), **F))
        first, release = start_and_hold(self, ["in.wav", "0", str(seconds)],
                                        whole, b"an earlier output")
        try:
            with open(self.path("foo.wav"), "rb") as f:
                held = f.read()
            self.assertTrue(held, "the first run has not begun to write")
            self.check(["short.wav", "0", "1"], 6, CANT_OPEN_OUTPUT,
                       output=None, timeout=120)
            with open(self.path("foo.wav"), "rb") as f:
                self.assertEqual(f.read(), held, "the second run wrote")
        finally:
            release()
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


class ClosedStandardStreams(ToolCase):
    """A caller may start the tool with standard streams closed.  The files
    of the run must then not take their places: a message printed there
    would land in foo.wav.  Each run's copy fails as the input is cut
    short under it, and the input's name is long enough that the message
    outgrows the stream's buffer and is written out at once."""

    @not_on_dos("every DOS program starts with its standard handles open")
    def test_copy_failing_with_streams_closed(self):
        seconds = 100
        audio = pattern(SECOND * seconds, seed=2)
        whole = expected(audio, **F)
        # Nearly the longest path a POSIX system opens; Windows needs none,
        # since no file of its C library's becomes a standard stream.
        name = "in.wav" if WINDOWS else "./" * 2042 + "in.wav"
        message = READ_ERROR.format(name).encode()
        for closed in [(0,), (1,), (2,), (0, 1), (0, 2), (1, 2), (0, 1, 2)]:
            with self.subTest(closed=closed):
                self.put("in.wav", canonical(audio, **F))
                streams = {}
                for fd, key in enumerate(("stdin", "stdout", "stderr")):
                    if fd in closed:
                        streams[key] = None
                run, release = start_and_hold(
                    self, [name, "0", str(seconds)], whole, b"an earlier output",
                    **streams,
                    preexec_fn=lambda: [os.close(fd) for fd in closed])
                os.truncate(self.path("in.wav"), 0)
                release()
                out, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 4)
                if 1 not in closed:
                    self.assertEqual(out.decode().replace("\r\n", "\n"),
                                     message.decode())
                if 2 not in closed:
                    self.assertEqual(err, b"")
                got = self.output()
                self.assertNotIn(b"Error", got, "the message went to foo.wav")
                self.assertEqual(got, whole[:len(got)])


if __name__ == "__main__":
    main()

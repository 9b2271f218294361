"""Every I/O call of a run failed in turn, one call a run.

strace traces a run once to learn its calls, then repeats it once for each
occurrence of each I/O call with an error injected there, and of the calls
that end the input's open and lock foo.wav.  Whatever fails, the run must
end in order: its own status and message, the input as it was, no new file
left beside foo.wav, and foo.wav either right or, where the failure came
before foo.wav's truncation or before the new file took its place and did
not pass unseen, exactly as it was.  A signal that ends a run while it
writes a new file leaves foo.wav as it was or holding the whole segment.
"""

import collections
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from harness import (CANT_OPEN_OUTPUT, READ_ERROR, SAME_FILE, SNIPSEC, SYSTEM,
                     UNTOUCHED, WRAPPER, WRITE_ERROR, CANT_OPEN_INPUT,
                     NOT_WAVE, ToolCase, canonical, expected, fingerprint, main, pattern,
                     setpriv_for_nobody, u32)

# The calls a run makes on files, under each name a Linux system gives them.
OPEN_CALLS = {"openat", "open"}
STAT_CALLS = {"newfstatat", "fstat", "fstat64", "fstatat64", "statx", "stat",
              "stat64"}
STATFS_CALLS = {"fstatfs", "fstatfs64"}
RENAME_CALLS = {"rename", "renameat", "renameat2"}
UNLINK_CALLS = {"unlink", "unlinkat"}
IO_CALLS = (OPEN_CALLS | STAT_CALLS | STATFS_CALLS | RENAME_CALLS |
            UNLINK_CALLS | {"lseek", "_llseek", "read", "write", "ftruncate",
                            "ftruncate64", "fchmod", "fchown", "fsync",
                            "close"})
# Failed only where the platform code makes them: the input's open reads and
# restores its flags, and foo.wav is locked; every other use of fcntl is the
# C library's own.
FCNTL_CALLS = {"fcntl", "fcntl64"}
LOCK_CALLS = {"flock"}

# What a run must end in: its status, its standard output, and what foo.wav
# then holds (None where the case does not look).
Outcome = collections.namedtuple("Outcome", "status stdout output")


class Call(collections.namedtuple(
        "Call", "call occurrence arguments result fd")):
    """One traced call; occurrence counts from the start of the process, as
    strace counts for its injections."""

    def on(self, fd, *calls):
        return self.fd == fd and self.call in calls


def opens_output(c):
    """Whether the call is one of the output stage's opens of foo.wav: the
    first, which mostly only reads, the one that makes it where there is
    none, or the one that writes it in place."""
    return c.call in OPEN_CALLS and '"foo.wav"' in c.arguments


def opens_folder(c):
    """Whether the call opens the current folder, to ask it of foo.wav."""
    return c.call in OPEN_CALLS and '"."' in c.arguments


def makes_new_file(c):
    """Whether the call makes the new file that is to replace foo.wav."""
    return (c.call in OPEN_CALLS and '"foo.wav.' in c.arguments
            and "O_EXCL" in c.arguments)


def covers(injected, call):
    """Whether an injection keyed injected, a call or strace's class of
    calls, applies to call."""
    return injected == call or (injected == "%fstatfs" and call in STATFS_CALLS)


def new_files(names):
    return sorted(n for n in names if n.startswith("foo.wav."))


# The landmarks that the platform code's calls set in a run: the phase each
# begins, whether it begins at the call itself or after it, and the call.
# in_fd and out_fd are the input's and foo.wav's descriptors.
LANDMARKS = [
    # The input is opened once its blocking mode is restored.
    ("scan", "after", lambda c, in_fd, out_fd:
        c.call in FCNTL_CALLS and c.fd == in_fd and "F_SETFL" in c.arguments),
    # The check by name looks foo.wav up; the input's own identity, read
    # before or after it, counts with the scan's calls or with the check.
    ("check", "at", lambda c, in_fd, out_fd:
        c.call in STAT_CALLS and '"foo.wav"' in c.arguments),
    # The output stage opens foo.wav without truncating it, and again for
    # writing where it is written in place; foo.wav's descriptor is the
    # later one.
    ("output", "at", lambda c, in_fd, out_fd:
        in_fd is not None and opens_output(c)),
    # foo.wav is written once it is truncated.
    ("copy", "after", lambda c, in_fd, out_fd:
        c.call.startswith("ftruncate") and c.fd == out_fd),
    # Or, where foo.wav may be the input, a new file is made beside it and
    # written once it has foo.wav's mode ...
    ("new", "at", lambda c, in_fd, out_fd: makes_new_file(c)),
    ("copy", "after", lambda c, in_fd, out_fd:
        c.call == "fchmod" and c.fd == out_fd),
    # ... or at once where there was no foo.wav to take rights from.
    ("copy", "after", lambda c, in_fd, out_fd:
        makes_new_file(c) and (out_fd is None or out_fd < 0)),
    # ... and renamed over foo.wav once it is whole and closed.
    ("place", "at", lambda c, in_fd, out_fd: c.call in RENAME_CALLS),
]


def failed_here(c, in_fd, phase):
    """Whether a run is made with this traced call failed."""
    if c.call in FCNTL_CALLS:
        return phase == "open" and c.fd == in_fd
    return c.call in IO_CALLS | LOCK_CALLS


# Errors that the tool must pass over wherever they stand, the run ending
# as its own: a file system that cannot lock is written without the lock.
PASSED_OVER = {("flock", "ENOLCK")}


def errors_for(call):
    if call in FCNTL_CALLS:
        return ["EBADF"]
    if call in LOCK_CALLS:
        # A file system that cannot lock, and another run holding foo.wav.
        return ["ENOLCK", "EAGAIN"]
    errors = ["EIO"]
    if call == "write":
        errors.append("ENOSPC")
    if call in OPEN_CALLS:
        errors += ["EACCES", "EMFILE"]
    if call in STAT_CALLS:
        errors += ["ENOENT", "EACCES"]
    return errors


CALL_LINE = re.compile(r"^(\w+)\((.*)\) += (-?\w+)")
FD_ARGUMENT = re.compile(r"^(-?\d+)(?:,|$)")


def fd_of(arguments):
    m = FD_ARGUMENT.match(arguments)
    return int(m.group(1)) if m else None


# The message that goes with each status an I/O failure may end in; the
# interval is never rejected because a call failed.
def messages_for(status, name):
    return {2: [CANT_OPEN_INPUT.format(name)],
            3: [NOT_WAVE.format(name)],
            4: [READ_ERROR.format(name)],
            6: [CANT_OPEN_OUTPUT, SAME_FILE.format(name)],
            7: [WRITE_ERROR]}.get(status, [])


def place_of(phase, c, in_fd, out_fd, folder_fd):
    """The status a failure of this call gives, and whether it may be
    passed over, by the phase of the run it stands in."""
    if phase == "failed" or c.on(in_fd, "close"):
        return (None, True)
    if opens_folder(c) or (folder_fd is not None and c.fd == folder_fd):
        # The folder is asked whether it lets foo.wav be made or replaced;
        # one that cannot be asked is taken to allow it, and what it
        # refuses is then reported where it is refused.
        return (None, True)
    if phase == "open":
        return (2, False)
    if c.call == "fchown":
        # A group that cannot be kept is given no rights instead.
        return (None, True)
    if phase == "new" and c.call in STATFS_CALLS:
        # foo.wav's file system, asked as the new file takes its rights
        # whether its word that foo.wav has no ACL is to be taken: one
        # that cannot be asked leaves the new file no group rights instead.
        return (None, True)
    if c.call == "fsync" or (phase == "copy" and c.call in STAT_CALLS):
        # The new file whose bytes may not be on the disk, or whose length
        # cannot be read back, never takes foo.wav's place.
        return (7, False)
    if (phase == "output" and opens_output(c)
            and "O_RDONLY" in c.arguments):
        # A foo.wav that cannot be read is opened for writing instead.
        return (6, True)
    if phase == "scan" and c.fd == in_fd:
        return (4, True)
    if phase == "check":
        return (6, True)
    if phase == "output" and c.call in STATFS_CALLS:
        # A file system that cannot be asked may not keep its numbers, so
        # the segment goes to a new file, and the run ends as its own.
        return (6, True)
    if phase in ("output", "new"):
        return (6, c.on(out_fd, "close"))
    if phase == "place" and c.call == "close":
        # foo.wav's own descriptor, which held the lock, once the new file
        # has taken its place.
        return (None, True)
    if phase == "place":
        return (7, False)
    if phase == "copy" and c.fd == out_fd:
        return (7, False)
    if phase == "copy" and c.call == "close":
        # The second descriptor that held foo.wav written in place, closed
        # once its length has been read back and the run's outcome is
        # decided.
        return (None, True)
    if phase == "copy" and c.on(in_fd, "read"):
        return (4, False)
    raise AssertionError(f"no place known for {c.call}({c.arguments}) "
                         f"in the {phase} phase")


def expected_outcomes(calls, name):
    """For each traced call, None where no run fails it, or the status a
    run must end with when that call fails (None: the run's own outcome),
    whether the run may instead pass the failure over and end as the run
    without a fault does, and the phase the call stands in.  Phases begin
    only at the landmarks, so calls may change their order within a phase.

    The status follows from where the call stands: the input's open gives
    2; its measurement, reads and seeks before the output stage give 4
    (each case's input is a WAVE file); foo.wav's open, the two identities,
    the lock and the truncation give 6, as do the making of a new file and
    the setting of its mode, where the segment goes beside foo.wav; the
    writes and the close of foo.wav or of the new file give 7, as does the
    rename that puts the new file in foo.wav's place; the input's reads
    during the copy give 4.  Once the run has
    failed on its own (it prints, so it touches standard output), every
    later fault keeps that first status.  Passed over may be only what the
    tool or the C library has another way for: the name check, which the
    check on the handle backs up; the C library's own stat, seeks and
    buffer refills of the input during the scan, which it retries or does
    without; the look at the file systems, whose failure sends the segment
    to a new file; the close of the input, the close of a foo.wav found to
    be the input and that of a foo.wav already replaced, each at the end of
    a run whose outcome is already decided; and the stream's look at
    standard output before printing."""
    in_fd = out_fd = folder_fd = None
    phase = "before"
    outcomes = []
    for i, c in enumerate(calls):
        marked = [(begins, when) for begins, when, marks in LANDMARKS
                  if phase != "failed" and marks(c, in_fd, out_fd)]
        if c.call in OPEN_CALLS and phase == "before" and f'"{name}"' in c.arguments:
            in_fd, phase = int(c.result), "open"
        for begins, when in marked:
            if when == "at":
                phase = begins
                if begins in ("output", "new"):
                    out_fd = int(c.result)
        if opens_folder(c):
            folder_fd = int(c.result)
        if c.fd == 1:
            phase = "failed"
        outcomes.append((*place_of(phase, c, in_fd, out_fd, folder_fd), phase)
                        if failed_here(c, in_fd, phase) else None)
        if folder_fd is not None and c.on(folder_fd, "close"):
            folder_fd = None
        for begins, when in marked:
            if when == "after":
                phase = begins
    return outcomes


# The signals that the C library keeps for its threads and set*id calls.
KEPT_SIGNALS = (32, 33)


def ended_by(sig):
    """The status strace ends with when its run is ended by sig: it ends
    itself by the same signal, but for the two that its C library keeps
    (32 and 33), which no program of that library can raise on itself;
    it then exits with 128 plus the signal, as a shell would."""
    return 128 + sig if sig in KEPT_SIGNALS else -sig


def skip_reason():
    if SYSTEM != "Linux":
        return f"the calls traced are Linux's, and this build is for {SYSTEM}"
    if WRAPPER:
        return "the run goes through an emulator, whose calls are not the tool's"
    if os.environ.get("SNIPSEC_SANITIZED"):
        return "the sanitizers' runtime makes I/O calls of its own"
    return None


@unittest.skipIf(skip_reason() is not None, skip_reason())
class EveryCallFailed(ToolCase):
    def setUp(self):
        super().setUp()
        self.strace = shutil.which("strace")
        self.assertIsNotNone(self.strace, "strace must be installed")
        # Beside the case's directory, so that it is no file of the run's.
        self.log = self.dir + ".trace"
        self.addCleanup(lambda: os.path.exists(self.log) and os.remove(self.log))

    def strace_run(self, args, injections, preexec_fn=None):
        """Runs the tool under strace, with its trace in the case's log;
        preexec_fn readies the child before strace starts."""
        options = []
        for call, how in injections.items():
            options += ["-e", f"inject={call}:{how}"]
        # fsync is in neither class, yet its failure must show.
        return subprocess.run(
            [self.strace, "-qq", "-o", self.log,
             "-e", "trace=%file,%desc,fsync",
             *options, SNIPSEC, *args],
            cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL,
            timeout=60, preexec_fn=preexec_fn)

    def tool_calls(self, name):
        """The last run's calls, as Call records, from the open of the
        input on: what the loader and the start-up do before it is not the
        tool's."""
        with open(self.log) as f:
            lines = f.read().splitlines()
        seen, calls, started = {}, [], False
        for line in lines:
            m = CALL_LINE.match(line)
            if not m:
                continue
            call, arguments = m.group(1), m.group(2)
            seen[call] = seen.get(call, 0) + 1
            if call in OPEN_CALLS and f'"{name}"' in arguments:
                started = True
            if started:
                calls.append(Call(call, seen[call], arguments, m.group(3),
                                  fd_of(arguments)))
        self.assertTrue(calls, f"the trace shows no open of {name}")
        return calls

    @staticmethod
    def output_opened_at(calls):
        """Where the output stage opens foo.wav for writing, or the end."""
        return next((i for i, c in enumerate(calls) if opens_output(c)),
                    len(calls))

    def every_fault(self, args, name, own, base=None, unbased=None,
                    made_in_place=False):
        """Runs args once per injected fault.  own is the Outcome of the
        run without a fault; made_in_place, that a foo.wav missing before
        is made and written in place, and keeps what reached it; base, injections every run keeps but for a
        call that is itself being failed; unbased, for such a call, the
        Outcome of a run without its base injection where it differs from
        own."""
        base = base or {}
        unbased = unbased or {}
        saved = {}
        for n in os.listdir(self.dir):
            with open(self.path(n), "rb") as f:
                saved[n] = f.read()

        def content(n):
            if not os.path.lexists(self.path(n)):
                return None
            return fingerprint(self.path(n))[:2]

        before = {n: content(n) for n in saved}

        # The run as it is, first: the faults are measured against it.
        done = self.strace_run(args, base)
        self.assertEqual((done.returncode, done.stdout.decode()), own[:2])
        calls = self.tool_calls(name)
        # Between opening foo.wav and writing it or a new file, the tool
        # reads the two identities and takes the lock; a failure there must
        # refuse the run, or pass unseen, and change nothing.  foo.wav
        # changes only at its truncation or, where a new file is written,
        # at the rename, and stays as it was where either fails.
        opened = self.output_opened_at(calls)
        copying = next((i for i, c in enumerate(calls)
                        if c.call.startswith("ftruncate")
                        or c.call == "fchmod"), opened)
        changed = next((i for i, c in enumerate(calls)
                        if c.call.startswith("ftruncate")), None)
        if changed is None:
            changed = next((i + 1 for i, c in enumerate(calls)
                            if c.call in RENAME_CALLS), opened)
        outcomes = expected_outcomes(calls, name)
        runs = 0
        for index, c in enumerate(calls):
            if outcomes[index] is None:
                continue
            place, may_pass, phase = outcomes[index]
            # A fault on a call that the base run's injections cover takes
            # their place, so that run sees the input as it is.
            ending = unbased.get(c.call, own)
            for error in errors_for(c.call):
                with self.subTest(call=c.call, occurrence=c.occurrence,
                                  error=error, phase=phase,
                                  arguments=c.arguments[:60]):
                    for n in set(os.listdir(self.dir)) - set(saved):
                        os.remove(self.path(n))
                    for n, bytes_ in saved.items():
                        with open(self.path(n), "wb") as f:
                            f.write(bytes_)
                    injections = {k: v for k, v in base.items()
                                  if not covers(k, c.call)}
                    injections[c.call] = f"error={error}:when={c.occurrence}"
                    done = self.strace_run(args, injections)
                    runs += 1
                    passed_over = (c.call, error) in PASSED_OVER
                    # Only a foo.wav that may not be read is opened for
                    # writing instead; any other failure to open it refuses
                    # the run.
                    unread = (phase == "output" and opens_output(c)
                              and "O_RDONLY" in c.arguments)
                    unseen = self.check_run(
                        done, name, None if passed_over else place,
                        may_pass and not (unread and error != "EACCES"),
                        ending, c.on(1, "write"))
                    self.assertEqual(content(name), before[name],
                                     "the input changed")
                    if opened < index < copying:
                        self.assertTrue(done.returncode == 6 or unseen)
                    # A fault before foo.wav's truncation, or before the new
                    # file has taken its place, either passes unseen or
                    # leaves foo.wav exactly as it was.
                    # Where there was no foo.wav, a run that fails leaves
                    # none, wherever its fault stands.
                    missing = "foo.wav" not in saved
                    if missing and not unseen and not made_in_place:
                        self.assertIsNone(content("foo.wav"), "a failed run "
                                          "left a foo.wav where there was none")
                    if index < changed and not unseen and not made_in_place:
                        self.assertEqual(content("foo.wav"), before.get("foo.wav"),
                                         "a fault before foo.wav was "
                                         "replaced changed it")
                    # Only a failed removal may leave the new file behind.
                    if c.call not in UNLINK_CALLS:
                        self.assertEqual(new_files(os.listdir(self.dir)), [],
                                         "a new file was left")
        print(f"{' '.join(args)}: {runs} runs, each with one call failed")

    def check_run(self, done, name, place, may_pass, ending, message_lost):
        """The run must end with the status of the failed call's place and
        one of its messages (none where the failed call wrote it), or,
        where the failure may be passed over, exactly as ending, the run
        without it.  place None is the run's own status.  Returns whether
        the fault passed unseen."""
        self.assertGreaterEqual(done.returncode, 0, "the run ended by a signal")
        self.assertEqual(done.stderr, b"")
        got = (done.returncode, done.stdout.decode("utf-8", "surrogateescape"))
        status = ending.status if place is None else place
        allowed = {(status, m) for m in messages_for(status, name)}
        if message_lost:
            allowed.add((status, ""))
        if may_pass or place is None:
            allowed.add(ending[:2])
        self.assertIn(got, allowed)
        unseen = got == ending[:2]
        if unseen and ending.status == 0:
            self.assertIsNotNone(ending.output, "a run that must fail succeeded")
            self.assertEqual(self.output(), ending.output)
        return unseen

    def test_cut_through_several_stream_buffers(self):
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 6, seed=3)
        self.put("in.wav", canonical(audio, **f))
        self.put("foo.wav", b"an earlier output")
        self.every_fault(["in.wav", "1", "5"], "in.wav",
                         Outcome(0, "", expected(audio[192000:192000 * 5], **f)))

    def test_segment_starting_past_the_first_stream_buffer(self):
        # Here the seek to the segment's first byte leaves the stream's
        # buffer, so the C library asks the system, and a failure of that
        # seek must show.  Each 4-byte word of the audio differs from every
        # other, so bytes from any other place show too.
        f = dict(channels=2, rate=48000, bits=16)
        audio = b"".join(u32(i) for i in range(192000 * 6 // 4))
        self.put("in.wav", canonical(audio, **f))
        self.put("foo.wav", b"an earlier output")
        self.every_fault(["in.wav", "2", "4"], "in.wav",
                         Outcome(0, "", expected(audio[192000 * 2:192000 * 4], **f)))

    def test_input_is_the_output(self):
        self.put("foo.wav", canonical(pattern(400), rate=100, bits=8))
        self.every_fault(["foo.wav", "0", "1"], "foo.wav",
                         Outcome(6, SAME_FILE.format("foo.wav"), None))

    # Where the file systems cannot be asked whether their numbers name one
    # file, the segment is written to a new file that replaces foo.wav.
    # strace's class names the call under each of its names (fstatfs64 on
    # 32-bit systems).
    UNASKED = {"%fstatfs": "error=EIO"}

    def test_input_cut_short_during_the_copy(self):
        # As if another program truncated the input while it is copied:
        # from the second read of the copy on, every read finds its end.
        # Written beside foo.wav, the failed run removes its new file, and
        # that removal is failed too.
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 6, seed=5)
        args = ["in.wav", "1", "5"]
        for written, unasked in (("in place", {}), ("beside", self.UNASKED)):
            with self.subTest(written=written):
                self.put("in.wav", canonical(audio, **f))
                self.put("foo.wav", b"an earlier output")
                self.strace_run(args, unasked)
                calls = self.tool_calls("in.wav")
                copy_reads = [c.occurrence for i, c in enumerate(calls)
                              if c.call == "read"
                              and i > self.output_opened_at(calls)]
                self.assertGreater(len(copy_reads), 2)
                base = dict(unasked, read=f"retval=0:when={copy_reads[1]}+")
                if unasked:
                    self.strace_run(args, base)
                    self.assertTrue(any(c.call in UNLINK_CALLS
                                        for c in self.tool_calls("in.wav")),
                                    "the failed run removed no new file")
                self.every_fault(
                    args, "in.wav", Outcome(4, READ_ERROR.format("in.wav"), None),
                    base=base,
                    unbased={"read": Outcome(0, "", expected(audio[192000:192000 * 5], **f))})

    def test_segment_written_beside_foo_wav(self):
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 6, seed=7)
        self.put("in.wav", canonical(audio, **f))
        self.put("foo.wav", b"an earlier output")
        own = Outcome(0, "", expected(audio[192000:192000 * 5], **f))
        self.every_fault(["in.wav", "1", "5"], "in.wav", own, base=self.UNASKED)

    def test_no_foo_wav_before(self):
        # Where foo.wav's file system keeps its numbers, a missing foo.wav
        # is made and written in place; where it may not, the segment is
        # made whole under another name before it is foo.wav, and a failed
        # run leaves none.
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 6, seed=13)
        own = Outcome(0, "", expected(audio[192000:192000 * 5], **f))
        for numbers, unasked in (("proven", {}), ("unknown", self.UNASKED)):
            with self.subTest(numbers=numbers):
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                self.put("in.wav", canonical(audio, **f))
                self.every_fault(["in.wav", "1", "5"], "in.wav", own,
                                 base=unasked,
                                 made_in_place=numbers == "proven")

    def traced_beside(self):
        """Traces a cut written beside foo.wav: its arguments, foo.wav's
        bytes before and after it, its calls and where it makes the new
        file among them."""
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 6, seed=11)
        self.put("in.wav", canonical(audio, **f))
        earlier = b"an earlier output"
        self.put("foo.wav", earlier)
        args = ["in.wav", "1", "5"]
        self.strace_run(args, self.UNASKED)
        calls = self.tool_calls("in.wav")
        made = next(i for i, c in enumerate(calls) if makes_new_file(c))
        return (args, earlier, expected(audio[192000:192000 * 5], **f), calls,
                made)

    def test_signal_while_written_beside_foo_wav(self):
        # A run ended by a signal at any call from the new file's making to
        # its rename leaves foo.wav as it was or holding the whole segment,
        # and never the new file beside it.
        args, earlier, segment, calls, made = self.traced_beside()
        placed = next(i for i, c in enumerate(calls) if c.call in RENAME_CALLS)
        outcomes = set()
        # strace takes one injection a call, so a call that the base run's
        # injection covers cannot carry the signal too.
        for c in [c for c in calls[made:placed + 1]
                  if not any(covers(k, c.call) for k in self.UNASKED)]:
            with self.subTest(call=c.call, occurrence=c.occurrence):
                self.put("foo.wav", earlier)
                injections = dict(self.UNASKED)
                injections[c.call] = f"signal=SIGTERM:when={c.occurrence}"
                done = self.strace_run(args, injections)
                self.assertEqual(done.returncode, -15)
                self.assertEqual(new_files(os.listdir(self.dir)), [],
                                 "a new file was left")
                with open(self.path("foo.wav"), "rb") as out:
                    got = out.read()
                self.assertIn(got, (earlier, segment))
                outcomes.add(got == segment)
        # The last of them, the rename, completes before the signal ends
        # the run; the others end it before.
        self.assertEqual(outcomes, {False, True})

    def test_every_signal_that_ends_a_run(self):
        # Whatever signal ends the run while the new file is written, it
        # is removed; a signal the caller ignores stays ignored, and the
        # run goes on to its end.  32 and 33 are the C library's own, kept
        # for its threads, so no handler of the tool's can be set for
        # them, yet they end the process: they are held off until the new
        # file has taken foo.wav's place, and end the run only then.
        args, earlier, segment, calls, made = self.traced_beside()
        write = next(c for c in calls[made:] if c.call == "write")
        ending = ["HUP", "INT", "QUIT", "TERM", "USR1", "USR2", "ALRM",
                  "VTALRM", "PROF", "XCPU", "ABRT", "PWR", "SYS", "IO", "TRAP",
                  "BUS", "SEGV", "FPE", "ILL", "RTMIN", "RTMAX", "32", "33"]
        for name in ending + ["ignored HUP"]:
            with self.subTest(signal=name):
                for n in new_files(os.listdir(self.dir)):
                    os.remove(self.path(n))
                self.put("foo.wav", earlier)
                word = name.split()[-1]
                sig = (int(word) if word.isdigit()
                       else getattr(signal, "SIG" + word))
                injections = dict(self.UNASKED)
                injections["write"] = (f"signal={int(sig)}:"
                                       f"when={write.occurrence}")
                ignored = name.startswith("ignored")
                done = self.strace_run(args, injections, preexec_fn=(
                    lambda: signal.signal(sig, signal.SIG_IGN)) if ignored
                    else None)
                self.assertEqual(done.returncode,
                                 0 if ignored else ended_by(sig))
                self.assertEqual(new_files(os.listdir(self.dir)), [],
                                 "a new file was left")
                held_off = sig in KEPT_SIGNALS
                self.assertEqual(self.output(),
                                 segment if ignored or held_off else earlier)

    def test_kept_signal_while_a_failing_run_writes(self):
        # A kept signal held off while the new file is written ends the
        # run once a failure has removed the file, not only once it has
        # taken foo.wav's place.
        args, earlier, segment, calls, made = self.traced_beside()
        write = next(c for c in calls[made:] if c.call == "write")
        for sig in KEPT_SIGNALS:
            with self.subTest(signal=sig):
                self.put("foo.wav", earlier)
                done = self.strace_run(args, dict(
                    self.UNASKED, write=f"signal={sig}:when={write.occurrence}",
                    fsync="error=EIO"))
                self.assertEqual(done.returncode, ended_by(sig))
                self.assertEqual(new_files(os.listdir(self.dir)), [],
                                 "a new file was left")
                self.assertEqual(self.output(), earlier)

    def test_signal_with_no_foo_wav_before(self):
        # A run that had no foo.wav to replace, on a file system that may
        # not keep its numbers, and is ended while it writes the segment
        # leaves no file at all, foo.wav or another; one of the C library's
        # kept signals is held off until the segment is whole.
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 6, seed=17)
        self.put("in.wav", canonical(audio, **f))
        args = ["in.wav", "1", "5"]
        self.strace_run(args, self.UNASKED)
        write = next(c for c in self.tool_calls("in.wav")
                     if c.call == "write" and c.fd not in (1, 2))
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, 32, 33):
            with self.subTest(signal=int(sig)):
                for n in set(os.listdir(self.dir)) - {"in.wav"}:
                    os.remove(self.path(n))
                done = self.strace_run(args, dict(
                    self.UNASKED, write=f"signal={int(sig)}:"
                                        f"when={write.occurrence}"))
                self.assertEqual(done.returncode, ended_by(int(sig)))
                if sig in KEPT_SIGNALS:
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     ["foo.wav", "in.wav"])
                    self.assertEqual(self.output(),
                                     expected(audio[192000:192000 * 5], **f))
                else:
                    self.assertEqual(os.listdir(self.dir), ["in.wav"],
                                     "the run left a file")


@unittest.skipIf(skip_reason() is not None, skip_reason())
class RightsOfTheNewFile(ToolCase):
    """A new file that cannot take foo.wav's access ACL as it is, or be
    told that foo.wav has none, takes foo.wav's mode without the group's
    bits and loses the ACL it was made with; one that cannot have even
    that is never put in foo.wav's place."""

    def test_acl_that_cannot_be_copied(self):
        strace = shutil.which("strace")
        setfacl = shutil.which("setfacl")
        self.assertIsNotNone(strace, "strace must be installed")
        self.assertIsNotNone(setfacl, "setfacl (acl) must be installed")
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        segment = expected(audio[100:200], rate=100, bits=8)
        # Every file system is unasked, so the segment goes beside foo.wav,
        # and foo.wav's word that it has no ACL is not taken.  default is
        # the folder's default ACL, which the new file is made with.
        for name, acl, default, injected, status, stdout, mode in [
                ("no ACL to remove from the new file", None, None,
                 {"fremovexattr": "error=EIO"}, 0, "", 0o604),
                ("the folder's ACL on the new file, that cannot be removed",
                 None, "u:nobody:rw", {"fremovexattr": "error=EIO"}, 6,
                 CANT_OPEN_OUTPUT, None),
                ("the mode refused", None, None, {"fchmod": "error=EIO"}, 6,
                 CANT_OPEN_OUTPUT, None),
                ("foo.wav's ACL unreadable", None, None,
                 {"fgetxattr": "error=EIO"}, 0, "", 0o604),
                ("and none to remove where none can be kept", None, None,
                 {"fgetxattr": "error=EIO", "fremovexattr": "error=EOPNOTSUPP"},
                 0, "", 0o604),
                ("foo.wav's ACL refused to the new file", "u:nobody:rw", None,
                 {"fsetxattr": "error=EIO"}, 0, "", 0o604),
                # strace names ENOTSUP by its other name.  A file system
                # that is not trusted may say so of one that keeps ACLs
                # where it cannot reach them.
                ("a file system that says it keeps no ACLs", None, None,
                 {"fgetxattr": "error=EOPNOTSUPP",
                  "fremovexattr": "error=EOPNOTSUPP"},
                 0, "", 0o604),
                ("a mode the file system refuses", None, None,
                 {"fchmod": "error=EPERM"}, 0, "", 0o600)]:
            with self.subTest(name):
                subprocess.run([setfacl, "-b", "-k", self.dir], check=True)
                self.put("foo.wav", b"an earlier output")
                os.chmod(self.path("foo.wav"), 0o664)
                if acl:
                    subprocess.run([setfacl, "-m", acl, self.path("foo.wav")],
                                   check=True)
                if default:
                    subprocess.run([setfacl, "-d", "-m", default, self.dir],
                                   check=True)
                options = ["-e", "inject=%fstatfs:error=EIO"]
                for call, how in injected.items():
                    options += ["-e", f"inject={call}:{how}"]
                self.check(["in.wav", "1", "2"], status, stdout,
                           segment if mode is not None else UNTOUCHED,
                           prefix=[strace, "-qq", "-o", "/dev/null", *options])
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["foo.wav", "in.wav"], "a new file was left")
                if mode is not None:
                    self.assertEqual(
                        stat.S_IMODE(os.stat(self.path("foo.wav")).st_mode),
                        mode)


@unittest.skipIf(skip_reason() is not None, skip_reason())
class OlderKernel(ToolCase):
    def test_calls_the_kernel_lacks(self):
        # A kernel older than faccessat2 cannot tell whether the runner may
        # write the file held, so its name is asked instead: root may write
        # foo.wav, nobody may not write a read-only one of its own, even in
        # a folder where it may make the new file.  One older than statx
        # cannot tell a mount point, and lets the rename find it out.
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace must be installed")
        setpriv = setpriv_for_nobody(self)
        os.chmod(self.dir, 0o777)
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        segment = expected(audio[100:200], rate=100, bits=8)
        bin_dir = tempfile.mkdtemp(prefix="snipsec-bin-")
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        os.chmod(bin_dir, 0o755)
        tool = shutil.copy(SNIPSEC, bin_dir)
        nobody = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        for lacked, runner, owner, mode, status, stdout, output in [
                ("faccessat2", [], 0, 0o644, 0, "", segment),
                ("faccessat2", nobody, 65534, 0o444, 6, CANT_OPEN_OUTPUT,
                 UNTOUCHED),
                ("statx", [], 0, 0o644, 0, "", segment)]:
            with self.subTest(lacked=lacked, runner=runner[1:2]):
                self.put("foo.wav", b"an earlier output")
                os.chown(self.path("foo.wav"), owner, owner)
                os.chmod(self.path("foo.wav"), mode)
                self.check(["in.wav", "1", "2"], status, stdout, output,
                           tool=tool, prefix=[
                               *runner, strace, "-qq", "-o", "/dev/null",
                               "-e", "inject=%fstatfs:error=EIO",
                               "-e", f"inject={lacked}:error=ENOSYS"])
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["foo.wav", "in.wav"], "a new file was left")


@unittest.skipIf(skip_reason() is not None, skip_reason())
class ShortInputNotRead(ToolCase):
    def test_input_measured_empty_is_refused_unread(self):
        # A file of the kernel's (/proc/kmsg) measures 0 and blocks a read
        # until it has something to give, so a file measured shorter than
        # the header is refused as one too short, before any read of it.
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace must be installed")
        log = self.dir + ".trace"
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        self.put("short.wav", b"")
        done = subprocess.run(
            [strace, "-qq", "-o", log, "-e", "trace=openat,open,read",
             SNIPSEC, "short.wav", "0", "1"],
            cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL,
            timeout=60)
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (3, NOT_WAVE.format("short.wav"), b""))
        with open(log) as f:
            lines = f.read().splitlines()
        opened = [i for i, line in enumerate(lines)
                  if (m := CALL_LINE.match(line)) and m.group(1) in OPEN_CALLS
                  and '"short.wav"' in m.group(2)]
        self.assertEqual(len(opened), 1, lines)
        fd = int(CALL_LINE.match(lines[opened[0]]).group(3))
        self.assertEqual([line for line in lines[opened[0]:]
                          if line.startswith(f"read({fd},")], [])


@unittest.skipIf(skip_reason() is not None, skip_reason())
class ClosedStreamThatCannotBeFilled(ToolCase):
    def test_run_opens_nothing(self):
        # A closed standard input that /dev/null cannot fill would be the
        # input's descriptor, or foo.wav's: the run must open neither.
        self.put("in.wav", canonical(pattern(400), rate=100, bits=8))
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace must be installed")
        done = subprocess.run(
            [strace, "-qq", "-o", "/dev/null", "-P", "/dev/null",
             "-e", "inject=openat,open:error=EACCES", SNIPSEC, "in.wav", "0", "1"],
            cwd=self.dir, capture_output=True, timeout=60,
            preexec_fn=lambda: os.close(0))
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (2, CANT_OPEN_INPUT.format("in.wav"), b""))
        self.assertEqual(os.listdir(self.dir), ["in.wav"])


if __name__ == "__main__":
    main()

"""Chunk builder and runner for the end-to-end cases.

Every input is built here from its chunks, so that a case reads as the bytes
it is made of.  Every run happens in a fresh directory and is checked for
its exact status, standard output, empty standard error, the exact bytes of
foo.wav and an unchanged input.
"""

import hashlib
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from runners import dos, freedos  # noqa: E402

# Each suite's main, which ends its output with what it skipped and why.
from skips import run_suite as main  # noqa: E402,F401

SNIPSEC = os.path.abspath(os.environ.get("SNIPSEC") or "build/release/snipsec")
# A prefix for every run, such as a memory checker, in a shell's quoting.
WRAPPER = shlex.split(os.environ.get("SNIPSEC_WRAPPER", ""))

NOT_WAVE = "File '{}' is not an uncompressed .WAV file\n"
READ_ERROR = "Error reading .WAV file '{}'\n"
CANT_OPEN_INPUT = "Can't open input file '{}'\n"
CANT_OPEN_OUTPUT = "Can't open output file 'foo.wav'\n"
WRITE_ERROR = "Error writing output file 'foo.wav'\n"
SAME_FILE = "Input file '{}' is the output file 'foo.wav'\n"
USAGE = ("Extracts segment from uncompressed .WAV file\n"
         "Usage: SNIPSEC file start end\n"
         "'start' and 'end' are in seconds\n")
START_NOT_BEFORE_END = ("Start time ({} seconds) greater than or equal to "
                        "end time ({} seconds)\n")
START_BEYOND = "Start time ({} seconds) beyond end of file ({} seconds)\n"
END_BEYOND = "End time ({} seconds) beyond end of file ({} seconds)\n"
TOO_LONG = "Segment ({} seconds) too long for a .WAV file (at most {} seconds)\n"

# The system the tool was built for, as CMake names it.  On Windows and
# DOS, standard output is a text stream, so every line the tool prints ends
# there in CR LF.
SYSTEM = os.environ.get("SNIPSEC_SYSTEM", "Linux")
WINDOWS = SYSTEM == "Windows"
DOS = SYSTEM == "DOS"
CRLF = WINDOWS or DOS


def unix_only(reason):
    """Skips a case that cannot exist on Windows or DOS, printing why."""
    return unittest.skipIf(WINDOWS or DOS, f"not on {SYSTEM}: {reason}")


def dos_only(reason):
    """Skips a case that only exists on DOS, printing why."""
    return unittest.skipUnless(DOS, f"only on DOS: {reason}")


def not_on_dos(reason):
    """Skips a case that cannot exist on DOS, printing why."""
    return unittest.skipIf(DOS, f"not on DOS: {reason}")


# How DOS's runners (tests/runners/dosbox-run and freedos-run) begin their
# refusal of such a command line.
REFUSED = re.compile(rb"^(dosbox|freedos)-run: refused: ")

# Which of the two runs DOS here: DOSBox, which answers DOS's calls with its
# own code and mounts host folders as drives, or FreeDOS, a real DOS kernel
# on FAT disks of its own.
DOS_RUNNER = os.path.basename(WRAPPER[0]) if DOS and WRAPPER else None
DOSBOX = DOS_RUNNER == "dosbox-run"
FREEDOS = DOS_RUNNER == "freedos-run"


def dosbox_only(reason):
    return unittest.skipUnless(DOSBOX, f"only under DOSBox: {reason}")


def freedos_only(reason):
    return unittest.skipUnless(FREEDOS, f"only on a real DOS kernel: {reason}")


def dos_name(path):
    return all(part in (".", "..") or dos.DOS_NAME.match(part.upper())
               for part in path.split("/"))


def windows_only(reason):
    """Skips a case that only exists on Windows, printing why."""
    return unittest.skipUnless(WINDOWS, f"only on Windows: {reason}")


# A device that refuses every write as a full disk would.  A DOS program
# under DOSBox sees the host's files, but none of its devices.
needs_dev_full = unittest.skipUnless(
    os.path.exists("/dev/full") and not DOS,
    "this system has no /dev/full, the device whose every write fails")

# DOS file systems have no links, and DOSBox shows a host's link as a file
# of its own, which no DOS program can tell from another.
no_links_on_dos = not_on_dos("links: DOS file systems have none")

no_fifos_on_dos = not_on_dos("FIFOs: DOS has none")


# foo.wav must be left as it was: still absent, or with its old bytes and time.
UNTOUCHED = object()


def u16(v):
    return struct.pack("<H", v)


def u32(v):
    return struct.pack("<I", v)


def chunk(tag, body, length=None):
    """A chunk: tag, length (the body's unless given), body, pad byte if odd."""
    return (tag + u32(len(body) if length is None else length) + body
            + b"\0" * (len(body) % 2))


def fmt_fields(channels=1, rate=8000, byte_rate=None, align=None, bits=8, tag=1):
    """The 16 bytes of a format block; byte_rate and align follow from the
    others unless given."""
    if align is None:
        align = channels * ((bits + 7) // 8)
    if byte_rate is None:
        byte_rate = rate * align
    return (u16(tag) + u16(channels) + u32(rate) + u32(byte_rate) + u16(align)
            + u16(bits))


def fmt(extra=b"", length=None, **fields):
    """A format chunk: the fields, any extra bytes, and the declared length."""
    return chunk(b"fmt ", fmt_fields(**fields) + extra, length)


def data(samples, length=None):
    return chunk(b"data", samples, length)


def riff(*chunks, form=b"WAVE", length=None):
    body = form + b"".join(chunks)
    return b"RIFF" + u32(len(body) if length is None else length) + body


def pattern(n, seed=0):
    """Bytes whose period (251) is prime to every block size, so a byte taken
    from the wrong offset shows."""
    return bytes((i * 7 + seed) % 251 for i in range(n))


def canonical(samples, **format_fields):
    return riff(fmt(**format_fields), data(samples))


def expected(samples, **format_fields):
    """What foo.wav must hold: the canonical 44-byte header and the samples,
    with no pad byte even when their count is odd."""
    head = fmt(**format_fields) + b"data" + u32(len(samples))
    return b"RIFF" + u32(4 + len(head) + len(samples)) + b"WAVE" + head + samples


def failures_before_the_output(case):
    """One run of each status that comes before the output stage, as
    (args, status, message), with the inputs it names put in the case's
    directory: every one must leave foo.wav as it was."""
    whole = canonical(pattern(1000), rate=100, bits=8)
    case.put("ten.wav", whole)
    case.put("float.wav", riff(fmt(tag=3, rate=100, bits=32), b"data"))
    case.put("cut.wav", whole[:30])
    return [(["ten.wav"], 1, USAGE),
            (["missing.wav", "0", "1"], 2, CANT_OPEN_INPUT.format("missing.wav")),
            (["float.wav", "0", "1"], 3, NOT_WAVE.format("float.wav")),
            (["cut.wav", "0", "1"], 4, READ_ERROR.format("cut.wav")),
            (["ten.wav", "0", "11"], 5, END_BEYOND.format(11, 10))]


def fingerprint(path):
    """Content of a file, or for a huge (sparse) file its size, times and
    the hashes of its ends, so that any write to it shows."""
    st = os.lstat(path)
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if not os.path.isfile(path):
        # A FIFO's times change as it is fed; what it is must not.
        return ("other", st.st_mode)
    if st.st_size <= 64 << 20:
        with open(path, "rb") as f:
            return ("file", hashlib.sha256(f.read()).hexdigest(), st.st_mtime_ns)
    h = hashlib.sha256()
    with open(path, "rb") as f:
        h.update(f.read(1 << 20))
        f.seek(-(1 << 20), os.SEEK_END)
        h.update(f.read(1 << 20))
    return ("big", st.st_size, st.st_mtime_ns, h.hexdigest())


class ToolCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="snipsec-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, content):
        if DOS and not dos_name(name):
            self.skipTest(f"not on DOS: the name {name!r} is beyond 8.3, "
                          f"and DOS here has no long names")
        with open(self.path(name), "wb") as f:
            f.write(content)
        return name

    def output(self):
        with open(self.path("foo.wav"), "rb") as f:
            return f.read()

    def as_nobody(self):
        """A copy of the tool that nobody may run, removed with the case,
        and the prefix that runs it as nobody; skips where the case cannot
        run as nobody."""
        setpriv = setpriv_for_nobody(self)
        bin_dir = tempfile.mkdtemp(prefix="snipsec-bin-")
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        os.chmod(bin_dir, 0o755)
        return (shutil.copy(SNIPSEC, bin_dir),
                [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"])

    def command(self, *args, through=(), prefix=(), tool=SNIPSEC):
        """The command line of a run: through is a program of the tool's
        system that runs the tool; prefix, a command of this system that
        runs the whole (emulator included); tool, the tool's path, if not
        the one built."""
        return [*prefix, *WRAPPER, *through, tool, *args]

    def run_tool(self, *args, input=None, timeout=300, limits=None, cwd=None,
                 **command):
        """Runs in cwd, the case's directory unless given, with the bytes
        of input on a pipe, or with no input at all; limits, a function
        the child calls before it starts the tool (to set its resource
        limits)."""
        done = subprocess.run(self.command(*args, **command),
                              cwd=cwd or self.dir,
                              input=input, capture_output=True,
                              stdin=subprocess.DEVNULL if input is None else None,
                              timeout=timeout, preexec_fn=limits)
        # DOS's runners refuse, before the emulator starts, a command line
        # that DOS cannot carry as typed, and say why.
        refused = DOS and done.returncode == 125 and REFUSED.match(done.stderr)
        if refused:
            self.skipTest("not on DOS: " + done.stderr[refused.end():]
                          .decode("utf-8", "replace").strip())
        return done

    def check(self, args, status, stdout, output=UNTOUCHED, written=(),
              **run):
        """Run in the case's directory and check everything a run shows.

        output is the exact content foo.wav must have afterwards, UNTOUCHED
        where the run must leave it as it was, or None where the case
        looks at it itself.  Every other file must be unchanged, but for
        those in written, which foo.wav leads to.  run goes to run_tool.
        """
        def state():
            return {n: fingerprint(self.path(n)) for n in os.listdir(self.dir)}

        before = state()
        done = self.run_tool(*args, **run)
        self.assertEqual(done.stderr, b"", "standard error must stay empty")
        if CRLF:
            stdout = stdout.replace("\n", "\r\n")
        self.assertEqual(done.stdout.decode("utf-8", "surrogateescape"), stdout)
        self.assertEqual(done.returncode, status)
        after = state()
        for name in written + (() if output is UNTOUCHED else ("foo.wav",)):
            before.pop(name, None)
            after.pop(name, None)
        self.assertEqual(after, before, "a file other than the output changed")
        if output is not UNTOUCHED and output is not None:
            self.assertEqual(self.output(), output)
        return done


def setpriv_for_nobody(case):
    """setpriv's path, which runs the case's tool as nobody, or the case
    skipped where that cannot be done: only root may become another user."""
    if os.geteuid() != 0:
        case.skipTest("needs root: to run the tool as nobody")
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        case.skipTest("needs setpriv (util-linux): to run the tool as nobody")
    return setpriv

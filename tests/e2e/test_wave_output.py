"""The output stage: the header, the copy in blocks, where writing fails, and
an existing foo.wav that a failed run must leave alone."""

import errno
import fcntl
import grp
import os
import pwd
import re
import resource
import shlex
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import (CANT_OPEN_INPUT, CANT_OPEN_OUTPUT, CRLF, NOT_WAVE, SAME_FILE, SNIPSEC,
                     SYSTEM, WRAPPER,
                     START_BEYOND, START_NOT_BEFORE_END, WINDOWS, WRITE_ERROR,
                     UNTOUCHED, ToolCase, canonical, dos_only, dosbox_only,
                     expected, freedos, freedos_only,
                     failures_before_the_output, main, needs_dev_full,
                     no_fifos_on_dos, no_links_on_dos, not_on_dos, pattern,
                     setpriv_for_nobody, unix_only,
                     windows_only)


class Copy(ToolCase):
    def test_segment_lengths_around_the_block_size(self):
        # A rate of n bytes a second makes second 1 to 2 exactly n bytes.
        for n in [1, 2, 255, 256, 257, 511, 512, 513, 1000]:
            with self.subTest(bytes=n):
                audio = pattern(3 * n + 1)
                self.put("in.wav", canonical(audio, rate=n, bits=8))
                self.check(["in.wav", "1", "2"], 0, "",
                           expected(audio[n:2 * n], rate=n, bits=8))

    def test_segment_larger_than_the_stream_buffers(self):
        # 8 MiB from a 16-bit stereo file, starting at second 3.
        f = dict(channels=2, rate=48000, bits=16)
        audio = pattern(192000 * 50, seed=11)
        self.put("in.wav", canonical(audio, **f))
        self.check(["in.wav", "3", "47"], 0, "",
                   expected(audio[192000 * 3:192000 * 47], **f))

    @no_fifos_on_dos
    def test_output_to_a_fifo(self):
        # A FIFO cannot be truncated; it is written to as it is.
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        os.mkfifo(self.path("foo.wav"))
        got = []

        def drain():
            with open(self.path("foo.wav"), "rb") as f:
                got.append(f.read())

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        self.check(["in.wav", "1", "3"], 0, "", output=None)
        reader.join(10)
        self.assertEqual(got, [expected(audio[100:300], rate=100, bits=8)])

    @unix_only("its files have no Unix mode")
    def test_mode_of_a_new_output_and_of_an_existing_one(self):
        # A new foo.wav gets 0666 less the umask, as fopen would make it;
        # an existing one keeps the mode it has.
        def mode():
            return oct(stat.S_IMODE(os.stat(self.path("foo.wav")).st_mode))

        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        for umask in [0o022, 0o077, 0o002, 0o000]:
            with self.subTest(umask=oct(umask)):
                if os.path.exists(self.path("foo.wav")):
                    os.remove(self.path("foo.wav"))
                old = os.umask(umask)
                try:
                    self.check(["in.wav", "0", "1"], 0, "",
                               expected(audio[:100], rate=100, bits=8))
                finally:
                    os.umask(old)
                self.assertEqual(mode(), oct(0o666 & ~umask))
        os.chmod(self.path("foo.wav"), 0o640)
        self.check(["in.wav", "1", "2"], 0, "",
                   expected(audio[100:200], rate=100, bits=8))
        self.assertEqual(mode(), oct(0o640))

    def test_new_output_is_replaced_by_the_next_run(self):
        # A mode without write permission would be DOS's read-only
        # attribute, which keeps the next run from replacing foo.wav.
        audio = pattern(300)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        for second in (0, 1):
            with self.subTest(second=second):
                self.check(["in.wav", str(second), str(second + 1)], 0, "",
                           expected(audio[second * 100:second * 100 + 100],
                                    rate=100, bits=8))

    def test_existing_output_is_replaced(self):
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        self.put("foo.wav", b"a much longer previous output " * 100)
        self.check(["in.wav", "0", "1"], 0, "",
                   expected(audio[:100], rate=100, bits=8))


class OutputFailures(ToolCase):
    def setUp(self):
        super().setUp()
        self.audio = pattern(192000 * 30)
        self.put("in.wav", canonical(self.audio, channels=2, rate=48000, bits=16))

    def test_output_name_taken_by_a_directory(self):
        os.mkdir(self.path("foo.wav"))
        self.check(["in.wav", "0", "1"], 6, CANT_OPEN_OUTPUT)
        self.assertEqual(os.listdir(self.path("foo.wav")), [])

    @unix_only("its open files have a limit a run can set")
    def test_no_descriptor_left_for_the_output(self):
        # With four descriptors, the three standard streams and the input
        # take them all: foo.wav cannot be opened, and the run says so.
        # Filling a standard stream that is open would take the input's.
        # With five, a missing foo.wav is made, but the stream's own
        # descriptor cannot be had: the empty file the run made goes.
        if WRAPPER:
            self.skipTest("the emulator needs descriptors of its own")
        for files in (4, 5):
            with self.subTest(files=files):
                def limited():
                    resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
                self.check(["in.wav", "0", "1"], 6, CANT_OPEN_OUTPUT,
                           limits=limited)
                self.assertFalse(os.path.exists(self.path("foo.wav")))

    @freedos_only("a FAT disk fills, and DOSBox's host folders never do")
    def test_full_disk_leaves_an_existing_output_as_it_was(self):
        # 10 seconds of 192000 bytes do not fit in the 64 KiB left free.
        # A foo.wav with bytes may be the input, so the segment goes to a
        # new file first, which the failed run removes.
        earlier = pattern(5000, seed=3)
        for existing in (earlier, None):
            with self.subTest(existing=existing is not None):
                if existing is None:
                    os.remove(self.path("foo.wav"))
                else:
                    self.put("foo.wav", existing)
                self.check(["in.wav", "0", "10"], 7, WRITE_ERROR,
                           output=UNTOUCHED if existing else None,
                           through=["--free", "65536"])
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["foo.wav", "in.wav"])

    @freedos_only("a FAT disk's root folder has a fixed number of entries, "
                  "and DOSBox's host folders have none")
    def test_empty_output_in_a_full_root_folder_is_written_in_place(self):
        # The root of drive C: holds 512 entries: its label, the input, an
        # empty foo.wav and 509 others.  No new file could be made beside
        # foo.wav, and none is needed: an empty foo.wav holds nothing to lose.
        for n in range(509):
            self.put(f"F{n:03d}", b"")
        self.put("foo.wav", b"")
        self.check(["in.wav", "0", "1"], 0, "",
                   expected(self.audio[:192000], channels=2, rate=48000, bits=16))
        os.remove(self.path("foo.wav"))
        self.put("foo.wav", b"an earlier output")
        self.check(["in.wav", "0", "1"], 6, CANT_OPEN_OUTPUT)

    @freedos_only("its kernel makes a file with the attributes asked for, "
                  "and a disk of the case's own shows them afterwards")
    def test_new_file_keeps_hidden_and_system(self):
        runner = freedos
        image = self.path("disk.img")
        runner.make_disk(image)
        drive = image + runner.PARTITION
        environment = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for name, content in (("IN.WAV", canonical(self.audio[:192000 * 2],
                                                   channels=2, rate=48000,
                                                   bits=16)),
                              ("FOO.WAV", b"an earlier output")):
            subprocess.run(["mcopy", "-i", drive, "-", f"::{name}"],
                           input=content, check=True, env=environment)
        subprocess.run(["mattrib", "-i", drive, "+h", "+s", "::FOO.WAV"],
                       check=True, env=environment)
        done = self.run_tool("IN.WAV", "0", "1", through=["--disk", image])
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"", b""))
        got = subprocess.run(["mtype", "-i", drive, "::FOO.WAV"], check=True,
                             capture_output=True, env=environment).stdout
        self.assertEqual(got, expected(self.audio[:192000], channels=2,
                                       rate=48000, bits=16))
        shown = subprocess.run(["mattrib", "-i", drive, "::FOO.WAV"],
                               check=True, capture_output=True,
                               env=environment).stdout.decode()
        self.assertLessEqual({"H", "S"}, set(shown.split("::")[0].replace(" ", "")),
                             shown)
        listing = subprocess.run(["mdir", "-a", "-b", "-i", drive, "::"], check=True,
                                 capture_output=True, env=environment).stdout
        self.assertEqual(sorted(listing.decode().split()),
                         ["::/FOO.WAV", "::/IN.WAV"], "a new file was left")

    @dosbox_only("a host folder's sticky bit keeps another user's file there")
    def test_foo_wav_that_cannot_be_removed(self):
        # Run as nobody, in a sticky folder where foo.wav is root's: the
        # new file is made and written, but foo.wav cannot be deleted, so
        # the run fails, the new file is removed, and foo.wav stays.
        setpriv = setpriv_for_nobody(self)
        sub = self.path("sub")
        os.mkdir(sub)
        os.chmod(sub, 0o1777)
        os.chmod(self.dir, 0o755)
        with open(os.path.join(sub, "FOO.WAV"), "wb") as f:
            f.write(b"root's earlier output")
        os.chmod(os.path.join(sub, "FOO.WAV"), 0o666)
        bin_dir = tempfile.mkdtemp(prefix="snipsec-bin-")
        self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
        os.chmod(bin_dir, 0o755)
        tool = shutil.copy(SNIPSEC, bin_dir)
        home = tempfile.mkdtemp(prefix="snipsec-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        os.chown(home, pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
        done = self.run_tool("C:\\IN.WAV", "0", "1", tool=tool,
                             through=["--mount", "g=sub", "--drive", "g"],
                             prefix=[setpriv, "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups", "env", f"HOME={home}",
                                     f"TMPDIR={home}"])
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (7, WRITE_ERROR.replace("\n", "\r\n").encode(), b""))
        self.assertEqual(os.listdir(sub), ["FOO.WAV"], "a new file was left")
        with open(os.path.join(sub, "FOO.WAV"), "rb") as f:
            self.assertEqual(f.read(), b"root's earlier output")

    @unix_only("a small disk of the case's own is a tmpfs in a mount "
               "namespace")
    def test_failed_run_where_there_was_no_foo_wav(self):
        # 10 seconds (1.9 MB) do not fit a folder of 64 KiB.  Where the
        # folder keeps its numbers, foo.wav is made and written in place,
        # and keeps what reached it; where it may not, nothing is made
        # before the segment is whole, and the failed run leaves the folder
        # as empty as it found it.
        reason = no_mount_namespace()
        if reason:
            self.skipTest(reason)
        os.mkdir(self.path("small"))
        script = ('d=$1 && shift && mount -t tmpfs -o size=64k tmpfs '
                  '"$d/small" && cd "$d/small" && { "$@"; s=$?; '
                  'ls -A > "$d/left"; exit $s; }')
        rows = [("proven", [], "foo.wav\n")]
        if FAKE_FS:
            rows.append(("unknown", faked_fs("65735546"), ""))
        for numbers, faked, left in rows:
            with self.subTest(numbers=numbers):
                done = self.run_tool("../in.wav", "0", "10", prefix=[
                    "unshare", "--mount", "sh", "-c", script, "sh",
                    self.dir, *faked])
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr), (7, WRITE_ERROR, b""))
                with open(self.path("left")) as f:
                    self.assertEqual(f.read(), left)

    @needs_dev_full
    def test_full_disk_is_reported_once(self):
        os.symlink("/dev/full", self.path("foo.wav"))
        # 100 bytes stay in the stream buffer until the output is closed;
        # 20 seconds (3.8 MB) fail while blocks are handed over, and the
        # close fails again.
        for args in [["in.wav", "0", "1"], ["in.wav", "0", "20"]]:
            with self.subTest(args=args):
                self.check(args, 7, WRITE_ERROR, output=None)
        self.put("tiny.wav", canonical(pattern(300), rate=100, bits=8))
        self.check(["tiny.wav", "0", "1"], 7, WRITE_ERROR, output=None)


class InputIsOutput(ToolCase):
    """Creating foo.wav would truncate an input that is foo.wav itself."""

    @no_links_on_dos
    def test_every_path_to_the_output_is_refused(self):
        content = canonical(pattern(400), rate=100, bits=8)
        self.put("foo.wav", content)
        os.mkdir(self.path("sub"))
        os.link(self.path("foo.wav"), self.path("hard.wav"))
        os.symlink("foo.wav", self.path("soft.wav"))
        os.symlink("../foo.wav", self.path("sub/up.wav"))
        for name in ["foo.wav", "./foo.wav", self.path("foo.wav"), "hard.wav",
                     "soft.wav", "sub/up.wav", "sub/../foo.wav"]:
            with self.subTest(name=name):
                self.check([name, "0", "1"], 6, SAME_FILE.format(name))
                self.assertEqual(self.output(), content)

    @dos_only("DOS's own names of a file")
    def test_every_dos_name_of_the_output_is_refused(self):
        # Drive C: is the case's folder; LONGFO~1 is the 8.3 name DOS gives
        # the folder longfolder, and DOS cuts a name's extension to three
        # characters.
        content = canonical(pattern(400), rate=100, bits=8)
        self.put("foo.wav", content)
        os.mkdir(self.path("sub"))
        os.mkdir(self.path("longfolder"))
        for name in ["foo.wav", "FOO.WAV", "Foo.Wav", ".\\foo.wav",
                     "C:foo.wav", "C:\\FOO.WAV", "C:/foo.wav",
                     "sub\\..\\foo.wav", "LONGFO~1\\..\\FOO.WAV",
                     "FOO.WAVXYZ"]:
            with self.subTest(name=name):
                self.check([name, "0", "1"], 6, SAME_FILE.format(name))
                self.assertEqual(self.output(), content)

    @windows_only("names that differ only in case are one file there")
    def test_another_spelling_of_the_output_is_refused(self):
        content = canonical(pattern(400), rate=100, bits=8)
        self.put("foo.wav", content)
        for name in ["FOO.WAV", "Foo.wav", "./fOO.waV"]:
            with self.subTest(name=name):
                self.check([name, "0", "1"], 6, SAME_FILE.format(name))
                self.assertEqual(self.output(), content)

    @windows_only("drive letters are Windows's")
    def test_one_file_under_two_drive_names_is_refused(self):
        # Wine gives a file the volume serial of the drive its name falls
        # under, C: inside the prefix's drive_c and Z: elsewhere, while its
        # index stays the one of the file.  So a hard link across the two
        # shows one index beside two serials, as two files on two volumes
        # sharing an index would.
        drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        content = canonical(pattern(400), rate=100, bits=8)
        for foo_on_c in (True, False):
            with self.subTest(foo_wav_on="C:" if foo_on_c else "Z:"):
                other = tempfile.mkdtemp(prefix="snipsec-drive-",
                                         dir=drive_c if not foo_on_c else None)
                self.addCleanup(shutil.rmtree, other, ignore_errors=True)
                here = tempfile.mkdtemp(prefix="snipsec-drive-",
                                        dir=drive_c if foo_on_c else None)
                self.addCleanup(shutil.rmtree, here, ignore_errors=True)
                with open(os.path.join(here, "foo.wav"), "wb") as f:
                    f.write(content)
                try:
                    os.link(os.path.join(here, "foo.wav"),
                            os.path.join(other, "in.wav"))
                except OSError as e:
                    if e.errno != errno.EXDEV:
                        raise
                    self.skipTest(f"the Wine prefix lies on another file "
                                  f"system than {tempfile.gettempdir()}: {e}")
                if foo_on_c:
                    name = "Z:" + os.path.join(other, "in.wav").replace("/", "\\")
                else:
                    name = ("C:\\" + os.path.relpath(os.path.join(
                        other, "in.wav"), drive_c).replace("/", "\\"))
                done = self.run_tool(name, "0", "1", cwd=here)
                self.assertEqual(done.stderr, b"")
                self.assertIn((done.returncode, done.stdout.decode()),
                              [(6, SAME_FILE.format(name).replace("\n", "\r\n")),
                               (6, CANT_OPEN_OUTPUT.replace("\n", "\r\n"))])
                for path in (os.path.join(here, "foo.wav"),
                             os.path.join(other, "in.wav")):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), content, f"{path} changed")

    @windows_only("Wine shows a file's inode as its index")
    def test_refused_foo_wav_that_the_run_made_is_removed(self):
        # The first files of two fresh tmpfs share an inode number, which
        # Wine shows as one index under two volume serials: a foo.wav made
        # in the one can be told neither from an input in the other nor
        # apart from it, and is refused; the run made it, so it goes.
        # Wine's server opens the files, and the one that serves the suite
        # sees no mount made here: the run gets a server of its own, as an
        # overlay of the prefix does, since a server serves one folder.
        reason = no_mount_namespace()
        if reason:
            self.skipTest(reason)
        for d in ("a", "b", "c", "prefix", "upper", "work"):
            os.mkdir(self.path(d))
        self.put("in.wav", canonical(pattern(400), rate=100, bits=8))
        script = ('d=$1 && shift && for m in a b c; do mount -t tmpfs t '
                  '"$d/$m" || exit; done && mount -t overlay o -o '
                  '"lowerdir=${WINEPREFIX:-$HOME/.wine},upperdir=$d/upper,'
                  'workdir=$d/work" "$d/prefix" && export WINEPREFIX=$d/prefix '
                  '&& cp "$d/in.wav" "$d/a" && : > "$d/c/first" && '
                  '[ "$(stat -c %i "$d/a/in.wav")" = '
                  '"$(stat -c %i "$d/c/first")" ] || exit 125; cd "$d/b" && '
                  '{ "$@"; s=$?; ls -A > "$d/left"; exit $s; }')
        done = self.run_tool("../a/in.wav", "0", "1", prefix=[
            "unshare", "--mount", "sh", "-c", script, "sh", self.dir])
        if done.returncode == 125 and not done.stdout:
            self.skipTest("the first files of two fresh tmpfs have inode "
                          "numbers of their own on this kernel")
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (6, CANT_OPEN_OUTPUT.replace("\n", "\r\n"), b""))
        with open(self.path("left")) as f:
            self.assertEqual(f.read(), "")

    def test_read_only_input_that_is_the_output(self):
        # Opening this foo.wav for writing fails whether or not it is the
        # input, so only the check by name can say which it is.  Root opens
        # any file for writing, so a root run is made as user nobody, with
        # a copy of the tool where that user can run it.  On Windows the
        # mode is the read-only attribute, which binds every user, but Wine
        # takes it from the file's mode, which does not bind root: there
        # too the run is nobody's, with a Wine prefix of that user's own.
        content = canonical(pattern(400), rate=100, bits=8)
        self.put("foo.wav", content)
        os.chmod(self.path("foo.wav"), 0o444)
        run = {}
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("running as root, and setpriv (util-linux), "
                              "which runs the case as another user, is missing")
            bin_dir = tempfile.mkdtemp(prefix="snipsec-bin-")
            self.addCleanup(shutil.rmtree, bin_dir, ignore_errors=True)
            os.chmod(bin_dir, 0o755)
            os.chmod(self.dir, 0o755)
            as_nobody = [setpriv, "--reuid=nobody", "--regid=nogroup",
                         "--clear-groups"]
            if WINDOWS:
                # The prefix is made before the run, so that nothing its
                # making prints lands in the run's output.
                prefix = tempfile.mkdtemp(prefix="snipsec-wine-")
                self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
                os.chown(prefix, pwd.getpwnam("nobody").pw_uid,
                         grp.getgrnam("nogroup").gr_gid)
                as_nobody += ["env", f"WINEPREFIX={prefix}", f"HOME={prefix}"]
                subprocess.run([*as_nobody, *WRAPPER, "--start"], check=True,
                               stdin=subprocess.DEVNULL, timeout=300,
                               capture_output=True)
                self.addCleanup(subprocess.run, [*as_nobody, *WRAPPER, "--stop"],
                                stdin=subprocess.DEVNULL, timeout=60,
                                capture_output=True)
            run = dict(tool=shutil.copy(SNIPSEC, bin_dir), prefix=as_nobody)
        self.check(["foo.wav", "0", "1"], 6, SAME_FILE.format("foo.wav"), **run)
        self.assertEqual(self.output(), content)

    @not_on_dos("DOS runs one program at a time")
    def test_input_that_is_the_output_kept_while_another_program_appends(self):
        # Under Wine, every file on a file system that holds no drive root,
        # /dev/shm for one, has the volume serial 0, so only the index is
        # left to go by: the appender changes the size, the write time and,
        # under Wine, the creation time between the tool's two looks.
        where = "/dev/shm" if os.path.isdir("/dev/shm") else None
        here = tempfile.mkdtemp(prefix="snipsec-appended-", dir=where)
        self.addCleanup(shutil.rmtree, here, ignore_errors=True)
        content = canonical(pattern(400), rate=100, bits=8)
        with open(os.path.join(here, "foo.wav"), "wb") as f:
            f.write(content)
        stop = threading.Event()

        def append():
            with open(os.path.join(here, "foo.wav"), "ab") as f:
                while not stop.is_set():
                    f.write(pattern(1764, seed=8))
                    f.flush()
                    time.sleep(0.001)

        appender = threading.Thread(target=append)
        appender.start()
        self.addCleanup(appender.join)
        self.addCleanup(stop.set)
        outcomes = [(6, m.replace("\n", "\r\n") if CRLF else m)
                    for m in (SAME_FILE.format("foo.wav"), CANT_OPEN_OUTPUT)]
        for run in range(40):
            done = self.run_tool("foo.wav", "0", "1", cwd=here)
            self.assertEqual(done.stderr, b"")
            self.assertIn((done.returncode, done.stdout.decode()), outcomes)
            with open(os.path.join(here, "foo.wav"), "rb") as f:
                self.assertEqual(f.read(len(content)), content,
                                 f"run {run} wrote over its input")

    @no_links_on_dos
    def test_output_linked_to_the_input_is_refused(self):
        content = canonical(pattern(400), rate=100, bits=8)
        self.put("in.wav", content)
        os.symlink("in.wav", self.path("foo.wav"))
        self.check(["in.wav", "0", "1"], 6, SAME_FILE.format("in.wav"))
        self.assertEqual(self.output(), content)

    def race(self, change, outcomes):
        """Runs the tool 300 times while another thread keeps changing
        foo.wav; every run must end in one of outcomes and leave its input
        as it was."""
        content = canonical(pattern(400), rate=100, bits=8)
        self.put("in.wav", content)
        self.put("foo.wav", b"old")
        if WINDOWS:
            outcomes = [(s, m.replace("\n", "\r\n")) for s, m in outcomes]
        stop = threading.Event()

        def keep_changing():
            while not stop.is_set():
                change()

        changer = threading.Thread(target=keep_changing)
        changer.start()
        try:
            for run in range(300):
                done = self.run_tool("in.wav", "0", "1")
                self.assertEqual(done.stderr, b"")
                self.assertIn((done.returncode, done.stdout.decode()), outcomes)
                with open(self.path("in.wav"), "rb") as f:
                    self.assertEqual(f.read(), content,
                                     f"run {run} wrote over its input")
        finally:
            stop.set()
            changer.join()

    @no_links_on_dos
    def test_output_turned_into_a_link_to_the_input_meanwhile(self):
        # Another program keeps replacing foo.wav by a link to the input and
        # back, as a sync client or an editor's save might: whatever foo.wav
        # is when the tool opens it, the input is never written.
        def flip():
            os.symlink("in.wav", self.path("link.tmp"))
            os.replace(self.path("link.tmp"), self.path("foo.wav"))
            self.put("file.tmp", b"old")
            os.replace(self.path("file.tmp"), self.path("foo.wav"))

        self.race(flip, [(0, ""), (6, SAME_FILE.format("in.wav"))])

    @no_links_on_dos
    def test_output_removed_and_made_again_meanwhile(self):
        # Here foo.wav goes missing between its removal and its making
        # again, as a link to the input one time and a file the next, so
        # the file the tool opened may have no name at the moment its
        # identity is read.  The tool may also make foo.wav itself in the
        # gap; neither side then writes through the other's.
        as_link = [True]

        def remake():
            try:
                os.remove(self.path("foo.wav"))
            except FileNotFoundError:
                pass
            try:
                if as_link[0]:
                    os.symlink("in.wav", self.path("foo.wav"))
                else:
                    os.close(os.open(self.path("foo.wav"),
                                     os.O_WRONLY | os.O_CREAT | os.O_EXCL))
            except FileExistsError:
                pass
            as_link[0] = not as_link[0]

        self.race(remake, [(0, ""), (6, SAME_FILE.format("in.wav")),
                           (6, CANT_OPEN_OUTPUT)])

    @no_links_on_dos
    def test_link_to_another_file_is_written_through(self):
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        self.put("elsewhere.wav", b"old")
        os.symlink("elsewhere.wav", self.path("foo.wav"))
        self.check(["in.wav", "1", "2"], 0, "", output=None,
                   written=("elsewhere.wav",))
        with open(self.path("elsewhere.wav"), "rb") as f:
            self.assertEqual(f.read(), expected(audio[100:200], rate=100, bits=8))
        self.assertTrue(os.path.islink(self.path("foo.wav")))

    @unix_only("Wine resolves a link to nothing by rules of its own")
    def test_dangling_link_is_replaced_and_its_target_never_made(self):
        # A run makes no file but its own: the folder the link points into
        # (which may be anyone's, or the system's when run as root) gets
        # nothing, and the segment takes the link's place, whether the
        # numbers of the folder are proven or not.
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        rows = [("proven", ())]
        if FAKE_FS:
            rows.append(("unknown", faked_fs("6969")))
        for numbers, prefix in rows:
            with self.subTest(numbers=numbers):
                if os.path.lexists(self.path("foo.wav")):
                    os.remove(self.path("foo.wav"))
                os.symlink("elsewhere/target.wav", self.path("foo.wav"))
                self.check(["in.wav", "1", "2"], 0, "",
                           expected(audio[100:200], rate=100, bits=8),
                           prefix=prefix)
                self.assertFalse(os.path.islink(self.path("foo.wav")),
                                 "the link was followed")
                self.assertEqual(os.listdir(elsewhere), [],
                                 "the link's target was made")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["elsewhere", "foo.wav", "in.wav"])

    @windows_only("a link there is refused where it leads nowhere, since "
                  "every foo.wav is written in place")
    def test_dangling_link_is_refused_and_its_target_never_made(self):
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        os.symlink("missing.wav", self.path("foo.wav"))
        self.check(["in.wav", "1", "2"], 6, CANT_OPEN_OUTPUT)


@dos_only("DOS's drives")
class DriveThatMayBeTheInput(ToolCase):
    """A drive may be a folder of another drive, as DOSBox mounts one, or a
    second name of the same drive, as SUBST makes one: one file's two names
    then resolve apart, and DOS cannot tell whether foo.wav is the input by
    its names.  A foo.wav with the input's bytes is refused as the input;
    another replaces foo.wav only once the input has been read."""

    # 600 seconds at a thousand bytes a second: the cut ends past the
    # stream's first buffer, so the input is still read after foo.wav is
    # opened.
    AUDIO = pattern(600000, seed=13)
    CUT = ("100", "400")

    def cut(self, folder, name, cwd, through, foo_wav, status, stdout, left):
        """Runs with foo_wav in folder's foo.wav: status and stdout are the
        run's, left what foo.wav then holds."""
        with open(os.path.join(folder, "foo.wav"), "wb") as f:
            f.write(foo_wav)
        done = self.run_tool(name, *self.CUT, cwd=cwd, through=through)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (status, stdout.replace("\n", "\r\n").encode(), b""))
        # DOSBox names a file it makes in upper case, and dosbox-run gives
        # the lower-case name back only in the folder it runs in.
        files = [n for n in os.listdir(folder)
                 if os.path.isfile(os.path.join(folder, n))]
        self.assertEqual([n.lower() for n in files], ["foo.wav"],
                         "a new file was left")
        with open(os.path.join(folder, files[0]), "rb") as f:
            self.assertEqual(f.read(), left)
        os.remove(os.path.join(folder, files[0]))

    @dosbox_only("its drives are host folders, one inside another's too")
    def test_input_that_is_foo_wav_under_another_drive(self):
        sub = self.path("sub")
        os.mkdir(sub)
        whole = canonical(self.AUDIO, rate=1000, bits=8)
        for name, cwd, through, folder in [
                # C: the case's folder, G: its folder sub, run from G:.
                ("C:\\SUB\\FOO.WAV", self.dir,
                 ["--mount", "g=sub", "--drive", "g"], sub),
                # C: the folder sub, F: the case's folder around it.
                ("F:\\SUB\\FOO.WAV", sub, ["--mount", "f=.."], sub),
                # C: and F: both the case's folder, as SUBST makes them.
                ("F:\\foo.wav", self.dir, [], self.dir)]:
            with self.subTest(name=name, through=through):
                self.cut(folder, name, cwd, through, whole, 6,
                         SAME_FILE.format(name), whole)

    @dosbox_only("its drives are host folders, one inside another's too")
    def test_another_foo_wav_under_another_drive_is_replaced(self):
        # The input is a FOO.WAV of another folder: one byte apart at the
        # very end, foo.wav is another file, replaced by the segment.
        for d in ("sub", "other"):
            os.mkdir(self.path(d))
        whole = canonical(self.AUDIO, rate=1000, bits=8)
        with open(self.path("other/foo.wav"), "wb") as f:
            f.write(whole)
        self.cut(self.path("sub"), "C:\\OTHER\\FOO.WAV", self.dir,
                 ["--mount", "g=sub", "--drive", "g"], whole[:-1] + b"\xff",
                 0, "", expected(self.AUDIO[100000:400000], rate=1000, bits=8))
        with open(self.path("other/foo.wav"), "rb") as f:
            self.assertEqual(f.read(), whole)

    @dosbox_only("imgmount makes a drive of a FAT image")
    def test_foo_wav_on_an_image_drive(self):
        # DOSBox's FAT driver lets a zero-length write, which truncates
        # elsewhere, leave a file as long as it was, and writes a read-only
        # file all the same.
        self.assertIsNotNone(shutil.which("mformat"), "mtools must be installed")
        audio = pattern(3000)
        image = self.path("disk.img")
        subprocess.run(["mformat", "-C", "-f", "1440", "-i", image, "::"],
                       check=True)

        def put(name, content, *attributes):
            with open(self.path(name), "wb") as f:
                f.write(content)
            subprocess.run(["mcopy", "-o", "-i", image, self.path(name),
                            f"::{name.upper()}"], check=True)
            os.remove(self.path(name))
            if attributes:
                subprocess.run(["mattrib", "-i", image, *attributes,
                                f"::{name.upper()}"], check=True)

        def got(name):
            return subprocess.run(["mtype", "-i", image, f"::{name}"],
                                  check=True, capture_output=True).stdout

        put("in.wav", canonical(audio, rate=1000, bits=8))
        earlier = pattern(5000, seed=2)
        through = ["--image", "g=disk.img", "--drive", "g"]
        # A hidden system foo.wav is replaced as any other; DOSBox's image
        # drive gives the new one neither attribute, as the manual says.
        for attributes, status, stdout, output in [
                ((), 0, "", expected(audio[:1000], rate=1000, bits=8)),
                (("+h", "+s"), 0, "", expected(audio[:1000], rate=1000, bits=8)),
                (("+r",), 6, CANT_OPEN_OUTPUT, earlier)]:
            with self.subTest(attributes=attributes):
                put("foo.wav", earlier, *attributes)
                done = self.run_tool("IN.WAV", "0", "1", through=through)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (status, stdout.replace("\n", "\r\n").encode(),
                                  b""))
                self.assertEqual(got("FOO.WAV"), output)
                listing = subprocess.run(["mdir", "-b", "-i", image, "::"],
                                         check=True, capture_output=True)
                self.assertEqual(sorted(listing.stdout.decode().split()),
                                 ["::/FOO.WAV", "::/IN.WAV"], "a new file was left")
                subprocess.run(["mattrib", "-i", image, "-r", "::FOO.WAV"],
                               check=True)
        # A directory that the image drive would open as the input, after
        # which DOSBox loses the message.
        subprocess.run(["mmd", "-i", image, "::FOLDER.WAV"], check=True)
        done = self.run_tool("FOLDER.WAV", "0", "1", through=through)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (2, CANT_OPEN_INPUT.format("FOLDER.WAV")
                          .replace("\n", "\r\n").encode(), b""))


@dosbox_only("its drives are host folders, whose disk may fill unseen")
class WritesThatNeverLanded(ToolCase):
    """DOSBox answers every write to a host folder in full, even one its
    disk refused; only the file's length, read back, is true.  Each case
    runs with the folder sub on a tmpfs of 140 KiB (35 pages) of its own."""

    # Mounts the tmpfs on sub, fills it from seed, runs the rest of the
    # command line, and copies what sub then holds to result.
    SMALL_DISK = ('d=$1 && shift && mount -t tmpfs -o size=140k tmpfs "$d/sub" '
                  '&& cp "$d/seed/"* "$d/sub/" && { "$@"; s=$?; '
                  'cp "$d/sub/"* "$d/result/"; exit $s; }')

    def setUp(self):
        super().setUp()
        reason = no_mount_namespace()
        if reason:
            self.skipTest(reason)
        for d in ("sub", "seed", "result"):
            os.mkdir(self.path(d))
        self.audio = pattern(80000, seed=6)
        self.wave = canonical(self.audio, rate=8000, bits=8)

    def test_short_file_never_replaces_foo_wav(self):
        # A foo.wav that may be the input is left as it was, and the new
        # file that did not fit is removed; one made in place is left as
        # short as the disk made it, and the run says so.  The input under
        # drive G: is refused before anything is written.
        other = pattern(40000, seed=2)
        same_length = self.wave[:-1] + b"\xff"
        os.mkdir(self.path("other"))
        with open(self.path("other/foo.wav"), "wb") as f:
            f.write(self.wave)
        failed = (7, WRITE_ERROR)
        cwd, through = self.dir, ["--mount", "g=sub", "--drive", "g"]
        for name, seed, kept, (status, stdout) in [
                # foo.wav the input under drive G:, itself 20 of the 35 pages.
                ("C:\\SUB\\FOO.WAV", {"FOO.WAV": self.wave},
                 {"FOO.WAV": self.wave},
                 (6, SAME_FILE.format("C:\\SUB\\FOO.WAV"))),
                # A foo.wav of the input's length under drive G:, with
                # other bytes, that the input in another folder may be.
                ("C:\\OTHER\\FOO.WAV", {"FOO.WAV": same_length},
                 {"FOO.WAV": same_length}, failed),
                # Another foo.wav and a file of 15 pages beside it.
                ("C:\\IN.WAV", {"FOO.WAV": other, "FILL": pattern(60000)},
                 {"FOO.WAV": other, "FILL": pattern(60000)}, failed),
                # No foo.wav, and 23 pages taken.
                ("C:\\IN.WAV", {"FILL": pattern(90000)}, None, failed)]:
            with self.subTest(input=name, seed=sorted(seed)):
                for d in ("seed", "result"):
                    for n in os.listdir(self.path(d)):
                        os.remove(self.path(f"{d}/{n}"))
                for n, content in seed.items():
                    with open(self.path("seed/" + n), "wb") as f:
                        f.write(content)
                self.put("in.wav", self.wave)
                done = self.run_tool(name, "0", "10", cwd=cwd, through=through,
                                     prefix=["unshare", "--mount", "sh", "-c",
                                             self.SMALL_DISK, "sh", self.dir])
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (status, stdout.replace("\n", "\r\n").encode(),
                                  b""))
                left = {}
                for n in os.listdir(self.path("result")):
                    with open(self.path("result/" + n), "rb") as f:
                        left[n] = f.read()
                if kept is None:
                    self.assertEqual(sorted(left), ["FILL", "FOO.WAV"])
                    got = left["FOO.WAV"]
                    expected_bytes = expected(self.audio, rate=8000, bits=8)
                    self.assertLess(len(got), len(expected_bytes))
                    self.assertEqual(got, expected_bytes[:len(got)])
                else:
                    self.assertEqual(left, kept)

    def test_ctrl_c_at_each_step_of_the_replacement(self):
        # From the check of the new file's length to the rename, Ctrl-C
        # leaves foo.wav as it was or the whole segment, never neither: at
        # the check the new file is removed and the run ends by SIGINT, as
        # DJGPP ends it (status 255); from foo.wav's removal on it cannot
        # stop the run.
        # The input is a FOO.WAV of another folder, which drive G:'s
        # FOO.WAV may be by its names, and is not by its bytes.
        interruptible = os.environ.get("SNIPSEC_INTERRUPTIBLE")
        self.assertIsNotNone(interruptible, "the DOS build makes the "
                             "interruptible tool for this case")
        sub = self.path("sub")
        os.mkdir(self.path("other"))
        with open(self.path("other/foo.wav"), "wb") as f:
            f.write(self.wave)
        earlier = pattern(5000, seed=8)
        segment = expected(self.audio[:8000], rate=8000, bits=8)
        for step, status, output in [("check", 255, earlier),
                                     ("remove", 0, segment),
                                     ("rename", 0, segment)]:
            with self.subTest(step=step):
                for n in os.listdir(sub):
                    os.remove(os.path.join(sub, n))
                with open(os.path.join(sub, "FOO.WAV"), "wb") as f:
                    f.write(earlier)
                done = self.run_tool("C:\\OTHER\\FOO.WAV", "0", "1",
                                     tool=interruptible,
                                     through=["--mount", "g=sub", "--drive", "g",
                                              "--set",
                                              f"SNIPSEC_INTERRUPT_AT={step}"])
                self.assertEqual(done.returncode, status)
                self.assertEqual(os.listdir(sub), ["FOO.WAV"],
                                 "a new file was left, or none")
                with open(os.path.join(sub, "FOO.WAV"), "rb") as f:
                    self.assertEqual(f.read(), output)


class WrittenInPlace(ToolCase):
    @no_links_on_dos
    def test_hard_link_to_the_output_sees_the_segment(self):
        # Where the two files are proven two, foo.wav is the same file
        # afterwards, so every other name of it shows the new bytes, be
        # it empty or not.
        audio = pattern(400)
        self.put("in.wav", canonical(audio, rate=100, bits=8))
        for earlier in (b"an earlier output, longer than the segment" * 20, b""):
            with self.subTest(earlier=len(earlier)):
                self.put("foo.wav", earlier)
                if os.path.exists(self.path("other.wav")):
                    os.remove(self.path("other.wav"))
                os.link(self.path("foo.wav"), self.path("other.wav"))
                inode = os.stat(self.path("foo.wav")).st_ino
                self.check(["in.wav", "1", "2"], 0, "",
                           expected(audio[100:200], rate=100, bits=8),
                           written=("other.wav",))
                with open(self.path("other.wav"), "rb") as f:
                    self.assertEqual(f.read(), self.output())
                self.assertEqual(os.stat(self.path("foo.wav")).st_ino, inode)


# The file systems whose numbers name no one file across mounts, by the
# type that fstatfs gives each.
UNPROVEN = {"overlayfs": "794c7630", "eCryptfs": "f15f", "aufs": "61756673",
            "FUSE": "65735546", "NFS": "6969", "SMB": "517b",
            "CIFS": "ff534d42", "SMB2": "fe534d42", "9p": "01021997",
            "Ceph": "00c36400", "AFS": "5346414f", "kAFS": "6b414653",
            "Coda": "73757245",
            # Neither local nor named by any list of the known-bad: a
            # cluster's, a virtual machine's shared folders, and whatever a
            # later kernel adds, of which nothing promises one pair of
            # numbers per file.
            "Lustre": "0bd00bd0", "vboxsf": "786f4256", "GPFS": "47504653",
            "OrangeFS": "20030528", "unknown to every list": "5eca1e50"}
# The local file systems, whose every path to a file leads to one pair of
# numbers.
PROVEN = {"ext4": "ef53", "XFS": "58465342", "Btrfs": "9123683e",
          "tmpfs": "01021994", "ramfs": "858458f6", "F2FS": "f2f52010"}
FAKE_FS = os.environ.get("SNIPSEC_FAKE_FS")


def faked_fs(fs_type, under=None):
    """The prefix of a run that sees fs_type as the type of every file, or
    of every file whose path begins with under."""
    env = dict(os.environ, LD_PRELOAD=FAKE_FS, SNIPSEC_FAKE_FS_TYPE=fs_type)
    if under is not None:
        env["SNIPSEC_FAKE_FS_UNDER"] = under
    return ["env", "-i", *(f"{k}={v}" for k, v in env.items())]


def no_mount_namespace():
    """Why no file system can be mounted in a mount namespace of a run's
    own here, or None: it takes root, and a chroot whose root is no mount
    point cannot have one."""
    if os.geteuid() != 0:
        return "needs root: to mount a file system"
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True,
                           timeout=60)
    if probe.returncode != 0:
        return ("no mount namespace can be made here: "
                + probe.stderr.decode(errors="replace").strip())
    return None


def acl_of(path):
    """A file's access ACL as the kernel stores it, or None."""
    try:
        return os.getxattr(path, "system.posix_acl_access")
    except OSError as e:
        if e.errno in (errno.ENODATA, errno.ENOTSUP):
            return None
        raise


@unittest.skipUnless(FAKE_FS, "fstatfs can be answered for the tool only in "
                     "a native Linux build that the system's loader starts")
class NumbersThatProveNothing(ToolCase):
    """On a file system whose numbers prove nothing, the segment goes to a
    new file that then takes foo.wav's place, whatever foo.wav holds, and
    the new file grants no one a right that foo.wav did not."""

    def setUp(self):
        super().setUp()
        self.audio = pattern(400)
        self.put("in.wav", canonical(self.audio, rate=100, bits=8))
        self.segment = expected(self.audio[100:200], rate=100, bits=8)

    def faked(self, fs_type, under=None):
        return faked_fs(fs_type, under)

    def test_each_file_system_and_either_side(self):
        # A link to foo.wav keeps the old bytes where a new file took its
        # place, and sees the segment where foo.wav was written in place.
        sub = self.path("sub")
        os.mkdir(sub)
        shutil.copy(self.path("in.wav"), sub)
        cases = [(name, t, "in.wav", None, False) for name, t in UNPROVEN.items()]
        cases += [("NFS for the input alone", "6969", "sub/in.wav", sub, False),
                  ("NFS for foo.wav alone", "6969", "sub/in.wav",
                   self.path("foo.wav"), False)]
        cases += [(name, t, "in.wav", None, True) for name, t in PROVEN.items()]
        for name, fs_type, input_name, under, in_place in cases:
            for earlier in (b"an earlier output", b""):
                with self.subTest(fs=name, earlier=len(earlier)):
                    self.put("foo.wav", earlier)
                    if os.path.exists(self.path("link.wav")):
                        os.remove(self.path("link.wav"))
                    os.link(self.path("foo.wav"), self.path("link.wav"))
                    self.check([input_name, "1", "2"], 0, "", self.segment,
                               written=("link.wav",),
                               prefix=self.faked(fs_type, under))
                    with open(self.path("link.wav"), "rb") as f:
                        self.assertEqual(f.read(),
                                         self.segment if in_place else earlier)

    def test_foo_wav_with_the_inputs_bytes_is_refused(self):
        # The bytes decide, to the last of either file: one byte apart at
        # the very end is another file, and so is one byte more past the
        # input's end, also where the input ends with a block of the
        # comparison's (64 KiB).  A read that fails proves nothing: where
        # the input, asked again for the byte that foo.wav has past its
        # end, cannot be read, foo.wav is taken for the input.
        content = canonical(self.audio, rate=100, bits=8)
        block = pattern(64 * 1024 - 44, seed=8)
        self.put("block.wav", canonical(block, rate=100, bits=8))
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace must be installed")
        unread = [strace, "-qq", "-o", "/dev/null", "-P", self.path("in.wav"),
                  "-e", "inject=pread64:error=EIO:when=4+"]
        for name, earlier, traced, status, stdout, output in [
                ("in.wav", content, [], 6, SAME_FILE.format("in.wav"),
                 UNTOUCHED),
                ("in.wav", content[:-1] + b"\0", [], 0, "", self.segment),
                ("in.wav", content + b"\0", [], 0, "", self.segment),
                ("block.wav", canonical(block, rate=100, bits=8) + b"\0", [],
                 0, "", expected(block[100:200], rate=100, bits=8)),
                ("in.wav", content + b"\1", unread, 6,
                 SAME_FILE.format("in.wav"), UNTOUCHED)]:
            with self.subTest(input=name, length=len(earlier),
                              last=earlier[-1], traced=bool(traced)):
                self.put("foo.wav", earlier)
                self.check([name, "1", "2"], status, stdout, output,
                           prefix=[*traced, *self.faked("6969")])
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["block.wav", "foo.wav", "in.wav"])

    def test_foo_wav_of_the_inputs_length_over_many_blocks(self):
        # One byte apart anywhere is another file, whether a block read
        # first or only the pass over the rest finds it: at either end, in
        # the middle, at a block's edge, and where none of the first reads
        # look.  Those near an end or in the middle are found in a few
        # blocks read; a copy of the input is read whole, both files.
        audio = pattern(16 * 65536 + 1000, seed=3)
        content = canonical(audio, rate=100, bits=8)
        self.put("in.wav", content)
        segment = expected(audio[100:200], rate=100, bits=8)
        log = self.dir + ".trace"
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace must be installed")
        trace = [strace, "-qq", "-o", log, "-e", "trace=openat,pread64"]

        def differing_at(i):
            return content[:i] + bytes([content[i] ^ 1]) + content[i + 1:]

        def bytes_read():
            # What the run reads at offsets from the input's open on: the
            # loader's own reads come before it.
            with open(log) as f:
                lines = f.read().splitlines()
            opened = next(i for i, line in enumerate(lines)
                          if line.startswith('openat(AT_FDCWD, "in.wav"'))
            return sum(int(m.group(1)) for line in lines[opened:]
                       for m in [re.match(r"pread64\(.* = (\d+)$", line)] if m)

        last, middle = len(content) - 1, (len(content) - 65536) // 2 + 7
        few, whole = 6 * 65536, 2 * len(content)
        for where, earlier, status, most, least in [
                ("same", content, 6, None, whole),
                ("last byte", differing_at(last), 0, few, 1),
                ("first byte", differing_at(0), 0, few, 1),
                ("middle", differing_at(middle), 0, few, 1),
                ("block edge", differing_at(65536), 0, None, 1),
                ("unread at first", differing_at(3 * 65536 + 5), 0, None, 1),
                ("one byte short", content[:-1], 0, few, 1),
                ("one byte more", content + b"\0", 0, few, 1)]:
            with self.subTest(where=where):
                self.put("foo.wav", earlier)
                self.check(["in.wav", "1", "2"], status,
                           SAME_FILE.format("in.wav") if status else "",
                           UNTOUCHED if status else segment,
                           prefix=self.faked("6969") + trace)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["foo.wav", "in.wav"])
                read = bytes_read()
                self.assertGreaterEqual(read, least)
                if most is not None:
                    self.assertLessEqual(read, most)

    def test_lock_that_only_a_writer_may_take(self):
        # NFS grants an exclusive flock only to a descriptor open for
        # writing, and answers a reader EBADF, which strace plays here.
        # There the lock is taken again on a descriptor open for reading
        # and writing, so another run's lock keeps this one out.  Where
        # opening for writing could copy the file up, it is never opened
        # so, and the lock counts as one that cannot be taken.
        strace = shutil.which("strace")
        self.assertIsNotNone(strace, "strace must be installed")
        log = self.dir + ".trace"
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        trace = [strace, "-qq", "-o", log, "-e", "trace=openat,flock",
                 "-e", "inject=flock:error=EBADF:when=1"]
        for name, fs_type, held, status in [
                ("NFS", "6969", True, 6), ("NFS", "6969", False, 0),
                ("overlayfs", "794c7630", True, 0),
                ("FUSE", "65735546", True, 0)]:
            with self.subTest(fs=name, held=held):
                self.put("foo.wav", b"another run's output")
                with open(self.path("foo.wav"), "rb") as other:
                    if held:
                        fcntl.flock(other, fcntl.LOCK_EX)
                    self.check(["in.wav", "1", "2"], status,
                               CANT_OPEN_OUTPUT if status else "",
                               UNTOUCHED if status else self.segment,
                               prefix=self.faked(fs_type) + trace)
                with open(log) as f:
                    opened = [line for line in f
                              if line.startswith('openat(AT_FDCWD, "foo.wav"')]
                self.assertEqual(any("O_RDWR" in line for line in opened),
                                 name == "NFS", opened)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["foo.wav", "in.wav"])

    def test_rights_of_the_new_file(self):
        # The owner and group stay, as root can keep them; the access ACL
        # stays whole, since its group bits are only its mask, even where
        # the mask lets nothing through; a default ACL of the folder gives
        # the new file nothing that foo.wav had not, not even an entry that
        # an empty mask holds back; the setuid, setgid and sticky bits go.
        if os.geteuid() != 0:
            self.skipTest("needs root: to give a file another's owner")
        setfacl = shutil.which("setfacl")
        self.assertIsNotNone(setfacl, "setfacl (acl) must be installed")
        nobody = pwd.getpwnam("nobody")
        for name, acl, default, mode, kept in [
                ("plain", None, None, 0o640, 0o640),
                ("named user and a narrower group", "u:nobody:rw,g::r", None,
                 0o640, 0o660),
                ("default ACL of the folder", None, "u:nobody:rw", 0o640, 0o640),
                # A later chmod would widen a mask that is empty now.
                ("default ACL of the folder where the group has nothing", None,
                 "u:nobody:rw", 0o600, 0o600),
                ("ACL whose mask lets nothing through", "u:nobody:rw,m::---",
                 None, 0o600, 0o600),
                ("setuid and sticky", None, None, 0o5755, 0o755)]:
            with self.subTest(name):
                subprocess.run([setfacl, "-b", "-k", self.dir], check=True)
                # Made anew, so that no row's foo.wav keeps the last one's ACL.
                if os.path.exists(self.path("foo.wav")):
                    os.remove(self.path("foo.wav"))
                self.put("foo.wav", b"an earlier output")
                os.chown(self.path("foo.wav"), nobody.pw_uid, nobody.pw_gid)
                os.chmod(self.path("foo.wav"), mode)
                if acl:
                    subprocess.run([setfacl, "-m", acl, self.path("foo.wav")],
                                   check=True)
                if default:
                    subprocess.run([setfacl, "-d", "-m", default, self.dir],
                                   check=True)
                before = acl_of(self.path("foo.wav"))
                self.check(["in.wav", "1", "2"], 0, "", self.segment,
                           prefix=self.faked("6969"))
                st = os.stat(self.path("foo.wav"))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (nobody.pw_uid, nobody.pw_gid, kept))
                self.assertEqual(acl_of(self.path("foo.wav")), before)

    def test_write_reported_done_that_never_landed(self):
        # The shim tells fstat one byte less of foo.wav and of the new file
        # beside it than they hold, as a file system that reported a write
        # done that never reached the file: the run says foo.wav was not
        # written in full.  The new file is removed, and foo.wav stays as it
        # was; one written in place holds what reached it.
        earlier = b"an earlier output"
        short = f"SNIPSEC_FAKE_SHORT_UNDER={self.path('foo.wav')}"
        for fs_type, output, left in [
                ("6969", earlier, ["foo.wav", "in.wav"]),
                (PROVEN["ext4"], self.segment, ["foo.wav", "in.wav"])]:
            with self.subTest(fs=fs_type):
                self.put("foo.wav", earlier)
                self.check(["in.wav", "1", "2"], 7, WRITE_ERROR, None,
                           prefix=[*self.faked(fs_type), short])
                self.assertEqual(self.output(), output)
                self.assertEqual(sorted(os.listdir(self.dir)), left)

    def test_group_that_cannot_be_kept_gets_no_rights(self):
        # A run of nobody's, in a folder that nobody may write, cannot give
        # the new file root's group, and its own group must not have what
        # root's had; a group that nobody is in it keeps, with its rights,
        # though the owner, root, cannot be kept.
        tool, nobody = self.as_nobody()
        os.chmod(self.dir, 0o777)
        uid = pwd.getpwnam("nobody").pw_uid
        nogroup = grp.getgrnam("nogroup").gr_gid
        shim = shutil.copy(FAKE_FS, os.path.dirname(tool))
        env = ["env", "-i", f"LD_PRELOAD={shim}", "SNIPSEC_FAKE_FS_TYPE=6969"]
        for name, owner, group, groups, kept in [
                ("root's group", uid, 0, "--clear-groups", (nogroup, 0o604)),
                ("a group of nobody's", 0, 100, "--groups=100", (100, 0o664))]:
            with self.subTest(name):
                self.put("foo.wav", b"an earlier output")
                os.chown(self.path("foo.wav"), owner, group)
                os.chmod(self.path("foo.wav"), 0o664)
                self.check(["in.wav", "1", "2"], 0, "", self.segment,
                           tool=tool, prefix=[*nobody[:-1], groups, *env])
                st = os.stat(self.path("foo.wav"))
                self.assertEqual((st.st_uid, st.st_gid,
                                  stat.S_IMODE(st.st_mode)), (uid, *kept))

    def test_mount_point_is_not_replaced(self):
        # foo.wav mounted on its own, as a container's volume of one file
        # is: the run is refused before anything is written.
        reason = no_mount_namespace()
        if reason:
            self.skipTest(reason)
        self.put("foo.wav", b"an earlier output")
        self.put("host.wav", b"the host's file")
        script = ('mount --bind "$1/host.wav" "$1/foo.wav" && shift && '
                  'exec "$@"')
        self.check(["in.wav", "1", "2"], 6, CANT_OPEN_OUTPUT,
                   prefix=["unshare", "--mount", "sh", "-c", script, "sh",
                           self.dir, *self.faked("6969")])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["foo.wav", "host.wav", "in.wav"])

    def test_folder_that_forbids_the_rename(self):
        # In an append-only folder files may be made but neither renamed
        # nor removed, so a new file made there would stay beside foo.wav
        # for good: the run is refused before it makes one.
        if os.geteuid() != 0:
            self.skipTest("needs root: to make a folder append-only")
        chattr = shutil.which("chattr")
        if chattr is None:
            self.skipTest("needs chattr (e2fsprogs): to make a folder append-only")
        sub = self.path("sub")
        os.mkdir(sub)
        earlier = b"an earlier output"
        with open(os.path.join(sub, "foo.wav"), "wb") as f:
            f.write(earlier)
        made = subprocess.run([chattr, "+a", sub], capture_output=True)
        if made.returncode != 0:
            self.skipTest("the case's folder cannot be made append-only "
                          "here: " + made.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, [chattr, "-a", sub], check=True)
        done = self.run_tool("../in.wav", "1", "2", cwd=sub,
                             prefix=self.faked("6969"))
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (6, CANT_OPEN_OUTPUT, b""))
        self.assertEqual(os.listdir(sub), ["foo.wav"], "a new file was left")
        with open(os.path.join(sub, "foo.wav"), "rb") as f:
            self.assertEqual(f.read(), earlier)


# Mounts an overlay of the case's lower and upper folders on its merged
# folder, in a mount namespace of the run's own, and runs the rest of the
# command line there.
OVERLAY = ('mount -t overlay overlay -o "lowerdir=$1/lower,upperdir=$1/upper,'
           'workdir=$1/work" "$1/merged" && cd "$1/merged" && shift && '
           'exec "$@"')


@unittest.skipUnless(SYSTEM == "Linux", f"overlayfs is Linux's, not {SYSTEM}'s")
class OverlayOutput(ToolCase):
    """overlayfs shows a file of its upper folder under other device and
    inode numbers in the merged folder, so foo.wav there may be the input
    by another name although the numbers differ."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root: to mount overlayfs")
        for d in ("lower", "upper", "work", "merged"):
            os.mkdir(self.path(d))
        probe = subprocess.run(["unshare", "--mount", "sh", "-c", OVERLAY,
                                "sh", self.dir, "true"],
                               capture_output=True, timeout=60)
        if probe.returncode != 0:
            self.skipTest("overlayfs cannot be mounted here (it takes a "
                          "kernel that has it): "
                          + probe.stderr.decode(errors="replace").strip())
        self.f = dict(channels=1, rate=8000, bits=8)
        # Past the stream buffer at both ends, so that no part of it can
        # have been read before foo.wav is touched.
        self.audio = pattern(8000 * 250, seed=9)
        self.content = canonical(self.audio, **self.f)

    def run_merged(self, *args, **run):
        done = self.run_tool(*args, prefix=["unshare", "--mount", "sh", "-c",
                                            OVERLAY, "sh", self.dir], **run)
        self.assertEqual(done.stderr, b"")
        return done

    def upper(self, name):
        with open(self.path("upper/" + name), "rb") as f:
            return f.read()

    def test_output_that_may_be_the_input(self):
        # Each input is read to its end before foo.wav is replaced, and
        # nothing but foo.wav is left behind.  A foo.wav with the input's
        # bytes is taken for the input; one of the same length with other
        # bytes is not.
        segment = expected(self.audio[8000 * 100:8000 * 200], **self.f)
        other = b"an earlier output, not the input" * 100
        same_length = self.content[:-1] + b"\xff"
        for upper_input, foo_wav, left in [
                ("in.wav", other, ["foo.wav", "in.wav"]),
                ("in.wav", same_length, ["foo.wav", "in.wav"]),
                ("in.wav", None, ["foo.wav", "in.wav"])]:
            with self.subTest(input=upper_input, foo_wav=foo_wav is not None):
                for n in os.listdir(self.path("upper")):
                    os.remove(self.path("upper/" + n))
                with open(self.path("upper/" + upper_input), "wb") as f:
                    f.write(self.content)
                if foo_wav is not None:
                    with open(self.path("upper/foo.wav"), "wb") as f:
                        f.write(foo_wav)
                    os.chmod(self.path("upper/foo.wav"), 0o640)
                done = self.run_merged(self.path("upper/" + upper_input),
                                       "100", "200")
                self.assertEqual((done.returncode, done.stdout), (0, b""))
                self.assertEqual(self.upper("foo.wav"), segment)
                self.assertEqual(sorted(os.listdir(self.path("upper"))), left)
                if upper_input != "foo.wav":
                    self.assertEqual(self.upper(upper_input), self.content)
                mode = stat.S_IMODE(os.stat(self.path("upper/foo.wav")).st_mode)
                self.assertEqual(mode, 0o640 if foo_wav is not None
                                 else 0o666 & ~current_umask())

    def test_input_under_another_name_is_refused_by_its_bytes(self):
        # The upper folder's foo.wav is the merged folder's, under other
        # numbers; a copy of it elsewhere in the upper folder is refused
        # too, as it cannot be told from it.
        for name in ("foo.wav", "copy.wav"):
            with self.subTest(input=name):
                for n in ("foo.wav", name):
                    with open(self.path("upper/" + n), "wb") as f:
                        f.write(self.content)
                done = self.run_merged(self.path("upper/" + name), "100", "200")
                self.assertEqual((done.returncode, done.stdout.decode()),
                                 (6, SAME_FILE.format(self.path("upper/" + name))))
                self.assertEqual(self.upper("foo.wav"), self.content)
                self.assertEqual(sorted(os.listdir(self.path("upper"))),
                                 sorted({"foo.wav", name}))

    def test_lower_foo_wav_is_not_copied_up(self):
        # Replaced by a new file, a foo.wav of the lower folder is never
        # copied into the upper one first: with an upper folder of 2 MiB,
        # a 1.2 MB foo.wav and the 960044 bytes of the segment fit only
        # one at a time.
        layers = ('mount -t tmpfs -o size=2m tmpfs "$1/upper" && '
                  'mkdir "$1/upper/u" "$1/upper/w" && '
                  'mount -t overlay overlay -o "lowerdir=$1/lower,'
                  'upperdir=$1/upper/u,workdir=$1/upper/w" "$1/merged" && '
                  'd=$1 && shift && (cd "$d/merged" && "$@") > "$d/out"; '
                  's=$?; ls "$d/upper/u" > "$d/left"; '
                  'cat "$d/upper/u/foo.wav" > "$d/got"; exit $s')
        earlier = pattern(1200044, seed=4)
        with open(self.path("lower/foo.wav"), "wb") as f:
            f.write(earlier)
        with open(self.path("lower/in.wav"), "wb") as f:
            f.write(self.content)
        done = self.run_tool("in.wav", "0", "120", prefix=[
            "unshare", "--mount", "sh", "-c", layers, "sh", self.dir])
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        for name, content in [("out", b""), ("left", b"foo.wav\n"),
                              ("got", expected(self.audio[:8000 * 120], **self.f)),
                              ("lower/foo.wav", earlier)]:
            with open(self.path(name), "rb") as f:
                self.assertEqual(f.read(), content, name)

    def test_same_name_through_the_overlay_is_refused(self):
        with open(self.path("lower/foo.wav"), "wb") as f:
            f.write(self.content)
        done = self.run_merged("foo.wav", "0", "1")
        self.assertEqual((done.returncode, done.stdout.decode()),
                         (6, SAME_FILE.format("foo.wav")))
        self.assertEqual(os.listdir(self.path("upper")), [])

    def test_failed_write_leaves_the_output_as_it_was(self):
        # The new file reaches the file size limit in the middle of the
        # copy: foo.wav keeps its bytes, and the new file is removed.
        with open(self.path("upper/in.wav"), "wb") as f:
            f.write(self.content)
        earlier = b"an earlier output" * 1000
        with open(self.path("upper/foo.wav"), "wb") as f:
            f.write(earlier)

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        done = self.run_merged(self.path("upper/in.wav"), "0", "100",
                               limits=small_files)
        self.assertEqual((done.returncode, done.stdout.decode()),
                         (7, WRITE_ERROR))
        self.assertEqual(self.upper("foo.wav"), earlier)
        self.assertEqual(sorted(os.listdir(self.path("upper"))),
                         ["foo.wav", "in.wav"])


# Mounts a FUSE view of the case's folder real on its folder view, in a
# mount namespace of the run's own, runs the rest of the command line in
# the folder the second word names, and unmounts the view, which ends its
# server.  BINDFS_OPTIONS are bindfs's options; "overlay" mounts
# fuse-overlayfs of lower and real instead.
FUSE_VIEW = ('d=$1 where=$2 && shift 2 && '
             'if [ "$BINDFS_OPTIONS" = overlay ]; then '
             'fuse-overlayfs -o "lowerdir=$d/lower,upperdir=$d/real,'
             'workdir=$d/work" "$d/view" 2>"$d/mount.log"; '
             'else bindfs $BINDFS_OPTIONS "$d/real" "$d/view"; fi && '
             '{ (cd "$d/$where" && "$@"); s=$?; umount "$d/view"; exit $s; }')


@unittest.skipUnless(SYSTEM == "Linux", f"FUSE is Linux's here, not {SYSTEM}'s")
class FuseOutput(ToolCase):
    """A FUSE server makes up its files' numbers and may answer from a
    cache, so a file seen through it and through its folder are two files
    by the numbers: neither its numbers nor its lengths prove foo.wav
    another file than the input."""

    def setUp(self):
        super().setUp()
        for d in ("real", "view", "lower", "work", "in"):
            os.mkdir(self.path(d))
        missing = [t for t in ("bindfs", "fuse-overlayfs") if not shutil.which(t)]
        if missing or not os.path.exists("/dev/fuse"):
            self.skipTest(f"FUSE cannot be mounted here: /dev/fuse or "
                          f"{' and '.join(missing) or 'neither tool'} missing")
        # Each view is mounted in a mount namespace of its own.
        if os.geteuid() != 0:
            self.skipTest("needs root: to mount FUSE views")
        probe = self.in_view("real", ["true"])
        if probe.returncode != 0:
            self.skipTest("FUSE cannot be mounted here: "
                          + probe.stderr.decode(errors="replace").strip())
        self.f = dict(channels=1, rate=8000, bits=8)
        # Past the stream buffer at both ends, so that no part of it can
        # have been read before foo.wav is touched.
        self.audio = pattern(8000 * 250, seed=5)
        self.content = canonical(self.audio, **self.f)
        self.segment = expected(self.audio[8000 * 100:8000 * 200], **self.f)

    def in_view(self, where, command, options=""):
        return subprocess.run(
            ["unshare", "--mount", "sh", "-c", FUSE_VIEW, "sh", self.dir,
             where, *command], capture_output=True, timeout=120,
            env=dict(os.environ, BINDFS_OPTIONS=options))

    def real(self, name):
        with open(self.path("real/" + name), "rb") as f:
            return f.read()

    def nobody_reads_the_input(self):
        """Puts the input where nobody may read it, and gives a copy of the
        tool that nobody may run and the prefix that runs it as nobody."""
        nobody = self.as_nobody()
        os.chmod(self.dir, 0o755)
        os.chmod(self.path("in"), 0o755)
        self.put("in/in.wav", self.content)
        os.chmod(self.path("in/in.wav"), 0o644)
        return nobody

    def test_input_that_is_foo_wav_through_the_other_mount(self):
        # The input read through one mount and foo.wav written through the
        # other is one file, refused by its bytes, whichever side the
        # server stands on, and also where the server answers foo.wav's
        # length from a cache made while it was empty.
        for options, name, where, outcomes in [
                ("", "../real/foo.wav", "view", [6]),
                ("", "../view/foo.wav", "real", [6]),
                ("overlay", "../real/foo.wav", "view", [6]),
                ("-o attr_timeout=60", "../real/foo.wav", "view", [6])]:
            with self.subTest(options=options, input=name, run_in=where):
                command = [*self.command(name, "100", "200")]
                if "attr_timeout" in options:
                    # The view caches foo.wav's length while it is empty.
                    command = ["sh", "-c", ': > ../real/foo.wav && '
                               'stat ../view/foo.wav >/dev/null && '
                               'cat "$0" > ../real/foo.wav && exec "$@"',
                               self.path("in/whole.wav"), *command]
                    self.put("in/whole.wav", self.content)
                with open(self.path("real/foo.wav"), "wb") as f:
                    f.write(self.content)
                done = self.in_view(where, command, options)
                self.assertEqual(done.stderr, b"")
                self.assertIn(done.returncode, outcomes)
                self.assertEqual(done.stdout.decode(),
                                 SAME_FILE.format(name) if done.returncode else "")
                self.assertEqual(self.real("foo.wav"), self.segment
                                 if done.returncode == 0 else self.content)
                self.assertEqual(sorted(os.listdir(self.path("real"))),
                                 ["foo.wav"])

    def test_input_rewritten_through_the_folder_just_before_the_run(self):
        # The view has looked at foo.wav, which is then recorded again
        # through the folder itself, moments before the run: whatever
        # length or bytes the view still holds from before, the input
        # given by its real path is the view's foo.wav, and is refused.
        # kernel_cache keeps the pages the view read, and the new
        # recording has the old one's length; where the run is in the
        # folder and the input read through the view, it is the input's
        # pages that are stale.
        short = canonical(pattern(8000 * 3, seed=1), **self.f)
        ten = canonical(pattern(8000 * 10, seed=2), **self.f)
        retaken = canonical(pattern(8000 * 10, seed=3), **self.f)
        for options, before, look, after, where, name in [
                ("", short, "stat", ten, "view", "../real/foo.wav"),
                ("-o attr_timeout=30", short, "stat", ten, "view",
                 "../real/foo.wav"),
                ("-o kernel_cache", ten, "cat", retaken, "view",
                 "../real/foo.wav"),
                ("-o kernel_cache", ten, "cat", retaken, "real",
                 "../view/foo.wav")]:
            with self.subTest(options=options, run_in=where):
                with open(self.path("real/foo.wav"), "wb") as f:
                    f.write(before)
                self.put("in/after.wav", after)
                command = ["sh", "-c", f'{look} ../view/foo.wav > /dev/null '
                           '&& cat "$0" > ../real/foo.wav && exec "$@"',
                           self.path("in/after.wav"),
                           *self.command(name, "0", "3")]
                done = self.in_view(where, command, options)
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr),
                                 (6, SAME_FILE.format(name), b""))
                self.assertEqual(self.real("foo.wav"), after)
                self.assertEqual(os.listdir(self.path("real")), ["foo.wav"])

    def test_cut_of_a_cut_in_a_second_view(self):
        # A file browser in a second view of the folder has listed it with
        # an earlier foo.wav in it.  The first cut, made in the one view,
        # puts a new foo.wav in place; the cut of that cut, made in the
        # second view, reads it through the first, while the second view's
        # cache still holds the earlier foo.wav.
        talk = pattern(8000 * 60, seed=4)
        with open(self.path("real/talk.wav"), "wb") as f:
            f.write(canonical(talk, **self.f))
        with open(self.path("real/foo.wav"), "wb") as f:
            f.write(expected(pattern(8000 * 5, seed=6), **self.f))
        os.mkdir(self.path("view2"))
        tool = " ".join(shlex.quote(w) for w in self.command())
        script = ('bindfs "$0/real" "$0/view2" && ls -l "$0/view2" > /dev/null '
                  '&& stat "$0/view2/foo.wav" > /dev/null && '
                  f'(cd "$0/view" && {tool} talk.wav 0 30) && '
                  f'(cd "$0/view2" && {tool} "$0/view/foo.wav" 0 10); '
                  's=$?; umount "$0/view2"; exit $s')
        done = self.in_view(".", ["sh", "-c", script, self.dir])
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr),
                         (6, SAME_FILE.format(self.path("view/foo.wav")), b""))
        self.assertEqual(self.real("foo.wav"), expected(talk[:8000 * 30], **self.f))
        self.assertEqual(sorted(os.listdir(self.path("real"))),
                         ["foo.wav", "talk.wav"])

    def test_input_in_a_branch_of_a_pool(self):
        # A mergerfs pool of two branches, the input given by its path in
        # the branch that holds it, the run in the pool: wherever the pool
        # puts the new file (ff makes it in the first branch, here the one
        # without foo.wav), the input stays as it was.
        if not shutil.which("mergerfs"):
            self.skipTest("mergerfs, which pools folders, is missing")
        for d in ("b1", "b2", "pool"):
            os.mkdir(self.path(d))
        script = ('d=$0 b=$1 o=$2 && shift 2 && mergerfs $o "$b" "$d/pool" && '
                  '{ (cd "$d/pool" && "$@"); s=$?; umount "$d/pool"; exit $s; }')
        name = self.path("b1/foo.wav")
        for first, options in [("b1", ""), ("b2", "-o category.create=ff")]:
            with self.subTest(first=first, options=options):
                for d in ("b1", "b2"):
                    for n in os.listdir(self.path(d)):
                        os.remove(self.path(f"{d}/{n}"))
                with open(name, "wb") as f:
                    f.write(self.content)
                branches = ":".join(self.path(b) for b in
                                    ([first] + [b for b in ("b1", "b2")
                                                if b != first]))
                done = self.in_view(".", ["sh", "-c", script, self.dir,
                                          branches, options,
                                          *self.command(name, "100", "200")])
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr), (6, SAME_FILE.format(name), b""))
                with open(name, "rb") as f:
                    self.assertEqual(f.read(), self.content)
                self.assertEqual((os.listdir(self.path("b1")),
                                  os.listdir(self.path("b2"))), (["foo.wav"], []))

    def test_foo_wav_the_runner_may_not_write(self):
        # Run as nobody in the view: a foo.wav that writing it in place
        # would refuse (one nobody may not write, and one in a sticky
        # folder that nobody could not rename over) is refused before any
        # new file is made, and keeps its bytes, owner and mode.
        tool, as_nobody = self.nobody_reads_the_input()
        earlier = b"an earlier output"
        for name, owner, mode, folder_mode in [
                ("nobody's own, read-only", 65534, 0o444, 0o777),
                ("root's, in a folder anyone may write", 0, 0o644, 0o777),
                ("root's, that anyone may write, in a sticky folder", 0,
                 0o666, 0o1777)]:
            with self.subTest(name):
                for n in os.listdir(self.path("real")):
                    os.remove(self.path("real/" + n))
                with open(self.path("real/foo.wav"), "wb") as f:
                    f.write(earlier)
                os.chown(self.path("real/foo.wav"), owner, owner)
                os.chmod(self.path("real/foo.wav"), mode)
                os.chmod(self.path("real"), folder_mode)
                done = self.in_view("view", self.command(
                    "../in/in.wav", "100", "200", tool=tool, prefix=as_nobody))
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr), (6, CANT_OPEN_OUTPUT, b""))
                self.assertEqual(self.real("foo.wav"), earlier)
                st = os.stat(self.path("real/foo.wav"))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (owner, owner, mode))
                self.assertEqual(os.listdir(self.path("real")), ["foo.wav"],
                                 "a new file was left")

    def test_foo_wav_the_runner_may_replace_in_a_sticky_folder(self):
        # A sticky folder lets its owner, foo.wav's owner and root replace
        # foo.wav, and anyone make a name that is not there yet: each of
        # them gets the segment.
        tool, nobody = self.nobody_reads_the_input()
        for name, runner, owner, folder_owner in [
                ("no foo.wav, nobody in root's folder", nobody, None, 0),
                ("nobody's own foo.wav in root's folder", nobody, 65534, 0),
                ("root's foo.wav in nobody's folder", nobody, 0, 65534),
                ("root over nobody's foo.wav in nobody's folder", [], 65534,
                 65534)]:
            with self.subTest(name):
                for n in os.listdir(self.path("real")):
                    os.remove(self.path("real/" + n))
                if owner is not None:
                    with open(self.path("real/foo.wav"), "wb") as f:
                        f.write(b"an earlier output")
                    os.chown(self.path("real/foo.wav"), owner, owner)
                    os.chmod(self.path("real/foo.wav"), 0o666)
                os.chown(self.path("real"), folder_owner, folder_owner)
                os.chmod(self.path("real"), 0o1777)
                done = self.in_view("view", self.command(
                    "../in/in.wav", "100", "200", tool=tool, prefix=runner))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"", b""))
                self.assertEqual(self.real("foo.wav"), self.segment)
                self.assertEqual(os.listdir(self.path("real")), ["foo.wav"])

    def test_mode_that_the_file_system_refuses(self):
        # The new file then keeps the mode it was made with, its owner's
        # alone, which gives no one a right that foo.wav did not.
        self.put("in/in.wav", self.content)
        with open(self.path("real/foo.wav"), "wb") as f:
            f.write(b"an earlier output")
        os.chmod(self.path("real/foo.wav"), 0o644)
        done = self.in_view("view", self.command("../in/in.wav", "100", "200"),
                            "--chmod-deny")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, b"", b""))
        self.assertEqual(self.real("foo.wav"), self.segment)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("real/foo.wav")).st_mode),
                         0o600)

    def test_two_runs_through_two_mounts_never_mix(self):
        # Started together, one in the view and one in the folder itself:
        # each locks a file of its own mount, so both may write, but
        # foo.wav holds one segment whole.
        # Segments of two lengths, so that one written over the other shows
        # however the writes fall.
        segments = {}
        for n, seed, end in (("a", 1, 120), ("b", 2, 240)):
            audio = pattern(8000 * 250, seed=seed)
            self.put(f"in/{n}.wav", canonical(audio, **self.f))
            segments[n] = expected(audio[8000 * 10:8000 * end], **self.f)
        # Both wait for the one lock to be let go, then one of them a few
        # milliseconds more, in turn on either side.  The lock is let go
        # once /proc/locks shows both waiting for it, however long the
        # shells took to start.
        self.put("go", b"")
        st = os.stat(self.path("go"))
        lock = f"{os.major(st.st_dev):02x}:{os.minor(st.st_dev):02x}:{st.st_ino}"
        tool = " ".join(shlex.quote(w) for w in self.command())
        pair = ('exec 3>"$0/go"; flock 3; '
                '(cd "$0/view" && flock -s ../go true && sleep "$1" && '
                f'{tool} ../in/a.wav 10 120; echo $? > ../a.st) & '
                '(cd "$0/real" && flock -s ../go true && sleep "$2" && '
                f'{tool} ../in/b.wav 10 240; echo $? > ../b.st) & '
                'until [ "$(grep -c -- "-> FLOCK .* $3 " /proc/locks)" = 2 ]; '
                'do sleep 0.001; done; flock -u 3; wait')
        for run in range(40):
            with self.subTest(run=run):
                if os.path.exists(self.path("real/foo.wav")):
                    os.remove(self.path("real/foo.wav"))
                delays = [f"0.00{run // 2 % 10}", "0"][::1 if run % 2 else -1]
                done = self.in_view(".", ["sh", "-c", pair, self.dir, *delays,
                                          lock])
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertIn(done.stdout.decode(), ("", CANT_OPEN_OUTPUT))
                for n in "ab":
                    with open(self.path(f"{n}.st")) as f:
                        self.assertIn(f.read().strip(), ("0", "6"))
                self.assertIn(self.real("foo.wav"), segments.values())
                self.assertEqual(os.listdir(self.path("real")), ["foo.wav"])


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class ExistingOutputKept(ToolCase):
    """Every failure before the output stage leaves foo.wav as it was."""

    def test_failures_before_the_output_stage(self):
        self.put("foo.wav", b"result of an earlier run")
        for args, status, message in failures_before_the_output(self) + [
                (["ten.wav", "3", "3"], 5, START_NOT_BEFORE_END.format(3, 3)),
                (["ten.wav", "11", "12"], 5, START_BEYOND.format(11, 10)),
                (["foo.wav", "0", "1"], 3, NOT_WAVE.format("foo.wav"))]:
            with self.subTest(args=args):
                self.check(args, status, message)


if __name__ == "__main__":
    main()

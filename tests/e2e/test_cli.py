"""The command line: the argument count, the time conversion, the interval
checks, the input's name (unopenable ones, one printed as typed never as a
format, one in any script, one on a Windows console, one in another
folder), and the README's two recipes for many cuts, run as written on a
list with a name that holds a space and a line that fails."""

import itertools
import os
import re
import shlex
import shutil
import subprocess

from harness import (CANT_OPEN_INPUT, CRLF, DOS, END_BEYOND, NOT_WAVE, SNIPSEC,
                     START_BEYOND, START_NOT_BEFORE_END, USAGE, WRAPPER, ToolCase,
                     canonical, expected, freedos_only, main, pattern, windows_only)

# Nearly the longest name a Windows command line carries (32767
# characters, the program's name and the times included, so the programs
# are run by names of five characters), and one past what a message buffer
# 512 bytes short of its size would hold: three bytes a character in UTF-8.
LONGEST_NAME = "\u20ac" * 32700 + ".wav"

# 10.9 seconds of audio at 1000 bytes a second: 10 whole seconds.
RATE = dict(rate=1000, bits=8)
SAMPLES = pattern(10900)


class ArgumentCount(ToolCase):
    def test_wrong_counts_print_usage_and_touch_nothing(self):
        self.put("in.wav", canonical(SAMPLES, **RATE))
        for args in ([], ["in.wav"], ["in.wav", "1"],
                     ["in.wav", "1", "2", "3"], ["missing.wav", "1"]):
            with self.subTest(args=args):
                self.check(args, 1, USAGE)

    def test_usage_leaves_existing_output_alone(self):
        self.put("foo.wav", b"previous run")
        self.check(["in.wav", "1"], 1, USAGE)


class TimeConversion(ToolCase):
    """Each argument is read as a signed 32-bit decimal, clamped, then taken
    as unsigned; the messages show the unsigned value."""

    def setUp(self):
        super().setUp()
        self.put("in.wav", canonical(SAMPLES, **RATE))

    def test_accepted_spellings(self):
        for start, end, first, last in [
                ("abc", "2", 0, 2), ("", "1", 0, 1), ("1", "3x", 1, 3),
                (" 7", "\t9", 7, 9), ("+2", "010", 2, 10),
                ("0x10", "1", 0, 1), ("-0", "1.9", 0, 1)]:
            with self.subTest(start=start, end=end):
                self.check(["in.wav", start, end], 0, "",
                           expected(SAMPLES[first * 1000:last * 1000], **RATE))

    def test_rejected_values_as_reported(self):
        for start, end, message in [
                ("5", "5", START_NOT_BEFORE_END.format(5, 5)),
                ("x", "y", START_NOT_BEFORE_END.format(0, 0)),
                ("-1", "5", START_NOT_BEFORE_END.format(4294967295, 5)),
                ("1", "-1", END_BEYOND.format(4294967295, 10)),
                ("1", "99999999999", END_BEYOND.format(2147483647, 10)),
                ("1", "4294967296", END_BEYOND.format(2147483647, 10)),
                ("-99999999999", "0", START_NOT_BEFORE_END.format(2147483648, 0)),
                ("-2147483647", "-1", START_BEYOND.format(2147483649, 10))]:
            with self.subTest(start=start, end=end):
                self.check(["in.wav", start, end], 5, message)


class SegmentBounds(ToolCase):
    def setUp(self):
        super().setUp()
        self.put("in.wav", canonical(SAMPLES, **RATE))

    def test_inclusive_end_takes_every_whole_second(self):
        self.check(["in.wav", "0", "10"], 0, "",
                   expected(SAMPLES[:10000], **RATE))
        self.check(["in.wav", "9", "10"], 0, "",
                   expected(SAMPLES[9000:10000], **RATE))

    def test_checks_in_their_order(self):
        for start, end, message in [
                ("3", "11", END_BEYOND.format(11, 10)),
                ("10", "11", END_BEYOND.format(11, 10)),
                # The start test comes before the end test.
                ("12", "15", START_BEYOND.format(12, 10)),
                ("11", "11", START_NOT_BEFORE_END.format(11, 11)),
                ("6", "4", START_NOT_BEFORE_END.format(6, 4))]:
            with self.subTest(start=start, end=end):
                self.check(["in.wav", start, end], 5, message)

    def test_less_than_a_second_of_audio_holds_no_segment(self):
        self.put("short.wav", canonical(pattern(998), **RATE))
        self.check(["short.wav", "0", "1"], 5, END_BEYOND.format(1, 0))
        self.check(["short.wav", "1", "2"], 5, START_BEYOND.format(1, 0))

    def test_rejection_leaves_existing_output_alone(self):
        self.put("foo.wav", b"previous run")
        self.check(["in.wav", "3", "11"], 5, END_BEYOND.format(11, 10))


class InputName(ToolCase):
    def test_unopenable_inputs(self):
        os.mkdir(self.path("folder.wav"))
        for name in ["missing.wav", "folder.wav", "", "."]:
            with self.subTest(name=name):
                self.check([name, "0", "1"], 2, CANT_OPEN_INPUT.format(name))

    def test_name_is_printed_as_typed_never_as_a_format(self):
        name = "100%s%n%d%%.wav"
        self.check([name, "0", "1"], 2, CANT_OPEN_INPUT.format(name))
        self.put(name, canonical(pattern(998), **RATE))
        self.check([name, "0", "1"], 5, END_BEYOND.format(1, 0))
        self.put(name, b"RIFF")
        self.check([name, "0", "1"], 3,
                   "File '100%s%n%d%%.wav' is not an uncompressed .WAV file\n")

    def test_name_is_taken_as_typed_never_expanded(self):
        # A C library may expand wildcards in the arguments, or read one
        # that begins with @ as a file of further arguments: in.wav would
        # then be cut in place of the file named.
        self.put("in.wav", canonical(SAMPLES, **RATE))
        self.put("args.txt", b"in.wav 0 1\r\n")
        for name in ["IN*.WAV", "in*.wav", "@args.txt", "@ARGS.TXT"]:
            with self.subTest(name=name):
                self.check([name, "0", "1"], 2, CANT_OPEN_INPUT.format(name))

    @freedos_only("DOS asks for a diskette and waits, which DOSBox never does")
    def test_run_that_waits_for_dos_is_stopped_with_its_screen(self):
        # On a machine with one floppy drive, DOS asks for drive B:'s
        # diskette and waits for a key; the runner stops the run and keeps
        # the screen that shows what DOS asked.
        done = self.run_tool("B:\\IN.WAV", "0", "1",
                             prefix=["env", "FREEDOS_RUN_TIMEOUT=20"])
        self.assertEqual(done.returncode, 124)
        m = re.search(rb"its screen is (\S+\.ppm)", done.stderr)
        self.assertIsNotNone(m, done.stderr)
        screen = m.group(1).decode()
        self.addCleanup(shutil.rmtree, os.path.dirname(screen), ignore_errors=True)
        with open(screen, "rb") as f:
            self.assertEqual(f.read(2), b"P6")

    def test_name_in_any_script_is_opened_and_printed_as_typed(self):
        # Outside every ANSI code page of Windows: there only the UTF-8
        # code page the tool asks for can carry it.
        name = "\u03a9mega-\u65e5\u672c.wav"
        self.check([name, "0", "1"], 2, CANT_OPEN_INPUT.format(name))
        self.put(name, canonical(SAMPLES, **RATE))
        self.check([name, "2", "4"], 0, "", expected(SAMPLES[2000:4000], **RATE))
        self.check([name, "3", "11"], 5, END_BEYOND.format(11, 10))
        self.put(name, b"RIFF")
        self.check([name, "0", "1"], 3, NOT_WAVE.format(name))

    @windows_only("a console is Windows's")
    def test_name_in_any_script_is_shown_as_typed_on_a_console(self):
        # A console shows bytes in its own code page, never in UTF-8, so
        # only text handed to it as such reads as typed.  Only the line
        # that a user must read is asserted: the wrong texts differ from
        # one system to the next.
        name = "Gr\u00fc\u00dfe-\u6771\u4eac.wav"
        done = self.run_tool(name, "1", "2",
                             through=[os.environ["SNIPSEC_CONSOLE_RUN"]],
                             timeout=60)
        self.assertEqual((done.returncode, done.stderr), (2, b""))
        shown = done.stdout.decode("utf-8").splitlines()
        self.assertIn(CANT_OPEN_INPUT.format(name).rstrip("\n"), shown)

    def short_names(self):
        """Copies of the tool and of the console helper in the case's
        folder, by names of five characters, for the longest command
        lines."""
        shutil.copy(SNIPSEC, self.path("s.exe"))
        shutil.copy(os.environ["SNIPSEC_CONSOLE_RUN"], self.path("c.exe"))
        return dict(tool="s.exe", through=["c.exe"])

    def console(self, *args, tool=SNIPSEC, through=None):
        """The lines a console shows after a run of the tool on it, the
        cursor's last; the status must be the run's own."""
        done = self.run_tool(*args, tool=tool,
                             through=through or [os.environ["SNIPSEC_CONSOLE_RUN"]],
                             timeout=120)
        self.assertEqual(done.stderr, b"")
        return done.returncode, done.stdout.decode("utf-8").split("\n")[:-1]

    @windows_only("a console is Windows's")
    def test_whole_texts_shown_once_on_a_console(self):
        # The usage text's three lines and nothing after them, not even a
        # NUL; and messages past one buffer of 256 bytes and up to nearly
        # the longest name a command line holds, each shown once and whole
        # however many rows it wraps over.
        self.assertEqual(self.console(), (1, USAGE.split("\n")))
        for name, names in [("Gr\u00fc\u00dfe-" + "x" * 300 + ".wav", {}),
                            (LONGEST_NAME, self.short_names())]:
            with self.subTest(length=len(name)):
                status, rows = self.console(name, "0", "1", **names)
                self.assertEqual(status, 2)
                self.assertEqual(rows[-1], "", "the cursor must stand on a "
                                 "row of its own, with nothing after it")
                self.assertEqual("".join(rows[:-1]),
                                 CANT_OPEN_INPUT.format(name).rstrip("\n"))

    @windows_only("its command line carries the longest names")
    def test_longest_name_is_printed_whole(self):
        # Three bytes a character in UTF-8: a message of 98126 bytes to a
        # pipe, which every buffer on its way must hold whole.
        self.check([LONGEST_NAME, "0", "1"], 2, CANT_OPEN_INPUT.format(LONGEST_NAME),
                   tool=self.short_names()["tool"])

    @windows_only("the current folder is named by Windows")
    def test_folder_that_wine_cannot_name_is_refused(self):
        # Wine starts a program in C:\\windows when it cannot name the
        # current folder, where foo.wav would land unseen; the runner
        # refuses such a folder rather than run there.
        if not WRAPPER or os.path.basename(WRAPPER[0]) != "wine-run":
            self.skipTest("the run does not go through tests/runners/wine-run")
        stray = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows",
                             "foo.wav")
        deep = self.dir
        while len(deep) <= 256:
            deep = os.path.join(deep, "d" * 40)
        os.makedirs(deep)
        gone = self.path("gone")
        os.mkdir(gone)
        for folder, prefix in [(deep, []),
                               (self.dir, ["sh", "-c", 'cd "$1" && rmdir "$1" && '
                                           'shift && exec "$@"', "sh", gone])]:
            with self.subTest(folder=folder if not prefix else "removed"):
                done = self.run_tool(os.path.join(self.dir, "in.wav"), "0", "1",
                                     cwd=folder, prefix=prefix)
                self.assertEqual(done.returncode, 125)
                # The runner's shell notes a removed folder on its own first.
                self.assertIn(b"wine-run: refused: ", done.stderr)
                self.assertFalse(os.path.exists(stray))
                self.assertFalse(os.path.exists(os.path.join(folder, "foo.wav")))

    def test_input_in_another_directory(self):
        os.mkdir(self.path("sub"))
        self.put("sub/in.wav", canonical(SAMPLES, **RATE))
        self.check(["sub/in.wav", "2", "4"], 0, "",
                   expected(SAMPLES[2000:4000], **RATE))
        self.assertFalse(os.path.exists(self.path("sub/foo.wav")))


class ReadmeRecipes(ToolCase):
    """The README's recipes for many cuts, run exactly as written."""

    def recipe(self, marker):
        readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            lines = f.read().splitlines()
        start = lines.index(f"<!-- test: recipe {marker} -->")
        self.assertEqual(lines[start + 1], "```")
        end = lines.index("```", start + 2)
        return "\n".join(lines[start + 2:end])

    def test_loop_and_parallel_recipes(self):
        # snipsec on the PATH is the tool under test, run as every case
        # runs it.
        bin_dir = self.path("bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "snipsec"), "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(
                shlex.quote(w) for w in self.command()) + ' "$@"\n')
        os.chmod(os.path.join(bin_dir, "snipsec"), 0o755)
        environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        # A name with a space, and a line that fails and makes no file: the
        # batch goes on past it, and ends with the status the README gives.
        # The last line is cut whether or not it has a line end.
        cuts = {"intro": (0, 2), "the middle": (3, 7), "end": (8, 10),
                "all": (0, 10)}
        failing = "9 12 too long\n"
        last = "4 6 last"
        message = END_BEYOND.format(12, 10)
        if CRLF:
            message = message.replace("\n", "\r\n")
        for (marker, status), ended in itertools.product(
                (("loop", 5), ("parallel", 123)), (True, False)):
            with self.subTest(recipe=marker, last_line_ended=ended):
                if DOS and marker == "parallel":
                    self.skipTest("not on DOS: the recipe names the input "
                                  "by its host path, which DOS cannot open")
                work = self.path(f"{marker}-{ended}")
                os.mkdir(work)
                with open(os.path.join(work, "talk.wav"), "wb") as f:
                    f.write(canonical(SAMPLES, **RATE))
                with open(os.path.join(work, "cuts.txt"), "w") as f:
                    f.writelines(f"{a} {b} {n}\n" for n, (a, b) in cuts.items())
                    f.write(failing)
                    f.write(last + "\n" if ended else last)
                done = subprocess.run(["sh", "-c", self.recipe(marker)], cwd=work,
                                      env=environment, capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=300)
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr), (status, message, b""))
                self.assertEqual(sorted(os.listdir(work)), sorted(
                    ["talk.wav", "cuts.txt", "last.wav"] + [n + ".wav" for n in cuts]))
                for name, (a, b) in {**cuts, "last": (4, 6)}.items():
                    with open(os.path.join(work, name + ".wav"), "rb") as f:
                        self.assertEqual(f.read(), expected(
                            SAMPLES[a * 1000:b * 1000], **RATE), name)


if __name__ == "__main__":
    main()

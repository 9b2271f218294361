"""freedos-run's boots: one that stalls before the program is booted again,
one whose program does not end or halts the machine is not.  A stand-in for qemu-system-i386,
first on PATH, starts the real one paused (-S) for as many boots as a case
asks, which stalls them however fast the machine is; later boots run."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "freedos-run")

# mov ah,0; int 16h; mov dl,al; mov ah,2; int 21h; mov ah,4ch; int 21h:
# waits for a key, prints it and ends with its code as the status.
KEY_PROGRAM = bytes([0xB4, 0x00, 0xCD, 0x16, 0x88, 0xC2, 0xB4, 0x02,
                     0xCD, 0x21, 0xB4, 0x4C, 0xCD, 0x21])
# jmp $: never ends.
ENDLESS_PROGRAM = bytes([0xEB, 0xFE])
# cli; hlt; jmp $-1: halts the machine for good.
HALT_PROGRAM = bytes([0xFA, 0xF4, 0xEB, 0xFD])

STAND_IN = """#!/bin/sh
n=$(($(cat "$FREEDOS_TEST_BOOTS" 2>/dev/null || echo 0) + 1))
echo "$n" > "$FREEDOS_TEST_BOOTS"
if [ "$n" -le "$FREEDOS_TEST_STALLS" ]; then
    exec {qemu} "$@" -S
fi
exec {qemu} "$@"
"""

SCREEN = rb"; (?:the last one's|its) screen is (\S+)\n$"


class Boots(unittest.TestCase):
    def setUp(self):
        qemu = shutil.which("qemu-system-i386")
        if qemu is None:
            self.skipTest("qemu-system-i386 is not installed")
        self.work = tempfile.mkdtemp(prefix="freedos-test-")
        self.addCleanup(shutil.rmtree, self.work)
        bin_folder = os.path.join(self.work, "bin")
        os.mkdir(bin_folder)
        stand_in = os.path.join(bin_folder, "qemu-system-i386")
        with open(stand_in, "w") as f:
            f.write(STAND_IN.format(qemu=qemu))
        os.chmod(stand_in, 0o755)
        self.path = bin_folder + os.pathsep + os.environ["PATH"]
        self.case = os.path.join(self.work, "case")
        os.mkdir(self.case)

    def test_boots(self):
        # name, boots that stall, program, options, environment, status,
        # standard output, standard error, boots made in all.
        cases = [
            ("a stalled boot is booted again, keys and all", 1, KEY_PROGRAM,
             ["--key", "0=a"], {}, 97, b"a", None, 2),
            ("every boot stalls", 3, KEY_PROGRAM, [],
             {"FREEDOS_BOOT_TIMEOUT": "1"}, 125, b"",
             rb"^freedos-run: QEMU's boot did not reach the program within "
             rb"1 s in any of 3 tries" + SCREEN, 3),
            ("a program that does not end is no stall", 0, ENDLESS_PROGRAM,
             [], {"FREEDOS_RUN_TIMEOUT": "2"}, 124, b"",
             rb"^freedos-run: the run did not end within 2 s of the "
             rb"program's start" + SCREEN, 1),
            ("a program that halts the machine is no stall", 0, HALT_PROGRAM,
             [], {}, 123, b"",
             rb"^freedos-run: the machine halted for good, its CPU in a loop "
             rb"that only halts; the screen reads:\n(?s:.*)FreeCom version", 1),
        ]
        for (name, stalls, program, options, environment, status, stdout,
             stderr, boots) in cases:
            with self.subTest(name):
                self.check(stalls, program, options, environment, status,
                           stdout, stderr, boots)

    def check(self, stalls, program, options, environment, status, stdout,
              stderr, boots):
        path = os.path.join(self.work, "program.com")
        with open(path, "wb") as f:
            f.write(program)
        # Drive C: is made from the case's folder for the boot that runs
        # the program, so this file is on it and stays here afterwards.
        kept = os.path.join(self.case, "kept.txt")
        with open(kept, "wb") as f:
            f.write(b"drive C:\r\n")
        counter = os.path.join(self.work, "boots")
        if os.path.exists(counter):
            os.remove(counter)
        done = subprocess.run(
            [RUNNER, *options, path], cwd=self.case, capture_output=True,
            timeout=300,
            env=dict(os.environ, PATH=self.path, FREEDOS_TEST_BOOTS=counter,
                     FREEDOS_TEST_STALLS=str(stalls), **environment))
        self.assertEqual((done.returncode, done.stdout), (status, stdout),
                         done.stderr)
        if stderr is None:
            self.assertEqual(done.stderr, b"")
        else:
            m = re.match(stderr, done.stderr)
            self.assertIsNotNone(m, done.stderr)
            # A halt's screen is its text, on standard error; the others
            # keep it as a file.
            if m.lastindex:
                screen = m.group(1).decode()
                self.addCleanup(shutil.rmtree, os.path.dirname(screen))
                with open(screen, "rb") as f:
                    self.assertEqual(f.read(2), b"P6")
        with open(counter) as f:
            self.assertEqual(int(f.read()), boots)
        self.assertEqual(os.listdir(self.case), ["kept.txt"])
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), b"drive C:\r\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)

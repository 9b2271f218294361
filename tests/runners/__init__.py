"""The emulators that run the cross builds' programs for CTest: wine-run
(Windows under Wine), dosbox-run (DOS under DOSBox) and freedos-run (DOS on
FreeDOS in QEMU, whose code is freedos.py), and in dos.py the facts of DOS
that the two DOS runners, the end-to-end harness, the DOS package's check
and the benchmark share.  Import it with the tests folder on sys.path."""

"""The cases a run skipped, counted by reason.

A suite passes though it skips, so its end says what it did not run: one
line for each reason, "skipped 19: needs root".  A reason's cause is what
comes before its first ": " ("needs root: to mount overlayfs"), so that
cases skipped for one cause count together.  Under ctest each suite also
records its reasons in the file that SNIPSEC_SKIP_RECORD names, one of a
folder of such records, and the run's last step, this file as a script,
counts them all.

Usage: python3 skips.py FOLDER
"""

import collections
import os
import sys
import unittest


def cause(reason):
    return reason.split(": ", 1)[0]


def lines(reasons):
    counts = collections.Counter(cause(reason) for reason in reasons)
    ordered = sorted(counts.items(), key=lambda item: (-item[1], item[0]))
    return [f"skipped {count}: {what}" for what, count in ordered]


def record(path, reasons):
    """Writes the reasons to the file at path, one a line."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        for reason in reasons:
            f.write(" ".join(reason.split()) + "\n")


def recorded(folder):
    """Every reason recorded in the folder, which a run that recorded none
    has not made."""
    reasons = []
    if os.path.isdir(folder):
        for suite in sorted(os.listdir(folder)):
            with open(os.path.join(folder, suite), encoding="utf-8") as f:
                reasons += f.read().splitlines()
    return reasons


def run_suite():
    """Runs the suite that calls it, and ends its output with what it
    skipped and why, since unittest counts the skipped cases but gives
    their reasons only among the cases."""
    run = unittest.main(module="__main__", verbosity=2, exit=False)
    reasons = [reason for _, reason in run.result.skipped]
    for line in lines(reasons):
        print(line, file=sys.stderr)
    if os.environ.get("SNIPSEC_SKIP_RECORD"):
        record(os.environ["SNIPSEC_SKIP_RECORD"], reasons)
    # A name that picks no case runs none, and must not pass for a suite
    # that passed.
    if run.result.testsRun == 0:
        sys.exit(5)
    sys.exit(not run.result.wasSuccessful())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: skips.py FOLDER")
    for line in lines(recorded(sys.argv[1])):
        print(line)

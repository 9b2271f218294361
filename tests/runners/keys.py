"""freedos-run's keys: when each is pressed, and the look, on a machine
held still, whether the program still runs when it would be."""

import os
import re
import time

from .monitor import ask_monitor, disk_read, memory

# Tells the runner, through QEMU's debug console, that the program is about
# to start, and then where DOS keeps the current process and which process
# the shell is, so that the runner can tell whether the program still runs:
#   mov al,'G'; out 0e9h,al
#   mov ax,5d06h; int 21h           ; DS:SI, DOS's swappable data
#   mov ax,si; out 0e9h,al; mov al,ah; out 0e9h,al
#   mov ax,ds; out 0e9h,al; mov al,ah; out 0e9h,al
#   mov ax,cs:[16h]; out 0e9h,al; mov al,ah; out 0e9h,al
#                                   ; the shell, this program's parent
#   int 20h
START_PROGRAM = bytes([0xB0, 0x47, 0xE6, 0xE9,
                       0xB8, 0x06, 0x5D, 0xCD, 0x21,
                       0x89, 0xF0, 0xE6, 0xE9, 0x88, 0xE0, 0xE6, 0xE9,
                       0x8C, 0xD8, 0xE6, 0xE9, 0x88, 0xE0, 0xE6, 0xE9,
                       0x2E, 0xA1, 0x16, 0x00, 0xE6, 0xE9, 0x88, 0xE0,
                       0xE6, 0xE9,
                       0xCD, 0x20])
# The bytes that follow the start's mark.
START_REPORT = 6
# The segment of the process that DOS runs, in its swappable data.
CURRENT_PROCESS = 0x10

WHEN = re.compile(r"(?:(\d+)([BR])(?:\+(\d+(?:\.\d+)?))?|(\d+(?:\.\d+)?))"
                  r"=([a-z0-9_-]+)")


def parse_key(text):
    """A --key's WHEN=KEY as (seconds, bytes written, bytes read, seconds
    after those), KEY; None where it is not one."""
    m = WHEN.fullmatch(text)
    if m is None:
        return None
    after = float(m.group(3) or 0)
    if m.group(2) == "B":
        return (0.0, int(m.group(1)), 0, after), m.group(5)
    if m.group(2) == "R":
        return (0.0, 0, int(m.group(1)), after), m.group(5)
    return (float(m.group(4)), 0, 0, 0.0), m.group(5)


def processes(report):
    """Where DOS names the process it runs, and the shell's process, from
    the start program's report."""
    si, ds, shell = (int.from_bytes(report[i:i + 2], "little")
                     for i in (0, 2, 4))
    return ds * 16 + si + CURRENT_PROCESS, shell


def disk_written(disk):
    return os.stat(disk).st_blocks * 512


def press_held(monitor, key, where, shell):
    """Holds the machine still, and presses key unless DOS has gone back
    to the shell: a key meant for a moment of the program's that comes
    after the program has ended is the shell's, and no run's.  Returns
    whether it was pressed.  QEMU drops a key pressed while the machine is
    held, so the machine goes on first, within the one exchange that
    presses the key."""
    ask_monitor(monitor, "stop")
    running = True
    try:
        running = memory(monitor, where, 2) != shell.to_bytes(2, "little")
    finally:
        ask_monitor(monitor, "cont", *([f"sendkey {key}"] if running else []))
    return running


def press_keys(monitor, disk, keys, report, started, done, late):
    """Presses each key at its time after the program's start, or once the
    disk has taken or given its bytes since then, and its seconds after
    that.  A key for the program's bytes that would come after its end,
    or one that the run ended before, is put in late instead; a key for a
    time is pressed at it, whatever runs, as a hand would press it."""
    where, shell = processes(report)
    waiting = sorted(keys)
    try:
        base = disk_written(disk)
        base_read = disk_read(monitor) if any(r for (_, _, r, _), _ in keys) else 0
        while waiting:
            (seconds, written, read, after), key = waiting[0]
            if done.wait(max(0.0, started + seconds - time.monotonic())):
                break
            # The disk is looked at every millisecond: a cut's last blocks
            # reach it a few milliseconds apart, and its last moments last
            # a few dozen.
            while (disk_written(disk) - base < written or
                   read and disk_read(monitor) - base_read < read):
                if done.wait(0.001):
                    break
            if done.is_set() or after and done.wait(after):
                break
            if not (written or read):
                ask_monitor(monitor, f"sendkey {key}")
            elif not press_held(monitor, key, where, shell):
                late.append(key)
            waiting.pop(0)
    except (OSError, ValueError):
        pass
    late.extend(key for _, key in waiting)

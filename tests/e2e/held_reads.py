"""Holds a run at a read of its input, whatever the speed of the machine.

The kernel asks a fanotify group that watches a file for permission events
before each read of it is done, and the reader waits until the group
answers.  A run whose read is left unanswered stands still at that read,
with every write before it done, for as long as the case needs, and goes on
when the read is let through: no signal has to land before the run ends.
The reads go through the host's kernel under every system that runs the
tool here (natively, under qemu-user and under Wine alike), and the file
stays on the file system it was made on.
"""

import ctypes
import errno
import os
import select
import struct
import threading

FAN_CLOEXEC = 0x1
FAN_NONBLOCK = 0x2
FAN_CLASS_CONTENT = 0x4
FAN_MARK_ADD = 0x1
FAN_ACCESS_PERM = 0x20000
FAN_ALLOW = 0x1
AT_FDCWD = -100
EVENT = struct.Struct("=IBBHQii")
RESPONSE = struct.Struct("=iI")

LIBC = ctypes.CDLL(None, use_errno=True)
LIBC.fanotify_init.argtypes = [ctypes.c_uint, ctypes.c_uint]
LIBC.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64,
                               ctypes.c_int, ctypes.c_char_p]

# What the kernel answers where it gives no process permission events: a
# caller without CAP_SYS_ADMIN, or a kernel built without them.
UNAVAILABLE = (errno.EPERM, errno.EINVAL, errno.ENOSYS)


def watch_reads(path):
    """A fanotify group that is asked before every read of path, as its
    descriptor.  Raises OSError where none can be had."""
    group = LIBC.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                               os.O_RDONLY | os.O_CLOEXEC)
    if group < 0:
        e = ctypes.get_errno()
        raise OSError(e, f"fanotify_init: {os.strerror(e)}")
    if LIBC.fanotify_mark(group, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                          os.fsencode(path)) != 0:
        e = ctypes.get_errno()
        os.close(group)
        raise OSError(e, f"fanotify_mark {path}: {os.strerror(e)}")
    return group


def allow(group, fd):
    os.write(group, RESPONSE.pack(fd, FAN_ALLOW))
    os.close(fd)


def pending_reads(group):
    """The reads that wait for an answer, as (descriptor, reader's pid)."""
    try:
        buf = os.read(group, 64 * EVENT.size)
    except BlockingIOError:
        return []
    reads = []
    for at in range(0, len(buf), EVENT.size):
        length, _, _, _, _, fd, pid = EVENT.unpack_from(buf, at)
        if length != EVENT.size:
            raise OSError(errno.EPROTO, "fanotify event of an unknown size")
        reads.append((fd, pid))
    return reads


def hold_a_read(group, run, ready):
    """Lets every read of the group's file through at once, but for the
    first one by another process than this one for which ready() is true:
    that read is left waiting.  The case's own reads of the file (its
    checks of the files beside foo.wav) are let through meanwhile.

    Returns (held, release): held is set once a read is held, or once run
    has ended, which it cannot while a read of its is held; release lets
    the held read through and gives the group up, and does nothing when
    called again."""
    own = os.getpid()
    held = threading.Event()
    kept = []
    wake, woken = os.pipe()
    ended = os.pidfd_open(run.pid)

    def serve():
        waiting = [group, wake, ended]
        while True:
            readable = select.select(waiting, [], [])[0]
            if wake in readable:
                return
            if ended in readable:
                waiting.remove(ended)
                held.set()
            if group in readable:
                for fd, pid in pending_reads(group):
                    if pid != own and not kept and ready():
                        kept.append(fd)
                        held.set()
                    else:
                        allow(group, fd)

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    released = []

    def release():
        if released:
            return
        released.append(True)
        os.write(woken, b"x")
        server.join()
        for fd in kept:
            allow(group, fd)
        for fd in (group, wake, woken, ended):
            os.close(fd)

    return held, release

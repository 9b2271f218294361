"""freedos-run's code: runs a DOS program under FreeDOS, a real DOS kernel,
booted headless in QEMU, as the DOS build's second emulator beside
dosbox-run.

The current folder becomes the root of drive C:, a FAT12 hard disk made for
the run, and the current drive.  The program, the batch file that runs it
and what it prints stand on a copy of the boot floppy, drive A:.  What the
program prints on standard output comes back as DOS wrote it (lines end in
CR LF), and its exit status, read digit by digit by "IF ERRORLEVEL",
becomes this script's.  Afterwards the current folder holds what drive C:
holds: a file the run made comes back under its name in lower case, one it
removed is removed, one it changed is written anew, and an unchanged file
is not touched.  DOS has no way to hand standard error to a file, so none
comes back.

A file here that no one may write becomes a read-only file on drive C:,
and a file that DOS leaves read-only comes back with no write permission.

Usage: freedos-run [--free BYTES | --disk IMAGE] [--key WHEN=KEY]...
                   [--screen FILE] PROGRAM [ARGUMENT...]

--free fills drive C: with a file of the runner's own until about BYTES
bytes are free, so that a run can find its disk full; that file never
comes back.  --disk makes the partitioned disk image IMAGE drive C:, as
it is, in place of one made from the current folder: the run changes it,
and nothing is copied to the current folder or from it.  make_disk makes
such an image, FAT32 too, for a file larger than the runner's own disk,
and place_file puts a file of up to 4 GiB - 1 on it at once.  --key
presses KEY, as QEMU's monitor names keys (ctrl-c, ctrl-pause for
Ctrl-Break), WHEN seconds after the program starts, or, where WHEN is N
followed by "B", once the program has written N bytes to drive C:, as
the disk's holes filled show, so that a key meant for the middle of a
copy lands there however fast QEMU runs, or by "R", once the program has
read N bytes from drive C:, as QEMU counts them, for a program that reads
and writes nothing; "+S" after either waits S seconds more.  The disk is
looked at every millisecond, since a cut's last blocks reach it a few
milliseconds apart.  The machine is held still as a key for bytes is
pressed, and one that would come once DOS is back in the shell is not
pressed: it would be the shell's, which no program can take, and the
runner says so on standard error, as it does for a key whose moment never
came.  The keyboard controller hands the program's
interrupt one byte at a time, as a real one does.  A 37-byte program
that the batch file runs just before the program tells the runner,
through QEMU's debug console (port 0xE9), that it starts, where DOS names
the process it runs and which one the shell is.  --screen writes the text
that the screen shows once the program has ended to FILE, its lines in
order, through a program of the runner's own run after the status is
read: DOS cannot send standard error to a file, and what a program prints
there, or DOS on its own, is seen only there.

The boot floppy is SNIPSEC_FREEDOS_IMAGE, or else the one in shared/freedos
beside the checkout; its SHA-256 must be SNIPSEC_FREEDOS_SHA256, or else
the sum of that floppy (dos.py holds both).  The original is only read.  A
command line that DOS cannot carry as typed is refused by dos.py's rule, as
dosbox-run refuses it, with status 125 and a message that begins
"freedos-run: refused: ".

A boot that has not reached the program after FREEDOS_BOOT_TIMEOUT
seconds (20 unless set) has stalled in QEMU, not in the program: it is
stopped and the run boots again, at most three boots in all, each from a
fresh copy of the floppy and a drive C: made anew from the current
folder, so that nothing of a stalled boot comes back.  A boot that runs
the program says nothing of those before it, and its keys count from its
own program's start.  --disk's image is booted again as it is, since no
boot writes it before the program starts; one that a stalled boot
changed ends the run with status 125.  If every boot stalls, the run ends
with status 125, and the last boot's screen is kept as a PPM file, named
on standard error.  A program that has not ended FREEDOS_RUN_TIMEOUT
seconds (120 unless set) after its start is stopped with status 124, its
screen kept and named the same way.

A machine that has halted for good, its CPU in a loop that does nothing but
halt, as FreeCOM ends when DOS ends the shell that may not end, is stopped
within seconds of it, with status 123 and a message that begins
"freedos-run: the machine halted" and holds the screen's text.  A boot
that halts so before the program starts has not stalled, and is not
booted again: QEMU is not waiting there but DOS has given up, and the
same floppy and drive C: would give up the same way.  A CPU that QEMU
holds paused is not halted.
"""

import hashlib
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import types

from . import dos
from .keys import START_PROGRAM, START_REPORT, parse_key, press_keys
from .monitor import monitor_lock, text_of, watch_for_halt

# A hard disk of 64 cylinders of 16 heads and 63 sectors: the kernel needs
# real CHS values in the partition table, and the first partition starts
# on the second head, at sector 63, as DOS's own FDISK puts it.  Its FAT12
# file system of 8 KiB clusters has a small FAT, which makes every run
# start a third sooner than FAT16's four times as many clusters do.
HEADS, SECTORS, CYLINDERS = 16, 63, 64
FIRST_SECTOR = 63
PARTITION = f"@@{FIRST_SECTOR * 512}"

# mov al,0; out 0f4h,al; int 20h: QEMU's isa-debug-exit device ends the
# emulator when the port is written, with status 1 for the value 0.
EXIT_PROGRAM = bytes([0xB0, 0x00, 0xE6, 0xF4, 0xCD, 0x20])
EXIT_STATUS = 1

# A boot is tried this many times before the runner gives up on QEMU.
TRIES = 3

# How long a boot may take to reach the program, and the program to end.
TIMEOUTS = {"BOOT": "20", "RUN": "120"}

# Writes the text screen, 80 by 25 cells of a character and its colour
# each, to A:\SCREEN.TXT: create the file, write 4000 bytes from B800:0000,
# close it, int 20h.
SCREEN_PROGRAM = bytes([0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x23, 0x01, 0xCD, 0x21,
                        0x72, 0x16, 0x89, 0xC3, 0x1E, 0xB8, 0x00, 0xB8, 0x8E,
                        0xD8, 0x31, 0xD2, 0xB9, 0xA0, 0x0F, 0xB4, 0x40, 0xCD,
                        0x21, 0x1F, 0xB4, 0x3E, 0xCD, 0x21, 0xCD,
                        0x20]) + b"A:\\SCREEN.TXT\0"

# The file that takes the room --free leaves no longer free.
FILLER = "FILLER~~.$$$"


def fail(message, status=125):
    print(f"freedos-run: {message}", file=sys.stderr)
    sys.exit(status)


def batch(line, screen=False):
    # The status is read digit by digit, each the largest that ERRORLEVEL
    # still reaches; a chain of 256 lines would cost more than the boot,
    # since the shell reads a batch file anew for every line.  ERRORLEVEL
    # takes its number modulo 256, so no digit may lead past 255.
    digits = "0 1 2 3 4 5 6 7 8 9"
    lines = ["@ECHO OFF", "C:", "CD \\",
             "A:\\START.COM",
             f"A:\\PROGRAM.EXE{line} > A:\\OUT.TXT",
             "FOR %%H IN (0 1 2) DO IF ERRORLEVEL %%H00 SET H=%%H",
             f"SET D={digits}",
             'IF "%H%"=="2" SET D=0 1 2 3 4 5',
             "FOR %%T IN (%D%) DO IF ERRORLEVEL %H%%%T0 SET T=%%T",
             f"SET D={digits}",
             'IF "%H%%T%"=="25" SET D=0 1 2 3 4 5',
             "FOR %%U IN (%D%) DO IF ERRORLEVEL %H%%T%%%U SET U=%%U",
             "ECHO %H%%T%%U%> A:\\STATUS.TXT",
             *(["A:\\SCREEN.COM"] if screen else []),
             "A:\\EXIT.COM"]
    return "".join(f"{x}\r\n" for x in lines).encode("ascii")


def chs(lba):
    """A sector's cylinder, head and sector as a partition table holds
    them; one past the 1024 cylinders that CHS can name is given as the
    last of them, and found by its LBA."""
    c, rest = divmod(lba, HEADS * SECTORS)
    h, s = divmod(rest, SECTORS)
    if c > 1023:
        c, h, s = 1023, HEADS - 1, SECTORS - 1
    return bytes([h, ((c >> 2) & 0xC0) | (s + 1), c & 0xFF])


def make_disk(path, cylinders=CYLINDERS, fat=12):
    """A partitioned hard disk image, sparse on the host, with a FAT of 12,
    16 or 32 bits: FAT16 for a file that outgrows FAT12's clusters, and
    FAT32, with the partition type that DOS reads by LBA, for files past
    2 GiB."""
    total = HEADS * SECTORS * cylinders
    count = total - FIRST_SECTOR
    if fat == 32:
        kind, options = 0x0C, ["-F", "32", "-s", "64"]
    elif fat == 16:
        kind, options = 0x06 if count * 512 >= 32 << 20 else 0x04, ["-F", "16"]
    else:
        kind, options = 0x01, ["-F", "12", "-s", "16"]
    entry = (bytes([0x80]) + chs(FIRST_SECTOR) + bytes([kind]) +
             chs(total - 1) + struct.pack("<II", FIRST_SECTOR, count))
    with open(path, "wb") as f:
        f.truncate(total * 512)
        f.seek(446)
        f.write(entry + bytes(48) + b"\x55\xaa")
    subprocess.run(["mkfs.fat", *options, "--offset", str(FIRST_SECTOR),
                    "-h", str(FIRST_SECTOR), "-g", f"{HEADS}/{SECTORS}",
                    "-n", "SNIPSEC", path, str(count // 2)],
                   check=True, stdout=subprocess.DEVNULL)


def place_file(path, name, size, pieces):
    """Puts a file of size bytes in the root folder of a FAT32 disk image
    that make_disk made, its clusters in one run after every cluster in
    use, with the bytes of pieces ({offset: bytes}) at their offsets and
    zeros elsewhere, which stay holes on the host: a file of 4 GiB - 1 in
    well under a second, where mcopy would write every byte of it."""
    with open(path, "r+b") as f:
        start = FIRST_SECTOR * 512
        f.seek(start)
        boot = f.read(512)
        sector, per_cluster = struct.unpack_from("<HB", boot, 11)
        reserved, fats = struct.unpack_from("<HB", boot, 14)
        total, fat_sectors, _, root, info = struct.unpack_from("<IIIIH", boot, 32)
        if boot[82:90] != b"FAT32   ":
            raise ValueError(f"{path} holds no FAT32 file system")
        cluster = sector * per_cluster
        fat_at = start + reserved * sector
        data_at = fat_at + fats * fat_sectors * sector
        f.seek(fat_at)
        fat = bytearray(f.read(fat_sectors * sector))
        entries = min(len(fat) // 4,
                      2 + (start // 512 + total - data_at // 512) // per_cluster)
        used = [i for i in range(entries) if struct.unpack_from("<I", fat, 4 * i)[0]]
        first, count = used[-1] + 1, max(1, -(-size // cluster))
        if first + count > entries:
            raise ValueError(f"{path} has no room for {size} bytes in one run")
        for i in range(first, first + count):
            struct.pack_into("<I", fat, 4 * i,
                             0x0FFFFFFF if i == first + count - 1 else i + 1)
        for copy in range(fats):
            f.seek(fat_at + copy * fat_sectors * sector)
            f.write(fat)
        # The free count and the next free cluster, which the kernel
        # trusts, follow the allocation.
        f.seek(start + info * sector + 488)
        free, _ = struct.unpack("<II", f.read(8))
        f.seek(start + info * sector + 488)
        f.write(struct.pack("<II", free - count if free != 0xFFFFFFFF else free,
                            first + count))
        f.seek(data_at + (root - 2) * cluster)
        folder = f.read(cluster)
        slot = next(i for i in range(0, cluster, 32) if folder[i] in (0, 0xE5))
        base, _, extension = name.upper().partition(".")
        entry = (f"{base:8}{extension:3}".encode("ascii") + bytes([0x20, 0, 0]) +
                 struct.pack("<HHHHHHHI", 0, 0x2821, 0x2821, first >> 16, 0,
                             0x2821, first & 0xFFFF, size))
        f.seek(data_at + (root - 2) * cluster + slot)
        f.write(entry)
        for offset, content in pieces.items():
            f.seek(data_at + (first - 2) * cluster + offset)
            f.write(content)


def mtools(*arguments):
    done = subprocess.run(arguments, capture_output=True,
                          env=dict(os.environ, MTOOLS_NO_VFAT="0",
                                   MTOOLS_SKIP_CHECK="1"))
    if done.returncode != 0:
        fail(f"{arguments[0]} failed: {done.stderr.decode(errors='replace').strip()}")


def dos_name_of(name):
    """The name a file of the current folder is given on drive C:: an 8.3
    name in upper case, as DOS itself writes one, or the name as it is,
    which mtools gives a long name and an 8.3 alias."""
    upper = name.upper()
    return upper if dos.DOS_NAME.match(upper) else name


def tree(root):
    """Every file and folder under root, by path relative to it."""
    found = {}
    for folder, folders, files in os.walk(root):
        for n in folders + files:
            path = os.path.join(folder, n)
            found[os.path.relpath(path, root)] = os.path.isdir(path)
    return found


def same_bytes(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as f, open(b, "rb") as g:
        while True:
            x, y = f.read(1 << 20), g.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def read_only_files(disk):
    """The paths of the files that are read-only on the disk."""
    # mattrib fails where it finds no file at all, which leaves none to
    # list.
    done = subprocess.run(["mattrib", "-i", disk, "-/", "::"],
                          capture_output=True)
    found = set()
    for line in done.stdout.decode("latin-1").splitlines():
        attributes, _, path = line.partition("::/")
        if "R" in attributes and path:
            found.add(path.replace("/", os.sep))
    return found


def bring_back(drive, here, read_only):
    """Makes here hold what drive holds, touching only what changed."""
    before = tree(here)
    after = tree(drive)
    after.pop(FILLER, None)
    # A name that DOS wrote in upper case stands for the file here whose
    # name it is in any case, or else for a new file in lower case.
    by_upper = {p.upper(): p for p in before}

    def local(p):
        if p.upper() in by_upper:
            return by_upper[p.upper()]
        parent, n = os.path.split(p)
        return os.path.join(local(parent), n.lower()) if parent else n.lower()

    renamed = {p: local(p) for p in after}
    kept = set(renamed.values())
    for p in sorted(before, reverse=True):
        if p not in kept:
            path = os.path.join(here, p)
            if before[p]:
                shutil.rmtree(path)
            else:
                os.remove(path)
    for p in sorted(after):
        source, target = os.path.join(drive, p), os.path.join(here, renamed[p])
        if after[p]:
            os.makedirs(target, exist_ok=True)
        else:
            if not (os.path.isfile(target) and same_bytes(source, target)):
                if os.path.exists(target):
                    os.remove(target)
                shutil.copyfile(source, target)
            mode = os.stat(target).st_mode & 0o777
            wanted = mode & ~0o222 if p in read_only else mode | 0o200
            if wanted != mode:
                os.chmod(target, wanted)


def free_bytes(disk):
    done = subprocess.run(["mdir", "-i", disk, "::"], capture_output=True)
    m = re.search(rb"([\d ]+) bytes free", done.stdout)
    if m is None:
        fail("mdir does not say how much of drive C: is free")
    return int(m.group(1).replace(b" ", b""))


def qemu_command(floppy, disk, monitor, keys=()):
    """QEMU booting the floppy, headless, with the disk as C: and the exit
    port; 16 MiB, since CWSDPMI's start grows with the memory given.  Its
    keyboard controller loads the next byte of a key into its port only a
    while after the last was read, as a real keyboard's wire does; without
    that, a program's interrupt handler that reads the port before the BIOS
    does takes the BIOS's next byte, and Ctrl-Break, four bytes at once,
    never reaches it whole.  That while is 1 ms of the machine's clock,
    which without -icount is the host's: where the host leaves QEMU
    waiting for a millisecond between the handler's read and the BIOS's,
    the BIOS reads the next byte, and on a loaded host Ctrl-Break was lost
    so.  Where keys are pressed, the clock therefore counts the
    instructions run, as a machine's own time goes on only as it runs.

    An empty CD drive stands beside the disk on its IDE channel, since the
    BIOS otherwise loses a race with QEMU: the kernel resets the disk while
    the BIOS's last probe has left that channel's absent second device
    selected, whose status reads as ready, so the BIOS selects the disk
    before QEMU's main loop has ended the reset; QEMU drops a selection
    that comes while the reset runs, and the BIOS then waits its 32 s for
    the absent device.  docs/platforms.md has the figures."""
    return ["qemu-system-i386", "-display", "none", "-no-reboot",
            "-m", "16", "-serial", "none", "-parallel", "none",
            "-net", "none", "-monitor", f"unix:{monitor},server,nowait",
            "-drive", f"file={floppy},format=raw,if=floppy",
            "-drive", f"file={disk},format=raw,if=ide,index=0",
            "-drive", "if=ide,index=1,media=cdrom",
            "-boot", "a",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-global", "i8042.kbd-throttle=on",
            *(["-icount", "shift=auto"] if keys else [])]


def seconds(kind):
    """FREEDOS_BOOT_TIMEOUT or FREEDOS_RUN_TIMEOUT, or else its default."""
    return float(os.environ.get(f"FREEDOS_{kind}_TIMEOUT", TIMEOUTS[kind]))


def stop(qemu, monitor, keep):
    """Ends QEMU through its monitor, where keep is true once its screen is
    kept; returns the screen's file, or None."""
    screen = None
    try:
        with monitor_lock, socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            s.connect(monitor)
            if keep:
                folder = tempfile.mkdtemp(prefix="freedos-screen-")
                screen = os.path.join(folder, "screen.ppm")
                s.sendall(f"screendump {screen}\n".encode())
                for _ in range(50):
                    if os.path.exists(screen):
                        break
                    time.sleep(0.1)
            s.sendall(b"quit\n")
            # Closed before QEMU ends, the connection may lose the line.
            qemu.wait(timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        pass
    if qemu.poll() is None:
        qemu.kill()
    qemu.wait()
    return screen


def console_byte(qemu, deadline):
    """The next byte that the program's side writes to the debug console,
    b"" once QEMU has ended, or None at the deadline."""
    ready, _, _ = select.select([qemu.stdout], [], [],
                                max(0.0, deadline - time.monotonic()))
    return os.read(qemu.stdout.fileno(), 1) if ready else None


def boot(floppy, disk, folder, keys, last, late):
    """One boot, in folder, with the keys that came too late put in late.
    Returns ("stalled", screen) for a boot that did not reach the program
    in time, ("timed out", screen) for a program that did not end in time,
    ("halted", (started, text)) for a machine that halted for good, before
    the program's start or after it, else ("ended", QEMU's status and
    output); a screen is kept on the last try and after a program's
    start."""
    monitor = os.path.join(folder, "monitor")
    halted = []
    with open(os.path.join(folder, "qemu.log"), "w+b") as log:
        qemu = subprocess.Popen(
            qemu_command(floppy, disk, monitor, keys) + ["-debugcon", "stdio"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
        threading.Thread(target=watch_for_halt, daemon=True,
                         args=(qemu, monitor, halted)).start()
        with qemu.stdout:
            mark = console_byte(qemu, time.monotonic() + seconds("BOOT"))
            if mark is None:
                return "stalled", stop(qemu, monitor, last)
            deadline = time.monotonic() + seconds("RUN")
            report = b""
            while mark and len(report) < START_REPORT:
                got = console_byte(qemu, deadline)
                if got is None:
                    return "timed out", stop(qemu, monitor, True)
                report, mark = report + got, got
            done = threading.Event()
            presser = threading.Thread(
                target=press_keys, daemon=True,
                args=(monitor, disk, keys, report, time.monotonic(), done,
                      late))
            if mark and keys:
                presser.start()
            started = bool(mark)
            while mark:
                mark = console_byte(qemu, deadline)
                if mark is None:
                    done.set()
                    return "timed out", stop(qemu, monitor, True)
            done.set()
            if presser.is_alive():
                presser.join()
        qemu.wait()
        # The watch puts the screen's text down before it ends QEMU.
        if halted:
            return "halted", (started, halted[0])
        log.seek(0)
        return "ended", (qemu.returncode, log.read())


def parse(options):
    """The run that the command line asks for: a record of --free's bytes
    or --disk's image (or None), the keys, --screen's file (or None), the
    program and the command line that DOS is to carry."""
    usage = ("usage: freedos-run [--free BYTES | --disk IMAGE] "
             "[--key WHEN=KEY]... [--screen FILE] PROGRAM [ARGUMENT...]")
    run = types.SimpleNamespace(free=None, disk=None, keys=[], screen=None,
                                late=[])
    if options[:1] == ["--free"]:
        if len(options) < 2 or not options[1].isdigit():
            fail(usage)
        run.free, options = int(options[1]), options[2:]
    elif options[:1] == ["--disk"]:
        if len(options) < 2 or not os.path.isfile(options[1]):
            fail(usage)
        run.disk, options = os.path.abspath(options[1]), options[2:]
    while options[:1] == ["--key"]:
        key = parse_key(options[1] if len(options) > 1 else "")
        if key is None:
            fail(usage)
        run.keys.append(key)
        options = options[2:]
    if options[:1] == ["--screen"]:
        if len(options) < 2:
            fail(usage)
        run.screen, options = os.path.abspath(options[1]), options[2:]
    if not options:
        fail(usage)
    run.program = options[0]
    run.line = dos.command_line_or_refuse("freedos-run", options[1:])
    return run


def boot_floppy():
    """The boot floppy's bytes, once the tools are found and its sum
    checked."""
    for tool in ("qemu-system-i386", "mkfs.fat", "mcopy"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed")
    image, sum_wanted = dos.freedos_floppy()
    if not os.path.isfile(image):
        fail(f"no FreeDOS boot floppy at '{image}' (SNIPSEC_FREEDOS_IMAGE)")
    with open(image, "rb") as f:
        floppy_bytes = f.read()
    if hashlib.sha256(floppy_bytes).hexdigest() != sum_wanted.lower():
        fail(f"'{image}' does not have the SHA-256 {sum_wanted}")
    return floppy_bytes


def make_floppy(floppy, floppy_bytes, run, folder):
    """The copy of the boot floppy that runs the program."""
    with open(floppy, "wb") as f:
        f.write(floppy_bytes)
    for name, content in (("AUTOEXEC.BAT", batch(run.line,
                                                  run.screen is not None)),
                          ("EXIT.COM", EXIT_PROGRAM),
                          ("START.COM", START_PROGRAM),
                          ("SCREEN.COM", SCREEN_PROGRAM)):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        mtools("mcopy", "-o", "-i", floppy, path, f"::{name}")
    mtools("mcopy", "-o", "-i", floppy, run.program, "::PROGRAM.EXE")


def make_drive_c(disk, here, free, folder):
    """Drive C: made anew from the current folder, here, with about free
    bytes left free where free is given."""
    make_disk(disk)
    for n in sorted(os.listdir(here)):
        mtools("mcopy", "-s", "-m", "-i", disk + PARTITION,
               os.path.join(here, n), f"::{dos_name_of(n)}")
    for p, is_folder in tree(here).items():
        if not is_folder and os.stat(os.path.join(here, p)).st_mode & 0o222 == 0:
            mtools("mattrib", "-i", disk + PARTITION, "+r",
                   "::/" + "/".join(dos_name_of(x) for x in p.split(os.sep)))
    if free is not None:
        filler = os.path.join(folder, "filler")
        with open(filler, "wb") as f:
            f.truncate(max(free_bytes(disk + PARTITION) - free, 0))
        mtools("mcopy", "-i", disk + PARTITION, filler, f"::{FILLER}")


def bring_results(run, folder, floppy, disk, here, log):
    """Writes the program's output, brings drive C: back to the current
    folder unless --disk gave it, and returns the program's status."""
    results = os.path.join(folder, "a")
    os.mkdir(results)
    # QEMU that cannot start ends with status 1 too, so the batch
    # file's status is what shows that it ran to its end.
    if subprocess.run(["mcopy", "-n", "-i", floppy, "::OUT.TXT",
                       "::STATUS.TXT", results], capture_output=True).returncode:
        sys.stderr.write(log.decode(errors="replace"))
        fail("QEMU ended before the batch file did")
    drive = os.path.join(folder, "c")
    os.mkdir(drive)
    if run.disk is None:
        if subprocess.run(["mdir", "-i", disk + PARTITION, "-b", "::"],
                          capture_output=True).stdout.strip():
            mtools("mcopy", "-s", "-m", "-n", "-i", disk + PARTITION,
                   "::*", drive)
        bring_back(drive, here, read_only_files(disk + PARTITION))
    if run.screen is not None:
        mtools("mcopy", "-n", "-i", floppy, "::SCREEN.TXT", results)
        with open(os.path.join(results, "SCREEN.TXT"), "rb") as f, \
                open(run.screen, "w", encoding="utf-8") as g:
            g.write(text_of(f.read()) + "\n")
    with open(os.path.join(results, "OUT.TXT"), "rb") as f:
        sys.stdout.buffer.write(f.read())
    with open(os.path.join(results, "STATUS.TXT"), "rb") as f:
        return int(f.read().strip())


def state_of(path):
    done = os.stat(path)
    return done.st_size, done.st_mtime_ns, done.st_blocks


def run_tries(run, floppy_bytes, here, work):
    """Boots until a boot reaches the program, TRIES times at most, each
    from a fresh floppy and, unless --disk gave one, a fresh drive C:;
    returns the outcome of the last boot, the folder it ran in and its
    floppy and disk."""
    given = run.disk and state_of(run.disk)
    for attempt in range(1, TRIES + 1):
        folder = os.path.join(work, f"boot{attempt}")
        os.mkdir(folder)
        floppy = os.path.join(folder, "floppy.img")
        make_floppy(floppy, floppy_bytes, run, folder)
        disk = run.disk or os.path.join(folder, "disk.img")
        if not run.disk:
            make_drive_c(disk, here, run.free, folder)
        del run.late[:]
        outcome, detail = boot(floppy, disk, folder, run.keys,
                               attempt == TRIES, run.late)
        if outcome != "stalled":
            return outcome, detail, folder, floppy, disk
        # The program never ran, so nothing of this boot may come back; a
        # given disk that it changed cannot be booted again as it was.
        if given and state_of(run.disk) != given:
            fail(f"a boot that stalled before the program changed "
                 f"'{run.disk}', which is not booted again")
        shutil.rmtree(folder)
    return outcome, detail, None, None, None


def main():
    run = parse(sys.argv[1:])
    floppy_bytes = boot_floppy()
    here = os.getcwd()

    with tempfile.TemporaryDirectory(prefix="freedos-run-") as work:
        outcome, detail, folder, floppy, disk = run_tries(run, floppy_bytes,
                                                          here, work)
        if outcome == "stalled":
            fail(f"QEMU's boot did not reach the program within "
                 f"{seconds('BOOT'):g} s in any of {TRIES} tries; the last "
                 f"one's screen is {detail}")
        if outcome == "timed out":
            fail(f"the run did not end within {seconds('RUN'):g} s of the "
                 f"program's start; its screen is {detail}", 124)
        if outcome == "halted":
            started, text = detail
            when = "" if started else " before the program started"
            fail(f"the machine halted for good{when}, its CPU in a loop "
                 f"that only halts; the screen reads:\n{text}", 123)
        returncode, log = detail
        if returncode != EXIT_STATUS:
            sys.stderr.write(log.decode(errors="replace"))
            fail(f"QEMU ended with status {returncode}, not by the "
                 f"batch file's end")
        status = bring_results(run, folder, floppy, disk, here, log)
    for key in run.late:
        print(f"freedos-run: {key} not pressed: the program had ended",
              file=sys.stderr)
    sys.exit(status)

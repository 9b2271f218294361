"""QEMU's human monitor, as freedos-run asks it: one command at a time, the
machine's memory and registers, the bytes its disk has given, and the look
for a machine that has halted for good."""

import re
import socket
import threading
import time

# The monitor serves one connection at a time: the keys, the watch for a
# halt and the screen kept at the end take turns on it.
monitor_lock = threading.Lock()


def ask_monitor(monitor, *commands):
    """QEMU's monitor's answer to its commands, given at once, as the text
    it printed between its last two prompts."""
    with monitor_lock, socket.socket(socket.AF_UNIX) as s:
        s.settimeout(10)
        s.connect(monitor)
        s.sendall("".join(f"{c}\n" for c in commands).encode())
        answer = b""
        while answer.count(b"(qemu) ") <= len(commands):
            got = s.recv(65536)
            if not got:
                raise OSError("QEMU's monitor closed")
            answer += got
    return answer.decode("latin-1").split("(qemu) ")[-2]


def memory(monitor, address, count):
    """count bytes of the machine's memory from a physical address."""
    words = re.findall(r"0x([0-9a-f]{2})\b",
                       ask_monitor(monitor, f"xp /{count}bx {address}"))
    return bytes(int(w, 16) for w in words[-count:])


def dead_loop(monitor):
    """Whether the CPU has stopped for good: halted in real mode at one
    place, three looks apart, with interrupts off or right before a jump
    back onto its HLT, so that only an interrupt wakes it, and then to halt
    again.  A program that computes, or DOS that waits for a key, halts
    nowhere or halts in a loop that looks for something.  A machine that
    QEMU holds paused, as -S starts it before its first instruction, is
    not halted, whatever its registers show."""
    if not re.search(r"VM status: running\b", ask_monitor(monitor, "info status")):
        return False
    places = set()
    for look in range(3):
        time.sleep(0.3 if look else 0)
        r = ask_monitor(monitor, "info registers")
        m = re.search(r"EIP=([0-9a-f]+) EFL=([0-9a-f]+).*HLT=(\d)", r)
        cs = re.search(r"CS =[0-9a-f]+ ([0-9a-f]+)", r)
        cr0 = re.search(r"CR0=([0-9a-f]+)", r)
        if not (m and cs and cr0) or m.group(3) != "1" or int(cr0.group(1), 16) & 1:
            return False
        places.add((int(cs.group(1), 16) + int(m.group(1), 16),
                    int(m.group(2), 16) & 0x200))
    if len(places) != 1:
        return False
    (at, interrupts), = places
    # A jump of 2 bytes to one of the 4 bytes before it: the HLT itself,
    # or a STI and an INT3 before it.
    code = memory(monitor, at - 1, 3)
    return not interrupts or (len(code) == 3 and code[:2] == b"\xf4\xeb" and
                              0xFA <= code[2] <= 0xFD)


def text_of(screen):
    """The text of a screen in a text mode, given as its 4000 bytes of
    cells, its lines in order, blank ones at the end left out."""
    cells = screen[::2]
    lines = [cells[i:i + 80].decode("cp437").rstrip() for i in range(0, 2000, 80)]
    return "\n".join(lines).rstrip()


def screen_text(monitor):
    """The text that the machine's screen shows."""
    return text_of(memory(monitor, 0xB8000, 4000))


def watch_for_halt(qemu, monitor, found):
    """Looks every two seconds whether the machine has halted for good, as
    FreeCOM does when it is told to end itself; puts the screen's text in
    found and ends QEMU if so."""
    while qemu.poll() is None:
        time.sleep(2)
        try:
            if dead_loop(monitor):
                found.append(screen_text(monitor))
                ask_monitor(monitor, "quit")
                return
        except (OSError, ValueError):
            pass


def disk_read(monitor):
    """The bytes that drive C: has been read, as QEMU counts them."""
    m = re.search(r"ide0-hd0: rd_bytes=(\d+)", ask_monitor(monitor, "info blockstats"))
    if m is None:
        raise OSError("QEMU's monitor names no drive C:")
    return int(m.group(1))

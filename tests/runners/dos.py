"""What holds for every DOS run, written once: the names DOS takes, the
command lines it can carry, and the FreeDOS boot floppy the runs use.

Run as a program, "dos.py RUNNER [ARGUMENT...]" prints the command line that
the arguments make, or refuses it with RUNNER's name, status 125 and a
message that begins "RUNNER: refused: ", which is how dosbox-run asks.
"""

import os
import re
import sys

# A DOS name: at most eight characters, a dot and three more, of those DOS
# allows, in upper case; neither DOSBox 0.74 nor FreeDOS without a driver
# has long names.
_CHARACTER = r"[A-Z0-9_~!#$&'(){}^@`-]"
DOS_NAME = re.compile(rf"^{_CHARACTER}{{1,8}}(\.{_CHARACTER}{{1,3}})?$")

# The boot floppy, from the checkout's root, as CONTRIBUTING says where it
# comes from; the build reads these two lines too.
FREEDOS_FLOPPY = "../shared/freedos/freedos-boot-1440k.img"
FREEDOS_SHA256 = "2546c15c6cba5814f7a318b1ef4e24158504d73dd24ba6eb6133ffe87686a056"

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))


def freedos_floppy():
    """The boot floppy and the SHA-256 it must have: the environment's
    SNIPSEC_FREEDOS_IMAGE and SNIPSEC_FREEDOS_SHA256, or else the ones
    beside the checkout."""
    return (os.environ.get("SNIPSEC_FREEDOS_IMAGE")
            or os.path.normpath(os.path.join(CHECKOUT, FREEDOS_FLOPPY)),
            os.environ.get("SNIPSEC_FREEDOS_SHA256") or FREEDOS_SHA256)


class Refused(Exception):
    """A command line that DOS cannot carry as typed; the text names what."""


def command_line(arguments):
    """The program's command line as DOS carries it, after the program's
    name; raises Refused for either quote, %, <, > or |, a character
    outside printable ASCII, or more than 126 characters."""
    line = ""
    for argument in arguments:
        if re.search(r"[\"'%<>|]", argument) or re.search(r"[^ -~]", argument):
            raise Refused(f"the argument '{argument}'")
        # DJGPP's start-up code takes a quoted argument as one, spaces and
        # all, and an empty pair of quotes as an empty argument; a
        # backslash before the closing quote would make that quote a
        # character.
        if argument.endswith("\\") and " " in argument:
            raise Refused(f"the argument '{argument}'")
        if argument == "" or " " in argument:
            line += f' "{argument}"'
        else:
            line += f" {argument}"
    if len(line) > 126:
        raise Refused("a command line of more than 126 characters")
    return line


def command_line_or_refuse(runner, arguments):
    """command_line's line, or else the runner's refusal on standard error
    and an end with status 125, before any emulator starts."""
    try:
        return command_line(arguments)
    except Refused as error:
        print(f"{runner}: refused: DOS cannot carry {error} as typed",
              file=sys.stderr)
        sys.exit(125)


if __name__ == "__main__":
    sys.stdout.write(command_line_or_refuse(sys.argv[1], sys.argv[2:]))

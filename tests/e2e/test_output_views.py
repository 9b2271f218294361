"""foo.wav seen through a FUSE view of its folder: a name that the view
still remembers as free once a file has taken it, an ACL that the view
hides, and a link in a sticky folder, which is what the new file replaces.
"""

import os
import shutil
import stat
import subprocess
import unittest

from harness import (CANT_OPEN_OUTPUT, SYSTEM, WRAPPER, ToolCase, canonical,
                     expected, main, pattern)
from test_wave_output import acl_of

# Mounts the view that MOUNT makes of the case's folder real on its folder
# view, in a mount namespace of the run's own, runs the rest of the command
# line in the folder that the second word names, and unmounts the view,
# which ends its server.  MOUNT is a command line, $d the case's folder.
VIEW = ('d=$1 where=$2 && shift 2 && eval "$MOUNT" && '
        '{ (cd "$d/$where" && "$@"); s=$?; umount "$d/view"; exit $s; }')

SERVERS = {"bindfs": 'bindfs {} "$d/real" "$d/view"',
           "mergerfs": 'mergerfs {} "$d/real" "$d/view"'}


def injected(calls):
    """The prefix of a run under strace with an error injected into each
    of calls (a call's name, its injection)."""
    options = []
    for call, how in calls.items():
        options += ["-e", f"inject={call}:{how}"]
    return ["strace", "-qq", "-o", "/dev/null", *options] if options else []


@unittest.skipUnless(SYSTEM == "Linux", f"FUSE is Linux's here, not {SYSTEM}'s")
class ViewCase(ToolCase):
    """A folder real, its view, and an input in a folder in of its own."""

    def setUp(self):
        super().setUp()
        for d in ("real", "view", "in"):
            os.mkdir(self.path(d))
        if os.geteuid() != 0:
            self.skipTest("needs root: to mount a FUSE view in a namespace "
                          "of its own")
        if not os.path.exists("/dev/fuse") or not shutil.which("bindfs"):
            self.skipTest("FUSE cannot be mounted here: /dev/fuse or bindfs "
                          "is missing")
        probe = self.in_view("bindfs", "", "real", ["true"])
        if probe.returncode != 0:
            self.skipTest("FUSE cannot be mounted here (it takes root): "
                          + probe.stderr.decode(errors="replace").strip())
        self.f = dict(channels=1, rate=8000, bits=8)
        self.audio = pattern(8000 * 10, seed=21)
        self.content = canonical(self.audio, **self.f)
        self.segment = expected(self.audio[8000 * 2:8000 * 4], **self.f)
        self.put("in/in.wav", self.content)

    def in_view(self, server, options, where, command):
        if not shutil.which(server):
            self.skipTest(f"{server} is missing")
        return subprocess.run(
            ["unshare", "--mount", "sh", "-c", VIEW, "sh", self.dir, where,
             *command], capture_output=True, timeout=120,
            env=dict(os.environ, MOUNT=SERVERS[server].format(options)))

    def real(self, name):
        with open(self.path("real/" + name), "rb") as f:
            return f.read()

    def clear_real(self):
        for n in os.listdir(self.path("real")):
            os.remove(self.path("real/" + n))

    def strace_or_skip(self, calls):
        """The prefix that fails calls, or a skip where strace cannot."""
        if not calls:
            return []
        if WRAPPER:
            self.skipTest("strace would fail the emulator's calls, not the "
                          "tool's")
        if os.environ.get("SNIPSEC_SANITIZED"):
            self.skipTest("the sanitizers' leak check stops under a trace")
        if not shutil.which("strace"):
            self.skipTest("strace, which fails the calls, is missing")
        return injected(calls)

    def as_nobody(self):
        """As the harness's, with the input and its folder that nobody may
        read."""
        nobody = super().as_nobody()
        for d in (self.dir, self.path("in")):
            os.chmod(d, 0o755)
        os.chmod(self.path("in/in.wav"), 0o644)
        return nobody


class NameTakenMeanwhile(ViewCase):
    def test_input_that_takes_a_name_the_view_remembers_as_free(self):
        # The view looked foo.wav up while there was none, and keeps that
        # answer; the input then appears under that name in the folder
        # itself, and is cut in the view.  The run sees no foo.wav, so its
        # new file takes the name only while no file holds it: the input
        # is refused once the segment is written, and stays whole.  Where
        # the file system refuses the flag that says so, a link takes the
        # name, which fails as well where the name is held.
        look = ('test -e foo.wav; cp "$0" ../real/foo.wav && exec "$@"')
        for server, options, calls in [
                ("bindfs", "-o negative_timeout=30", {}),
                ("mergerfs", "-o cache.negative_entry=30", {}),
                ("bindfs", "-o negative_timeout=30",
                 {"renameat2": "error=EINVAL"})]:
            with self.subTest(server=server, injected=calls):
                self.clear_real()
                command = self.command("../real/foo.wav", "2", "4",
                                       prefix=self.strace_or_skip(calls))
                done = self.in_view(server, options, "view", [
                    "sh", "-c", look, self.path("in/in.wav"), *command])
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr), (6, CANT_OPEN_OUTPUT, b""))
                self.assertEqual(self.real("foo.wav"), self.content)
                self.assertEqual(os.listdir(self.path("real")), ["foo.wav"],
                                 "a new file was left")

    def test_free_name_taken_by_each_call_the_file_system_has(self):
        # Where no file holds the name, the new file takes it by the call
        # that refuses a name held, by a link where the file system
        # refuses that call's flag, and by a plain rename where it has
        # neither.
        for calls in [{}, {"renameat2": "error=EINVAL"},
                      {"renameat2": "error=EINVAL", "linkat": "error=EPERM"}]:
            with self.subTest(injected=calls):
                self.clear_real()
                done = self.in_view("bindfs", "", "view", self.command(
                    "../in/in.wav", "2", "4", prefix=self.strace_or_skip(calls)))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"", b""))
                self.assertEqual(self.real("foo.wav"), self.segment)
                self.assertEqual(os.listdir(self.path("real")), ["foo.wav"])


class AclThatTheViewHides(ViewCase):
    def test_acl_unseen_through_the_view(self):
        # foo.wav's group bits are its ACL's mask, which the view cannot
        # show: the group itself has nothing, and a named user has what
        # the mask lets through.  The new file that takes its place has the
        # mode without the group's bits, and no ACL, which gives no one a
        # right that foo.wav did not.
        setfacl = shutil.which("setfacl")
        if os.geteuid() != 0:
            self.skipTest("needs root: to give foo.wav another's owner")
        if setfacl is None:
            self.skipTest("needs setfacl (acl): to give foo.wav an ACL")
        for server, options in [("bindfs", "--xattr-none"),
                                ("mergerfs", "-o xattr=nosys")]:
            with self.subTest(server=server, options=options):
                self.clear_real()
                foo_wav = self.path("real/foo.wav")
                with open(foo_wav, "wb") as f:
                    f.write(b"an earlier output")
                os.chown(foo_wav, 1000, 1001)
                os.chmod(foo_wav, 0o600)
                subprocess.run([setfacl, "-m", "u:2000:rw,g::---,m::rw",
                                foo_wav], check=True)
                self.assertEqual(stat.S_IMODE(os.stat(foo_wav).st_mode), 0o660)
                done = self.in_view(server, options, "view",
                                    self.command("../in/in.wav", "2", "4"))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"", b""))
                self.assertEqual(self.real("foo.wav"), self.segment)
                st = os.stat(foo_wav)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (1000, 1001, 0o600))
                self.assertIsNone(acl_of(foo_wav))


class LinkInAStickyFolder(ViewCase):
    def test_owner_of_the_link_decides(self):
        # In a sticky folder only the owner of a name (or of the folder, or
        # root) may replace it, and the new file replaces the link named
        # foo.wav, not the file it leads to: nobody is refused root's link
        # before anything is written, whoever owns its target, and
        # replaces a link of its own, even one to root's file.  The
        # target stays as it was.
        tool, nobody = self.as_nobody()
        earlier = b"an earlier output"
        for name, link_owner, target_owner, status, stdout in [
                ("root's link to nobody's file", 0, 65534, 6, CANT_OPEN_OUTPUT),
                ("root's link to nothing", 0, None, 6, CANT_OPEN_OUTPUT),
                ("nobody's link to root's file", 65534, 0, 0, "")]:
            with self.subTest(name):
                self.clear_real()
                os.chmod(self.path("real"), 0o1777)
                if target_owner is not None:
                    with open(self.path("real/target.wav"), "wb") as f:
                        f.write(earlier)
                    os.chown(self.path("real/target.wav"), target_owner,
                             target_owner)
                    os.chmod(self.path("real/target.wav"), 0o666)
                os.symlink("target.wav", self.path("real/foo.wav"))
                os.chown(self.path("real/foo.wav"), link_owner, link_owner,
                         follow_symlinks=False)
                done = self.in_view("bindfs", "", "view", self.command(
                    "../in/in.wav", "2", "4", tool=tool, prefix=nobody))
                self.assertEqual((done.returncode, done.stdout.decode(),
                                  done.stderr), (status, stdout, b""))
                left = sorted(os.listdir(self.path("real")))
                self.assertEqual(left, ["foo.wav"] + (
                    [] if target_owner is None else ["target.wav"]))
                if target_owner is not None:
                    with open(self.path("real/target.wav"), "rb") as f:
                        self.assertEqual(f.read(), earlier)
                self.assertEqual(os.path.islink(self.path("real/foo.wav")),
                                 status != 0)
                if status == 0:
                    self.assertEqual(self.real("foo.wav"), self.segment)


if __name__ == "__main__":
    main()

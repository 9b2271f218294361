#!/usr/bin/env python3
"""The README's install and uninstall lines, run on this build.

Usage: check_install.py SOURCE BUILD WORK

Each pair of blocks (for every user into /usr/local, for one user into
~/.local) runs as the README gives it, with these changes only: this
build stands for build/tool, reached through a link of that name, so the
install block's build line is not run; and /usr/local and the home
folder lie in WORK.  The uninstall must leave each place exactly
as it found it: as a fresh Debian has it (/usr/local/bin and
/usr/local/share/man, an empty home), and beside other programs' files in
the same folders, which it must not touch.
"""

import os
import shutil
import subprocess
import sys

SOURCE, BUILD, WORK = sys.argv[1:4]
DOCUMENTS = ["README.md", "CONTRIBUTING.md"] + sorted(
    os.path.join("docs", n) for n in os.listdir(os.path.join(SOURCE, "docs"))
    if n.endswith(".md"))


def block(name):
    """The lines of the code block after the marker "<!-- ci: NAME -->",
    wherever it stands, as .ci/run takes them."""
    marker = f"<!-- ci: {name} -->"
    for document in DOCUMENTS:
        with open(os.path.join(SOURCE, document), encoding="utf-8") as f:
            lines = f.read().splitlines()
        if marker in lines:
            start = lines.index("```", lines.index(marker)) + 1
            return lines[start:lines.index("```", start)]
    sys.exit(f"no block marked ci: {name} in the documents")


def tree(top):
    """Every folder and file under top, with a file's bytes."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), top)] = None
        for n in files:
            with open(os.path.join(folder, n), "rb") as f:
                found[os.path.relpath(os.path.join(folder, n), top)] = f.read()
    return found


def run(lines, cwd, environment):
    for line in lines:
        done = subprocess.run(["sh", "-c", line], cwd=cwd, env=environment,
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"'{line}' ended with status {done.returncode}:\n"
                     f"{done.stdout}{done.stderr}")


def seed(top, files):
    for path, content in files.items():
        if content is None:
            os.makedirs(os.path.join(top, path), exist_ok=True)
        else:
            os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
            with open(os.path.join(top, path), "w") as f:
                f.write(content)


def case(title, install, uninstall, files, system):
    """Installs, checks that every file the install wrote lies in its
    place, uninstalls, and checks that the place is as it was."""
    shutil.rmtree(WORK, ignore_errors=True)
    clone, home, root = (os.path.join(WORK, n) for n in ("clone", "home", "root"))
    os.makedirs(os.path.join(clone, "build"))
    os.symlink(BUILD, os.path.join(clone, "build", "tool"))
    os.makedirs(home)
    environment = dict(os.environ, HOME=home)
    if system:
        place = top = os.path.join(root, "usr", "local")
        environment["DESTDIR"] = root
        uninstall = [line.replace("/usr/local", place) for line in uninstall]
    else:
        place, top = os.path.join(home, ".local"), home
    seed(top, files)
    before = tree(top)
    run(install, clone, environment)
    with open(os.path.join(BUILD, "install_manifest.txt")) as f:
        written = [root + line if system else line
                   for line in f.read().splitlines() if line]
    for path in written:
        if not path.startswith(place + os.sep) or not os.path.isfile(path):
            sys.exit(f"{title}: the install wrote {path}, not a file in {place}")
    if os.path.join(place, "bin", "snipsec") not in written:
        sys.exit(f"{title}: the install wrote no bin/snipsec: {written}")
    run(uninstall, clone, environment)
    after = tree(top)
    if after != before:
        left = sorted(set(after) - set(before))
        gone = sorted(set(before) - set(after))
        changed = sorted(n for n in set(after) & set(before) if after[n] != before[n])
        sys.exit(f"{title}: the uninstall left {left}, removed {gone}, "
                 f"changed {changed}")
    print(f"{title}: the {len(written)} files installed are gone, "
          "and the rest is as it was")


def main():
    system = [line for line in block("install") if line.startswith("cmake --install")]
    if not system:
        sys.exit("the block marked ci: install holds no cmake --install line")
    fresh_debian = {"bin": None, "share/man": None}
    theirs = "another program's\n"
    others = {"bin/other": theirs, "share/man/man1/other.1": theirs,
              "share/doc/other/README": theirs}
    others_home = {".profile": theirs,
                   **{".local/" + n: c for n, c in others.items()}}
    for title, files in (("fresh", fresh_debian), ("beside others",
                                                   {**fresh_debian, **others})):
        case(f"for every user, {title}", system, block("uninstall"), files, True)
    for title, files in (("fresh", {}), ("beside others", others_home)):
        case(f"for one user, {title}", block("install-user"),
             block("uninstall-user"), files, False)
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The harness of vornbek-make's tests: the built programs under test, how a test runs vornbek-make,
what its refusals share, and the small helpers for a pair of files.

The tests, a file a feature, are the make_*_test.py files beside this one; make_test.py runs them all
with the options main() reads: the plain build's programs, or with --windows-programs the Windows
build's, whose .cmd script Wine runs.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass
from typing import Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# What a test could not do here is said, never passed over as a pass: the tests say it through this.
from not_run import cannot_run  # noqa: E402,F401


@dataclass
class Build:
    """The programs under test, as the command line names them: main() sets them before any test runs."""
    make: str = ""  # the built vornbek-make
    tool_folder: str = ""  # a folder where "vornbek" is the built vornbek, put on a shell's PATH
    sanitized: bool = False  # the build has sanitizers: no multi-GiB files
    page: Optional[bytes] = None  # the page as built, with no patch in it; None in a build without one
    interpose: str = ""  # tests/cli/interpose.c, built, where the build can preload it
    windows_folder: str = ""  # the Windows build's folder, where run-under-wine runs the .cmd script under Wine


build = Build()
MIB = 1 << 20


def run_make(*args, cwd):
    return subprocess.run([build.make, *args], cwd=cwd, capture_output=True, timeout=600)


def longest_line() -> int:
    """What vornbek-make allows here: the one argument of sh -c, the line's newline in it (32 pages
    less the newline and the NUL), at most half of an argument list."""
    return min(32 * os.sysconf("SC_PAGESIZE") - 2, os.sysconf("SC_ARG_MAX") // 2)


TOO_LONG = b"more than the system accepts (%d bytes)" % longest_line()
# Why codes outgrow any limit, said after a refusal of too many of them; and, where the build has a
# page, what takes more.
TOO_LONG_WHY = (b": each changed byte takes two digits, and an inserted byte shifts every byte after it, "
                b"which the codes can only rewrite, not move")
TOO_LONG_SET = (b". vornbek-make --set writes the line as a set of one line instead, which vornbek --set FILE runs, "
                b"whatever its length")
TOO_LONG_PAGE = b"; vornbek-make --html writes a page, which takes up to 16 MiB of codes"


def md5_upper(data: bytes) -> str:
    return hashlib.md5(data).hexdigest().upper()


def sparse_file(path: str, size: int, writes: dict) -> None:
    """A sparse file of size bytes, holding the given bytes at the given offsets and zeros elsewhere."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in writes.items():
            f.seek(offset)
            f.write(data)


# A name that a terminal shows as "vornbek x 1 0 1 y; touch PWNED #" if it is printed raw.
CR_ATTACK = "m\rvornbek x 1 0 1 y; touch PWNED #"


# Each reorders the text shown around it.
BIDIRECTIONAL_CONTROLS = "\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"


def terminal_controls(output: bytes):
    """The characters of output, line ends aside, that a terminal would act on or that reorder it."""
    text = output.decode("utf-8", "surrogateescape").replace("\n", "")
    return [c for c in text if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or 0xDC80 <= ord(c) <= 0xDC9F
            or c in BIDIRECTIONAL_CONTROLS]


class Refusing(unittest.TestCase):
    def refused(self, folder, *args, says: bytes, status=1):
        made = run_make(*args, cwd=folder)
        self.assertEqual(made.returncode, status)
        self.assertEqual(made.stdout, b"")
        self.assertIn(says, made.stderr)
        self.assertEqual(terminal_controls(made.stderr), [], made.stderr)
        if status == 1:
            self.assertEqual(made.stderr.count(b"\n"), 1, made.stderr)


def read_files(folder: str, names) -> dict:
    """Returns the bytes of each of names that exists in folder."""
    held = {}
    for name in names:
        if os.path.exists(os.path.join(folder, name)):
            with open(os.path.join(folder, name), "rb") as f:
                held[name] = f.read()
    return held


def write_pair(folder: str, original_name: str, original: bytes, modified_name: str, modified: bytes) -> None:
    for name, data in ((original_name, original), (modified_name, modified)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    """Takes the programs under test from the command line, then runs the tests of the program's
    __main__ module (the classes it holds), or those the rest of the command line names."""
    if "--windows-programs" in sys.argv:
        # run-under-wine: the .cmd script, with the Windows build's programs under Wine.
        parser = argparse.ArgumentParser()
        parser.add_argument("--windows-programs", required=True, help="the folder of vornbek.exe and vornbek-make.exe")
        options, rest = parser.parse_known_args()
        build.windows_folder = os.path.abspath(options.windows_programs)
        unittest.main(argv=[sys.argv[0]] + rest)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--make", required=True, help="path of the built vornbek-make")
    parser.add_argument("--tool", required=True, help="path of the built vornbek")
    parser.add_argument("--sanitized", action="store_true", help="the build has sanitizers: no multi-GiB files")
    parser.add_argument("--interpose", default="", help="the preloaded test library (tests/cli/interpose.c)")
    page = parser.add_mutually_exclusive_group(required=True)
    page.add_argument("--page", help="the page as built, which vornbek-make carries")
    page.add_argument("--no-page", action="store_true", help="vornbek-make carries no page")
    options, rest = parser.parse_known_args()
    if options.page:
        with open(options.page, "rb") as f:
            build.page = f.read()
    build.sanitized = options.sanitized
    build.interpose = os.path.abspath(options.interpose) if options.interpose else ""
    build.make = os.path.abspath(options.make)
    tool = os.path.abspath(options.tool)
    # The printed line calls "vornbek"; give the shell a folder where that name is the built tool.
    folder = tempfile.mkdtemp(prefix="vornbek-path-")
    os.symlink(tool, os.path.join(folder, "vornbek"))
    build.tool_folder = folder
    try:
        unittest.main(argv=[sys.argv[0]] + rest)
    finally:
        os.remove(os.path.join(folder, "vornbek"))
        os.rmdir(folder)

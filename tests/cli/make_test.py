#!/usr/bin/env python3
"""vornbek-make through the built programs.

The round trip: for random pairs of files, the line vornbek-make prints, run by a POSIX shell with
the built vornbek on its PATH, recreates MODIFIED exactly. Then the refusals and the quoting of
awkward names, and the page that --html writes.
"""
import argparse
import glob
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from not_run import cannot_run  # noqa: E402

MAKE = ""
SANITIZED = False
PAGE = None  # the page as built, with no patch in it; None in a build without one
TOOL_FOLDER = ""
INTERPOSE = ""  # tests/cli/interpose.c, built, where the build can preload it
WINDOWS_FOLDER = ""  # the Windows build's folder, where run-under-wine runs the .cmd script under Wine
MIB = 1 << 20


def run_make(*args, cwd):
    return subprocess.run([MAKE, *args], cwd=cwd, capture_output=True, timeout=600)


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


def mutate(rng: random.Random, original: bytes) -> bytes:
    """A modified file: scattered or clustered changes, a grown tail of zeros or of data."""
    data = bytearray(original)
    kind = rng.choice(["identical", "scattered", "clustered", "zero tail", "data tail", "mixed"])
    if kind in ("scattered", "mixed") and data:
        for _ in range(rng.randint(1, 200)):
            data[rng.randrange(len(data))] = rng.randrange(256)
    if kind in ("clustered", "mixed") and data:
        for _ in range(rng.randint(1, 5)):
            start = rng.randrange(len(data))
            for i in range(start, min(len(data), start + rng.randint(1, 2000))):
                data[i] = rng.randrange(256)
    if kind in ("zero tail", "mixed"):
        data += bytes(rng.randint(1, 100000))
    if kind in ("data tail", "mixed"):
        data += bytes(rng.randrange(256) for _ in range(rng.randint(1, 3000)))
    return bytes(data)


class RoundTrip(unittest.TestCase):
    def round_trip(self, folder, original_name, modified_name, original: bytes, modified: bytes):
        with open(os.path.join(folder, original_name), "wb") as f:
            f.write(original)
        with open(os.path.join(folder, modified_name), "wb") as f:
            f.write(modified)
        # A name that starts with - comes after --.
        options = ["--"] if original_name.startswith("-") or modified_name.startswith("-") else []
        made = run_make(*options, original_name, modified_name, cwd=folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stderr, b"")
        line = made.stdout
        self.assertTrue(line.endswith(b"\n") and line.count(b"\n") == 1, line[:200])
        # The new file's digest, its own word after the destination, before the codes.
        words = shlex.split(line.decode("utf-8", "surrogateescape"))
        self.assertEqual(words[6], "md5=" + md5_upper(modified), line[:200])
        os.remove(os.path.join(folder, modified_name))  # the line must make it again from nothing
        env = dict(os.environ, PATH=TOOL_FOLDER + os.pathsep + os.environ.get("PATH", ""))
        result = subprocess.run(["sh", "-c", line.decode("utf-8", "surrogateescape")], cwd=folder,
                                env=env, capture_output=True, timeout=120)
        self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
        with open(os.path.join(folder, modified_name), "rb") as f:
            self.assertTrue(f.read() == modified, "MODIFIED was not recreated")
        with open(os.path.join(folder, original_name), "rb") as f:
            self.assertTrue(f.read() == original, "ORIGINAL changed")
        return line

    def test_line_word_for_word(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, data in (("a.bin", b"original bytes"), ("b.bin", b"Original bytes!")):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            digest = md5_upper(b"original bytes").encode()
            made = run_make("a.bin", "b.bin", cwd=folder)
            self.assertEqual(made.stdout, b"vornbek a.bin 14 " + digest + b" 15 b.bin md5=" +
                             md5_upper(b"Original bytes!").encode() + b" 00000000:4F 0000000E:21\n")

    def test_in_place(self):
        """--in-place names ORIGINAL as the destination, word for word in either quoting, and the line,
        run, turns ORIGINAL itself into MODIFIED and leaves MODIFIED as it was."""
        # The new file's digest is MODIFIED's, whatever the destination is named.
        digests = (md5_upper(b"original bytes").encode(), md5_upper(b"Original bytes!").encode())
        for args, line in [
            (("--in-place", "a.bin", "b.bin"), b"vornbek a.bin 14 %s 15 a.bin md5=%s 00000000:4F 0000000E:21\n"),
            (("a.bin", "b.bin", "--in-place"), b"vornbek a.bin 14 %s 15 a.bin md5=%s 00000000:4F 0000000E:21\n"),
            (("--cmd", "--in-place", "a b.bin", "b.bin"),
             b'vornbek "a b.bin" 14 %s 15 "a b.bin" md5=%s 00000000:4F 0000000E:21\n'),
        ]:
            with self.subTest(args=args), tempfile.TemporaryDirectory() as folder:
                original_name = [arg for arg in args if not arg.startswith("-")][0]
                for name, data in ((original_name, b"original bytes"), ("b.bin", b"Original bytes!")):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                made = run_make(*args, cwd=folder)
                self.assertEqual((made.returncode, made.stderr, made.stdout), (0, b"", line % digests))
        env = dict(os.environ, PATH=TOOL_FOLDER + os.pathsep + os.environ.get("PATH", ""))
        # (original's name, original, modified): a plain pair, a grown tail, names a shell or vornbek
        # could misread.
        rows = [
            ("a.bin", b"original bytes", b"Original bytes!"),
            ("it's $(x).bin", b"abc", b"abC" + bytes(3000) + b"tail"),
            ("00000002:AB", b"abc", b"ab\xab"),
            ("-dash.bin", b"same", b"same"),
        ]
        for name, original, modified in rows:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                for file, data in ((name, original), ("modified.bin", modified)):
                    with open(os.path.join(folder, file), "wb") as f:
                        f.write(data)
                made = run_make("--in-place", "--", name, "modified.bin", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                result = subprocess.run(["sh", "-c", made.stdout.decode("utf-8", "surrogateescape")], cwd=folder,
                                        env=env, capture_output=True, timeout=120)
                self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
                self.assertEqual(sorted(os.listdir(folder)), sorted([name, "modified.bin"]))
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertTrue(f.read() == modified, "ORIGINAL was not turned into MODIFIED")
                with open(os.path.join(folder, "modified.bin"), "rb") as f:
                    self.assertTrue(f.read() == modified, "MODIFIED changed")

    def test_random_pairs(self):
        rng = random.Random(20261212)
        refused = 0
        with tempfile.TemporaryDirectory() as folder:
            for round_number in range(60):
                size = rng.choice([0, 1, 63, 64, 65, 1000, rng.randint(0, 4 * MIB)])
                original = rng.randbytes(size)
                modified = mutate(rng, original)
                with self.subTest(round=round_number, size=size, grown=len(modified) - size):
                    try:
                        self.round_trip(folder, "a.bin", "b.bin", original, modified)
                    except AssertionError:
                        # A line the system would not take is refused; that is the one allowed outcome
                        # besides a working line.
                        made = run_make("a.bin", "b.bin", cwd=folder)
                        if TOO_LONG not in made.stderr:
                            raise
                        refused += 1
        print(f"round trip: {60 - refused} of 60 pairs recreated, {refused} refused as too long",
              file=sys.stderr)
        self.assertLess(refused, 15, "too few pairs made it through the round trip")

    def test_awkward_names(self):
        names = ["with space.bin", "it's.bin", "$(echo x)`y`*.bin", "f\u00f6\u00f6.bin",
                 "00000002:AB", "-dash.bin"]
        with tempfile.TemporaryDirectory() as folder:
            for i, name in enumerate(names):
                with self.subTest(name=name):
                    self.round_trip(folder, "orig " + name, name, b"original bytes",
                                    b"Original bytes\0\0\0!")
            # Names that a shell would expand or a program read as an option, taken as they are:
            # (original, modified). ~root is a user every system has; were a ~ expanded, the source
            # would be missing or the destination a folder, and nothing would be written.
            os.mkdir(os.path.join(folder, "~root"))
            for original, modified in (("--cmd", "--help"), ("~root/x", "~"), ("-", "-n")):
                with self.subTest(original=original, modified=modified):
                    self.round_trip(folder, original, modified, b"original bytes", b"Original bytes!")
            with self.subTest(name="bytes that are not UTF-8"):
                original, modified = os.fsdecode(b"o\xff"), os.fsdecode(b"m\xfe\xc3")
                self.round_trip(folder, original, modified, b"abc", b"abd")


    def test_line_as_long_as_the_system_takes(self):
        """Far past Windows' 32,766 characters: a line of exactly the longest length runs through sh -c,
        and one a byte longer is refused."""
        limit = longest_line()

        def files_for(length):
            """A name and a size for which one code over every byte of a modified file as long as the
            original's zeros gives a line of length bytes."""
            for name in ("b.bin", "bb.bin"):  # one of them gives the line the length's parity
                for count in range(length // 2 - 80, length // 2):
                    head = "vornbek a.bin %d %s %d %s md5=%s 00000000:" % (count, "0" * 32, count, name, "0" * 32)
                    if len(head) + 2 * count == length:
                        return name, count
            self.fail("no files make a line of %d bytes" % length)

        with tempfile.TemporaryDirectory() as folder:
            name, count = files_for(limit)
            line = self.round_trip(folder, "a.bin", name, bytes(count), b"\x11" * count)
            self.assertEqual(len(line), limit + 1)  # and its newline
            if limit == 32 * os.sysconf("SC_PAGESIZE") - 2:
                # The limit is the kernel's own: one byte more and sh -c cannot even start.
                with self.assertRaises(OSError):
                    subprocess.run(["sh", "-c", line.decode() + " "], capture_output=True, timeout=60)
            name, count = files_for(limit + 1)
            for file, data in (("a.bin", bytes(count)), (name, b"\x11" * count)):
                with open(os.path.join(folder, file), "wb") as f:
                    f.write(data)
            made = run_make("a.bin", name, cwd=folder)
            self.assertEqual((made.returncode, made.stdout), (1, b""), made.stderr)
            self.assertIn(TOO_LONG, made.stderr)


def sparse_file(path: str, size: int, writes: dict) -> None:
    """A sparse file of size bytes, holding the given bytes at the given offsets and zeros elsewhere."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in writes.items():
            f.seek(offset)
            f.write(data)


class PastFourGiB(unittest.TestCase):
    def test_sparse_pairs_round_trip(self):
        """Files past 4 GiB: the line marks its digest and writes long codes only where needed, and
        run, it makes MODIFIED again, byte for byte."""
        big, five = (6 << 30), (5 << 30)
        four = 1 << 32
        # (name, original, modified, codes the line must hold, whether the digest is marked)
        rows = [
            ("a 6 GiB file changed at both ends", (big, {0: b"head", big - 4: b"tail"}),
             (big, {0: b"HEAD", big - 4: b"TAIL"}), [b" 00000000:48454144", b" 017FFFFFFC:5441494C"], True),
            ("12 bytes grown to 5 GiB", (12, {0: b"twelve bytes"}),
             (five, {0: b"twelve bytes", five - 1: b"\xee"}), [b" 013FFFFFFF:EE"], True),
            ("below 4 GiB: 8-digit offsets, no mark", (12, {0: b"twelve bytes"}), (100, {0: b"Twelve bytes", 99: b"!"}),
             [b" 00000000:54", b" 00000063:21"], False),
        ]
        env = dict(os.environ, PATH=TOOL_FOLDER + os.pathsep + os.environ.get("PATH", ""))
        for name, (original_size, original), (modified_size, modified), codes, marked in rows:
            if SANITIZED and modified_size > four:
                continue  # gigabytes through a sanitized build take minutes; the plain build reads them
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                sparse_file(os.path.join(folder, "a.bin"), original_size, original)
                sparse_file(os.path.join(folder, "b.bin"), modified_size, modified)
                made = run_make("a.bin", "b.bin", cwd=folder)
                self.assertEqual(made.returncode, 0, made.stderr)
                line = made.stdout
                for code in codes:
                    self.assertIn(code, line)
                self.assertEqual(b" 64:" in line, marked, line)
                os.rename(os.path.join(folder, "b.bin"), os.path.join(folder, "expected.bin"))
                result = subprocess.run(["sh", "-c", line.decode()], cwd=folder, env=env, capture_output=True,
                                        timeout=600)
                self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
                same = subprocess.run(["cmp", "b.bin", "expected.bin"], cwd=folder, capture_output=True)
                self.assertEqual(same.returncode, 0, same.stdout)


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


class Refusals(Refusing):
    def test_refusals(self):
        with tempfile.TemporaryDirectory() as folder:
            def write(name, data):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            write("long", b"x" * 100)
            write("short", b"x" * 99)
            write("100%", b"x" * 100)
            # Each byte changed costs two digits: twice as long as the system's longest line.
            write("changed", bytes(range(1, 256)) * (longest_line() // 255 + 1))
            write("base", bytes(255 * (longest_line() // 255 + 1)))
            write("empty", b"")
            write("tail", b"x" * 99 + b"y" + bytes(3000) + b"z" * 5000)
            write(CR_ATTACK, b"x" * 100)
            os.mkfifo(os.path.join(folder, "fifo"))  # no writer ever comes: opening must not wait for one
            cases = [
                (("long", "short"), b"'short' is shorter than 'long'"),
                (("missing", "long"), b"cannot read 'missing': No such file or directory\n"),
                (("long", "missing"), b"cannot read 'missing': No such file or directory\n"),
                (("missing/x", "long"), b"cannot read 'missing/x': No such file or directory\n"),
                (("long/x", "long"), b"cannot read 'long/x': Not a directory\n"),
                ((".", "long"), b"cannot read '.'"),
                (("long", "fifo"), b"cannot read 'fifo'"),
                (("base", "changed"), TOO_LONG + TOO_LONG_WHY + TOO_LONG_SET + (TOO_LONG_PAGE if PAGE is not None else b"\n")),
                (("--cmd", "long", "100%"), b"'100%' cannot be written safely for cmd.exe"),
                (("long", CR_ATTACK), b"'m\\x0Dvornbek x 1 0 1 y; touch PWNED #' holds a control character"),
                (("--cmd", "short", "tail"), b"more than cmd.exe accepts (8191 characters)" + TOO_LONG_WHY),
                # Shown, "exe\u202etxt.bin" reads "exenib.txt".
                (("long", "exe\u202etxt.bin"), b"'exe\\u202Etxt.bin' holds a bidirectional control"),
                (("\u2067long\u2069", "long"), b"'\\u2067long\\u2069' holds a bidirectional control"),
                (("--cmd", "long", "f\u00f6\u00f6"), "'f\u00f6\u00f6' holds a character outside ASCII".encode()),
                # /proc files say they hold nothing and give their text when read: grown, as it were.
                (("empty", "/proc/version"), b"'/proc/version' changed size while it was read"),
                (("/proc/version", "long"), b"'/proc/version' changed size while it was read"),
                # A regular file of no size whose every read fails: a read's reason is kept as an open's is.
                (("/proc/self/mem", "long"), b"cannot read '/proc/self/mem': Input/output error\n"),
                # A line from the empty source makes a file; it has no file of its own to patch in place.
                (("--in-place", "/dev/null", "long"), b"'/dev/null' is the empty source, which --in-place cannot "
                                                      b"patch: a line from it makes a new file, named by MODIFIED\n"),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says)

    def test_usage_errors(self):
        """A command line that does not say what to do exits with 2 and shows the usage."""
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (("only-one",), b"vornbek-make: one file given ('only-one'): ORIGINAL and MODIFIED are needed\n"
                                b"usage: vornbek-make"),
                ((), b"vornbek-make: no files given: ORIGINAL and MODIFIED are needed\nusage: vornbek-make"),
                (("a", "b", "c"), b"vornbek-make: 3 files given: only ORIGINAL and MODIFIED, two of them\n"),
                (("--foo", "a", "b"), b"vornbek-make: unknown option '--foo'\nusage: vornbek-make"),
                (("a", "b", "-x"), b"vornbek-make: unknown option '-x'\n"),
                (("-", "a"), b"vornbek-make: unknown option '-'\n"),
                (("--cmd=1", "a", "b"), b"vornbek-make: unknown option '--cmd=1'\n"),
                (("--\x1b[2J", "a", "b"), b"vornbek-make: unknown option '--\\x1B[2J'\n"),
                (("a", "--", "b", "--cmd"), b"usage: vornbek-make"),  # after --, --cmd is a name
                (("--html", "--cmd", "a", "b"), b"vornbek-make: --html and --cmd do not go together\n"),
                (("a", "b", "--cmd", "--html"), b"vornbek-make: --html and --cmd do not go together\n"),
                (("--html", "a"), b"vornbek-make: one file given ('a')"),
                (("--html",), b"vornbek-make: no files given"),
                (("--html", "--", "a", "b", "c"), b"vornbek-make: 3 files given"),
                (("--script", "--html", "a", "b"), b"vornbek-make: --html and --script do not go together\n"),
                # Two folders (the test's folder twice) make a set, for which there is no script.
                (("--script", ".", "."), b"vornbek-make: --script makes a script for two files, not for two folders\n"),
                (("--set", "--html", "a", "b"), b"vornbek-make: --set and --html do not go together\n"),
                (("--script", "--set", "a", "b"), b"vornbek-make: --set and --script do not go together\n"),
                (("--partial", "a", "b"), b"vornbek-make: --partial is for two folders, whose set may leave some "
                                          b"differences\n"),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says, status=2)
            # The version is vornbek's own, as vornbek --version prints it.
            version = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), "--version"], capture_output=True,
                                     timeout=60).stdout.splitlines()[-1]
            self.assertTrue(version.startswith(b"vornbek "), version)
            for args in (("--version",), ("a", "--version", "--foo"), ("--version", "--html")):
                with self.subTest(args=args):
                    made = run_make(*args, cwd=folder)
                    self.assertEqual((made.returncode, made.stderr, made.stdout),
                                     (0, b"", b"vornbek-make " + version[len(b"vornbek "):] + b"\n"))
            for args in (("--help",), ("a", "--help", "--foo")):
                with self.subTest(args=args):
                    made = run_make(*args, cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    self.assertTrue(made.stdout.startswith(b"usage: vornbek-make [--cmd | --html] [--script | --set] [--in-place] [--] ORIGINAL MODIFIED\n"),
                                    made.stdout)

    def test_a_file_written_while_it_is_read(self):
        """Another program changes a byte of either file, keeping its size, while vornbek-make reads
        the pair: a line from what was read would recreate neither the old MODIFIED nor the new."""
        if not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized build loads")
        original = bytes((i * 7 + 3) % 251 for i in range(3 * MIB + 5))
        modified = bytearray(original)
        modified[2 * MIB + 9] ^= 0xFF
        for changed in ("original.bin", "modified.bin"):
            with self.subTest(changed=changed), tempfile.TemporaryDirectory() as folder:
                for name, data in (("original.bin", original), ("modified.bin", modified)):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                # Read 3 is the second piece of the original, after the first piece of each file.
                env = dict(os.environ, LD_PRELOAD=INTERPOSE,
                           VORNBEK_CHANGE_AT_READ=os.path.join(folder, changed) + "|3")
                made = subprocess.run([MAKE, "original.bin", "modified.bin"], cwd=folder, env=env,
                                      capture_output=True, timeout=600)
                self.assertEqual(made.stdout, b"")
                self.assertEqual(made.returncode, 1)
                self.assertEqual(made.stderr, b"vornbek-make: '%s' changed while it was read; run vornbek-make "
                                 b"again once nothing writes it\n" % changed.encode())

    def test_file_shorter_than_its_size(self):
        # A sysfs attribute reports a size of 4096 bytes and holds a few: read, it falls short of its
        # size as a file cut while it is read does.
        short_file = "/sys/devices/system/cpu/online"
        if not os.path.isfile(short_file):
            cannot_run(self, "no sysfs here")
        with open(short_file, "rb") as f:
            if os.path.getsize(short_file) <= len(f.read()):
                cannot_run(self, "no file here falls short of its size")
        with tempfile.TemporaryDirectory() as folder:
            for name, size in (("small", 1), ("large", os.path.getsize(short_file) + 1)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"x" * size)
            says = b"'" + short_file.encode() + b"' changed size while it was read"
            for args in (("small", short_file), (short_file, "large")):
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says)

    def test_cmd_quoting(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("a b.bin", "c.bin"):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"same")
            digest = md5_upper(b"same").encode()
            # Options stand anywhere before --.
            for args in (("--cmd", "a b.bin", "c.bin"), ("a b.bin", "c.bin", "--cmd"),
                         ("--cmd", "--", "a b.bin", "c.bin")):
                with self.subTest(args=args):
                    made = run_make(*args, cwd=folder)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    self.assertEqual(made.stdout, b'vornbek "a b.bin" 4 ' + digest + b" 4 c.bin md5=" + digest + b"\n")


FOLDER = "folder"  # a row's entry that is a folder
LINK = "link"  # a row's entry that is a symbolic link to changed.bin
OTHER_LINK = "other link"  # a row's entry that is a symbolic link to same.bin
FIFO = "fifo"  # a row's entry that is a named pipe
HARD_LINK = "hard link"  # (HARD_LINK, path): a row's entry that is a hard link to an earlier row's file, on its side

# A tree on each side: (path, what ORIGINAL has there, what MODIFIED has there), None where it has
# nothing. Folders on the way are made as they are needed.
TREE = [
    ("changed.bin", b"abc", b"abd"),
    ("same.bin", b"same", b"same"),
    ("left.bin", b"x", None),
    ("right.bin", None, b"y"),
    ("nested/deeper/file.txt", b"one", b"One"),
    ("nested/same.txt", b"s", b"s"),
    ("new-folder/n", None, b"n"),
    ("it's a name.txt", b"q", b"Q"),
    ("empty", b"", b"grown"),
    ("link", LINK, LINK),
    ("moved-link", LINK, OTHER_LINK),
    ("a-b", b"1", b"2"),  # before a/c: the order is the whole path's bytes, and - is before /
    ("a/c", b"1", b"2"),
    ("kind", FOLDER, b"file"),
    ("only-left", FOLDER, None),
    ("shorter.bin", b"long", b"lo"),
    ("fifo", FIFO, FIFO),
]
# TREE's differences that no line makes, in the order of their paths, and why.
TREE_UNMADE = [
    ("kind", "it is a folder in ORIGINAL and a file in MODIFIED; a line patches a file's bytes, and turns no "
     "folder into a file or a file into a folder"),
    ("left.bin", "it is only in ORIGINAL (a file); no line removes anything"),
    ("moved-link", "it is a symbolic link in ORIGINAL and in MODIFIED, with another target; vornbek-make follows "
     "no symbolic link, and no line makes one"),
    ("new-folder", "it is only in MODIFIED (a folder); a line makes only a file, in a folder that is there"),
    ("only-left", "it is only in ORIGINAL (a folder); no line removes anything"),
    ("shorter.bin", "'new/shorter.bin' is shorter than 'old/shorter.bin'; vornbek never makes a file shorter "
     "than its source"),
]
# TREE's lines, with {p} for the path separator and {n} for the empty source of each form; tree_digests()
# fills in the digests.
TREE_LINES = """\
vornbek a-b 1 {d1} 1 a-b md5={d2} 00000000:32
vornbek a{p}c 1 {d1} 1 a{p}c md5={d2} 00000000:32
vornbek changed.bin 3 {dabc} 3 changed.bin md5={dabd} 00000002:64
vornbek empty 0 {dempty} 5 empty md5={dgrown} 00000000:67726F776E
vornbek {q}it's a name.txt{q} 1 {dq} 1 {q}it's a name.txt{q} md5={dQ} 00000000:51
vornbek nested{p}deeper{p}file.txt 3 {done} 3 nested{p}deeper{p}file.txt md5={dOne} 00000000:4F
vornbek {n} 0 {dempty} 1 right.bin md5={dy} 00000000:79
"""


def tree_digests() -> dict:
    """The digests that TREE_LINES names: each file's before, and after as its line's md5= says."""
    return {"dempty": md5_upper(b""), "d1": md5_upper(b"1"), "d2": md5_upper(b"2"), "dabc": md5_upper(b"abc"),
            "dabd": md5_upper(b"abd"), "dgrown": md5_upper(b"grown"), "dq": md5_upper(b"q"), "dQ": md5_upper(b"Q"),
            "done": md5_upper(b"one"), "dOne": md5_upper(b"One"), "dy": md5_upper(b"y")}


WHOLE_HEAD = ("{c} A vornbek set made by vornbek-make: it turns the files of 'old' into those of 'new'. "
              "Run it in 'old' with: vornbek --set FILE\n"
              "{c} vornbek-make follows no symbolic link; every difference between the folders has a line below.\n")
PARTIAL_HEAD = ("{c} A partial vornbek set made by vornbek-make --partial: it turns the files of 'old' into those "
                "of 'new' but for {count}, which it leaves as {they}. Run it in 'old' with: vornbek --set FILE\n")
NO_SET = ("vornbek-make: no set written: {count} no line, and a set that leaves them would not make MODIFIED; "
          "vornbek-make --partial writes it all the same\n")
PARTIAL = "vornbek-make: the set is partial: {count} no line; its first comments say which\n"


def count_of(unmade) -> dict:
    """The words a head and standard error use for so many differences without a line."""
    return {"count": "%d difference%s" % (len(unmade), "" if len(unmade) == 1 else "s"),
            "they": "it is" if len(unmade) == 1 else "they are"}


def partial_set(unmade, lines: str, cmd: bool = False) -> str:
    """The text of a partial set that leaves unmade, the (path, why) of each, and holds lines."""
    comment = "REM" if cmd else "#"
    text = PARTIAL_HEAD.format(c=comment, **count_of(unmade))
    for path, why in unmade:
        text += "%s no line for '%s': %s\n" % (comment, path.replace("/", "\\") if cmd else path, why)
    return text + lines


def unmade_said(unmade, partial: bool) -> bytes:
    """What standard error says of a folder pair with the differences unmade, and with or without
    --partial."""
    said = "".join("vornbek-make: no line for '%s': %s\n" % each for each in unmade)
    counted = count_of(unmade)["count"] + (" has" if len(unmade) == 1 else " have")
    return (said + (PARTIAL if partial else NO_SET).format(count=counted)).encode()


def md5_upper(data: bytes) -> str:
    return hashlib.md5(data).hexdigest().upper()


def make_trees(folder: str, rows) -> None:
    """Makes folder/old and folder/new from rows of (path, original, modified)."""
    for side, index in (("old", 1), ("new", 2)):
        os.makedirs(os.path.join(folder, side))
        for row in rows:
            entry, path = row[index], os.path.join(folder, side, row[0])
            if entry is None:
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if entry == FOLDER:
                os.makedirs(path)
            elif entry in (LINK, OTHER_LINK):
                os.symlink("changed.bin" if entry == LINK else "same.bin", path)
            elif entry == FIFO:
                os.mkfifo(path)  # no writer ever comes: the walk must not open it
            elif isinstance(entry, tuple) and entry[0] == HARD_LINK:
                os.link(os.path.join(folder, side, entry[1]), path)
            else:
                with open(path, "wb") as f:
                    f.write(entry)


def tree_of(root: str) -> dict:
    """Every entry under root by its path: a file's bytes, a link's target, or what else it is."""
    found = {}
    for top, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(top, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = ("folder",)
            elif stat.S_ISFIFO(os.lstat(path).st_mode):
                found[key] = ("fifo",)
            else:
                with open(path, "rb") as f:
                    found[key] = ("file", f.read())
    return found


class FolderSets(unittest.TestCase):
    """vornbek-make ORIGINAL_DIR MODIFIED_DIR: a set that makes MODIFIED_DIR from ORIGINAL_DIR whole,
    its lines in the order of the paths' bytes, or no set and each difference that no line makes said;
    with --partial the set all the same, saying first what it leaves."""

    def test_set_text(self):
        digests = tree_digests()
        posix_lines = TREE_LINES.format(p="/", n="/dev/null", q="'", **digests).replace("it's", "it'\\''s")
        cmd_lines = TREE_LINES.format(p="\\", n="NUL", q='"', **digests)
        posix_head = WHOLE_HEAD.format(c="#")
        cmd_head = WHOLE_HEAD.format(c="REM")
        every_line = [row for row in TREE if row[0].split("/")[0] not in dict(TREE_UNMADE)]
        deep = "/".join(["d"] * 513)
        deeper = [(deep, "folders nest here deeper than 512 levels, below which vornbek-make does not go")]
        long_codes = "11" * 70000  # past the longest command the system takes
        # (rows, options, set, exit status, standard error); --in-place changes nothing: every line is
        # in place.
        cases = [
            (TREE, (), "", 1, unmade_said(TREE_UNMADE, partial=False)),
            (TREE, ("--html",) if PAGE is not None else ("--cmd",), "", 1, unmade_said(TREE_UNMADE, partial=False)),
            (TREE, ("--partial",), partial_set(TREE_UNMADE, posix_lines), 1, unmade_said(TREE_UNMADE, partial=True)),
            (TREE, ("--partial", "--cmd"), partial_set(TREE_UNMADE, cmd_lines, cmd=True), 1,
             unmade_said(TREE_UNMADE, partial=True)),
            (TREE, ("--in-place", "--partial"), partial_set(TREE_UNMADE, posix_lines), 1,
             unmade_said(TREE_UNMADE, partial=True)),
            (every_line, (), posix_head + posix_lines, 0, b""),
            (every_line, ("--cmd",), cmd_head + cmd_lines, 0, b""),
            ([("same", b"x", b"x")], ("--cmd",), cmd_head, 0, b""),
            # The walk goes 512 folders down, and says so of the 513th.
            ([("d/" * 513 + "f", b"a", b"b")], (), "", 1, unmade_said(deeper, partial=False)),
            ([("d/" * 512 + "f", b"a", b"b")], (),
             posix_head + "vornbek %sf 1 %s 1 %sf md5=%s 00000000:62\n" % ("d/" * 512, md5_upper(b"a"), "d/" * 512,
                                                                          md5_upper(b"b")), 0, b""),
            # A set's line is as long as its codes: past cmd.exe's 8,191 characters and the system's limit.
            ([("long.bin", bytes(70000), b"\x11" * 70000)], ("--cmd",),
             cmd_head + "vornbek long.bin 70000 %s 70000 long.bin md5=%s 00000000:%s\n" % (
                 md5_upper(bytes(70000)), md5_upper(b"\x11" * 70000), long_codes), 0, b""),
        ]
        for rows, options, expected, status, error in cases:
            with self.subTest(options=options, rows=len(rows)), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = run_make(*options, "old", "new", cwd=folder)
                self.assertEqual(made.stdout.decode(), expected)
                self.assertEqual((made.returncode, made.stderr.decode()), (status, error.decode()))

    def test_the_set_makes_modified_whole(self):
        """Applied to a copy of ORIGINAL with vornbek --set, and as sh runs it with the built vornbek on
        the PATH, the set makes MODIFIED exactly: links, pipes and all, long lines and new files too."""
        grown = bytes((i * 13) % 251 for i in range(300000))
        rows = [row for row in TREE if row[0].split("/")[0] not in dict(TREE_UNMADE)] + [
            ("grown-in-the-middle.bin", grown, grown[:150000] + b"\x5a" * 100000 + grown[150000:]),
            ("nested/new-beside.txt", None, b"made from nothing\n"),
            ("nested/empty-new", None, b""),
        ]
        env = dict(os.environ, PATH=TOOL_FOLDER + os.pathsep + os.environ.get("PATH", ""))
        for how in ("vornbek --set", "sh"):
            with self.subTest(how), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = run_make("old", "new", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                lines = [line for line in made.stdout.splitlines() if not line.startswith(b"#")]
                self.assertGreater(max(len(line) for line in lines), longest_line())
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                if how == "sh":
                    # sh takes no line past the system's limit: it runs the short ones, each a command.
                    short = b"".join(line + b"\n" for line in made.stdout.splitlines() if len(line) < 100000)
                    ran = subprocess.run(["sh", "-c", short.decode()], cwd=os.path.join(folder, "old"), env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual(ran.stdout.count(b"Patched successfully\n"), len(lines) - 1, ran.stdout)
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    continue
                ran = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), "--set", "../the.set"], cwd=os.path.join(folder, "old"),
                                     capture_output=True, timeout=120)
                self.assertEqual(ran.stdout.count(b"Patched successfully\n"), len(lines), ran.stdout)
                self.assertEqual(tree_of(os.path.join(folder, "old")), tree_of(os.path.join(folder, "new")))

    def test_hard_links(self):
        """Names of one file of ORIGINAL (hard links, as a package's drivers are) that changes get one
        line, for the first: a set writes each file once, and a line replaces its name alone. So no set,
        each other name said; with --partial, run in a copy that keeps the links, the set patches the
        first name and leaves the others as they were. A link that keeps its bytes needs no line."""
        def one_file(name, first):
            return (name, "it is one file with '%s' in ORIGINAL (a hard link), and a set writes each file once: "
                          "the line for '%s' replaces that name alone, and leaves this one as it is" % (first, first))
        v1, v2 = b"driver 1.0", b"driver 1.1 and more"
        line = "vornbek %%s %d %s %d %%s md5=%s 00000009:3120616E64206D6F7265\n" % (len(v1), md5_upper(v1), len(v2),
                                                                                   md5_upper(v2))
        # (rows, the set's lines, the differences with no line); each row's hard link is on its side.
        cases = [
            ([("dri/a.so", v1, v2), ("dri/b.so", (HARD_LINK, "dri/a.so"), (HARD_LINK, "dri/a.so"))],
             line % ("dri/a.so", "dri/a.so"), [one_file("dri/b.so", "dri/a.so")]),
            # Three names in two folders: the first in the order of the paths has the line.
            ([("lib/z.so", v1, v2), ("dri/a.so", (HARD_LINK, "lib/z.so"), (HARD_LINK, "lib/z.so")),
              ("lib/m.so", (HARD_LINK, "lib/z.so"), (HARD_LINK, "lib/z.so"))],
             line % ("dri/a.so", "dri/a.so"), [one_file("lib/m.so", "dri/a.so"), one_file("lib/z.so", "dri/a.so")]),
            # Only one name changes: its line leaves the other name as MODIFIED has it.
            ([("a.so", v1, v2), ("b.so", (HARD_LINK, "a.so"), v1)], line % ("a.so", "a.so"), []),
            # Linked in MODIFIED alone: two files of ORIGINAL, a line each.
            ([("a.so", v1, v2), ("b.so", v1, (HARD_LINK, "a.so"))], line % ("a.so", "a.so") + line % ("b.so", "b.so"),
             []),
        ]
        for rows, lines, unmade in cases:
            with self.subTest(rows=rows), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = run_make("old", "new", cwd=folder)
                if not unmade:
                    self.assertEqual((made.returncode, made.stderr, made.stdout.decode()),
                                     (0, b"", WHOLE_HEAD.format(c="#") + lines))
                else:
                    self.assertEqual((made.returncode, made.stderr, made.stdout),
                                     (1, unmade_said(unmade, partial=False), b""))
                    made = run_make("--partial", "old", "new", cwd=folder)
                    self.assertEqual(made.stdout.decode(), partial_set(unmade, lines))
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                copy = os.path.join(folder, "copy")
                subprocess.run(["cp", "-a", os.path.join(folder, "old"), copy], check=True)  # links kept
                ran = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), "--set", "../the.set"], cwd=copy,
                                     capture_output=True, timeout=60)
                self.assertEqual(ran.stdout.splitlines()[-1], b"Patched successfully", ran.stdout)
                expected = tree_of(os.path.join(folder, "new"))
                for path, _ in unmade:
                    expected[path] = ("file", v1)
                self.assertEqual(tree_of(copy), expected)

    def test_another_program_at_work(self):
        """A file changed while its line is made, or swapped for a link to a file outside the tree after
        its folder was listed, ends the set there with a line that no vornbek runs, and the reason on
        standard error; no byte of the file outside gets into the set."""
        if not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized build loads")
        big = bytes((i * 7 + 3) % 251 for i in range(3 * MIB + 5))
        secret = b"not for the set \x42\x43"
        # a-big.bin grows, so the walk that finds the differences reads neither file: the reads and
        # the opens counted are those of its line.
        rows = [("a-big.bin", big, big + b"!"), ("b.bin", b"abc", b"abd")]
        changed = b"'old/a-big.bin' changed while it was read; run vornbek-make again once nothing writes it"
        swapped = (b"'new/a-big.bin' is no longer the file that was listed: another program replaced it while "
                   b"vornbek-make ran")
        # Read 3 is the second piece of the original, after the first piece of each file.
        for variable, setting, says in [("VORNBEK_CHANGE_AT_READ", "old/a-big.bin|3", changed),
                                        ("VORNBEK_CHANGE_AT_READ", "new/a-big.bin|4",
                                         changed.replace(b"old/", b"new/")),
                                        ("VORNBEK_LINK_BEFORE_OPEN", "new/a-big.bin|{secret}", swapped)]:
            with self.subTest(variable=variable), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                with open(os.path.join(folder, "secret"), "wb") as f:
                    f.write(secret + big[len(secret):] + b"!")
                env = dict(os.environ, LD_PRELOAD=INTERPOSE,
                           **{variable: setting.format(secret=os.path.join(folder, "secret"))})
                made = subprocess.run([MAKE, "old", "new"], cwd=folder, env=env, capture_output=True, timeout=600)
                self.assertEqual(made.returncode, 1)
                lines = made.stdout.splitlines()
                self.assertEqual(len(lines), 3, made.stdout[:300])
                self.assertTrue(lines[2].startswith(b"NOT A WHOLE SET: "), lines[2])
                self.assertEqual(made.stderr, b"vornbek-make: no line for 'a-big.bin': " + says + b"\nvornbek-make: "
                                 b"the set stops there with a line that no vornbek runs: it is not whole\n")
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                ran = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), "--set", "../the.set"], cwd=os.path.join(folder, "old"),
                                     capture_output=True, timeout=60)
                self.assertEqual(ran.stdout.splitlines()[-1], b"Invalid arguments")

    def test_hostile_names(self):
        """A name that cannot be one word of a line read back as itself gets a comment that shows it
        safely, and the set stays UTF-8 with nothing a terminal acts on."""
        # (name, the POSIX set's line or comment for it, the cmd.exe set's); a word stands for the line
        # that names the file by it.
        rows = [
            ("m\nvornbek x 1 0 1 y; touch PWNED #",
             "# no line for 'm\\x0Avornbek x 1 0 1 y; touch PWNED #': 'm\\x0Avornbek x 1 0 1 y; touch PWNED #' "
             "holds a control character",
             "REM no line for 'm\\x0Avornbek x 1 0 1 y; touch PWNED #'"),
            ("exe\u202etxt.bin", "# no line for 'exe\\u202Etxt.bin': 'exe\\u202Etxt.bin' holds a bidirectional control",
             "REM no line for 'exe\\u202Etxt.bin'"),
            (os.fsdecode(b"b\xffad"), "# no line for 'b\\xFFad': 'b\\xFFad' is not UTF-8, which a set is written in",
             "REM no line for 'b\\xFFad'"),
            ("#hash", "'#hash'", '"#hash"'),
            ("$(touch PWNED);x", "'$(touch PWNED);x'", '"$(touch PWNED);x"'),
            ("back\\$x", "'back\\$x'", "REM no line for 'back\\$x': 'back\\$x' holds a backslash in a name"),
            ("f\u00f6\u00f6", "'f\u00f6\u00f6'", "REM no line for 'f\u00f6\u00f6': 'f\u00f6\u00f6' holds a character outside ASCII"),
            ("00000002:AB", "./00000002:AB", "./00000002:AB"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            make_trees(folder, [(name, b"a", b"b") for name, _, _ in rows])
            for options, column in (((), 1), (("--cmd",), 2)):
                made = run_make("--partial", *options, "old", "new", cwd=folder)
                with self.subTest(options=options):
                    self.assertEqual(made.returncode, 1)
                    text = made.stdout.decode("utf-8")  # strict: the set is UTF-8
                    self.assertEqual(terminal_controls(made.stdout), [])
                    self.assertEqual(terminal_controls(made.stderr), [])
                    lines = text.splitlines()
                    self.assertEqual(len(lines), 1 + len(rows), text)
                    for row in rows:
                        said = row[column]
                        if said.startswith(("#", "REM")):
                            self.assertTrue(any(line.startswith(said) for line in lines), (said, text))
                        else:
                            self.assertIn("vornbek %s 1 %s 1 %s md5=%s 00000000:62" % (said, md5_upper(b"a"), said,
                                                                                      md5_upper(b"b")), lines)
            self.assertFalse(os.path.exists(os.path.join(folder, "PWNED")))


class LostOutput(unittest.TestCase):
    """What vornbek-make writes is the work: a line, a set or a page that does not all reach standard
    output (a full disk, a closed output) is a failure, said on standard error, never exit status 0."""

    def test_output_that_does_not_get_there(self):
        if not os.path.exists("/dev/full"):
            cannot_run(self, "no /dev/full here")
        said = b"vornbek-make: cannot write all of it to standard output (a full disk, a closed output): what " \
               b"was written there is not whole\n"
        # (arguments, how standard output is given)
        cases = [(args, how) for args in (("old/a.bin", "new/a.bin"), ("--set", "old/a.bin", "new/a.bin"),
                                          ("old", "new"), ("--partial", "old", "new"))
                 for how in ("full", "closed")]
        with tempfile.TemporaryDirectory() as folder:
            make_trees(folder, [("a.bin", b"a", b"b"), ("gone.bin", b"x", None)])
            os.remove(os.path.join(folder, "old", "gone.bin"))
            for args, how in cases:
                with self.subTest(args=args, how=how), open("/dev/full", "wb") as full:
                    made = subprocess.run([MAKE, *args], cwd=folder, stdout=full if how == "full" else None,
                                          stderr=subprocess.PIPE, timeout=60,
                                          pass_fds=(), close_fds=True,
                                          preexec_fn=(lambda: os.close(1)) if how == "closed" else None)
                    self.assertEqual((made.returncode, made.stderr), (1, said))


def with_a_code_changed(text: bytes) -> bytes:
    """text with the last digit of its last patch code changed, as a slip of a hand that copies it
    might: the source still proves, and the file the line makes is no longer MODIFIED."""
    last = list(re.finditer(rb"\b[0-9A-F]{8,16}:[0-9A-F]+", text))[-1]
    digit = text[last.end() - 1:last.end()]
    other = b"%X" % ((int(digit, 16) + 1) % 16)
    return text[:last.end() - 1] + other + text[last.end():]


class ChangedByHand(unittest.TestCase):
    """Every line carries md5= and the digest of MODIFIED: a code changed by hand after vornbek-make
    wrote it still proves the source, and the built vornbek refuses the new file before writing it,
    in each form the line comes in; the line as it was made then patches."""

    def test_a_changed_code_is_refused(self):
        original, modified = b"original bytes, and more", b"Original bytes, and more!" + bytes(40) + b"tail"
        refused = b"Vornbek\nCompared successfully\nDifferent file hash\n"
        env = {k: v for k, v in os.environ.items()}
        env.update(PATH=TOOL_FOLDER + os.pathsep + os.environ.get("PATH", ""), VORNBEK_REASONS="1")
        vornbek = os.path.join(TOOL_FOLDER, "vornbek")
        # (form, vornbek-make's arguments, how the made text runs, where it runs, the file it makes)
        rows = [
            ("a line", ("a.bin", "b.bin"), "sh -c", ".", "b.bin"),
            ("--in-place", ("--in-place", "a.bin", "b.bin"), "sh -c", ".", "a.bin"),
            ("--set", ("--set", "a.bin", "b.bin"), "vornbek --set", ".", "b.bin"),
            ("--script", ("--script", "a.bin", "b.bin"), "sh", ".", "b.bin"),
            ("a folder set", ("old", "new"), "vornbek --set", "old", "z.bin"),
        ]
        for form, arguments, how, where, made_file in rows:
            with self.subTest(form), tempfile.TemporaryDirectory() as folder:
                write_pair(folder, "a.bin", original, "b.bin", modified)
                make_trees(folder, [("a.bin", original, modified), ("new.txt", None, b"made from nothing\n"),
                                    ("z.bin", original, modified)])
                made = run_make(*arguments, cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                self.assertIn(b" md5=" + md5_upper(modified).encode() + b" ", made.stdout)
                os.rename(os.path.join(folder, "b.bin"), os.path.join(folder, "wanted.bin"))
                place = os.path.join(folder, where)
                for text, patched in ((with_a_code_changed(made.stdout), False), (made.stdout, True)):
                    with open(os.path.join(folder, "made"), "wb") as f:
                        f.write(text)
                    before = tree_of(place)
                    if how == "sh -c":
                        ran = subprocess.run(["sh", "-c", text.decode()], cwd=place, env=env, capture_output=True,
                                             timeout=60)
                    elif how == "sh":
                        ran = subprocess.run(["sh", os.path.join(folder, "made")], cwd=place, env=env,
                                             capture_output=True, timeout=60)
                    else:
                        ran = subprocess.run([vornbek, "--set", os.path.join(folder, "made")], cwd=place, env=env,
                                             capture_output=True, timeout=60)
                    if patched:
                        self.assertEqual(ran.returncode, 0, ran.stderr)
                        if how != "sh":  # the script says nothing when vornbek patched
                            self.assertEqual(ran.stdout.splitlines()[-1], b"Patched successfully")
                        with open(os.path.join(place, made_file), "rb") as f:
                            self.assertTrue(f.read() == modified, "the line as made did not make MODIFIED")
                        continue
                    self.assertIn(b"not " + md5_upper(modified).lower().encode() + b" as the line's md5= says",
                                  ran.stderr)
                    if how == "sh":
                        # The script fails and shows what vornbek printed, after vornbek's reason.
                        self.assertEqual((ran.returncode, ran.stdout), (1, b""))
                        self.assertTrue(ran.stderr.endswith(refused), ran.stderr)
                    elif how == "sh -c":
                        self.assertEqual(ran.stdout, refused)
                    else:
                        # A set proves every line first: the ones before it, then the changed one.
                        self.assertEqual(ran.stdout.splitlines()[-1], b"Different file hash", ran.stdout)
                        self.assertTrue(ran.stdout.startswith(b"Vornbek\nCompared successfully\n"), ran.stdout)
                        self.assertNotIn(b"Patched successfully", ran.stdout)
                    self.assertEqual(tree_of(place), before, "a refused line wrote something")


class OneLineSet(unittest.TestCase):
    """--set: a pair's line as a set of one line, which vornbek --set applies whatever its length."""

    def test_a_line_too_long_for_a_command(self):
        base = bytes(255 * (longest_line() // 255 + 1))
        changed = bytes(range(1, 256)) * (longest_line() // 255 + 1) + b"grown"
        # (options, the set's comment mark, the names in the line, the file the set writes)
        cases = [
            ((), "#", "base changed", "changed"),
            (("--cmd",), "REM", "base changed", "changed"),
            (("--in-place",), "#", "base base", "base"),
        ]
        for options, mark, names, written in cases:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as folder:
                write_pair(folder, "base", base, "changed", changed)
                made = run_make("--set", *options, "base", "changed", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                comment, line = made.stdout.decode().splitlines()
                self.assertEqual(comment, "%s A vornbek set made by vornbek-make: it turns 'base' into 'changed'. "
                                 "Run it where vornbek-make ran, with: vornbek --set FILE" % mark)
                original, size, digest, newsize, destination, new_digest = line.split(" ")[1:7]
                self.assertEqual(" ".join((original, destination)), names)
                self.assertEqual((size, digest, newsize, new_digest),
                                 (str(len(base)), md5_upper(base), str(len(changed)), "md5=" + md5_upper(changed)))
                self.assertGreater(len(line), longest_line())
                os.rename(os.path.join(folder, "changed"), os.path.join(folder, "wanted"))
                with open(os.path.join(folder, "one.set"), "wb") as f:
                    f.write(made.stdout)
                ran = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), "--set", "one.set"], cwd=folder, capture_output=True, timeout=120)
                self.assertEqual(ran.stdout.splitlines()[-1], b"Patched successfully", ran.stderr)
                self.assertEqual(read_files(folder, [written])[written], changed)


SCRIPT_NOT_FOUND = b"vornbek is neither next to this script nor on the PATH\n"
CMD_NOT_FOUND = b"vornbek.exe is neither next to this script nor on the PATH"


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


class Script(Refusing):
    """--script: a script that finds vornbek, runs the line and succeeds only on "Patched
    successfully"; the POSIX one run by the system's sh, the .cmd one read for its words."""

    def test_sh_script_finds_vornbek_and_checks_the_last_line(self):
        original, modified = b"original bytes", b"Original bytes, grown"
        # A vornbek on the PATH that says it patched and does nothing: found before the one beside the
        # script, it would make a wrong pass.
        with tempfile.TemporaryDirectory() as decoys:
            decoy = os.path.join(decoys, "vornbek")
            with open(decoy, "w") as f:
                f.write("#!/bin/sh\necho Vornbek; echo Compared successfully; echo Patched successfully\n")
            os.chmod(decoy, 0o755)
            system_path = "/usr/bin:/bin"
            # (where vornbek is, the PATH, the source right or not, exit status, standard error)
            rows = [
                ("beside", decoys + os.pathsep + system_path, True, 0, b""),
                ("beside", system_path, False, 1, b"Vornbek\nDifferent file hash\n"),
                ("on the PATH", TOOL_FOLDER + os.pathsep + system_path, True, 0, b""),
                ("on the PATH", TOOL_FOLDER + os.pathsep + system_path, False, 1, b"Vornbek\nDifferent file hash\n"),
                ("nowhere", system_path, True, 1, SCRIPT_NOT_FOUND),
            ]
            for where, path, right, status, stderr in rows:
                for in_place in (False, True):
                    with self.subTest(where=where, right=right, in_place=in_place), \
                            tempfile.TemporaryDirectory() as folder:
                        write_pair(folder, "a.bin", original, "b.bin", modified)
                        options = ["--script"] + (["--in-place"] if in_place else [])
                        made = run_make(*options, "a.bin", "b.bin", cwd=folder)
                        self.assertEqual((made.returncode, made.stderr), (0, b""))
                        self.assertTrue(made.stdout.startswith(b"#!/bin/sh\n"), made.stdout[:100])
                        self.assertIn(b"\nset -u\n", made.stdout)
                        kit = os.path.join(folder, "kit")
                        os.mkdir(kit)
                        with open(os.path.join(kit, "patch.sh"), "wb") as f:
                            f.write(made.stdout)
                        if where == "beside":
                            os.symlink(os.path.join(TOOL_FOLDER, "vornbek"), os.path.join(kit, "vornbek"))
                        destination = "a.bin" if in_place else "b.bin"
                        if not right:
                            with open(os.path.join(folder, "a.bin"), "r+b") as f:
                                f.write(b"O")
                        elif not in_place:
                            os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                        before = read_files(folder, ("a.bin", "b.bin"))
                        env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
                        env["PATH"] = path
                        ran = subprocess.run(["sh", os.path.join("kit", "patch.sh")], cwd=folder, env=env,
                                             capture_output=True, timeout=120)
                        self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (status, b"", stderr))
                        after = read_files(folder, ("a.bin", "b.bin"))
                        if status == 0:
                            self.assertEqual(after[destination], modified)
                        else:
                            self.assertEqual(after, before, "a failed run changed a file")

    def test_sh_script_looks_beside_its_own_file_alone(self):
        """vornbek next to the script runs only when the shell reads the script from its file, however
        that file is named. Piped into sh, given to sh -c or sourced, $0 names the shell or another
        script, a file that may well be here; then the vornbek on the PATH runs, or none. A decoy
        vornbek, here or on the PATH, says it patched and leaves decoy-ran behind."""
        decoy = "#!/bin/sh\necho ran >decoy-ran; echo Vornbek; echo Compared successfully; echo Patched successfully\n"
        system_path = "/usr/bin:/bin"
        other, same = "another script of vornbek-make", "a copy of this script"
        # (how the script is run, its arguments ("{script}" its text, "{folder}" the current folder;
        # no "{script}" and no file of the script's: piped in), where the script is, the folder of the
        # vornbek next to it (None: none there, a decoy here, the real one on the PATH), files here,
        # exit status (1: no vornbek on the PATH either))
        rows = [
            ("piped into sh", ["sh"], None, None, {"sh": other}, 0),
            ("piped into sh", ["sh"], None, None, {"sh": same}, 0),
            ("piped into sh", ["sh"], None, None, {"sh": other}, 1),
            ("piped into dash", ["dash"], None, None, {"dash": other}, 0),
            ("piped into bash", ["bash"], None, None, {"bash": other}, 0),
            ("sh -c", ["sh", "-c", "{script}"], None, None, {"sh": other}, 0),
            ("sh -c, named -sh", ["sh", "-c", "{script}", "-sh"], None, None, {"-sh": other}, 0),
            ("sourced by a script here", ["sh", "outer.sh"], "kit/patch.sh", None, {"outer.sh": ". kit/patch.sh\n"}, 0),
            ("by its path", ["sh", "kit/patch.sh"], "kit/patch.sh", "kit", {}, 0),
            ("as a program", ["./kit/patch.sh"], "kit/patch.sh", "kit", {}, 0),
            ("by its whole path", ["sh", "{folder}/kit/patch.sh"], "kit/patch.sh", "kit", {}, 0),
            ("by its name, here", ["sh", "patch.sh"], "patch.sh", ".", {}, 0),
            ("named ~", ["sh", "~"], "~", ".", {}, 0),
            ("as ~root/x", ["sh", "~root/x"], "~root/x", "~root", {}, 0),
            ("named -patch.sh", ["sh", "--", "-patch.sh"], "-patch.sh", ".", {}, 0),
        ]
        with tempfile.TemporaryDirectory() as decoys:
            with open(os.path.join(decoys, "vornbek"), "w") as f:
                f.write(decoy)
            os.chmod(os.path.join(decoys, "vornbek"), 0o755)
            for how, arguments, script_at, beside, files, status in rows:
                if shutil.which(arguments[0]) is None and not arguments[0].startswith("."):
                    continue  # a shell this system lacks
                with self.subTest(how=how, arguments=arguments[1:], files=files, status=status), \
                        tempfile.TemporaryDirectory() as folder:
                    write_pair(folder, "a.bin", b"original", "b.bin", b"Original")
                    made = run_make("--script", "a.bin", "b.bin", cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    write_pair(folder, "c.bin", b"other", "d.bin", b"Other")
                    another = run_make("--script", "c.bin", "d.bin", cwd=folder)
                    self.assertEqual((another.returncode, another.stderr), (0, b""))
                    os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                    texts = {other: another.stdout, same: made.stdout}
                    for name, text in files.items():
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(texts.get(text, text.encode()))
                        os.chmod(os.path.join(folder, name), 0o755)
                    if script_at is not None:
                        os.makedirs(os.path.join(folder, os.path.dirname(script_at)), exist_ok=True)
                        with open(os.path.join(folder, script_at), "wb") as f:
                            f.write(made.stdout)
                        os.chmod(os.path.join(folder, script_at), 0o755)
                    if beside is None:
                        with open(os.path.join(folder, "vornbek"), "w") as f:
                            f.write(decoy)
                        os.chmod(os.path.join(folder, "vornbek"), 0o755)
                        path = (TOOL_FOLDER + os.pathsep if status == 0 else "") + system_path
                    else:
                        os.symlink(os.path.join(TOOL_FOLDER, "vornbek"), os.path.join(folder, beside, "vornbek"))
                        path = decoys + os.pathsep + system_path
                    script = made.stdout.decode()
                    argv = [argument.format(script=script, folder=folder) for argument in arguments]
                    piped = script_at is None and "{script}" not in arguments
                    env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
                    env["PATH"] = path
                    ran = subprocess.run(argv, input=made.stdout if piped else b"", cwd=folder, env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual((ran.returncode, ran.stdout, ran.stderr),
                                     (status, b"", SCRIPT_NOT_FOUND if status else b""))
                    self.assertFalse(os.path.exists(os.path.join(folder, "decoy-ran")), "a decoy vornbek ran")
                    self.assertEqual(read_files(folder, ["b.bin"]), {"b.bin": b"Original"} if status == 0 else {})

    def test_sh_script_with_hostile_names(self):
        """Names a shell would expand, split or read as an option, or that are not UTF-8: the script,
        run as it is, patches the file so named and nothing else."""
        names = ["it's $(touch x) `touch y` *.bin", "a\\b \"c\" ;|&<>.bin", "-n", "-", "--help", "~", "~root/x",
                 "00000002:AB", os.fsdecode(b"m\xfe\xc3.bin")]
        env = dict(os.environ, PATH=TOOL_FOLDER + os.pathsep + os.environ.get("PATH", ""))
        env.pop("VORNBEK_REASONS", None)
        for name in names:
            for in_place in (False, True):
                with self.subTest(name=name, in_place=in_place), tempfile.TemporaryDirectory() as folder:
                    os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
                    write_pair(folder, name, b"abc", "modified.bin", b"abd" + bytes(5) + b"!")
                    options = ["--script"] + (["--in-place"] if in_place else [])
                    made = run_make(*options, "--", name, "modified.bin", cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    with open(os.path.join(folder, "patch.sh"), "wb") as f:
                        f.write(made.stdout)
                    if not in_place:
                        os.remove(os.path.join(folder, "modified.bin"))
                    ran = subprocess.run(["sh", "patch.sh"], cwd=folder, env=env, capture_output=True, timeout=120)
                    self.assertEqual((ran.returncode, ran.stdout, ran.stderr), (0, b"", b""))
                    self.assertEqual(sorted(os.listdir(folder)), sorted([name.split("/")[0], "modified.bin", "patch.sh"]))
                    destination = name if in_place else "modified.bin"
                    with open(os.path.join(folder, destination), "rb") as f:
                        self.assertEqual(f.read(), b"abd" + bytes(5) + b"!")

    def test_cmd_script_words(self):
        """The .cmd script: lines in CR LF, vornbek.exe looked for beside it (%~dp0) and on the PATH,
        the line's words quoted as --cmd quotes them, a last-line check and exit /b 1 on failure."""
        with tempfile.TemporaryDirectory() as folder:
            write_pair(folder, "a (1) & b^.bin", b"same", "c.bin", b"same")
            digest = md5_upper(b"same").encode()
            made = run_make("--script", "--cmd", "a (1) & b^.bin", "c.bin", cwd=folder)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            script = made.stdout
            self.assertTrue(script.endswith(b"\r\n") and b"\n" not in script.replace(b"\r\n", b""), script)
            lines = [line.strip() for line in script.decode("ascii").split("\r\n")]
            self.assertEqual(lines[0], "@echo off")
            # vornbek.exe beside the script only when the file cmd.exe names as the script holds its mark
            mark = lines[1].removeprefix("rem ")
            self.assertRegex(mark, "^vornbek-make script mark [0-9A-F]{16}$")
            for needed in ['if exist "%~f0" (', '"%SystemRoot%\\System32\\find.exe" "' + mark + '" <"%~f0" >nul',
                           'if not errorlevel 1 set "vornbek=%~dp0vornbek.exe"', "setlocal DisableDelayedExpansion",
                           '"%vornbek%" "a (1) & b^.bin" 4 ' + digest.decode() + ' 4 c.bin md5=' + digest.decode() +
                           ' >"%said%"',
                           "exit /b 0", "exit /b 1"]:
                self.assertIn(needed, lines)
            self.assertIn("%%~$PATH:P", script.decode())
            self.assertIn('if "%%L"=="Patched successfully" set "patched=1"', script.decode())
            # The script's line keeps room for the folders cmd.exe puts in it: a line that --cmd
            # writes near cmd.exe's limit is too long for the script.
            write_pair(folder, "z.bin", bytes(3900), "y.bin", b"\x11" * 3900)
            made = run_make("--cmd", "z.bin", "y.bin", cwd=folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            self.assertGreater(len(made.stdout), 8191 - 520)
            self.refused(folder, "--script", "--cmd", "z.bin", "y.bin",
                         says=b"more than cmd.exe accepts (8191 characters)")
            # Outside ASCII or with a % or !, a name cannot be written for cmd.exe.
            for name in ("f\u00f6.bin", "50%.bin", "hey!.bin"):
                with self.subTest(name=name):
                    write_pair(folder, name, b"same", "c.bin", b"same")
                    self.refused(folder, "--script", "--cmd", name, "c.bin", says=b"vornbek-make: '")


class ScriptUnderWine(unittest.TestCase):
    """The .cmd script that vornbek-make.exe writes, run by Wine's cmd.exe with vornbek.exe beside it,
    on its PATH or nowhere, on the right source and a wrong one, and with a code changed by hand; and
    its set of two folders. Run by tests/cli/run-under-wine."""

    def test_cmd_script(self):
        make = os.path.join(WINDOWS_FOLDER, "vornbek-make.exe")
        tool = os.path.join(WINDOWS_FOLDER, "vornbek.exe")
        # Wine's drive Z: is the root of the file system.
        on_path = "Z:" + WINDOWS_FOLDER.replace("/", "\\")
        temp = glob.glob(os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")),
                                      "drive_c", "users", "*", "Temp"))
        self.assertNotEqual(temp, [], "no temporary folder in the Wine prefix")
        name = "a (1) & b^ 'c'.bin"  # what cmd.exe would read as its own, outside quotes
        original, modified = b"original bytes", b"Original bytes, grown"
        # (where vornbek.exe is, what is wrong (None: nothing), exit status, what standard error holds).
        # A code changed by hand still proves the source: the new file's digest on the line refuses it.
        rows = [
            ("beside", None, 0, b""),
            ("beside", "another source", 1, b"Different file hash"),
            ("beside", "a code changed", 1, b"Compared successfully\r\nDifferent file hash"),
            ("on the PATH", None, 0, b""),
            ("on the PATH", "another source", 1, b"Different file hash"),
            ("nowhere", None, 1, CMD_NOT_FOUND),
        ]
        for where, wrong, status, says in rows:
            for in_place in (False, True):
                with self.subTest(where=where, wrong=wrong, in_place=in_place), \
                        tempfile.TemporaryDirectory() as folder:
                    write_pair(folder, name, original, "b.bin", modified)
                    options = ["--script", "--cmd"] + (["--in-place"] if in_place else [])
                    made = subprocess.run(["wine", make, *options, name, "b.bin"], cwd=folder,
                                          capture_output=True, timeout=120)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    kit = os.path.join(folder, "kit")
                    os.mkdir(kit)
                    with open(os.path.join(kit, "patch.cmd"), "wb") as f:
                        f.write(with_a_code_changed(made.stdout) if wrong == "a code changed" else made.stdout)
                    if where == "beside":
                        shutil.copy(tool, kit)
                    env = dict(os.environ, WINEPATH=on_path if where == "on the PATH" else "")
                    env.pop("VORNBEK_REASONS", None)
                    destination = name if in_place else "b.bin"
                    if wrong == "another source":
                        with open(os.path.join(folder, name), "r+b") as f:
                            f.write(b"O")
                    elif not in_place:
                        os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                    before = read_files(folder, (name, "b.bin"))
                    ran = subprocess.run(["wine", "cmd", "/c", "kit\\patch.cmd"], cwd=folder, env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertEqual(ran.stdout, b"")
                    self.assertIn(says, ran.stderr)
                    after = read_files(folder, (name, "b.bin"))
                    if status == 0:
                        self.assertEqual(after[destination], modified)
                    else:
                        self.assertEqual(after, before, "a failed run changed a file")
                    left = [path for folder in temp for path in glob.glob(os.path.join(folder, "vornbek-*"))]
                    self.assertEqual(left, [], "the script left its record of vornbek's output behind")

    def make_cmd_script(self, folder, *arguments) -> bytes:
        made = subprocess.run(["wine", os.path.join(WINDOWS_FOLDER, "vornbek-make.exe"), "--script", "--cmd",
                               *arguments], cwd=folder, capture_output=True, timeout=120)
        self.assertEqual((made.returncode, made.stderr), (0, b""))
        return made.stdout

    def test_cmd_script_looks_beside_its_own_file_alone(self):
        """vornbek.exe next to the script runs only when cmd.exe runs the script as a batch file,
        however it is named. Its lines read from standard input run nothing: there %~dp0, a variable
        not set and a for variable stay as they stand and name files here. A decoy vornbek.exe here
        is the real one, which would patch; on the PATH it is vornbek-make.exe, which would fail."""
        tool = os.path.join(WINDOWS_FOLDER, "vornbek.exe")
        # (how the script is run, cmd.exe's arguments (none: the script is piped in), where the script
        # is, the folder of the vornbek.exe next to it (None: decoys here), exit status, what standard
        # error holds)
        rows = [
            ("read from standard input", [], None, None, 1, b"This script runs as a batch file"),
            ("by its path", ["/c", "kit\\patch.cmd"], "kit/patch.cmd", "kit", 0, b""),
            ("by its name, here", ["/c", "patch.cmd"], "patch.cmd", ".", 0, b""),
            ("by its name alone, here", ["/c", "patch"], "patch.cmd", ".", 0, b""),
            ("in a folder named ~root", ["/c", "~root\\patch.cmd"], "~root/patch.cmd", "~root", 0, b""),
            ("named -patch.cmd", ["/c", "-patch.cmd"], "-patch.cmd", ".", 0, b""),
        ]
        with tempfile.TemporaryDirectory() as decoys:
            shutil.copy(os.path.join(WINDOWS_FOLDER, "vornbek-make.exe"), os.path.join(decoys, "vornbek.exe"))
            for how, arguments, script_at, beside, status, says in rows:
                with self.subTest(how=how), tempfile.TemporaryDirectory() as folder:
                    write_pair(folder, "a.bin", b"original", "b.bin", b"Original")
                    script = self.make_cmd_script(folder, "a.bin", "b.bin")
                    os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                    if script_at is None:
                        for decoy in ("%~dp0vornbek.exe", "%vornbek%", "%vornbek%.exe", "%%~$PATH:P"):
                            shutil.copy(tool, os.path.join(folder, decoy))
                        with open(os.path.join(decoys, "patch.cmd"), "wb") as f:
                            f.write(script)
                    else:
                        os.makedirs(os.path.join(folder, os.path.dirname(script_at)), exist_ok=True)
                        with open(os.path.join(folder, script_at), "wb") as f:
                            f.write(script)
                        shutil.copy(tool, os.path.join(folder, beside))
                    env = dict(os.environ, WINEPATH="Z:" + decoys.replace("/", "\\"))
                    env.pop("VORNBEK_REASONS", None)
                    # From a file: Wine's cmd.exe reads nothing from a pipe.
                    with open(os.path.join(decoys, "patch.cmd") if script_at is None else os.devnull, "rb") as lines:
                        ran = subprocess.run(["wine", "cmd", *arguments], stdin=lines, cwd=folder, env=env,
                                             capture_output=True, timeout=120)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertIn(says, ran.stderr)
                    self.assertEqual(read_files(folder, ["b.bin"]), {} if status else {"b.bin": b"Original"})

    def test_cmd_script_with_names(self):
        """Names that a POSIX shell would expand or a program read as an option are plain words to
        cmd.exe: the script patches the file so named."""
        for name in ("~", "~root\\x", "-", "-n", "--help"):
            for in_place in (False, True):
                with self.subTest(name=name, in_place=in_place), tempfile.TemporaryDirectory() as folder:
                    path = name.replace("\\", "/")
                    os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
                    write_pair(folder, path, b"abc", "modified.bin", b"abd!")
                    options = ["--in-place"] if in_place else []
                    script = self.make_cmd_script(folder, *options, "--", name, "modified.bin")
                    with open(os.path.join(folder, "patch.cmd"), "wb") as f:
                        f.write(script)
                    shutil.copy(os.path.join(WINDOWS_FOLDER, "vornbek.exe"), folder)
                    if not in_place:
                        os.remove(os.path.join(folder, "modified.bin"))
                    env = dict(os.environ, WINEPATH="")
                    env.pop("VORNBEK_REASONS", None)
                    ran = subprocess.run(["wine", "cmd", "/c", "patch.cmd"], cwd=folder, env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual((ran.returncode, ran.stdout), (0, b""), ran.stderr)
                    destination = path if in_place else "modified.bin"
                    self.assertEqual(read_files(folder, [path, "modified.bin"]),
                                     {path: b"abc", "modified.bin": b"abd!", destination: b"abd!"})

    def test_folder_set(self):
        """vornbek-make.exe over two folders, its listing Win32's: the same set as on Linux, less the link
        and the pipe, its lines ended in CR LF; no set where a difference has no line, and with --partial
        the set all the same. vornbek.exe applies the whole set, new files from NUL among its lines."""
        make = os.path.join(WINDOWS_FOLDER, "vornbek-make.exe")
        digests = tree_digests()
        cmd_lines = TREE_LINES.format(p="\\", n="NUL", q='"', **digests)
        rows = [row for row in TREE if LINK not in row[1:] and FIFO not in row[1:] and OTHER_LINK not in row[1:]]
        unmade = [each for each in TREE_UNMADE if each[0] != "moved-link"]
        whole = [row for row in rows if row[0].split("/")[0] not in dict(unmade)]
        # (rows, options, the set, exit status)
        cases = [(rows, ("--partial",), partial_set(unmade, cmd_lines, cmd=True), 1), (rows, (), "", 1),
                 (whole, (), WHOLE_HEAD.format(c="REM") + cmd_lines, 0)]
        for rows, options, expected, status in cases:
            with self.subTest(options=options, rows=len(rows)), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = subprocess.run(["wine", make, "--cmd", *options, "old", "new"], cwd=folder, capture_output=True,
                                      timeout=120)
                self.assertEqual(made.stdout.decode().replace("\r\n", "\n"), expected)
                self.assertEqual(made.returncode, status, made.stderr)
                if status != 0:
                    continue
                self.assertTrue(made.stdout.endswith(b"\r\n"))
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                ran = subprocess.run(["wine", os.path.join(WINDOWS_FOLDER, "vornbek.exe"), "--set", "..\\the.set"],
                                     cwd=os.path.join(folder, "old"), capture_output=True, timeout=120)
                self.assertEqual(ran.stdout.replace(b"\r\n", b"\n").splitlines()[-1], b"Patched successfully",
                                 ran.stdout)
                self.assertEqual(tree_of(os.path.join(folder, "old")), tree_of(os.path.join(folder, "new")))

    def test_cmd_scripts_run_at_once(self):
        """Scripts started in the same second, when cmd.exe's %RANDOM% starts alike in each: every
        one keeps its own record of vornbek's output and ends as its own run did."""
        make = os.path.join(WINDOWS_FOLDER, "vornbek-make.exe")
        original, modified = b"original bytes", b"Original bytes, grown"
        with tempfile.TemporaryDirectory() as top:
            runs = []
            for i in range(6):
                folder = os.path.join(top, str(i))
                os.mkdir(folder)
                write_pair(folder, "a.bin", original, "b.bin", modified)
                made = subprocess.run(["wine", make, "--script", "--cmd", "a.bin", "b.bin"], cwd=folder,
                                      capture_output=True, timeout=120)
                self.assertEqual(made.returncode, 0, made.stderr)
                with open(os.path.join(folder, "patch.cmd"), "wb") as f:
                    f.write(made.stdout)
                shutil.copy(os.path.join(WINDOWS_FOLDER, "vornbek.exe"), folder)
                os.remove(os.path.join(folder, "b.bin"))
                right = i % 2 == 0
                if not right:
                    with open(os.path.join(folder, "a.bin"), "r+b") as f:
                        f.write(b"O")
                runs.append((folder, right))
            env = dict(os.environ, WINEPATH="")
            env.pop("VORNBEK_REASONS", None)
            started = [subprocess.Popen(["wine", "cmd", "/c", "patch.cmd"], cwd=folder, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for folder, _ in runs]
            for (folder, right), run in zip(runs, started):
                _, stderr = run.communicate(timeout=120)
                with self.subTest(folder=os.path.basename(folder), right=right):
                    patched = os.path.exists(os.path.join(folder, "b.bin"))
                    self.assertEqual((run.returncode, patched), (0, True) if right else (1, False), stderr)


def load_tests(loader, tests, pattern):
    """Under run-under-wine, the .cmd script alone; elsewhere everything else."""
    wanted = unittest.TestSuite()
    for group in tests:
        for test in group:
            if isinstance(test, ScriptUnderWine) == bool(WINDOWS_FOLDER):
                wanted.addTest(test)
    return wanted


BUILT_IN = (b'<script type="application/json" id="built-in">', b"</script>")


def built_in_object(page: bytes) -> bytes:
    """The text of the page's one built-in object element."""
    start = page.index(BUILT_IN[0]) + len(BUILT_IN[0])
    return page[start:page.index(BUILT_IN[1], start)]


def checked_built_in(test: unittest.TestCase, page: bytes):
    """The page's built-in object, read, once test has checked it to be the built page's only change,
    in printable ASCII with no markup."""
    test.assertEqual(page.count(BUILT_IN[0]), 1)
    text = built_in_object(page)
    test.assertEqual(page.replace(text, b"null", 1), PAGE, "the page is the built page around it")
    test.assertTrue(all(0x20 <= byte < 0x7F for byte in text), text)
    test.assertFalse(set(b"<>&'") & set(text), text)
    return json.loads(text)


class Page(Refusing):
    """--html: the page as built, with the command that the line would hold as data in it."""

    def setUp(self):
        if PAGE is None:
            self.skipTest("this build has no page")

    def write(self, folder, path, data):
        os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(folder, path), "wb") as f:
            f.write(data)

    def test_pairs(self):
        """For each pair the page is the built page with one object in place of its null: printable
        ASCII with no markup, the names the paths' last parts, and as arguments the words of the line
        printed for those names, which run by vornbek make MODIFIED."""
        # (original path, modified path, original, modified)
        rows = [
            ("a.bin", "b.bin", b"original bytes", b"Original bytes"),
            ("small.bin", "grown.bin", b"ten bytes!", b"Ten bytes!" + bytes(3000) + b"tail"),
            ("it's a \"test\".bin", "with space & more.bin", b"abc", b"abd"),
            ("dir/sub/orig.bin", "</script><img src=x onerror=alert(1)>.bin", b"abc", b"xbc"),
            ("<img src=x onerror=alert(1)>.bin", "a<!--b-->&amp;.bin", b"abc", b"abcd"),
            ("f\u00f6\u00f6.bin", "\u65e5\u672c \U0001F600.bin", b"abc", b"abC"),
            ("line\u2028sep\u2029.bin", os.fsdecode(b"m\xfe\xc3"), b"abc", b"aBc"),
            ("-dash.bin", "00000002:AB", b"abc", b"ab\xab"),  # vornbek must not take the name for a code
            ("back\\slash.bin", "dir/a\\b.bin", b"abc", b"abz"),  # on POSIX a backslash is part of a name
        ]
        with tempfile.TemporaryDirectory() as folder:
            for original_path, modified_path, original, modified in rows:
                with self.subTest(original=original_path, modified=modified_path):
                    self.write(folder, original_path, original)
                    self.write(folder, modified_path, modified)
                    made = run_make("--html", "--", original_path, modified_path, cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    built_in = checked_built_in(self, made.stdout)

                    # The line printed for the names alone, where both files are, word for word.
                    original_name = os.path.basename(original_path)
                    modified_name = os.path.basename(modified_path)
                    where = os.path.join(folder, os.path.dirname(modified_path))
                    os.replace(os.path.join(folder, original_path), os.path.join(where, original_name))
                    line = run_make("--", original_name, modified_name, cwd=where)
                    self.assertEqual(line.returncode, 0, line.stderr)
                    words = shlex.split(line.stdout.decode("utf-8", "surrogateescape"))
                    self.assertEqual(built_in, {"original": original_name, "modified": modified_name,
                                                "size": str(len(original)), "arguments": words[1:]})

                    # vornbek, given the arguments, makes MODIFIED from the original.
                    os.remove(os.path.join(where, modified_name))
                    result = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), *built_in["arguments"]],
                                            cwd=where, capture_output=True, timeout=60)
                    self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
                    with open(os.path.join(where, modified_name), "rb") as f:
                        self.assertTrue(f.read() == modified, "MODIFIED was not made")

    def test_in_place(self):
        """With --in-place the page names its result after ORIGINAL, and its arguments are the line's
        with ORIGINAL as destination: run by vornbek, they turn ORIGINAL into MODIFIED."""
        with tempfile.TemporaryDirectory() as folder:
            self.write(folder, "dir/orig.bin", b"original bytes")
            self.write(folder, "new.bin", b"Original bytes!")
            made = run_make("--html", "--in-place", "dir/orig.bin", "new.bin", cwd=folder)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            built_in = json.loads(built_in_object(made.stdout))
            line = run_make("--in-place", "orig.bin", "../new.bin", cwd=os.path.join(folder, "dir"))
            self.assertEqual(built_in, {"original": "orig.bin", "modified": "orig.bin", "size": "14",
                                        "arguments": shlex.split(line.stdout.decode())[1:]})
            result = subprocess.run([os.path.join(TOOL_FOLDER, "vornbek"), *built_in["arguments"]],
                                    cwd=os.path.join(folder, "dir"), capture_output=True, timeout=60)
            self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
            with open(os.path.join(folder, "dir", "orig.bin"), "rb") as f:
                self.assertEqual(f.read(), b"Original bytes!")

    def test_codes_up_to_16_mib(self):
        """Far past a line's limit: one code of 10 characters and 2 digits a byte takes 16 MiB with
        8,388,603 bytes changed; one byte more is refused."""
        longest = 16 << 20
        with tempfile.TemporaryDirectory() as folder:
            for count, taken in ((longest // 2 - 5, True), (longest // 2 - 4, False)):
                with self.subTest(count=count):
                    sparse_file(os.path.join(folder, "a.bin"), count, {})
                    self.write(folder, "b.bin", b"\x11" * count)
                    if taken:
                        made = run_make("--html", "a.bin", "b.bin", cwd=folder)
                        self.assertEqual((made.returncode, made.stderr), (0, b""))
                        arguments = json.loads(built_in_object(made.stdout))["arguments"]
                        self.assertEqual(arguments[5], "md5=" + md5_upper(b"\x11" * count))
                        self.assertEqual(arguments[6:], ["00000000:" + "11" * count])
                    else:
                        self.refused(folder, "--html", "a.bin", "b.bin",
                                     says=b"the patch codes would be too long, more than a page takes "
                                          b"(16777216 bytes)" + TOO_LONG_WHY + b"\n")

    def test_refusals(self):
        """What the line refuses, the page does too, with the same words."""
        with tempfile.TemporaryDirectory() as folder:
            self.write(folder, "long", b"x" * 100)
            self.write(folder, "short", b"x" * 99)
            self.write(folder, CR_ATTACK, b"x" * 100)
            cases = [
                (("long", "short"), b"'short' is shorter than 'long'"),
                (("missing", "long"), b"cannot read 'missing': No such file or directory\n"),
                (("long", CR_ATTACK), b"'m\\x0Dvornbek x 1 0 1 y; touch PWNED #' holds a control character"),
                (("long", "exe\u202etxt.bin"), b"'exe\\u202Etxt.bin' holds a bidirectional control"),
                (("dir\u2066/long", "long"), b"'dir\\u2066/long' holds a bidirectional control"),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says)
                    self.refused(folder, "--html", *args, says=says)

    def test_modified_whose_name_ends_in_a_backslash(self):
        """A POSIX name may end in a backslash, which is part of the name there: the page names the
        file by all of it, as the line does."""
        with tempfile.TemporaryDirectory() as folder:
            self.write(folder, "old.bin", b"x" * 100)
            self.write(folder, "new\\", b"y" * 100)
            made = run_make("--html", "old.bin", "new\\", cwd=folder)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            self.assertEqual(json.loads(built_in_object(made.stdout))["modified"], "new\\")
            line = run_make("old.bin", "new\\", cwd=folder)
            self.assertEqual((line.returncode, line.stderr), (0, b""))


class FolderPage(unittest.TestCase):
    """--html with two folders: the page as built, with the set that the folders' form prints, as a
    string of its object, in printable ASCII with no markup; the same standard error and exit status."""

    def test_set_built_in(self):
        if PAGE is None:
            self.skipTest("this build has no page")
        hostile = ["m\nvornbek x 1 0 1 y; touch PWNED #", "exe\u202etxt.bin", os.fsdecode(b"b\xffad"), "#hash",
                   "</script><img src=x onerror=alert(1)>", "f\u00f6\u00f6 \U0001F600", "q'\"\\$`.bin"]
        # (what, rows, options): the options go before the folders.
        cases = [
            ("every kind of difference: no set, no page", TREE, ()),
            ("every kind of difference, --partial", TREE, ("--partial",)),
            ("hostile names", [(name, b"a", b"b") for name in hostile], ("--partial",)),
            ("the same files, --in-place", [("same", b"x", b"x")], ("--in-place",)),
        ]
        for what, rows, options in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                printed = run_make(*options, "old", "new/", cwd=folder)
                made = run_make("--html", *options, "--", "old", "new/", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (printed.returncode, printed.stderr))
                if not printed.stdout:
                    self.assertEqual(made.stdout, b"")
                    continue
                self.assertEqual(checked_built_in(self, made.stdout),
                                 {"original": "old", "modified": "new/", "set": printed.stdout.decode("utf-8")})
                self.assertFalse(os.path.exists(os.path.join(folder, "PWNED")))

    def test_unwritable_output(self):
        """A page that cannot be written whole says so and fails."""
        if PAGE is None:
            self.skipTest("this build has no page")
        if not os.path.exists("/dev/full"):
            cannot_run(self, "no /dev/full here")
        with tempfile.TemporaryDirectory() as folder, open("/dev/full", "wb") as full:
            make_trees(folder, [("a.bin", b"a", b"b")])
            made = subprocess.run([MAKE, "--html", "old", "new"], cwd=folder, stdout=full, stderr=subprocess.PIPE,
                                  timeout=60)
            self.assertEqual((made.returncode, made.stderr),
                             (1, b"vornbek-make: cannot write the page to standard output\n"))


class WithoutPage(Refusing):
    def test_html_says_there_is_no_page(self):
        if PAGE is not None:
            self.skipTest("this build has the page")
        with tempfile.TemporaryDirectory() as folder:
            for names in (("a", "b"), (".", ".")):  # two files, or two folders
                with self.subTest(names=names):
                    self.refused(folder, "--html", *names,
                                 says=b"vornbek-make: this build has no page; build it where clang 14 and "
                                      b"wasi-libc are installed\n")


def main():
    global MAKE, TOOL_FOLDER, SANITIZED, PAGE, INTERPOSE, WINDOWS_FOLDER
    if "--windows-programs" in sys.argv:
        # run-under-wine: the .cmd script, with the Windows build's programs under Wine.
        parser = argparse.ArgumentParser()
        parser.add_argument("--windows-programs", required=True, help="the folder of vornbek.exe and vornbek-make.exe")
        options, rest = parser.parse_known_args()
        WINDOWS_FOLDER = os.path.abspath(options.windows_programs)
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
            PAGE = f.read()
    SANITIZED = options.sanitized
    INTERPOSE = os.path.abspath(options.interpose) if options.interpose else ""
    MAKE = os.path.abspath(options.make)
    tool = os.path.abspath(options.tool)
    # The printed line calls "vornbek"; give the shell a folder where that name is the built tool.
    folder = tempfile.mkdtemp(prefix="vornbek-path-")
    os.symlink(tool, os.path.join(folder, "vornbek"))
    TOOL_FOLDER = folder
    try:
        unittest.main(argv=[sys.argv[0]] + rest)
    finally:
        os.remove(os.path.join(folder, "vornbek"))
        os.rmdir(folder)


if __name__ == "__main__":
    main()

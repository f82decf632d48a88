"""vornbek-make's line, run: for random pairs of files, the line vornbek-make prints, run by a POSIX
shell with the built vornbek on its PATH, makes MODIFIED exactly, in place too and past 4 GiB; and
a code changed by hand is refused by the digest of MODIFIED that every line carries."""
import os
import random
import shlex
import subprocess
import sys
import tempfile
import unittest

from make_fixtures import make_trees, tree_of, with_a_code_changed
from make_harness import (MIB, TOO_LONG, build, longest_line, md5_upper, run_make, sparse_file,
                          write_pair)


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
        env = dict(os.environ, PATH=build.tool_folder + os.pathsep + os.environ.get("PATH", ""))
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
        env = dict(os.environ, PATH=build.tool_folder + os.pathsep + os.environ.get("PATH", ""))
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
        env = dict(os.environ, PATH=build.tool_folder + os.pathsep + os.environ.get("PATH", ""))
        for name, (original_size, original), (modified_size, modified), codes, marked in rows:
            if build.sanitized and modified_size > four:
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


class ChangedByHand(unittest.TestCase):
    """Every line carries md5= and the digest of MODIFIED: a code changed by hand after vornbek-make
    wrote it still proves the source, and the built vornbek refuses the new file before writing it,
    in each form the line comes in; the line as it was made then patches."""

    def test_a_changed_code_is_refused(self):
        original, modified = b"original bytes, and more", b"Original bytes, and more!" + bytes(40) + b"tail"
        refused = b"Vornbek\nCompared successfully\nDifferent file hash\n"
        env = {k: v for k, v in os.environ.items()}
        env.update(PATH=build.tool_folder + os.pathsep + os.environ.get("PATH", ""), VORNBEK_REASONS="1")
        vornbek = os.path.join(build.tool_folder, "vornbek")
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

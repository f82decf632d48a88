#!/usr/bin/env python3
"""Lines of newer forms, given to the program as it was before them.

vornbek read sizes as 32-bit numbers until files past 4 GiB came; a line written for those may still
reach such a program, ours from before or another that follows the same rules. It must refuse the
line, never write a wrong file and say "Patched successfully". A line that carries its new file's
digest (md5=) must do in an older program exactly what it does without it. This builds older
programs from the repository's history, each once, and runs each kind of line through them and
through the current build.
"""
import argparse
import hashlib
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from not_run import cannot_run  # noqa: E402

PROGRAM = ""
REPOSITORY = ""
# The older programs, by name: an early one, 0.1.0 (the last that reads sizes as 32-bit numbers),
# 0.2.0 (the first that reads 64-bit ones) and 0.3.0 (the last before the new file's digest), each the
# commit it is built from.
OLDER = {
    "2e7181a": "2e7181ae9bcda170a25141af1279a637e8944a64",
    "0.1.0": "39982de27750b8c2541a69294ec85170f1966342",
    "0.2.0": "4c998ccf474ede008118e4f0c0a6cc1a05787860",
    "0.3.0": "d77fee6b1eb23ff40642052dae91fecaf57c5f28",
}
SIZES_32 = "0.1.0"
# The path of each older program that could be built, by name.
OLDER_PROGRAMS = {}

GIB4, GIB5, GIB6 = 1 << 32, 5 << 30, 6 << 30
TWELVE = b"twelve bytes"
TWELVE_MD5 = hashlib.md5(TWELVE).hexdigest()
ZEROS_6G_MD5 = "58cf638a733f919007b4287cf5396d0c"
BANNER = ["Vornbek"]
SUCCESS = BANNER + ["Compared successfully", "Patched successfully"]


def build_older(work: str, name: str) -> str:
    """Builds the older program name from the repository's history; empty when it cannot be had."""
    source = os.path.join(work, name)
    os.mkdir(source)
    archive = subprocess.run(["git", "-C", REPOSITORY, "archive", OLDER[name]], capture_output=True)
    if archive.returncode != 0:
        return ""
    subprocess.run(["tar", "-x", "-C", source], input=archive.stdout, check=True)
    build = os.path.join(source, "build")
    subprocess.run(["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVORNBEK_TESTS=OFF"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 1), "--target", "vornbek"],
                   check=True, capture_output=True)
    return os.path.join(build, "vornbek")


def run(program: str, args: list, cwd: str) -> list:
    done = subprocess.run([program, *args], cwd=cwd, capture_output=True, timeout=600)
    return done.stdout.decode().splitlines()


def older_program(test: unittest.TestCase, name: str) -> str:
    """The older program name, or the test is counted as not run."""
    if name not in OLDER_PROGRAMS:
        cannot_run(test, f"the repository's history does not hold {OLDER[name]} ({name})")
    return OLDER_PROGRAMS[name]


def patched(source: bytes, new_size: int, codes: list) -> bytes:
    """The new file a line makes: source, zeros up to new_size, each (offset, data) over them."""
    image = bytearray(source.ljust(new_size, b"\0"))
    for offset, data in codes:
        image[offset:offset + len(data)] = data
    return bytes(image)


class OlderRules(unittest.TestCase):
    def test_each_kind_of_line(self):
        older = older_program(self, SIZES_32)
        # (kind, files to make: name -> (size, head), the line, what the older program says, what the
        #  file the line writes must be for the current one: (name, size, tail))
        rows = [
            ("a source past 4 GiB", {"big.bin": (GIB6, b"")},
             ["big.bin", str(GIB6), ZEROS_6G_MD5, str(GIB6), "big.bin", "00000000:CD", "017FFFFFFF:AB"],
             BANNER + ["Different file size"], ("big.bin", GIB6, b"\0\xab")),
            ("a source past 4 GiB, the digest marked", {"big.bin": (GIB6, b"")},
             ["big.bin", str(GIB6), "64:" + ZEROS_6G_MD5, str(GIB6), "big.bin", "017FFFFFFF:AB"],
             BANNER + ["Invalid arguments"], ("big.bin", GIB6, b"\0\xab")),
            ("a source under 4 GiB grown past it, codes past 4 GiB, the digest marked",
             {"twelve": (12, TWELVE)},
             ["twelve", "12", "64:" + TWELVE_MD5, str(GIB5), "out.bin", "013FFFFFFF:EE"],
             BANNER + ["Invalid arguments"], ("out.bin", GIB5, b"\0\xee")),
        ]
        for kind, files, args, older_says, (name, size, tail) in rows:
            with self.subTest(kind), tempfile.TemporaryDirectory() as folder:
                for file, (file_size, head) in files.items():
                    with open(os.path.join(folder, file), "wb") as f:
                        f.write(head)
                        f.truncate(file_size)
                says = run(older, args, folder)
                self.assertEqual(says[:len(older_says)], older_says)
                self.assertNotIn("Patched successfully", says)
                self.assertEqual(sorted(os.listdir(folder)), sorted(files), "the older program wrote nothing")
                self.assertEqual(run(PROGRAM, args, folder), SUCCESS)
                path = os.path.join(folder, name)
                self.assertEqual(os.path.getsize(path), size)
                with open(path, "rb") as f:
                    f.seek(size - len(tail))
                    self.assertEqual(f.read(), tail)

    def test_why_the_mark(self):
        """Unmarked, a source under 4 GiB grown past it is what the older rules misapply: they read
        the new size as 4294967295 and write that much."""
        older = older_program(self, SIZES_32)
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "twelve"), "wb") as f:
                f.write(TWELVE)
            args = ["twelve", "12", TWELVE_MD5, str(GIB5), "out.bin", "013FFFFFFF:EE"]
            self.assertEqual(run(older, args, folder), SUCCESS)
            self.assertEqual(os.path.getsize(os.path.join(folder, "out.bin")), GIB4 - 1, "a wrong file")


    def test_the_new_files_digest_changes_nothing_in_older_programs(self):
        """md5= starts with a letter that is no hex digit: older programs pass over it as no patch
        code, wherever it stands, and make the same file as from the line without it."""
        programs = {name: older_program(self, name) for name in OLDER}
        programs["current"] = PROGRAM
        source = bytes((i * 37 + 11) % 256 for i in range(120))
        head = ["src.bin", str(len(source)), hashlib.md5(source).hexdigest()]
        # (kind, newsize, the codes as (offset, data))
        rows = [
            ("a single code", 120, [(18, b"\x34\x56")]),
            ("several codes", 120, [(0, b"\x4c\x4f"), (18, b"\x34\x56"), (100, b"\xff\x00\xee")]),
            ("growth with a code past the source's end", 256, [(18, b"\x34"), (252, b"\xde\xad\xbe\xef")]),
        ]
        for kind, new_size, codes in rows:
            new = patched(source, new_size, codes)
            words = [f"{offset:08X}:{data.hex().upper()}" for offset, data in codes]
            without = head + [str(new_size), "out.bin", *words]
            # As vornbek-make writes it, right after the destination, between each two codes, and last.
            digest = "md5=" + hashlib.md5(new).hexdigest().upper()
            lines = {"without md5=": without}
            for at in range(len(words) + 1):
                where = {0: "right after the destination", len(words): "last"}.get(at, f"after code {at}")
                lines[f"md5= {where}"] = without[:5] + words[:at] + [digest] + words[at:]
            for (form, args), (name, program) in itertools.product(lines.items(), programs.items()):
                with self.subTest(kind=kind, line=form, program=name), tempfile.TemporaryDirectory() as folder:
                    with open(os.path.join(folder, "src.bin"), "wb") as f:
                        f.write(source)
                    self.assertEqual(run(program, args, folder), SUCCESS)
                    self.assertEqual(sorted(os.listdir(folder)), ["out.bin", "src.bin"])
                    with open(os.path.join(folder, "out.bin"), "rb") as f:
                        self.assertEqual(f.read(), new)


def main() -> None:
    global PROGRAM, REPOSITORY
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--repository", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    REPOSITORY = options.repository
    work = tempfile.mkdtemp(prefix="vornbek-older-")
    try:
        for name, commit in OLDER.items():
            program = build_older(work, name) if shutil.which("git") else ""
            if program:
                OLDER_PROGRAMS[name] = program
            else:
                print(f"older rules: no {name}, the repository's history does not hold {commit}", file=sys.stderr)
        outcome = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if outcome.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Lines that need 64-bit sizes, given to the program as it was before them.

vornbek read sizes as 32-bit numbers until files past 4 GiB came; a line written for those may still
reach such a program, ours from before or another that follows the same rules. It must refuse the
line, never write a wrong file and say "Patched successfully". This builds the program of the last
commit before the 64-bit sizes and runs each kind of line through it and through the current build.
"""
import argparse
import hashlib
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
# The last commit whose program reads sizes as 32-bit numbers.
OLDER = "39982de27750b8c2541a69294ec85170f1966342"
OLDER_PROGRAM = ""

GIB4, GIB5, GIB6 = 1 << 32, 5 << 30, 6 << 30
TWELVE = b"twelve bytes"
TWELVE_MD5 = hashlib.md5(TWELVE).hexdigest()
ZEROS_6G_MD5 = "58cf638a733f919007b4287cf5396d0c"
BANNER = ["Vornbek"]
SUCCESS = BANNER + ["Compared successfully", "Patched successfully"]


def build_older(work: str) -> str:
    """Builds the older program from the repository's history; empty when it cannot be had."""
    source = os.path.join(work, "older")
    os.mkdir(source)
    archive = subprocess.run(["git", "-C", REPOSITORY, "archive", OLDER], capture_output=True)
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


class OlderRules(unittest.TestCase):
    def test_each_kind_of_line(self):
        if not OLDER_PROGRAM:
            cannot_run(self, f"the repository's history does not hold {OLDER}")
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
                older = run(OLDER_PROGRAM, args, folder)
                self.assertEqual(older[:len(older_says)], older_says)
                self.assertNotIn("Patched successfully", older)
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
        if not OLDER_PROGRAM:
            cannot_run(self, f"the repository's history does not hold {OLDER}")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "twelve"), "wb") as f:
                f.write(TWELVE)
            args = ["twelve", "12", TWELVE_MD5, str(GIB5), "out.bin", "013FFFFFFF:EE"]
            self.assertEqual(run(OLDER_PROGRAM, args, folder), SUCCESS)
            self.assertEqual(os.path.getsize(os.path.join(folder, "out.bin")), GIB4 - 1, "a wrong file")


def main() -> None:
    global PROGRAM, REPOSITORY, OLDER_PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--repository", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    REPOSITORY = options.repository
    work = tempfile.mkdtemp(prefix="vornbek-older-")
    try:
        if shutil.which("git"):
            OLDER_PROGRAM = build_older(work)
        if not OLDER_PROGRAM:
            print(f"older rules: not run, the repository's history does not hold {OLDER}", file=sys.stderr)
        outcome = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if outcome.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

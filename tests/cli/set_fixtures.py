"""What the tests of sets are made of: two small files, their new versions and the set that patches
them, sets of many codes, lines of a set's record, and what every test class of sets shares."""
import hashlib
import os
import unittest
from typing import Optional

from fixtures import md5_of
from harness import BANNER, build

# Sets: lines applied as one. Two small files and their new versions, and lines that patch them.
ONE = b"the first file of a set\n"
TWO = b"and the second one, a little longer\n"
ONE_NEW = b"THE first file of a set\n"
TWO_NEW = TWO + b"\0" * 4


def set_line(source: str, data: bytes, newsize: int, destination: str, *codes: str) -> str:
    return " ".join(["vornbek", source, str(len(data)), md5_of(data), str(newsize), destination, *codes])


LINE_ONE = set_line("one.txt", ONE, len(ONE), "one.txt", "00000000:544845")
LINE_TWO = set_line("two.txt", TWO, len(TWO) + 4, "two.txt")
SET = f"# two files\n{LINE_ONE}\n\n{LINE_TWO}\n".encode()
SET_FILES = {"set.txt": SET, "one.txt": ONE, "two.txt": TWO}
SET_DONE = BANNER + ["Compared successfully"] * 2 + ["Patched successfully"] * 2
UNTOUCHED = {"one.txt": ONE, "two.txt": TWO}
MANY_CODES = 1_000_000
MANY_CODES_NEW = (bytes(range(256)) * (MANY_CODES // 256 + 1))[:MANY_CODES]


LONG_CODE_NEW = (bytes(range(256)) * (12 << 12))[:12 << 20]


def long_code_set(folder: str) -> None:
    """set.txt: one line that turns the one-byte file m into LONG_CODE_NEW with one code."""
    with open(os.path.join(folder, "set.txt"), "w") as f:
        f.write(f"{set_line('m', b'x', len(LONG_CODE_NEW), 'm')} 00000000:{LONG_CODE_NEW.hex().upper()}\n")


def many_codes_set(folder: str) -> None:
    """set.txt: one line that turns the one-byte file m into MANY_CODES bytes, a code for each."""
    codes = " ".join(f"{i:08X}:{i & 0xFF:02X}" for i in range(MANY_CODES))
    with open(os.path.join(folder, "set.txt"), "w") as f:
        f.write(f"{set_line('m', b'x', MANY_CODES, 'm')} {codes}\n")


def record_line(number: int, hidden: str, made: str, proven: Optional[str] = None) -> str:
    """One line of a set's record as a run writes it: the line's number, the hidden name its new file
    waits under, what the file at made is, and, for a replacement, what the destination at proven is
    (a made-up file where proven is None: one the record cannot vouch for)."""
    def look(path: str) -> os.stat_result:
        return os.stat(path, follow_symlinks=False)
    if build.windows:  # the file index Wine gives is the inode; a Windows file has no owner number, no change time
        def times(info: os.stat_result) -> str:
            written = info.st_mtime_ns // 100 * 100
            return f"{written} {written}"
        owner = lambda info: 0  # noqa: E731
    else:
        def times(info: os.stat_result) -> str:
            return f"{info.st_mtime_ns} {info.st_ctime_ns}"
        owner = lambda info: info.st_uid  # noqa: E731
    new = look(made)
    text = f"{number} {hidden} over {new.st_dev} {new.st_ino} {owner(new)} {new.st_size} {times(new).split()[0]}"
    if proven is None:
        return text + " 1 1 1 1 1\n"
    old = look(proven)
    return text + f" {old.st_dev} {old.st_ino} {old.st_size} {times(old)}\n"


def made_up_line(number: int, hidden: str) -> str:
    """A record's line for a file that no run made."""
    return f"{number} {hidden} over 1 1 0 1 1 1 1 1 1 1\n"



class SetCase(unittest.TestCase):
    """A test of sets: the name of a set's record, and the runs that need the preloaded library."""
    maxDiff = None

    def record_name(self, data: bytes = SET) -> str:
        return ".vornbek-set-" + hashlib.md5(data).hexdigest()

    def needs_interpose(self) -> None:
        if build.windows or not build.interpose:
            self.skipTest("the crash and the other program are played by the preloaded library of the POSIX build")

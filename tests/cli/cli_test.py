#!/usr/bin/env python3
"""Runs the built vornbek as a user would, from a table of cases.

Each case names the arguments, the files before the run, the lines expected on standard output and
the files after it. Every case runs in a fresh folder, and no file beyond the expected ones may be
left there. The launch command is configurable (--program, or --launcher for a command line such as
"wine vornbek.exe"), so the same table runs against any build of the tool.
"""
import argparse
import atexit
import hashlib
import os
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from not_run import cannot_run, in_ci, record  # noqa: E402

PROGRAM: list = []
CRLF = False
SANITIZED = False
WINDOWS = False  # the program is the Windows build: cases marked posix_only are passed over
HOOKED: list = []  # the Windows test build that fails the calls a case names; without it such cases are passed over
INTERPOSE = ""  # the library that plays another program inside the tool, where the build can load it

USAGE = [
    "",
    "Usage",
    "vornbek source size hash newsize destination code...",
    "source          Path of unpatched source file.",
    "size            Size of unpatched source file.",
    "hash            MD5 hash of unpatched source file.",
    "newsize         Size of patched file.",
    "destination     Path of patched output file.",
    "code...         Any number of patch codes.",
    "",
    "Patch code format",
    "offset:data...",
    "offset          Offset address of source file in byte by 8 hexadecimal numbers.",
    "                It must not exceed new patched size.",
    "data...         Byte code expressed by multiples of 2 hexadecimal numbers.",
    "                This data replace or overwrite the original at the offset.",
    "",
    "Example",
    "vornbek foo.txt 120 0123456789ABCDEF0123456789ABCDEF 120 bar.txt 00000012:3456",
    "",
]
BANNER = ["Vornbek"]
INVALID = BANNER + ["Invalid arguments"] + USAGE
SUCCESS = BANNER + ["Compared successfully", "Patched successfully"]
SIZE_DIFFERS = BANNER + ["Different file size"]
HASH_DIFFERS = BANNER + ["Different file hash"]
FILE_ERROR = BANNER + ["File error"]
WRITE_ERROR = BANNER + ["Compared successfully", "File error"]
MEMORY_ERROR = BANNER + ["Memory error"]

FOO = bytes((i * 37 + 11) % 256 for i in range(120))
FOO_MD5 = hashlib.md5(FOO).hexdigest().upper()
EMPTY_MD5 = hashlib.md5(b"").hexdigest()
HELLO_CODE = "00000000:68656C6C6F0A"  # hello and a line feed
ZERO_MD5 = "0" * 32
GIB4 = 1 << 32


def patched(data: bytes, size: int, *writes) -> bytes:
    """data zero-extended to size, with (offset, bytes) writes over it."""
    out = bytearray(data) + bytes(max(0, size - len(data)))
    for offset, chunk in writes:
        out[offset:offset + len(chunk)] = chunk
    return bytes(out)


FOO_EXAMPLE = patched(FOO, 120, (18, b"\x34\x56"))
# Large enough to be loaded in several pieces while the digest is computed.
LARGE = bytes((i * 131 + 17) % 251 for i in range(9 * 1024 * 1024 + 77))
LARGE_MD5 = hashlib.md5(LARGE).hexdigest()
TWELVE = b"twelve bytes"
TWELVE_MD5 = hashlib.md5(TWELVE).hexdigest()
# The MD5 digest of 4 GiB - 1 zero bytes, as md5sum prints it for a sparse file of that size.
ZEROS_4G_MD5 = "c654ebc4b3472cfa01ade24bbbbc6d3e"
GIB2_5 = 5 << 29
GIB5 = 5 << 30
GIB6 = 6 << 30
ZEROS_6G_MD5 = "58cf638a733f919007b4287cf5396d0c"
ZEROS_2_5G_MD5 = "68bb4c82dda8a649124a651e432ff594"
# A folder whose path is longer than the 260 characters Windows programs long took for the limit.
DEEP = "/".join(["d" * 50] * 8)


def chmod(name: str, mode: int) -> Callable:
    def change(folder: str) -> None:
        os.chmod(os.path.join(folder, name), mode)
    return change


def symlink(link: str, target: str) -> Callable:
    def make(folder: str) -> None:
        os.symlink(target, os.path.join(folder, link))
    return make


def dated(name: str, seconds: int) -> Callable:
    """Gives name a modification time of whole seconds, as an archive or a FAT folder would."""
    def change(folder: str) -> None:
        os.utime(os.path.join(folder, name), ns=(seconds * 10**9, seconds * 10**9))
    return change


def mode_is(name: str, mode: int) -> Callable:
    def check(test, folder: str) -> None:
        test.assertEqual(oct(os.stat(os.path.join(folder, name)).st_mode & 0o7777), oct(mode))
    return check


def link_is(link: str, target: str) -> Callable:
    def check(test, folder: str) -> None:
        test.assertEqual(os.readlink(os.path.join(folder, link)), target)
    return check


def char_device(path: str) -> Callable:
    def check(test, folder: str) -> None:
        test.assertTrue(stat.S_ISCHR(os.stat(path).st_mode), path)
    return check


def hardlink(name: str, alias: str) -> Callable:
    def make(folder: str) -> None:
        os.link(os.path.join(folder, name), os.path.join(folder, alias))
    return make


def link_chain(name: str, length: int, target: str) -> Callable:
    """name -> name.1 -> ... -> name.<length-1> -> target: length links in all."""
    def make(folder: str) -> None:
        names = [name] + [f"{name}.{i}" for i in range(1, length)] + [target]
        for link, to in zip(names, names[1:]):
            os.symlink(to, os.path.join(folder, link))
    return make


def owned(uid: int, gid: int, modes: dict) -> Callable:
    """Gives the case folder and everything in it to uid:gid, then sets the given modes ("." is the
    folder itself)."""
    def make(folder: str) -> None:
        for root, dirs, names in os.walk(folder):
            for name in dirs + names:
                os.lchown(os.path.join(root, name), uid, gid)
        os.chown(folder, uid, gid)
        for name, mode in modes.items():
            os.chmod(os.path.join(folder, name), mode)
    return make


def sticky_folder(owner_of_file: int) -> Callable:
    """A world-writable sticky folder "s", owned by root, with s/f.bin owned by someone else, 0666."""
    def make(folder: str) -> None:
        os.chmod(folder, 0o755)
        os.chmod(os.path.join(folder, "foo.txt"), 0o644)
        os.chmod(os.path.join(folder, "s"), 0o1777)
        os.chown(os.path.join(folder, "s", "f.bin"), owner_of_file, owner_of_file)
        os.chmod(os.path.join(folder, "s", "f.bin"), 0o666)
    return make


def with_attributes(name: str) -> Callable:
    """name gets a user attribute and an access list entry for another user."""
    def make(folder: str) -> None:
        path = os.path.join(folder, name)
        os.setxattr(path, "user.origin", b"kept")
        subprocess.run(["setfacl", "-m", "u:2001:rw", path], check=True)
    return make


def attributes_kept(name: str) -> Callable:
    def check(test, folder: str) -> None:
        path = os.path.join(folder, name)
        test.assertEqual(os.getxattr(path, "user.origin"), b"kept")
        acl = subprocess.run(["getfacl", "-cp", path], capture_output=True, text=True).stdout
        test.assertIn("user:2001:rw-", acl)
    return check


def owner_is(name: str, uid: int, gid: int, mode: int) -> Callable:
    def check(test, folder: str) -> None:
        info = os.stat(os.path.join(folder, name))
        test.assertEqual((info.st_uid, info.st_gid, oct(info.st_mode & 0o7777)), (uid, gid, oct(mode)))
    return check


# A destination path just short of PATH_MAX (4096 with its NUL), relative to the case folder: any
# name the tool built from it would be too long.
LONG_FOLDERS = ["d" * 200] * 20
LONG_PATH = "/".join(LONG_FOLDERS) + "/" + "b" * (4095 - 201 * 20)


def walk_long(folder: str, create: bool) -> int:
    """Opens the deep folder of LONG_PATH one name at a time; returns its descriptor."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for name in LONG_FOLDERS:
        if create:
            os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    return fd


def long_folders(folder: str) -> None:
    os.close(walk_long(folder, create=True))


def long_path_holds(data: bytes) -> Callable:
    def check(test, folder: str) -> None:
        fd = walk_long(folder, create=False)
        try:
            file = os.open(LONG_PATH.rsplit("/", 1)[1], os.O_RDONLY, dir_fd=fd)
            with os.fdopen(file, "rb") as f:
                test.assertEqual(f.read(), data)
            test.assertEqual(os.listdir(fd), [LONG_PATH.rsplit("/", 1)[1]], "files left behind")
        finally:
            os.close(fd)
    return check


def sparse_result(name: str, size: int, head: bytes, tail: bytes) -> Callable:
    """name is size bytes long, starts with head, ends with tail, and its zeros take no blocks."""
    def check(test, folder: str) -> None:
        path = os.path.join(folder, name)
        info = os.stat(path)
        test.assertEqual(info.st_size, size)
        test.assertLess(info.st_blocks * 512, 1 << 20, "the zeros took blocks")
        with open(path, "rb") as f:
            test.assertEqual(f.read(len(head)), head)
            f.seek(size - len(tail))
            test.assertEqual(f.read(), tail)
    return check


def read_at(path: str, offset: int, count: int) -> bytes:
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(count)


def sparse(size: int) -> Callable:
    def make(folder: str) -> None:
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.truncate(size)
    return make


def key_containers() -> list:
    """The key containers of Wine's RSA provider, the user's and the machine's, as reg lists them.

    The launcher without the program runs another Windows program in the same place (Wine's prefix).
    """
    found = []
    for key in (r"HKCU\Software\Wine\Crypto\RSA", r"HKLM\Software\Wine\Crypto\RSA"):
        listed = subprocess.run(PROGRAM[:-1] + ["reg", "query", key, "/s"], capture_output=True)
        found += [line for line in listed.stdout.decode(errors="replace").splitlines()
                  if line.startswith("HKEY_")]
    return found


CONTAINERS_AT_START: list = []  # the key containers there were before the first case ran


def no_new_key_container(test, folder: str) -> None:
    # Compared with the start of the table, not with this case's start: the first run of a tool that
    # makes a container would make it in an earlier case.
    test.assertEqual(key_containers(), CONTAINERS_AT_START)


@dataclass
class Case:
    name: str
    args: list                     # after the program path; str or bytes
    files: dict                    # name -> bytes, before the run
    stdout: list                   # expected lines
    after: dict = field(default_factory=dict)  # name -> bytes, or None for "must not exist"
    posix_only: str = ""           # why the case means nothing on Windows, where it does not
    windows_only: str = ""         # why the case means nothing on POSIX, where it does not
    setup: Optional[Callable] = None    # setup(folder) before the run
    check: Optional[Callable] = None    # check(test, folder) after the run
    limits: dict = field(default_factory=dict)  # resource -> soft and hard limit for the run
    argv0: Optional[str] = None    # the program path the tool sees, where not the real one
    unsanitized: bool = False      # needs a build without sanitizers (address space limits)
    stdout_mode: str = "pipe"      # "closed": no descriptor 1 at all; "readonly": one that takes no write
    umask: Optional[int] = None
    as_nobody: bool = False        # run as an ordinary user, so that permissions bind (root ignores them)
    run_as: Optional[tuple] = None  # (uid, gid, supplementary groups) to run as, when root
    stderr_has: str = ""           # text standard error must hold; empty: standard error stays empty
    pipe_fd3: Optional[bytes] = None  # descriptor 3 is a pipe, which must receive exactly these bytes
    env: dict = field(default_factory=dict)  # added to the environment of the run
    injected: str = ""             # Win32 calls that the Windows test build fails (VORNBEK_FAIL_FOR_TESTING);
                                   # the case runs against that build alone
    stderr_lines: int = 1          # lines on standard error when stderr_has is set


REASONS = {"VORNBEK_REASONS": "1"}

CASES = [
    # Help and version: exactly one argument; any other form is as it always was. test_help reads the help.
    Case("--version", ["--version"], {}, BANNER + ["vornbek 0.4.0"]),
    Case("--help among others", ["--help", "x"], {}, INVALID),

    # Reasons on standard error, when asked (or on a terminal); standard output as ever.
    Case("reason: too few arguments", ["foo.txt", "120"], {"foo.txt": FOO}, INVALID, env=REASONS,
         stderr_has="expected source, size, hash, newsize and destination; got 2 arguments (vornbek --help explains "
                    "them)\n"),
    Case("reason: a size that differs", ["foo.txt", "121", FOO_MD5, "121", "bar.txt"], {"foo.txt": FOO},
         SIZE_DIFFERS, {"bar.txt": None}, env=REASONS, stderr_has="'foo.txt' is 120 bytes, not 121"),
    Case("reason: a source that may not be read", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO},
         SIZE_DIFFERS, {"bar.txt": None}, setup=chmod("foo.txt", 0), as_nobody=True, env=REASONS,
         stderr_has="cannot open 'foo.txt': Permission denied", posix_only="permission bits"),
    Case("reason: a digest that differs", ["foo.txt", "120", ZERO_MD5, "120", "bar.txt"], {"foo.txt": FOO},
         HASH_DIFFERS, {"bar.txt": None}, env=REASONS,
         stderr_has=f"the MD5 digest of 'foo.txt' is {FOO_MD5.lower()}, not {ZERO_MD5}"),
    Case("reason: a missing folder", ["foo.txt", "120", FOO_MD5, "120", "nodir/bar.txt"], {"foo.txt": FOO},
         WRITE_ERROR, env=REASONS, stderr_has="cannot open 'nodir/bar.txt': No such file or directory",
         posix_only="the system's words"),
    # A mistyped code changes nothing, which is noted too.
    Case("reason: a mistyped code", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "0000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, env=REASONS, stderr_has="ignored '0000012:3456'", stderr_lines=2),
    Case("reason: a long offset below 4 GiB", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "0000000012:34"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, env=REASONS,
         stderr_has="ignored '0000000012:34', which is not a patch code (offset:data: 8 hex digits, or 10 to 16 "
                    "for an offset of 4 GiB or more, a colon, hex pairs)", stderr_lines=2),
    Case("reason: a mistyped code with a space", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012 3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, env=REASONS, stderr_has="ignored '00000012 3456'", stderr_lines=2),
    Case("reason: a folder as the source", ["dir", "120", FOO_MD5, "120", "bar.txt"], {}, SIZE_DIFFERS,
         {"bar.txt": None}, setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), env=REASONS,
         stderr_has="vornbek: cannot open 'dir': Is a directory\n", posix_only="the system's words"),
    Case("reason: a folder as the source, on Windows", ["dir", "0", EMPTY_MD5, "0", "bar.txt"], {}, FILE_ERROR,
         {"bar.txt": None}, setup=lambda folder: os.mkdir(os.path.join(folder, "dir")), env=REASONS,
         stderr_has="vornbek: cannot open 'dir': it is a folder", windows_only="a folder says access denied there"),
    # Of the devices, only the null device is a source (see below). Wine, without a console, refuses to
    # open CON at all; Windows opens it, and the run refuses it as it refuses /dev/zero.
    Case("reason: a device as the source, on Windows", ["CON", "0", EMPTY_MD5, "0", "bar.txt"], {}, FILE_ERROR,
         {"bar.txt": None}, env=REASONS, stderr_has="vornbek: cannot open 'CON': ",
         windows_only="CON is a device on Windows alone"),
    Case("reason: a device as the source", ["/dev/zero", "0", EMPTY_MD5, "0", "bar.txt"], {}, FILE_ERROR,
         {"bar.txt": None}, env=REASONS,
         stderr_has="vornbek: cannot open '/dev/zero': it is not a regular file (a device, a pipe or a socket)\n",
         posix_only="/dev files"),
    Case("reason: a pipe as the source", ["fifo", "0", EMPTY_MD5, "0", "bar.txt"], {}, FILE_ERROR, {"bar.txt": None},
         setup=lambda folder: os.mkfifo(os.path.join(folder, "fifo")), env=REASONS,
         stderr_has="vornbek: cannot open 'fifo': it is not a regular file (a device, a pipe or a socket)\n",
         posix_only="FIFOs"),
    # The null device is the empty source a line makes a new file from: /dev/null, or on Windows NUL
    # under any of its names. It has no byte to prove but its size and digest.
    *[Case(f"a new file from the empty source {source}", [source, "0", EMPTY_MD5, "6", "new.txt", HELLO_CODE], {},
           SUCCESS, {"new.txt": b"hello\n"}, **only)
      for source, only in (("/dev/null", {"posix_only": "/dev/null"}),
                           *((name, {"windows_only": "the null device's names on Windows"})
                             for name in ("NUL", "nul", "\\\\.\\NUL")))],
    # Its permission bits, less the umask, are those of a shell's redirect: read and write for all.
    Case("a new file from the empty source takes a redirect's mode", ["/dev/null", "0", EMPTY_MD5, "1", "new.txt"],
         {}, SUCCESS, {"new.txt": b"\0"}, umask=0o027, check=mode_is("new.txt", 0o640), posix_only="/dev/null"),
    Case("a new empty file from the empty source", ["/dev/null", "0", EMPTY_MD5, "0", "new.txt"], {}, SUCCESS,
         {"new.txt": b""}, posix_only="/dev/null"),
    # It makes a file, and replaces none: a file already at the destination is not one the line was
    # made for.
    *[Case(f"a file already there is kept, from {source}", [source, "0", EMPTY_MD5, "6", "new.txt", HELLO_CODE],
           {"new.txt": b"mine\n"}, FILE_ERROR, {"new.txt": b"mine\n"}, env=REASONS,
           stderr_has=f"vornbek: 'new.txt' is already there: a line whose source is '{source}' makes a new file and "
                      "replaces none; nothing was written\n", **only)
      for source, only in (("/dev/null", {"posix_only": "/dev/null"}),
                           ("NUL", {"windows_only": "NUL is the null device on Windows alone"}))],
    Case("the empty source has no byte", ["/dev/null", "1", EMPTY_MD5, "1", "new.txt"], {}, SIZE_DIFFERS,
         {"new.txt": None}, env=REASONS, stderr_has="vornbek: '/dev/null' is 0 bytes, not 1\n", posix_only="/dev/null"),
    Case("reason: a name with a control character", ["foo\x1b.txt", "120", FOO_MD5, "120", "bar.txt"], {},
         SIZE_DIFFERS, env=REASONS, stderr_has="cannot open 'foo\\x1B.txt'", posix_only="the system's words"),
    # A name that would reorder the line or drive the terminal is shown with those characters written out.
    Case("reason: a name with bidirectional and C1 controls", ["exe\u202etxt\u2066\u009b.bin", "121", FOO_MD5, "121",
         "bar.txt"], {"exe\u202etxt\u2066\u009b.bin": FOO}, SIZE_DIFFERS, {"bar.txt": None}, env=REASONS,
         stderr_has="'exe\\u202Etxt\\u2066\\u009B.bin' is 120 bytes, not 121"),
    Case("reason: a folder name with a raw C1 byte", ["foo.txt", "120", FOO_MD5, "120", b"csi\x9b/bar.txt"],
         {"foo.txt": FOO}, WRITE_ERROR, env=REASONS, stderr_has="cannot open 'csi\\x9B/bar.txt'",
         posix_only="a name that is not UTF-8"),

    # Notes on a line that runs as written but was probably meant otherwise: standard output as ever.
    Case("note: a forgotten newsize", ["foo.txt", "120", FOO_MD5, "bar.txt", "00001000:90909090"], {"foo.txt": FOO},
         SUCCESS, {"00001000:90909090": FOO}, env=REASONS, stderr_lines=3,
         stderr_has="vornbek: the destination '00001000:90909090' has the form of a patch code; a file of that name is "
                    "written. Was newsize left out?\nvornbek: newsize 'bar.txt' is not a number; it is read as 0\n"
                    "vornbek: skipped '00001000:90909090', which does not fit in the new file of 120 bytes\n",
         posix_only="a colon names a stream of the file on Windows"),
    Case("note: a newsize with letters after its digits", ["foo.txt", "120", FOO_MD5, "0x78h", "bar.txt", "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: newsize '0x78h' is not a number; it is read as 120\n"),
    Case("note: a code that does not fit", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:3456", "00000077:3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: skipped '00000077:3456', which does not fit in the new file of 120 bytes\n"),
    Case("note: data with an odd digit", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:34567"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: the data of '00000012:34567' has an odd number of digits; its last digit is dropped\n"),
    Case("note: data cut at a character that is not hex", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:3456 78"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: the data of '00000012:3456 78' ends before ' 78', which is not a hex pair and is dropped "
                    "with what follows\n"),
    Case("note: data cut after an odd digit", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:34567g"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: the data of '00000012:34567g' ends before '7g', which is not a hex pair and is dropped "
                    "with what follows\n"),
    Case("note: an offset of two digits", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:3456", "12:34"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS, stderr_has="vornbek: ignored '12:34', which"),
    Case("note: codes that change nothing", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000000:" + FOO[:4].hex()],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, env=REASONS,
         stderr_has="vornbek: 'bar.txt' is the same as its source, byte for byte: the codes change nothing and newsize "
                    "adds nothing\n"),
    Case("note: a hash with a digit too many", ["foo.txt", "120", FOO_MD5 + "7", "120", "bar.txt", "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has=f"vornbek: the hash '{FOO_MD5}7' has 33 digits; the last one is ignored\n"),
    Case("note: a newsize below the source's size", ["foo.txt", "120", FOO_MD5, "100", "bar.txt", "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: newsize '100' is less than the source's 120 bytes; a file is never cut, so the new file "
                    "has 120\n"),
    Case("note: an offset written as a C number", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:3456",
         "0x00000012:3456"], {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
         stderr_has="vornbek: ignored '0x00000012:3456', which is not a patch code"),
    # A check or a copy has no codes, and so no note.
    Case("note: none for a check", ["foo.txt", "120", FOO_MD5, "120", "/dev/null"], {"foo.txt": FOO}, SUCCESS,
         env=REASONS, posix_only="/dev/null"),
    Case("note: none for a plain copy", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO}, SUCCESS,
         {"bar.txt": FOO}, env=REASONS),
    Case("note: none for a code that ends the new file", ["foo.txt", "120", FOO_MD5, "121", "bar.txt", "00000078:AB"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO + b"\xab"}, env=REASONS),

    # A new destination takes the source's permission bits less the umask, never set-user or set-group.
    Case("a new destination keeps a program a program", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, setup=chmod("foo.txt", 0o4755), umask=0o022,
         check=mode_is("bar.txt", 0o755), posix_only="permission bits"),
    Case("a new destination under a strict umask", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, setup=chmod("foo.txt", 0o755), umask=0o077,
         check=mode_is("bar.txt", 0o700), posix_only="permission bits"),

    # The command line and its checks.
    Case("no arguments", [], {}, INVALID),
    Case("four arguments", ["foo.txt", "120", FOO_MD5, "120"], {"foo.txt": FOO}, INVALID),
    Case("usage example", ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE, "foo.txt": FOO}),
    Case("five arguments copy the verified source", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("hash of 31 digits", ["foo.txt", "120", FOO_MD5[:31], "120", "bar.txt"],
         {"foo.txt": FOO}, INVALID, {"bar.txt": None}),
    Case("hash of 34 digits", ["foo.txt", "120", FOO_MD5 + "00", "120", "bar.txt"],
         {"foo.txt": FOO}, INVALID, {"bar.txt": None}),
    Case("hash followed by a colon", ["foo.txt", "120", FOO_MD5 + ":", "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("hash followed by one digit", ["foo.txt", "120", FOO_MD5 + "7", "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("hash followed by a digit and a G", ["foo.txt", "120", FOO_MD5 + "7G", "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("hash in lower case", ["foo.txt", "120", FOO_MD5.lower(), "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("hash in mixed case",
         ["foo.txt", "120", "".join(c.lower() if i % 2 else c for i, c in enumerate(FOO_MD5)),
          "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("malformed hash is found before any file access",
         ["missing.txt", "120", "xyz", "120", "bar.txt"], {}, INVALID, {"bar.txt": None}),
    Case("size differs", ["foo.txt", "121", FOO_MD5, "121", "bar.txt"],
         {"foo.txt": FOO}, SIZE_DIFFERS, {"bar.txt": None}),
    Case("missing source with size 120", ["missing.txt", "120", FOO_MD5, "120", "bar.txt"],
         {}, SIZE_DIFFERS, {"bar.txt": None}),
    Case("missing source with size 0", ["missing.txt", "0", EMPTY_MD5, "0", "bar.txt"],
         {}, FILE_ERROR, {"bar.txt": None}),
    Case("folder as source", ["sub", "0", EMPTY_MD5, "0", "bar.txt"], {"sub/x": b"x"},
         FILE_ERROR, {"bar.txt": None}),
    Case("digest differs", ["foo.txt", "120", ZERO_MD5, "120", "bar.txt", "00000000:00"],
         {"foo.txt": FOO, "bar.txt": b"old"}, HASH_DIFFERS, {"bar.txt": b"old"}),
    Case("digest that differs only in its last pair",
         ["foo.txt", "120", FOO_MD5[:30] + "%02X" % (int(FOO_MD5[30:], 16) ^ 1), "120", "foo.txt", "00000012:3456"],
         {"foo.txt": FOO}, HASH_DIFFERS, {"foo.txt": FOO}),
    Case("one flipped byte in the source",
         ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"],
         {"foo.txt": patched(FOO, 120, (60, bytes([FOO[60] ^ 1])))}, HASH_DIFFERS,
         {"foo.txt": patched(FOO, 120, (60, bytes([FOO[60] ^ 1])))}),
    Case("empty source", ["empty", "0", EMPTY_MD5, "0", "out"], {"empty": b""}, SUCCESS,
         {"out": b""}),
    Case("empty source extended", ["empty", "0", EMPTY_MD5, "5", "out", "00000004:FF"],
         {"empty": b""}, SUCCESS, {"out": b"\0\0\0\0\xff"}),

    # Conversions of size and newsize.
    *[Case(f"size given as {text!r}", ["foo.txt", text, FOO_MD5, "120", "bar.txt"],
           {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO})
      for text in ["0x78", "0X78", "0170", "+0x78", " 120", "-4294967176", "120abc"]],
    Case("newsize larger: zero extension, digest of the source alone",
         ["foo.txt", "120", FOO_MD5, "0x80", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": patched(FOO, 128)}),
    Case("newsize smaller has no effect", ["foo.txt", "120", FOO_MD5, "5", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("newsize without digits", ["foo.txt", "120", FOO_MD5, "abc", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),

    Case("large source, in place, patched at both ends",
         ["large", str(len(LARGE)), LARGE_MD5, str(len(LARGE) + 2), "large", "00000000:AB",
          f"{len(LARGE):08X}:CDEF"], {"large": LARGE}, SUCCESS,
         {"large": patched(LARGE, len(LARGE) + 2, (0, b"\xab"), (len(LARGE), b"\xcd\xef"))}),
    Case("large source with a wrong digest", ["large", str(len(LARGE)), FOO_MD5, "0", "out"],
         {"large": LARGE}, HASH_DIFFERS, {"out": None}),

    # Where the destination is.
    Case("destination equal to source", ["foo.txt", "120", FOO_MD5, "130", "foo.txt", "00000078:AB"],
         {"foo.txt": FOO}, SUCCESS, {"foo.txt": patched(FOO, 130, (120, b"\xab"))}),
    Case("destination in a missing folder", ["foo.txt", "120", FOO_MD5, "120", "nowhere/bar.txt"],
         {"foo.txt": FOO}, WRITE_ERROR, {"nowhere": None}),
    Case("existing destination is replaced", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO, "bar.txt": b"x" * 1000}, SUCCESS, {"bar.txt": FOO}),
    # A whole-second time is waited out only while a change could still hide behind it.
    *[Case(f"destination dated {when}, in whole seconds", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
           {"foo.txt": FOO, "bar.txt": b"old"}, SUCCESS, {"bar.txt": FOO},
           setup=dated("bar.txt", seconds))
      for when, seconds in [("2000-01-01", 946684800), ("2100-01-01", 4102444800)]],
    Case("non-ASCII names", ["f\u00f6\u00f6.txt", "120", FOO_MD5, "120", "b\u00e4r \u2603.txt"],
         {"f\u00f6\u00f6.txt": FOO}, SUCCESS, {"b\u00e4r \u2603.txt": FOO}),
    Case("names that are not UTF-8", [b"src\xff\xfe", "120", FOO_MD5, "120", b"dst\xc3"],
         {b"src\xff\xfe": FOO}, SUCCESS, {b"dst\xc3": FOO},
         posix_only="byte-string file names"),

    # Patch codes through the command line.
    Case("codes into the zero extension and overlapping",
         ["foo.txt", "120", FOO_MD5, "124", "bar.txt", "00000076:11223344", "00000079:55",
          "0000007C:66", "junk", "00000000-00"],
         {"foo.txt": FOO}, SUCCESS,
         {"bar.txt": patched(FOO, 124, (118, b"\x11\x22\x33\x55"))}),
    Case("newsize that is also a code", ["foo.txt", "120", FOO_MD5, "00000012:34", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": patched(FOO, 120, (18, b"\x34"))}),
    Case("destination path that is also a code", ["foo.txt", "120", FOO_MD5, "120", "00000001:AB"],
         {"foo.txt": FOO}, SUCCESS, {"00000001:AB": patched(FOO, 120, (1, b"\xab"))},
         posix_only="':' in a file name"),
    Case("program path that is also a code", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": patched(FOO, 120, (2, b"\xcd"))},
         argv0="00000002:CD", posix_only="the program path cannot be chosen"),

    # Sizes of 4 GiB and more never match a 32-bit size.
    Case("4 GiB + 120 source in place", ["big.bin", "120", FOO_MD5, "120", "big.bin"], {},
         SIZE_DIFFERS, setup=sparse(GIB4 + 120),
         check=lambda t, d: t.assertEqual(os.path.getsize(os.path.join(d, "big.bin")), GIB4 + 120)),
    Case("4 GiB source in place with size 0", ["big.bin", "0", EMPTY_MD5, "0", "big.bin"], {},
         SIZE_DIFFERS, setup=sparse(GIB4),
         check=lambda t, d: t.assertEqual(os.path.getsize(os.path.join(d, "big.bin")), GIB4)),

    # Past 4 GiB: 64-bit sizes, offsets of more than 8 digits where they need them, and the mark
    # before the digest that makes programs reading 32-bit sizes refuse the line.
    Case("6 GiB sparse source in place, codes at both ends, one that does not fit",
         ["big.bin", str(GIB6), ZEROS_6G_MD5, str(GIB6), "big.bin", "00000000:CD", "017FFFFFFF:AB",
          "017FFFFFFF:ABCD"], {}, SUCCESS, {"big.bin": ...}, setup=sparse(GIB6),
         check=sparse_result("big.bin", GIB6, b"\xcd\0", b"\0\xab"), unsanitized=True),
    Case("6 GiB sparse source to a new file, its size in hexadecimal and the digest marked",
         ["big.bin", "0x180000000", "64:" + ZEROS_6G_MD5, "0", "out.bin", "017FFFFFFF:AB"], {}, SUCCESS,
         {"big.bin": ..., "out.bin": ...}, setup=sparse(GIB6),
         check=sparse_result("out.bin", GIB6, b"\0", b"\0\xab"), unsanitized=True),
    Case("12 bytes grown to 5 GiB, the digest marked, a code at the end",
         ["twelve", "12", "64:" + TWELVE_MD5, str(GIB5), "big.out", "013FFFFFFF:EE"], {"twelve": TWELVE},
         SUCCESS, {"big.out": ...}, check=sparse_result("big.out", GIB5, TWELVE, b"\0\xee")),
    Case("12 bytes grown to 5 GiB, codes on both sides of 4 GiB, the first long one at exactly 4 GiB",
         ["twelve", "12", "64:" + TWELVE_MD5, str(GIB5), "big.out", "FFFFFFFF:CD", "0100000000:AB"],
         {"twelve": TWELVE}, SUCCESS, {"big.out": ...},
         check=lambda t, d: (sparse_result("big.out", GIB5, TWELVE, b"\0\0")(t, d),
                             t.assertEqual(read_at(os.path.join(d, "big.out"), GIB4 - 1, 3), b"\xcd\xab\0"))),
    Case("12 bytes grown to 5 GiB without the mark",
         ["twelve", "12", TWELVE_MD5, str(GIB5), "big.out", "0000000B:EE", "013FFFFFFE:EEEE"],
         {"twelve": TWELVE}, SUCCESS, {"big.out": ...},
         check=sparse_result("big.out", GIB5, b"twelve byte\xee", b"\xee\xee")),
    Case("a newsize no file system takes", ["foo.txt", "120", "64:" + FOO_MD5, "0xFFFFFFFFFFFFFFFF", "bar.txt"],
         {"foo.txt": FOO}, WRITE_ERROR, {"bar.txt": None}),
    Case("the mark on a line whose sizes fit in 32 bits", ["foo.txt", "120", "64:" + FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO}, INVALID, {"bar.txt": None}),
    Case("a long offset below 4 GiB is no code",
         ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "0000000012:34", "0000000000000012:34"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}),
    Case("odd digits before the colon are no code", ["twelve", "12", TWELVE_MD5, str(GIB5), "big.out",
                                                      "13FFFFFFF:EE", "013FFFFFFF0:EE"],
         {"twelve": TWELVE}, SUCCESS, {"big.out": ...}, check=sparse_result("big.out", GIB5, TWELVE, b"\0\0")),

    # Safe replacement of the destination, and the faults it must survive.
    Case("file-size limit cuts the write short, in place",
         ["foo.txt", "120", FOO_MD5, "200", "foo.txt", "00000000:FF"], {"foo.txt": FOO}, WRITE_ERROR,
         {"foo.txt": FOO}, limits={resource.RLIMIT_FSIZE: 150}, posix_only="file-size limit"),
    Case("full device", ["foo.txt", "120", FOO_MD5, "120", "/dev/full"], {"foo.txt": FOO},
         WRITE_ERROR, {"foo.txt": FOO}, posix_only="/dev files"),
    Case("device written directly", ["foo.txt", "120", FOO_MD5, "120", "/dev/null"], {"foo.txt": FOO},
         SUCCESS, {"foo.txt": FOO}, check=char_device("/dev/null"), posix_only="/dev files"),
    Case("folder as destination", ["foo.txt", "120", FOO_MD5, "120", "sub"],
         {"foo.txt": FOO, "sub/x": b"x"}, WRITE_ERROR, {"sub/x": b"x"}),
    Case("symlink destination: its target is replaced, the link stays",
         ["foo.txt", "120", FOO_MD5, "120", "link.txt"], {"foo.txt": FOO, "sub/real.txt": b"old"},
         SUCCESS, {"sub/real.txt": FOO}, setup=symlink("link.txt", "sub/real.txt"),
         check=link_is("link.txt", "sub/real.txt")),
    Case("dangling symlink destination creates its target",
         ["foo.txt", "120", FOO_MD5, "120", "link.txt"], {"foo.txt": FOO}, SUCCESS,
         {"new.txt": FOO}, setup=symlink("link.txt", "new.txt"), check=link_is("link.txt", "new.txt"),
         posix_only="a link to nothing opens no file on Windows"),
    Case("in place through a symlink", ["link.txt", "120", FOO_MD5, "120", "link.txt", "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"foo.txt": FOO_EXAMPLE}, setup=symlink("link.txt", "foo.txt"),
         check=link_is("link.txt", "foo.txt")),
    Case("existing destination keeps its permission bits", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO, "bar.txt": b"old"}, SUCCESS, {"bar.txt": FOO}, setup=chmod("bar.txt", 0o640),
         check=mode_is("bar.txt", 0o640), posix_only="permission bits"),
    Case("in place keeps an executable's bits", ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {"foo.txt": FOO_EXAMPLE}, setup=chmod("foo.txt", 0o751),
         check=mode_is("foo.txt", 0o751), posix_only="permission bits"),
    Case("new destination takes the umask", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO}, umask=0o027, check=mode_is("bar.txt", 0o640),
         posix_only="permission bits"),
    Case("read-only destination is not replaced", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"],
         {"foo.txt": FOO, "bar.txt": b"old"}, WRITE_ERROR, {"bar.txt": b"old"},
         setup=chmod("bar.txt", 0o444), as_nobody=True, posix_only="permission bits"),
    Case("read-only attribute: the destination is not replaced, whoever runs the tool",
         ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO, "bar.txt": b"old"},
         WRITE_ERROR, {"bar.txt": b"old"}, setup=chmod("bar.txt", 0o444),
         windows_only="root may write a read-only file on POSIX"),
    Case("source and destination in a folder longer than MAX_PATH",
         [DEEP + "/foo.txt", "120", FOO_MD5, "120", DEEP + "/bar.txt", "00000012:3456"],
         {DEEP + "/foo.txt": FOO}, SUCCESS, {DEEP + "/bar.txt": FOO_EXAMPLE, DEEP + "/foo.txt": FOO}),
    Case("in place in a folder longer than MAX_PATH",
         [DEEP + "/foo.txt", "120", FOO_MD5, "121", DEEP + "/foo.txt", "00000078:AB"],
         {DEEP + "/foo.txt": FOO}, SUCCESS, {DEEP + "/foo.txt": patched(FOO, 121, (120, b"\xab"))}),
    Case("drive-relative destination goes to the drive's current folder",
         ["foo.txt", "120", FOO_MD5, "120", "Z:bar.txt", "00000012:3456"], {"foo.txt": FOO}, SUCCESS,
         {"bar.txt": FOO_EXAMPLE}, windows_only="drive letters; Wine maps / to Z:"),
    # The source is replaced under the name it has, whatever name the destination gives it.
    *[Case(f"in place, the destination naming the source as {name}",
           ["foo.txt", "120", FOO_MD5, "122", name, "00000012:3456", "00000079:CD"],
           {"foo.txt": FOO, "sub/x": b"x"}, SUCCESS,
           {"foo.txt": patched(FOO_EXAMPLE, 122, (121, b"\xcd")), "sub/x": b"x"}, windows_only=why)
      for name, why in [("./sub/../foo.txt", ""),
                        (r"SUB\..\FOO.TXT", "names in any case"),
                        ("Z:Foo.txt", "drive letters; Wine maps / to Z:")]],
    Case("no key container is made", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO},
         SUCCESS, {"bar.txt": FOO}, check=no_new_key_container,
         windows_only="the CryptoAPI's key store (Wine keeps it in the registry)"),
    Case("NUL device written directly", ["foo.txt", "120", FOO_MD5, "120", "NUL"], {"foo.txt": FOO},
         SUCCESS, {"foo.txt": FOO}, windows_only="device names"),
    # Failures Wine never shows, from the Windows test build. A replacement names what it could not keep;
    # a direct write's destination whose close fails is a failed write.
    Case("a replacement that cannot keep its attributes or access list says so",
         ["foo.txt", "120", FOO_MD5, "120", "bar.txt", "00000012:3456"], {"foo.txt": FOO, "bar.txt": b"old"},
         SUCCESS, {"bar.txt": FOO_EXAMPLE}, injected="attributes,access-list",
         stderr_has="vornbek: the patched file could not keep its access list, its attributes and creation time"),
    Case("a folder that takes no new file: written directly, in place",
         ["foo.txt", "120", FOO_MD5, "121", "foo.txt", "00000012:3456", "00000078:AB"],
         {"foo.txt": FOO}, SUCCESS, {"foo.txt": patched(FOO_EXAMPLE, 121, (120, b"\xab"))}, injected="new-file"),
    Case("a direct write whose close fails: File error, with the reason",
         ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"], {"foo.txt": FOO}, WRITE_ERROR,
         {"foo.txt": FOO_EXAMPLE}, injected="new-file,close", env=REASONS, stderr_has="vornbek: cannot close 'foo.txt'",
         stderr_lines=2),
    Case("folder that takes no new file: written directly, in place",
         ["foo.txt", "120", FOO_MD5, "121", "foo.txt", "00000012:3456", "00000078:AB"],
         {"foo.txt": FOO}, SUCCESS, {"foo.txt": patched(FOO_EXAMPLE, 121, (120, b"\xab"))},
         setup=chmod(".", 0o555), as_nobody=True, posix_only="permission bits"),
    Case("closed standard output: the work is done, no message lands in a file",
         ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"], {"foo.txt": FOO}, [],
         {"foo.txt": FOO_EXAMPLE}, stdout_mode="closed", posix_only="closing a descriptor"),
    Case("unwritable standard output", ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO},
         [], {"bar.txt": FOO}, stdout_mode="readonly", posix_only="descriptor modes"),

    # Sizes up to 4 GiB - 1 are streamed: no memory the size of the file, zeros left as holes.
    Case("newsize 0xFFFFFFFF: a hole, not memory",
         ["twelve", "12", TWELVE_MD5, "0xFFFFFFFF", "big.out", "FFFFFFFE:AB"], {"twelve": TWELVE},
         SUCCESS, {"big.out": ...}, check=sparse_result("big.out", GIB4 - 1, TWELVE, b"\0\xab"),
         limits={resource.RLIMIT_AS: 1 << 30}, unsanitized=True, posix_only="address space limit"),
    Case("4 GiB - 1 sparse source patched in place",
         ["big.bin", str(GIB4 - 1), ZEROS_4G_MD5, str(GIB4 - 1), "big.bin", "00000000:CD", "FFFFFFFE:AB"],
         {}, SUCCESS, {"big.bin": ...}, setup=sparse(GIB4 - 1),
         check=sparse_result("big.bin", GIB4 - 1, b"\xcd\0", b"\0\xab"), unsanitized=True,
         posix_only="sparse files"),
    Case("2.5 GiB sparse source extended to near 4 GiB, codes at both ends",
         ["big.bin", str(GIB2_5), ZEROS_2_5G_MD5, "0xFFFFFF00", "out.bin", "00000000:CD", "FFFFFEFF:AB"],
         {}, SUCCESS, {"big.bin": ..., "out.bin": ...}, setup=sparse(GIB2_5),
         check=sparse_result("out.bin", 0xFFFFFF00, b"\xcd\0", b"\0\xab"), unsanitized=True),
    Case("the stream's buffers cannot be had", ["twelve", "12", TWELVE_MD5, "12", "out"], {"twelve": TWELVE},
         MEMORY_ERROR, {"out": None}, limits={resource.RLIMIT_AS: 6 << 20}, unsanitized=True,
         posix_only="address space limit"),
    Case("write fails part-way, right source: the digest's outcome, then File error",
         ["large", str(len(LARGE)), LARGE_MD5, str(len(LARGE)), "large", "00000000:AB"],
         {"large": LARGE}, WRITE_ERROR, {"large": LARGE}, limits={resource.RLIMIT_FSIZE: 1 << 20},
         posix_only="file-size limit"),
    Case("write fails part-way, wrong source: a full disk never hides a wrong source",
         ["large", str(len(LARGE)), FOO_MD5, str(len(LARGE)), "large", "00000000:AB"],
         {"large": LARGE}, HASH_DIFFERS, {"large": LARGE}, limits={resource.RLIMIT_FSIZE: 1 << 20},
         posix_only="file-size limit"),

    # What the destination is, as the system sees it when it opens the path.
    Case("a loop of links is refused, as a redirect would be",
         ["foo.txt", "120", FOO_MD5, "120", "loop"], {"foo.txt": FOO}, WRITE_ERROR,
         setup=symlink("loop", "loop"), check=link_is("loop", "loop"), posix_only="symbolic links"),
    Case("a chain of 41 links is refused", ["foo.txt", "120", FOO_MD5, "120", "chain"],
         {"foo.txt": FOO, "end.txt": b"old"}, WRITE_ERROR, {"end.txt": b"old"},
         setup=link_chain("chain", 41, "end.txt"), posix_only="symbolic links"),
    Case("a chain of 40 links is followed", ["foo.txt", "120", FOO_MD5, "120", "chain"],
         {"foo.txt": FOO, "end.txt": b"old"}, SUCCESS, {"end.txt": FOO},
         setup=link_chain("chain", 40, "end.txt"), posix_only="symbolic links"),
    Case("/dev/fd/3 on a pipe is written directly", ["foo.txt", "120", FOO_MD5, "0x80", "/dev/fd/3",
                                                      "00000012:3456", "0000007F:EE"],
         {"foo.txt": FOO}, SUCCESS, {"foo.txt": FOO},
         pipe_fd3=patched(FOO, 128, (18, b"\x34\x56"), (127, b"\xee")), posix_only="/dev/fd"),
    Case("a FIFO nobody reads, with a wrong digest: no wait, nothing opened",
         ["foo.txt", "120", ZERO_MD5, "120", "fifo"], {"foo.txt": FOO}, HASH_DIFFERS,
         setup=lambda folder: os.mkfifo(os.path.join(folder, "fifo")), posix_only="FIFOs"),
    Case("other hard links keep the old content, and a notice says so",
         ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO, "bar.txt": b"old"}, SUCCESS,
         {"bar.txt": FOO, "alias.txt": b"old"}, setup=hardlink("bar.txt", "alias.txt"),
         stderr_has="hard links", posix_only="hard links"),
    Case("a destination path near PATH_MAX", ["foo.txt", "120", FOO_MD5, "120", LONG_PATH, "00000012:3456"],
         {"foo.txt": FOO}, SUCCESS, {LONG_PATH: ...}, setup=long_folders,
         check=long_path_holds(FOO_EXAMPLE), posix_only="PATH_MAX"),

    # Owners, groups, attributes and folders that take no new file.
    Case("a replacement keeps extended attributes and access lists",
         ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"], {"foo.txt": FOO}, SUCCESS,
         {"foo.txt": FOO_EXAMPLE}, setup=with_attributes("foo.txt"), check=attributes_kept("foo.txt"),
         posix_only="extended attributes"),
    Case("a group member patches a group-shared file: the group and the bits stay",
         ["shared.bin", "120", FOO_MD5, "120", "shared.bin", "00000012:3456"], {"shared.bin": FOO},
         SUCCESS, {"shared.bin": FOO_EXAMPLE}, setup=owned(2001, 3000, {".": 0o775, "shared.bin": 0o664}),
         run_as=(2002, 2002, [3000]), check=owner_is("shared.bin", 2002, 3000, 0o664),
         stderr_has="belongs to you",
         posix_only="owners"),
    Case("sticky folder, someone else's file patched in place: only the changed bytes",
         ["s/f.bin", "120", FOO_MD5, "121", "s/f.bin", "00000012:3456", "00000078:AB"],
         {"foo.txt": FOO, "s/f.bin": FOO}, SUCCESS,
         {"s/f.bin": patched(FOO_EXAMPLE, 121, (120, b"\xab"))}, setup=sticky_folder(2001),
         run_as=(2002, 2002, []), check=owner_is("s/f.bin", 2001, 2001, 0o666), posix_only="owners"),
    Case("sticky folder, someone else's file as destination: written directly, with a notice",
         ["foo.txt", "120", FOO_MD5, "120", "s/f.bin"], {"foo.txt": FOO, "s/f.bin": b"old" * 100},
         SUCCESS, {"s/f.bin": FOO}, setup=sticky_folder(2001), run_as=(2002, 2002, []),
         stderr_has="not whole-or-nothing", posix_only="owners"),
    Case("folder that takes no new file: another file written directly, with a notice",
         ["foo.txt", "120", FOO_MD5, "0x80", "bar.txt", "0000007F:EE"],
         {"foo.txt": FOO, "bar.txt": b"old" * 100}, SUCCESS, {"bar.txt": patched(FOO, 128, (127, b"\xee"))},
         setup=chmod(".", 0o555), as_nobody=True, stderr_has="not whole-or-nothing",
         posix_only="permission bits"),
    Case("folder that takes no new file, a file-size limit below the new size: refused untouched",
         ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO, "bar.txt": b"old" * 100},
         WRITE_ERROR, {"bar.txt": b"old" * 100}, setup=chmod(".", 0o555), as_nobody=True,
         limits={resource.RLIMIT_FSIZE: 100}, stderr_has="not whole-or-nothing",
         posix_only="file-size limit"),
    Case("a group member replaces a set-user, set-group file: the set-user bit goes with the owner",
         ["prog", "120", FOO_MD5, "120", "prog", "00000012:3456"], {"prog": FOO}, SUCCESS,
         {"prog": FOO_EXAMPLE}, setup=owned(2001, 3000, {".": 0o775, "prog": 0o6775}),
         run_as=(2002, 2002, [3000]), check=owner_is("prog", 2002, 3000, 0o2775), stderr_has="belongs to you",
         posix_only="owners"),
    Case("root replaces a set-user, set-group file: owner, group and bits stay",
         ["prog", "120", FOO_MD5, "120", "prog", "00000012:3456"], {"prog": FOO}, SUCCESS,
         {"prog": FOO_EXAMPLE}, setup=owned(2001, 3000, {".": 0o775, "prog": 0o6755}),
         check=owner_is("prog", 2001, 3000, 0o6755), posix_only="owners"),
    Case("folder that takes no new file, a destination that does not exist: refused",
         ["foo.txt", "120", FOO_MD5, "120", "bar.txt"], {"foo.txt": FOO}, WRITE_ERROR,
         {"bar.txt": None}, setup=chmod(".", 0o555), as_nobody=True, posix_only="permission bits"),
]

# Sets: lines applied as one. Two small files and their new versions, and lines that patch them.
ONE = b"the first file of a set\n"
TWO = b"and the second one, a little longer\n"
ONE_NEW = b"THE first file of a set\n"
TWO_NEW = TWO + b"\0" * 4


def hold_lock(path: str, option: str) -> subprocess.Popen:
    """Starts flock(1) holding path's lock (option -s or -x) for ten minutes, as another user where
    this is root, in a session of its own (end it with its group); returns once the lock is held."""
    import fcntl
    import time

    def as_another_user():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

    holder = subprocess.Popen(["flock", option, path, "sleep", "600"], preexec_fn=as_another_user,
                              start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    probe = os.open(path, os.O_RDONLY)
    try:
        while holder.poll() is None:
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(probe, fcntl.LOCK_UN)
                time.sleep(0.01)
            except BlockingIOError:
                break
    finally:
        os.close(probe)
    return holder


# How long a run waits for its turn, or a set for all of its turns together, in seconds.
LOCK_WAIT = 120


def fast_clock(span: str) -> dict:
    """The environment of a run whose clock and sleeps run a thousand times as fast, which writes to
    span how long its clock ran (see interpose.c)."""
    return {"LD_PRELOAD": INTERPOSE, "VORNBEK_FAST_CLOCK": "1", "VORNBEK_CLOCK_SPAN": span}


def assert_waited_once(test: unittest.TestCase, span: str) -> None:
    """The run's own clock shows it waited the whole two minutes, and not much more: one wait's time
    in all, however many turns it waited for."""
    with open(span) as f:
        waited = int(f.read()) / 1000
    test.assertGreaterEqual(waited, LOCK_WAIT, "the wait ended early")
    test.assertLess(waited, LOCK_WAIT * 1.5, "more than one wait's time")


def md5_of(data: bytes) -> str:
    return hashlib.md5(data).hexdigest().upper()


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
    if WINDOWS:  # the file index Wine gives is the inode; a Windows file has no owner number, no change time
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

CASES += [
    Case("set: every line proven, then every file in place", ["--set", "set.txt"], SET_FILES, SET_DONE,
         {"one.txt": ONE_NEW, "two.txt": TWO_NEW}),
    Case("set: cmd.exe quoting, REM comments, CR LF lines, a new file", ["--set", "set.txt"],
         {"set.txt": ("REM made for cmd.exe\r\n:: another comment\r\n" +
                      set_line('"one.txt"', ONE, len(ONE), '"new one.txt"', "00000000:544845") + "\r\n").encode(),
          "one.txt": ONE},
         BANNER + ["Compared successfully", "Patched successfully"], {"one.txt": ONE, "new one.txt": ONE_NEW}),
    Case("set: a wrong digest on line 4 writes nothing", ["--set", "set.txt"],
         dict(SET_FILES, **{"two.txt": TWO.upper()}), BANNER + ["Compared successfully", "Different file hash"],
         {"one.txt": ONE, "two.txt": TWO.upper()}, env=REASONS,
         stderr_has=f"vornbek: line 4: the MD5 digest of 'two.txt' is {md5_of(TWO.upper()).lower()}, not "
                    f"{md5_of(TWO).lower()}\n", stderr_lines=2),
    Case("set: a missing source on line 4 writes nothing", ["--set", "set.txt"],
         {"set.txt": SET, "one.txt": ONE}, BANNER + ["Compared successfully", "Different file size"],
         {"one.txt": ONE, "two.txt": None}, env=REASONS, stderr_has="vornbek: line 4: cannot open 'two.txt'", stderr_lines=2),
    Case("set: two lines for one destination are refused before anything is read", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": f"{LINE_ONE}\n{LINE_ONE}\n".encode()}), BANNER + ["Invalid arguments"],
         UNTOUCHED, env=REASONS, stderr_has="vornbek: line 2: 'one.txt' is written by line 1 too"),
    Case("set: a chain, line 2 reading what line 1 writes, is refused", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": (set_line("one.txt", ONE, len(TWO), "two.txt") + "\n" +
                                        set_line("two.txt", TWO, len(TWO), "three.txt") + "\n").encode()}),
         BANNER + ["Invalid arguments"], dict(UNTOUCHED, **{"three.txt": None}), env=REASONS,
         stderr_has="vornbek: line 2: 'two.txt' is what line 1 writes", stderr_lines=2),
    Case("set: a line that is not vornbek's", ["--set", "set.txt"], {"set.txt": b"ls -l\n"},
         BANNER + ["Invalid arguments"], env=REASONS, stderr_has="vornbek: line 1 is not a vornbek line"),
    Case("set: a line with too few arguments", ["--set", "set.txt"], {"set.txt": b"# x\nvornbek one.txt 24\n"},
         BANNER + ["Invalid arguments"], env=REASONS,
         stderr_has="vornbek: line 2: expected source, size, hash, newsize and destination"),
    Case("set: a line's notes name it", ["--set", "set.txt"],
         {"set.txt": f"# newsize left out\n{set_line('one.txt', ONE, len(ONE), '00000000:41')}\n".replace(
             f" {len(ONE)} 00000000:41", " one.txt 00000000:41").encode(), "one.txt": ONE},
         BANNER + ["Compared successfully", "Patched successfully"], {"one.txt": ONE, "00000000:41": b"A" + ONE[1:]},
         env=REASONS, stderr_lines=2, stderr_has="vornbek: line 2: the destination '00000000:41' has the form of a "
                                                 "patch code; a file of that name is written. Was newsize left out?\n"
                                                 "vornbek: line 2: newsize 'one.txt' is not a number"),
    Case("set: a line that ends inside quotes", ["--set", "set.txt"], {"set.txt": b"vornbek 'one.txt 24\n"},
         BANNER + ["Invalid arguments"], env=REASONS, stderr_has="vornbek: line 1: it ends inside quotes"),
    Case("set: an empty set", ["--set", "set.txt"], {"set.txt": b"# nothing\n\n"},
         BANNER + ["Invalid arguments"], env=REASONS, stderr_has="'set.txt' holds no vornbek line"),
    Case("set: a line that writes the set itself is refused", ["--set", "set.txt"],
         {"set.txt": f"{set_line('one.txt', ONE, len(ONE), 'set.txt')}\n".encode(), "one.txt": ONE},
         BANNER + ["Invalid arguments"], {"one.txt": ONE}, env=REASONS,
         stderr_has="vornbek: line 1: 'set.txt' is the set itself, which a set may not write"),
    Case("set: a set that does not exist", ["--set", "set.txt"], {}, FILE_ERROR, env=REASONS,
         stderr_has="vornbek: cannot open 'set.txt'"),
    Case("set: a turn in the folder that cannot be had writes nothing", ["--set", "set.txt"], SET_FILES, FILE_ERROR,
         UNTOUCHED, injected="set-turn", env=REASONS,
         stderr_has="vornbek: line 2: cannot take the set's turn in the folder of 'one.txt': ", stderr_lines=2),
    Case("set: --set with more words is an ordinary line", ["--set", "set.txt", "x"], SET_FILES, INVALID,
         UNTOUCHED),
    Case("set: a destination that can only be written directly refuses the set", ["--set", "set.txt"],
         SET_FILES, FILE_ERROR, UNTOUCHED, setup=chmod(".", 0o555),
         as_nobody=True, env=REASONS, stderr_has="vornbek: line 2: 'one.txt' cannot be replaced, only written "
         "directly", posix_only="permission bits", stderr_lines=2),
    Case("set: a destination in a folder that does not exist", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": f"{LINE_ONE}\n{set_line('two.txt', TWO, len(TWO), 'no/two.txt')}\n".encode()}),
         BANNER + ["Compared successfully", "File error"], UNTOUCHED, env=REASONS,
         stderr_has="vornbek: line 2: cannot open 'no/two.txt'", posix_only="the system's words"),
    Case("set: Notepad's UTF-8, backslashed paths into a subfolder, a new file, in cmd.exe quoting",
         ["--set", "set.txt"],
         {"set.txt": ("\ufeffREM for cmd.exe\r\nrem\r\n" +
                      set_line('"sub\\one.txt"', ONE, len(ONE), '"sub\\new été.txt"', "00000000:544845") + "\r\n" +
                      set_line("sub\\two.txt", TWO, len(TWO) + 4, "sub\\two.txt").replace(
                          "vornbek", "C:\\Tools\\VORNBEK.EXE", 1) + "\r\n").encode(),
          "sub/one.txt": ONE, "sub/two.txt": TWO},
         BANNER + ["Compared successfully"] * 2 + ["Patched successfully"] * 2,
         {"sub/one.txt": ONE, "sub/new été.txt": ONE_NEW, "sub/two.txt": TWO_NEW},
         windows_only="a backslash is part of a name on POSIX"),
    Case("set: a device as a destination refuses the set", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": f"{LINE_ONE}\r\nREM\r\n{set_line('two.txt', TWO, len(TWO), 'NUL')}\r\n".encode()}),
         BANNER + ["Compared successfully", "File error"], UNTOUCHED, env=REASONS,
         stderr_has="vornbek: line 3: 'NUL' cannot be replaced, only written directly",
         windows_only="NUL is a device on Windows alone"),
    # A line from the empty source makes its new file with the others, all or none, and replaces no file
    # already there; in a set for cmd.exe its source is NUL.
    *[case for source, only in (("/dev/null", {"posix_only": "/dev/null"}),
                                ("NUL", {"windows_only": "NUL is the null device on Windows alone"}))
      for case in (
          Case(f"set: a new file from {source} beside a patched file", ["--set", "set.txt"],
               {"set.txt": f"{set_line(source, b'', 6, 'new.txt', HELLO_CODE)}\r\n{LINE_ONE}\r\n".encode(),
                "one.txt": ONE},
               SET_DONE, {"one.txt": ONE_NEW, "new.txt": b"hello\n"}, **only),
          Case(f"set: a new file from {source} is not made when another line fails", ["--set", "set.txt"],
               dict(SET_FILES, **{"set.txt": f"{set_line(source, b'', 6, 'new.txt', HELLO_CODE)}\n"
                                             f"{LINE_ONE.replace(md5_of(ONE), md5_of(TWO))}\n".encode()}),
               BANNER + ["Compared successfully", "Different file hash"], dict(UNTOUCHED, **{"new.txt": None}),
               env=REASONS, stderr_has="vornbek: line 2: the MD5 digest of 'one.txt' is ", **only),
          Case(f"set: a line from {source} keeps a file already at its destination, and the set writes nothing",
               ["--set", "set.txt"],
               {"set.txt": f"{LINE_ONE}\n{set_line(source, b'', 6, 'two.txt', HELLO_CODE)}\n".encode(),
                "one.txt": ONE, "two.txt": TWO},
               BANNER + ["Compared successfully", "File error"], {"one.txt": ONE, "two.txt": TWO}, env=REASONS,
               stderr_has=f"vornbek: line 2: 'two.txt' is already there: a line whose source is '{source}' makes a "
                          "new file and replaces none; nothing was written\n", **only))],
    Case("set: two lines for one new file, named in two cases, are refused", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": (set_line("one.txt", ONE, len(ONE), "New.txt") + "\n" +
                                        set_line("two.txt", TWO, len(TWO), ".\\NEW.TXT") + "\n").encode()}),
         BANNER + ["Invalid arguments"], dict(UNTOUCHED, **{"New.txt": None}), env=REASONS,
         stderr_has="vornbek: line 2: '.\\NEW.TXT' is written by line 1 too",
         windows_only="names differ in case on POSIX"),
    # A set costs about its own size plus one line's list of codes: one line of a million codes, 11 MiB of
    # text whose words as strings of their own cost ten times that, under limits on the address space.
    Case("set: a million codes in little more memory than their text", ["--set", "set.txt"], {"m": b"x"},
         SUCCESS, {"m": MANY_CODES_NEW}, setup=many_codes_set, limits={resource.RLIMIT_AS: 64 << 20},
         unsanitized=True, posix_only="address space limit"),
    # One code of a file's worth of digits (24 MiB of them) costs its text and its bytes, never its text
    # again as UTF-16 (twice as long) nor its bytes twice.
    Case("set: one long code in little more memory than its text", ["--set", "set.txt"], {"m": b"x"},
         SUCCESS, {"m": LONG_CODE_NEW}, setup=long_code_set, limits={resource.RLIMIT_AS: 64 << 20},
         unsanitized=True, posix_only="address space limit"),
    Case("set: no memory for the codes once the line is proven: nothing written, nothing left",
         ["--set", "set.txt"], {"m": b"x"}, BANNER + ["Compared successfully", "Memory error"], {"m": b"x"},
         setup=many_codes_set, limits={resource.RLIMIT_AS: 32 << 20}, env=REASONS,
         stderr_has="vornbek: cannot have the memory the run needs\n", unsanitized=True,
         posix_only="address space limit"),
    Case("set: no memory for the set's text", ["--set", "set.txt"], {"m": b"x"}, MEMORY_ERROR, {"m": b"x"},
         setup=many_codes_set, limits={resource.RLIMIT_AS: 8 << 20}, env=REASONS,
         stderr_has="vornbek: cannot have memory for the set's ", unsanitized=True,
         posix_only="address space limit"),
    Case("set: a byte that is not UTF-8 refuses its line; in a comment it is passed over", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": b"REM caf\xe9\r\n" + LINE_ONE.encode() + b"\r\n" +
                            set_line("two.txt", TWO, len(TWO), "caf\xe9.txt").encode("latin-1") + b"\r\n"}),
         BANNER + ["Invalid arguments"], UNTOUCHED, env=REASONS,
         stderr_has="vornbek: line 3: it holds a NUL character, or on Windows a byte that is not UTF-8",
         windows_only="such a byte names a file on POSIX"),
]

# The new file's digest on the line ("md5=" and 32 hex digits, anywhere after the destination): checked
# in the same read as the source's, before anything is named or written. A line whose codes do not make
# that file is "Different file hash" after "Compared successfully", and writes nothing.
EXAMPLE_MD5 = md5_of(FOO_EXAMPLE)
RESULT_DIFFERS = BANNER + ["Compared successfully", "Different file hash"]


def result_refused(made: bytes) -> str:
    return (f"vornbek: 'bar.txt' would have the MD5 digest {md5_of(made).lower()}, not {EXAMPLE_MD5.lower()} as the "
            "line's md5= says: a code or that digest was probably changed or lost on the way; nothing was written\n")


LINE_HEAD = ["foo.txt", "120", FOO_MD5, "120", "bar.txt"]
CASES += [
    *[Case(f"the new file's digest {where}", LINE_HEAD + words, {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE},
           env=REASONS)
      for where, words in (("right after the destination", [f"md5={EXAMPLE_MD5}", "00000012:3456"]),
                           ("among the codes", ["00000012:34", f"md5={EXAMPLE_MD5}", "00000013:56"]),
                           ("last, prefix and digits in any case", ["00000012:3456", f"MD5={EXAMPLE_MD5.lower()}"]))],
    # Whatever the codes lost or gained on the way, the new file's digest tells, and nothing is written.
    *[Case(f"the new file's digest refuses {what}", LINE_HEAD + [f"md5={EXAMPLE_MD5}", *codes], {"foo.txt": FOO},
           RESULT_DIFFERS, {"bar.txt": None}, env=REASONS, stderr_has=result_refused(made),
           stderr_lines=1 + (what in ("a typo'd code", "a code past the end")))
      for what, codes, made in (
          ("a typo'd code", ["0000012:3456"], FOO),
          ("a lost code", [], FOO),
          ("a code past the end", ["00000077:3456"], FOO),
          ("a changed byte", ["00000012:3457"], patched(FOO, 120, (18, b"\x34\x57"))),
          ("a code too many", ["00000012:3456", "00000000:00"], patched(FOO_EXAMPLE, 120, (0, b"\0"))))],
    # In place, whether replaced or written directly, the file stays as it was.
    Case("the new file's digest refuses, in place", ["foo.txt", "120", FOO_MD5, "120", "foo.txt",
         "md5=" + ZERO_MD5, "00000012:3456"], {"foo.txt": FOO}, RESULT_DIFFERS, {"foo.txt": FOO}),
    Case("the new file's digest refuses, in place where the folder takes no new file",
         ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "md5=" + ZERO_MD5, "00000012:3456"], {"foo.txt": FOO},
         RESULT_DIFFERS, {"foo.txt": FOO}, setup=chmod(".", 0o555), as_nobody=True, posix_only="permission bits"),
    Case("the new file's digest covers the zeros and codes past the source's end",
         ["foo.txt", "120", FOO_MD5, "300", "bar.txt", "00000012:3456", "00000100:AB",
          "md5=" + md5_of(patched(FOO_EXAMPLE, 300, (256, b"\xab")))],
         {"foo.txt": FOO}, SUCCESS, {"bar.txt": patched(FOO_EXAMPLE, 300, (256, b"\xab"))}),
    # A copy with the digest: no note that the codes change nothing, for it has none.
    Case("the new file's digest on a plain copy", LINE_HEAD + ["md5=" + FOO_MD5], {"foo.txt": FOO}, SUCCESS,
         {"bar.txt": FOO}, env=REASONS),
    Case("the new file's digest on a new file from the empty source",
         ["/dev/null", "0", EMPTY_MD5, "6", "new.txt", "md5=" + md5_of(b"hello\n"), HELLO_CODE], {}, SUCCESS,
         {"new.txt": b"hello\n"}, posix_only="/dev/null"),
    # A damaged digest refuses the line before any file is opened: it must not turn into a line that is
    # not checked. One whose prefix was lost is no digest at all, as for every older version.
    *[Case(f"the new file's digest {what}", LINE_HEAD + ["00000012:3456", *words], {"foo.txt": FOO}, INVALID,
           {"bar.txt": None}, env=REASONS, stderr_has=f"vornbek: {said}")
      for what, words, said in (
          ("one digit short", [f"md5={EXAMPLE_MD5[:-1]}"],
           f"'md5={EXAMPLE_MD5[:-1]}' is not the new file's MD5 digest: md5= and exactly 32 hex digits "
           "(vornbek --help explains the line)"),
          ("one digit too many", [f"md5={EXAMPLE_MD5}0"], f"'md5={EXAMPLE_MD5}0' is not the new file's MD5 digest"),
          ("with a letter that is not hex", [f"md5=G{EXAMPLE_MD5[1:]}"], f"'md5=G{EXAMPLE_MD5[1:]}' is not the new"),
          ("empty", ["md5="], "'md5=' is not the new file's MD5 digest"),
          ("given twice", [f"md5={EXAMPLE_MD5}", f"md5={EXAMPLE_MD5}"],
           f"'md5={EXAMPLE_MD5}' gives the new file's MD5 digest a second time; a line gives it once"))],
    # One whose prefix was damaged is no digest at all, as for every older version: the line runs as
    # written, with a note, as a mistyped code gets.
    *[Case(f"a digest whose prefix {how} is passed over, with a note", LINE_HEAD + ["00000012:3456", word],
           {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO_EXAMPLE}, env=REASONS,
           stderr_has=f"vornbek: ignored '{word}', which looks like the new file's MD5 digest but is not md5= and 32 "
                      "hex digits: the line runs without that check\n")
      for how, word in (("lost a letter", "d5=" + EXAMPLE_MD5), ("is gone", EXAMPLE_MD5),
                        ("gained a space", " md5=" + EXAMPLE_MD5), ("is full-width", "\uff4d\uff44\uff15=" + EXAMPLE_MD5))],
    Case("a digest standing as the destination: its file is written, with a note", LINE_HEAD[:4] +
         ["md5=" + EXAMPLE_MD5, "00000012:3456"], {"foo.txt": FOO}, SUCCESS, {"md5=" + EXAMPLE_MD5: FOO_EXAMPLE},
         env=REASONS, stderr_has=f"vornbek: the destination 'md5={EXAMPLE_MD5}' has the form of the new file's digest; "
                                 "a file of that name is written, and no digest is checked."),
    Case("a line cut right after its destination, where md5= stood: a note", ["foo.txt", "120", FOO_MD5, "130",
         "bar.txt"], {"foo.txt": FOO}, SUCCESS, {"bar.txt": FOO + bytes(10)}, env=REASONS,
         stderr_has="vornbek: the line ends at its destination, with no patch code and no md5=: the new file is the "
                    "source with 10 zero bytes after it. Was the line cut short?\n"),
    # A length no file can have ends a direct write at once, before a zero of it is hashed.
    Case("the new file's digest with a length no file can have, written directly",
         ["foo.txt", "120", "64:" + FOO_MD5, "0x8000000000000000", "foo.txt", "md5=" + ZERO_MD5], {"foo.txt": FOO},
         WRITE_ERROR, {"foo.txt": FOO}, setup=chmod(".", 0o555), as_nobody=True, env=REASONS,
         stderr_has="vornbek: 'foo.txt' cannot be 9223372036854775808 bytes long: no file can be; nothing was written\n",
         posix_only="permission bits"),
    # In a set, every line's new file is proven before any is named: one damaged line writes nothing.
    Case("set: a line whose new file's digest differs writes nothing", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": f"{LINE_ONE} md5={md5_of(ONE_NEW)}\n{LINE_TWO} md5={ZERO_MD5}\n".encode()}),
         BANNER + ["Compared successfully"] * 2 + ["Different file hash"], UNTOUCHED, env=REASONS,
         stderr_has=f"vornbek: line 2: 'two.txt' would have the MD5 digest {md5_of(TWO_NEW).lower()}, not {ZERO_MD5} "),
    Case("set: every line's new file proven", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": f"{LINE_ONE} md5={md5_of(ONE_NEW)}\n{LINE_TWO} md5={md5_of(TWO_NEW)}\n".encode()}),
         SET_DONE, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}),
    Case("set: a damaged digest refuses the set before anything is read", ["--set", "set.txt"],
         dict(SET_FILES, **{"set.txt": f"{LINE_ONE}\n{LINE_TWO} md5=0\n".encode()}), BANNER + ["Invalid arguments"],
         UNTOUCHED, env=REASONS, stderr_has="vornbek: line 2: its md5= argument is not the new file's MD5 digest"),
]


def to_path(name) -> bytes:
    return name if isinstance(name, bytes) else name.encode()


def write_files(folder: str, files: dict) -> None:
    for name, data in files.items():
        path = os.path.join(folder.encode(), to_path(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def listing(folder: str) -> set:
    found = set()
    for root, dirs, names in os.walk(folder.encode()):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            found.add(os.path.relpath(os.path.join(root, name), folder.encode()))
    return found


NOBODY = 65534
_nobody_folder: list = []  # a folder of mode 0755 that holds what an ordinary user runs


def readable_copy(path: str) -> str:
    """A copy of path that an ordinary user may read and run, wherever the build lives (a clone in a
    folder of mode 0700 included)."""
    if not _nobody_folder:
        _nobody_folder.append(tempfile.mkdtemp(prefix="vornbek-cli-"))
        os.chmod(_nobody_folder[0], 0o755)
        atexit.register(shutil.rmtree, _nobody_folder[0], True)
    copy = os.path.join(_nobody_folder[0], os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    return copy


def program_for_nobody() -> list:
    """A copy of the program that an ordinary user may run, wherever the build lives."""
    return [readable_copy(PROGRAM[0])] + PROGRAM[1:]


def run_tool(case: Case, cwd: str) -> subprocess.CompletedProcess:
    root = os.geteuid() == 0
    identity = case.run_as if case.run_as else (NOBODY, NOBODY, []) if case.as_nobody else None
    drop = identity is not None and root
    pipe = os.pipe() if case.pipe_fd3 is not None else None

    def preexec():
        for which, value in case.limits.items():
            resource.setrlimit(which, (value, value))
        if case.umask is not None:
            os.umask(case.umask)
        if case.stdout_mode == "closed":
            os.close(1)
        if pipe:
            os.close(pipe[0])
            os.dup2(pipe[1], 3)
        if drop:
            os.setgroups(identity[2])
            os.setgid(identity[1])
            os.setuid(identity[0])

    program = HOOKED if case.injected else program_for_nobody() if drop else PROGRAM
    command = program + [to_path(a) for a in case.args]
    env = dict(case.env, VORNBEK_FAIL_FOR_TESTING=case.injected) if case.injected else case.env
    if drop and env.get("LD_PRELOAD") == INTERPOSE:
        env = dict(env, LD_PRELOAD=readable_copy(INTERPOSE))
    executable = None
    if case.argv0 is not None:
        executable = command[0]
        command = [case.argv0] + command[1:]
    stdout = subprocess.PIPE
    if case.stdout_mode == "readonly":
        stdout = open(os.devnull, "rb")
    try:
        result = subprocess.run(command, cwd=cwd, executable=executable, stdout=stdout,
                                env=dict(os.environ, **env) if env else None,
                                stderr=subprocess.PIPE, preexec_fn=preexec, timeout=600,
                                close_fds=pipe is None)
        if pipe:
            os.close(pipe[1])
            with os.fdopen(pipe[0], "rb") as reader:
                result.piped = reader.read()
            pipe = None
        return result
    finally:
        if stdout is not subprocess.PIPE:
            stdout.close()
        if pipe:
            os.close(pipe[0])
            os.close(pipe[1])


def lines_of(stdout: Optional[bytes]) -> list:
    if stdout is None:
        return []
    newline = b"\r\n" if CRLF else b"\n"
    assert stdout.endswith(newline) or not stdout, stdout
    return [line.decode() for line in stdout.split(newline)[:-1]]


def read_from(fd: int, wanted: Optional[int] = None) -> bytes:
    """Reads fd until its end (a closed terminal reads as an error), or until wanted bytes came."""
    got = b""
    while wanted is None or len(got) < wanted:
        try:
            chunk = os.read(fd, 4096 if wanted is None else wanted - len(got))
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def run_on_a_terminal(args: list, cwd: str):
    """Runs the tool with standard error on a pseudo-terminal, VORNBEK_REASONS unset; returns the
    result and what the terminal showed."""
    import pty
    master, slave = pty.openpty()
    try:
        env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
        result = subprocess.run(PROGRAM + args, cwd=cwd, stdout=subprocess.PIPE, stderr=slave, env=env, timeout=600)
        os.close(slave)
        slave = -1
        shown = read_from(master)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    return result, shown


def give_to_nobody(folder: str) -> None:
    for root, dirs, names in os.walk(folder):
        for name in dirs + names:
            os.lchown(os.path.join(root, name), NOBODY, NOBODY)
    os.chown(folder, NOBODY, NOBODY)


class CommandLine(unittest.TestCase):
    maxDiff = None

    def run_case(self, case: Case) -> None:
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, case.files)
            if case.as_nobody and os.geteuid() == 0:
                give_to_nobody(folder)
            if case.setup:
                case.setup(folder)
            before = listing(folder)
            try:
                result = run_tool(case, folder)
            finally:
                os.chmod(folder, 0o700)  # a case may have locked the folder
            self.assertEqual(result.returncode, 0)
            if case.stderr_has:
                self.assertIn(case.stderr_has.encode(), result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), case.stderr_lines, "lines on standard error")
            else:
                self.assertEqual(result.stderr, b"")
            self.assertEqual(lines_of(result.stdout), case.stdout)
            if case.pipe_fd3 is not None:
                self.assertEqual(result.piped, case.pipe_fd3)
            expected = set(before)
            for name, data in case.after.items():
                path = os.path.join(folder.encode(), to_path(name))
                if data is None:
                    self.assertFalse(os.path.lexists(path), name)
                    expected.discard(to_path(name))
                elif data is ...:
                    expected.add(to_path(name))  # too large or too deep to read here: check() does
                else:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data, name)
                    expected.add(to_path(name))
            self.assertEqual(listing(folder), expected, "files left behind")
            if case.check:
                case.check(self, folder)

    def test_table(self) -> None:
        for case in CASES:
            with self.subTest(case.name):
                if case.unsanitized and SANITIZED:
                    continue
                if case.run_as and os.geteuid() != 0 and not WINDOWS:
                    # Only root can run a case as another user.
                    record(f"{self.id()} [{case.name}]", "runs as another user, which needs root")
                    if in_ci():
                        self.fail(f"{case.name}: needs root, and CI=true requires it")
                    continue
                if (case.posix_only and WINDOWS) or (case.windows_only and not WINDOWS):
                    continue
                if case.injected and not HOOKED:
                    # Win32 failures mean nothing for a POSIX build; for the Windows program, the case
                    # needs its test build, and without it the case did not run: said, never passed over.
                    if WINDOWS:
                        record(f"{self.id()} [{case.name}]", "needs vornbek-hooked.exe, the Windows test build")
                        if in_ci():
                            self.fail(f"{case.name}: needs vornbek-hooked.exe, and CI=true requires it")
                    continue
                self.run_case(case)

    def test_help(self) -> None:
        # --help alone: the banner, then help that says what a first run needs, in lines a terminal of
        # 80 columns shows whole. Standard error stays empty.
        result = subprocess.run(PROGRAM + ["--help"], capture_output=True, timeout=600)
        lines = lines_of(result.stdout)
        self.assertEqual(lines[0], "Vornbek")
        self.assertEqual(result.stderr, b"")
        text = "\n".join(lines)
        messages = ["Invalid arguments", "Different file size", "Memory error", "File error", "Different file hash",
                    "Compared successfully", "Patched successfully"]
        for needed in messages + ["10 to 16", "4 GiB", "fit entirely", "VORNBEK_REASONS", "/dev/null", "NUL",
                                  "0x78", "0170", "64:", "md5=", "exit status is always 0"]:
            self.assertIn(needed, text)
        self.assertEqual([line for line in lines if len(line) > 80], [])

    def test_interrupted_write_leaves_old_or_new(self) -> None:
        """Signals at random moments: the file afterwards is the old or the new one, never a mix, and
        nothing of ours is left beside it."""
        if WINDOWS:
            self.skipTest("POSIX signals")
        import random
        import signal
        import time
        size = 24 << 20
        old = bytes(range(256)) * (size // 256)
        digest = hashlib.md5(old).hexdigest()
        codes = ["00000000:FF", f"{size - 1:08X}:EE", f"{size + 100:08X}:DD"]
        new = patched(old, size + 4096, (0, b"\xff"), (size - 1, b"\xee"), (size + 100, b"\xdd"))
        # mode: (destination, folder mode, as nobody, signals whose effect can be held off or undone)
        held = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGABRT,
                signal.SIGSEGV]
        modes = [
            ("replacement", "src.bin", 0o755, False, held + [signal.SIGKILL]),
            ("direct in place", "src.bin", 0o555, True, held),
            ("direct over another file", "dst.bin", 0o555, True, held),
        ]
        rng = random.Random(1234)
        for name, destination, folder_mode, as_nobody, signals in modes:
            if as_nobody and os.geteuid() != 0:
                record(f"{self.id()} [{name}]", "runs as another user, which needs root")
                if in_ci():
                    self.fail(f"{name}: needs root, and CI=true requires it")
                continue
            for trial in range(8):
                signal_number = signals[trial % len(signals)]
                with self.subTest(mode=name, signal=signal_number, trial=trial):
                    with tempfile.TemporaryDirectory() as folder:
                        files = {"src.bin": old}
                        if destination != "src.bin":
                            files[destination] = b"old destination" * 1000
                        write_files(folder, files)
                        before = dict(files)
                        if as_nobody:
                            give_to_nobody(folder)
                        os.chmod(folder, folder_mode)
                        drop = as_nobody and os.geteuid() == 0

                        def preexec():
                            if drop:
                                os.setgroups([])
                                os.setgid(NOBODY)
                                os.setuid(NOBODY)

                        command = (program_for_nobody() if drop else PROGRAM) + [
                            "src.bin", str(size), digest, str(size + 4096), destination] + codes
                        try:
                            process = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE,
                                                       stderr=subprocess.DEVNULL, preexec_fn=preexec)
                            # The window starts once the run has the source open, however busy the
                            # machine is at its start.
                            self.wait_until_open(process, "src.bin")
                            time.sleep(rng.uniform(0, 0.12))
                            process.send_signal(signal_number)
                            process.communicate(timeout=120)
                        finally:
                            os.chmod(folder, 0o755)
                        with open(os.path.join(folder, destination), "rb") as f:
                            after = f.read()
                        self.assertIn(after, (before[destination], new), "a mix of old and new")
                        self.assertEqual(listing(folder), {n.encode() for n in files}, "files left behind")

    def test_progress_on_a_terminal(self) -> None:
        """A long run shows one progress line on a terminal's standard error and erases it; standard
        output stays exactly the messages."""
        if WINDOWS:
            self.skipTest("a pseudo-terminal is POSIX")
        size = 300 << 20
        with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as folder:
            data = bytes(range(256)) * (size // 256)
            write_files(folder, {"big.bin": data})
            result, shown = run_on_a_terminal(["big.bin", str(size), hashlib.md5(data).hexdigest(), str(size),
                                               "big.bin", "00000000:01"], folder)  # a code that changes a byte: no note
            self.assertEqual(lines_of(result.stdout), SUCCESS)
            self.assertIn(b"MiB/s", shown)
            self.assertIn(b"%", shown)
            self.assertNotIn(b"\n", shown, "the progress is one line, rewritten")
            self.assertTrue(shown.endswith(b"\r"), "the line is erased at the end")

    def test_reasons_on_a_terminal(self) -> None:
        """On a terminal, the reason follows the message without being asked; standard output is the
        messages alone."""
        if WINDOWS:
            self.skipTest("a pseudo-terminal is POSIX")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            result, shown = run_on_a_terminal(["foo.txt", "120", FOO_MD5, "120", "nodir/bar.txt"], folder)
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertIn(b"vornbek: cannot open 'nodir/bar.txt': No such file or directory", shown)

    def test_two_runs_at_once_take_turns(self) -> None:
        """Two runs patch one file in place at once: never two successes with one patch lost. The run
        that comes second waits for the first, then sees the first one's file."""
        import time
        # Each pair: whether the second run starts once the first one's new file shows, not with it.
        # Under Wine a run starts slowly next to the time it takes to patch a few MiB: there the file
        # is larger, and every other second run starts while the first one writes.
        if WINDOWS:
            data = bytes(range(256)) * 4096 * 48
            pairs = [False, True] * 4
        else:
            data = bytes(range(256)) * 4096 * 4
            pairs = [False] * 20
        digest = hashlib.md5(data).hexdigest()
        with tempfile.TemporaryDirectory() as folder:
            def start(i: int) -> subprocess.Popen:
                return subprocess.Popen(PROGRAM + ["f.bin", str(len(data)), digest, str(len(data)), "f.bin",
                                                   f"{i:08X}:{0xA0 + i:02X}"], cwd=folder,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

            for trial, after_new_file in enumerate(pairs):
                write_files(folder, {"f.bin": data})
                first = start(0)
                while after_new_file and first.poll() is None and len(os.listdir(folder)) < 2:
                    time.sleep(0.005)
                runs = [first, start(1)]
                outputs = [lines_of(run.communicate(timeout=120)[0]) for run in runs]
                with open(os.path.join(folder, "f.bin"), "rb") as f:
                    after = f.read()
                succeeded = [i for i, lines in enumerate(outputs) if lines == SUCCESS]
                self.assertEqual(len(succeeded), 1, (trial, outputs))
                loser = 1 - succeeded[0]
                self.assertEqual(outputs[loser], HASH_DIFFERS, "the second run sees the first one's file")
                self.assertEqual(after[succeeded[0]], 0xA0 + succeeded[0], trial)
                self.assertEqual(listing(folder), {b"f.bin"})

    @staticmethod
    def wait_until_open(process: subprocess.Popen, name: str) -> bool:
        """Waits until process holds a file called name open; False when it ended first."""
        import time
        while process.poll() is None:
            try:
                if any(os.readlink(f"/proc/{process.pid}/fd/{fd}").endswith("/" + name)
                       for fd in os.listdir(f"/proc/{process.pid}/fd")):
                    return True
            except OSError:
                pass
            time.sleep(0.001)
        return False

    def test_link_to_nothing_is_made_only_at_the_commit(self) -> None:
        """The file a link to nothing leads to is made when the new file is put in place, never
        before the digest: a hard kill while the source is hashed leaves nothing, and a file another
        program made there meanwhile is never replaced."""
        if WINDOWS:
            self.skipTest("a link to a file that does not exist yet is followed only on POSIX")
        import signal
        size = 1 << 30
        for name, digest, meanwhile in [
            ("killed during the digest", ZERO_MD5, None),
            ("made by another program meanwhile", hashlib.md5(bytes(size)).hexdigest(), b"written by another program"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                sparse(size)(folder)  # long enough to digest that what follows comes first
                os.mkdir(os.path.join(folder, "sub"))
                os.symlink("sub/target", os.path.join(folder, "link"))
                target = os.path.join(folder, "sub", "target")
                run = subprocess.Popen(PROGRAM + ["big.bin", str(size), digest, "0", "link", "00000000:01"],
                                       cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # The destination is opened before the source.
                self.assertTrue(self.wait_until_open(run, "big.bin"), "the run ended before it read")
                self.assertFalse(os.path.lexists(target), "made before the digest")
                if meanwhile is None:
                    run.send_signal(signal.SIGKILL)
                    run.communicate(timeout=120)
                    self.assertFalse(os.path.lexists(target))
                else:
                    with open(target, "wb") as f:
                        f.write(meanwhile)
                    self.assertEqual(lines_of(run.communicate(timeout=120)[0]), WRITE_ERROR)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), meanwhile)
                self.assertEqual(os.readlink(os.path.join(folder, "link")), "sub/target")

    def test_another_programs_write_is_seen(self) -> None:
        """Another program writes the destination while the run goes on, keeping its size: one byte
        just before the lock and one just after it, on file systems whose times are coarse, or one
        while the new file is flushed. The run says File error and the destination keeps that
        program's bytes."""
        if WINDOWS or not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        source = bytes(range(256)) * 64
        digest = hashlib.md5(source).hexdigest()
        old = b"o" * 5000
        # (file system, its options, when the other program writes, the byte it leaves at offset 0)
        rows = [("ext2", ["-q", "-F", "-I", "128"], "VORNBEK_WRITE_BEFORE_LOCK", b"Y"),
                ("ext2", ["-q", "-F", "-I", "256"], "VORNBEK_WRITE_BEFORE_LOCK", b"Y"),
                ("ext4", ["-q", "-F"], "VORNBEK_WRITE_AT_FSYNC", b"Z")]
        for kind, options, variable, byte in rows:
            point = self.mounted(kind, 8, options)
            for trial in range(3):
                with self.subTest(kind=kind, options=options, when=variable, trial=trial):
                    write_files(point, {"src.bin": source, "dst.bin": old})
                    env = dict(os.environ, LD_PRELOAD=INTERPOSE, **{variable: os.path.join(point, "dst.bin")})
                    result = subprocess.run(PROGRAM + ["src.bin", str(len(source)), digest, str(len(source)),
                                                       "dst.bin", "00000000:FF"],
                                            cwd=point, env=env, capture_output=True, timeout=120)
                    self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
                    with open(os.path.join(point, "dst.bin"), "rb") as f:
                        self.assertEqual(f.read(), byte + old[1:])
                    self.assertEqual(listing(point) - {b"lost+found"}, {b"src.bin", b"dst.bin"})

    def test_the_largest_newsize_streams_until_the_reader_stops(self) -> None:
        """A pipe asked for 2^64 - 1 bytes gets them, the source and its code first, for as long as
        it reads; when it stops reading, the run says File error."""
        if WINDOWS:
            self.skipTest("descriptor 3 is POSIX")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            reader, writer = os.pipe()
            try:
                run = subprocess.Popen(PROGRAM + ["foo.txt", "120", "64:" + FOO_MD5, "18446744073709551615",
                                                  "/dev/fd/3", "00000000:41"], cwd=folder, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, close_fds=False,
                                       preexec_fn=lambda: (os.close(reader), os.dup2(writer, 3)))
                os.close(writer)
                writer = -1
                got = read_from(reader, len(FOO) + (4 << 20))
            finally:
                if writer >= 0:
                    os.close(writer)
                os.close(reader)
            stdout, _ = run.communicate(timeout=120)
            self.assertEqual(got, b"A" + FOO[1:] + bytes(4 << 20))
            self.assertEqual(lines_of(stdout), WRITE_ERROR)

    def test_a_folder_the_disk_cannot_flush(self) -> None:
        """The new file is in place, but the folder that names it could not be made durable: that is
        no success, and the reason says what failed."""
        if WINDOWS or not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            env = dict(os.environ, LD_PRELOAD=INTERPOSE, VORNBEK_FAIL_FOLDER_FLUSH="1", VORNBEK_REASONS="1")
            result = subprocess.run(PROGRAM + ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"],
                                    cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertIn(b"cannot flush the folder of 'foo.txt': Input/output error", result.stderr)
            self.assertEqual(listing(folder), {b"foo.txt"})

    def test_the_new_name_is_flushed_where_the_folder_cannot_be(self) -> None:
        """In a folder its owner may write but not read, or on a file system that flushes no folder by
        itself, the rename is made durable by flushing the whole file system; when that fails too, or
        when the folder's flush says the file system turned read-only, the run says File error."""
        if WINDOWS or not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        fails = {"VORNBEK_FAIL_SYNCFS": "1"}
        # (name, folder mode, run as nobody, failures played, messages, reason)
        rows = [
            ("a folder the user may not read", 0o333, True, {}, SUCCESS, ""),
            ("a folder the user may not read, the file system's flush fails", 0o333, True, fails, WRITE_ERROR,
             "cannot flush the file system of 'foo.txt': Input/output error"),
            ("a file system that flushes no folder", 0o755, False, {"VORNBEK_FAIL_FOLDER_FLUSH": "EINVAL"},
             SUCCESS, ""),
            ("a file system that flushes no folder, nor itself", 0o755, False,
             {"VORNBEK_FAIL_FOLDER_FLUSH": "EOPNOTSUPP", **fails}, WRITE_ERROR,
             "cannot flush the file system of 'foo.txt': Input/output error"),
            ("a file system turned read-only after the rename", 0o755, False, {"VORNBEK_FAIL_FOLDER_FLUSH": "EROFS"},
             WRITE_ERROR, "cannot flush the folder of 'foo.txt': Read-only file system"),
        ]
        for name, mode, as_nobody, played, stdout, reason in rows:
            with self.subTest(name):
                # The new file is in place whatever the flush says; the run tells whether it is durable.
                case = Case(name, ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"], {"foo.txt": FOO},
                            stdout, {"foo.txt": FOO_EXAMPLE}, setup=chmod(".", mode), as_nobody=as_nobody,
                            stderr_has=reason, env={"LD_PRELOAD": INTERPOSE, **REASONS, **played})
                self.run_case(case)

    def test_a_direct_write_whose_close_fails(self) -> None:
        """The destination of a direct write is closed with a check: a close that fails, once every byte
        was written and flushed, is a failed write, and the reason says so."""
        if WINDOWS or not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        # (name, destination, files before, what standard error says besides the reason)
        rows = [
            ("over another file", "bar.txt", {"foo.txt": FOO, "bar.txt": b"old" * 100}, b"not whole-or-nothing"),
            ("in place", "foo.txt", {"foo.txt": FOO}, b"could not be put back as it was"),
        ]
        for name, destination, files, notice in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                write_files(folder, files)
                env = {"LD_PRELOAD": INTERPOSE, "VORNBEK_FAIL_CLOSE": os.path.join(folder, destination), **REASONS}
                case = Case(name, ["foo.txt", "120", FOO_MD5, "120", destination, "00000012:3456"], files, [],
                            setup=chmod(".", 0o555), as_nobody=True, env=env)
                if os.geteuid() == 0:
                    give_to_nobody(folder)
                case.setup(folder)
                try:
                    result = run_tool(case, folder)
                finally:
                    os.chmod(folder, 0o700)
                self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
                self.assertIn(notice, result.stderr)
                self.assertIn(f"vornbek: cannot close '{destination}': Input/output error\n".encode(), result.stderr)
                with open(os.path.join(folder, destination), "rb") as f:
                    self.assertEqual(f.read(), FOO_EXAMPLE, "written, though its close failed")
                self.assertEqual(listing(folder), {n.encode() for n in files})

    def test_a_lock_any_reader_may_hold_ends_the_wait(self) -> None:
        """Anyone who may read a file may hold a lock on it: a run waits two minutes for its turn, by
        its own clock, and not much longer, then says File error, and the reason names the holder. The
        clock runs fast here."""
        if WINDOWS or not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        if shutil.which("flock") is None:
            cannot_run(self, "flock(1) is not installed")
        for name, option in [("a shared lock", "-s"), ("an exclusive lock", "-x")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
                os.chmod(folder, 0o755)
                write_files(folder, {"foo.txt": FOO})
                path = os.path.join(folder, "foo.txt")
                os.chmod(path, 0o644)  # anyone may read it; only its owner may write it
                holder = hold_lock(path, option)
                span = os.path.join(aside, "span")
                try:
                    env = dict(os.environ, **fast_clock(span), **REASONS)
                    result = subprocess.run(PROGRAM + ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"],
                                            cwd=folder, env=env, capture_output=True, timeout=60)
                finally:
                    os.killpg(holder.pid, signal.SIGKILL)  # flock and the command it runs
                    holder.wait()
                self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
                assert_waited_once(self, span)
                self.assertIn(b"vornbek: waiting for another program to release the destination\n", result.stderr)
                self.assertIn(f"vornbek: cannot lock 'foo.txt': another program has held its lock for 120 seconds: "
                              f"process {holder.pid} ('flock')\n".encode(), result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), FOO)
                self.assertEqual(listing(folder), {b"foo.txt"})

    def test_a_turn_another_program_holds_ends_the_wait(self) -> None:
        """On Windows a run's turn is a mutex named after the file, which any program that learns the
        file's identity may hold, another user's in the global namespace too: a run waits two minutes
        at most, then says File error, and the reason says why. The holder is the test build keeping
        its turn, and the wait is cut to a second."""
        if not WINDOWS:
            self.skipTest("the turn's mutex is the Windows program's")
        if not HOOKED:
            cannot_run(self, "needs vornbek-hooked.exe, the Windows test build")
        import time
        arguments = ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"]
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            holder = subprocess.Popen(HOOKED + arguments, cwd=folder, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="hold-turn"))
            try:
                held = os.path.join(folder, "foo.txt.turn-held")
                while holder.poll() is None and not os.path.exists(held):
                    time.sleep(0.01)
                self.assertTrue(os.path.exists(held), "the holder ended without taking its turn")
                result = subprocess.run(HOOKED + arguments, cwd=folder, capture_output=True, timeout=300,
                                        env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="short-turn-wait", **REASONS))
            finally:
                holder.kill()
                holder.wait()
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertIn(b"vornbek: cannot lock 'foo.txt': another program has held its turn for 120 seconds",
                          result.stderr)
            with open(os.path.join(folder, "foo.txt"), "rb") as f:
                self.assertEqual(f.read(), FOO)

    def test_a_link_another_user_makes_in_a_shared_folder_is_not_followed(self) -> None:
        """In a sticky folder anyone may write, another user's link to nothing, made just after the
        run looked at the name, is not followed: the system would not follow it either."""
        if WINDOWS or not INTERPOSE:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        if os.geteuid() != 0:
            cannot_run(self, "needs root")
        setting = "/proc/sys/fs/protected_symlinks"
        # The setting is the machine's: another run of this suite waits its turn for it.
        import fcntl
        turn = open(os.path.join(tempfile.gettempdir(), "vornbek-tests-protected-symlinks.lock"), "w")
        fcntl.flock(turn, fcntl.LOCK_EX)
        self.addCleanup(turn.close)
        with open(setting) as f:
            before = f.read().strip()
        with open(setting, "w") as f:
            f.write("1")
        self.addCleanup(lambda: open(setting, "w").write(before))
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            shared = os.path.join(folder, "shared")
            os.mkdir(shared)
            os.chmod(shared, 0o1777)
            os.mkdir(os.path.join(folder, "secret"))
            victim = os.path.join(folder, "secret", "victim")
            link = os.path.join(shared, "evil")
            write_files(folder, {"foo.txt": FOO})
            env = dict(os.environ, LD_PRELOAD=INTERPOSE, VORNBEK_LINK_AFTER_LOOK=f"{link}|{victim}|2003")
            result = subprocess.run(PROGRAM + ["foo.txt", "120", FOO_MD5, "120", link, "00000012:3456"],
                                    cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertTrue(os.path.islink(link), "the link was made")
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertFalse(os.path.lexists(victim))

    @staticmethod
    def describe(path: str, kind: str) -> dict:
        """Everything a replacement must keep of a file: owner, group, mode, access list, extended
        attributes, inode flags (and on XFS its own flags and hints) and project."""
        def tool(*command) -> str:
            done = subprocess.run([*command, path], capture_output=True, text=True)
            return done.stdout.split()[0] if done.returncode == 0 and done.stdout else ""
        info = os.lstat(path)
        return {
            "owner": info.st_uid, "group": info.st_gid, "mode": oct(stat.S_IMODE(info.st_mode)),
            "access list": subprocess.run(["getfacl", "-cpn", path], capture_output=True, text=True).stdout,
            "attributes": {name: os.getxattr(path, name) for name in os.listxattr(path)},
            "flags": tool("lsattr", "-d"), "project": tool("lsattr", "-p", "-d"),
            # X says only that the file has extended attributes, which are compared above.
            "XFS flags": tool("xfs_io", "-r", "-c", "lsattr").replace("X", "-") if kind == "xfs" else "",
            "XFS hint": tool("xfs_io", "-r", "-c", "extsize") if kind == "xfs" else "",
        }

    def test_replacement_is_the_old_file_with_new_bytes(self) -> None:
        """Whatever the folder passes on to a new file, the replacement has exactly the old file's
        description; what it cannot be given is named on standard error."""
        if WINDOWS:
            self.skipTest("POSIX owners, access lists and inode flags")
        user = (2002, 2002, [])

        def run(command: list) -> Callable:
            return lambda folder: subprocess.run([part.replace("@", folder) for part in command], check=True,
                                                 capture_output=True)

        def owned(uid: int, gid: int, mode: int, name: str = "@/f") -> Callable:
            def change(folder: str) -> None:
                os.chown(name.replace("@", folder), uid, gid)
                os.chmod(name.replace("@", folder), mode)
            return change

        # (name, file system, setups in order (the file f in folder @ exists first), run as, what
        #  changes, what standard error names)
        rows = [
            ("a set-group folder, run by root", "ext4",
             [owned(0, 0, 0o664), owned(0, 3000, 0o2775, "@")], None, {}, ""),
            ("a set-group folder of a group the user is not in", "ext4",
             [owned(2002, 2002, 0o640), owned(0, 3000, 0o2777, "@")], user, {}, ""),
            ("a default access list", "ext4",
             [owned(0, 0, 0o640), run(["setfacl", "-d", "-m", "u:2002:rwx", "@"])], None, {}, ""),
            ("a default access list over a file with its own", "ext4",
             [owned(0, 0, 0o640), run(["setfacl", "-m", "u:2001:r", "@/f"]),
              run(["setfacl", "-d", "-m", "u:2002:rwx", "@"])], None, {}, ""),
            ("inheritable inode flags", "ext4", [run(["chattr", "+d", "+A", "+S", "@"])], None, {}, ""),
            ("inode flags of the file's own", "ext4", [run(["chattr", "+d", "@/f"])], None, {}, ""),
            ("inheritable inode flags on XFS", "xfs", [run(["chattr", "+d", "+A", "+S", "@"])], None, {}, ""),
            ("a project of the file's own", "xfs", [run(["chattr", "-p", "42", "@/f"])], None, {}, ""),
            ("a folder that passes on another project", "xfs", [run(["chattr", "-p", "42", "+P", "@"])], None,
             {"project": "42"}, "could not keep its project"),
            ("XFS's own flags and hints on the folder", "xfs",
             [run(["xfs_io", "-c", "chattr +f", "-c", "extsize 1m", "@"])], None, {}, ""),
            ("XFS's own flags on the file", "xfs", [run(["xfs_io", "-c", "chattr +f", "@/f"])], None, {}, ""),
            ("a default access list on XFS", "xfs", [run(["setfacl", "-d", "-m", "u:2002:rwx", "@"])], None, {}, ""),
            ("a no-copy-on-write folder", "btrfs", [run(["chattr", "+C", "@"])], None, {}, ""),
            ("a set-user file patched by a member of its group", "ext4",
             [owned(2001, 2100, 0o4775), owned(2002, 2002, 0o755, "@")], (2002, 2002, [2100]),
             {"owner": 2002, "mode": "0o775"},
             "could not keep its owner (it now belongs to you), its set-user or set-group bit"),
            ("an owner and a group the user cannot give", "ext4",
             [owned(2001, 2001, 0o666), owned(2002, 2002, 0o755, "@")], user,
             {"owner": 2002, "group": 2002, "mode": "0o606"},
             "could not keep its owner (it now belongs to you), its group (its new group has no permissions)"),
        ]
        options = {"ext4": ["-q", "-F", "-I", "256"], "xfs": ["-q", "-f"], "btrfs": ["-q", "-f"]}
        sizes = {"ext4": 16, "xfs": 300, "btrfs": 128}
        points = {}
        for name, kind, setups, run_as, changes, notice in rows:
            with self.subTest(name):
                if kind not in points:
                    points[kind] = self.mounted(kind, sizes[kind], options[kind])
                    os.chmod(os.path.dirname(points[kind]), 0o755)  # other users reach the folders too
                folder = tempfile.mkdtemp(dir=points[kind])
                os.chmod(folder, 0o755)
                write_files(folder, {"f": FOO})
                for setup in setups:
                    setup(folder)
                path = os.path.join(folder, "f")
                before = self.describe(path, kind)
                case = Case("", [path, "120", FOO_MD5, "120", path, "00000012:3456"], {}, [], run_as=run_as)
                result = run_tool(case, folder)
                self.assertEqual(lines_of(result.stdout), SUCCESS, result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), FOO_EXAMPLE)
                after = self.describe(path, kind)
                if changes:
                    # What cannot be kept is said, and nothing else changes.
                    self.assertEqual({k: after[k] for k in changes}, changes)
                    if "mode" in changes:  # the access list shows the mode's bits
                        if "group" in changes:
                            self.assertIn("group::---", after["access list"])
                        after["access list"] = before["access list"]
                    after.update({k: before[k] for k in changes})
                self.assertEqual(after, before)
                if notice:
                    self.assertIn(notice.encode(), result.stderr)
                    self.assertEqual(result.stderr.count(b"\n"), 1)
                else:
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(os.listdir(folder), ["f"])

    def test_waiting_for_a_lock_is_told_on_a_terminal(self) -> None:
        """A run that waits for another program's lock says so on a terminal after about a second, and
        goes on once the lock is free; without a terminal it waits in silence."""
        if WINDOWS:
            self.skipTest("a pseudo-terminal is POSIX")
        import fcntl
        import pty
        import select
        import time
        for terminal in (True, False):
            with self.subTest(terminal=terminal), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.txt": FOO})
                master, slave = pty.openpty() if terminal else (-1, -1)
                holder = open(os.path.join(folder, "foo.txt"), "rb")
                try:
                    fcntl.flock(holder, fcntl.LOCK_EX)
                    run = subprocess.Popen(PROGRAM + ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"],
                                           cwd=folder, stdout=subprocess.PIPE,
                                           stderr=slave if terminal else subprocess.PIPE)
                    shown = b""
                    deadline = time.monotonic() + 10
                    while terminal and b"\n" not in shown and time.monotonic() < deadline:
                        if select.select([master], [], [], 0.1)[0]:
                            shown += os.read(master, 4096)
                    if not terminal:
                        time.sleep(1.5)
                    self.assertIsNone(run.poll(), "the run did not wait")
                    fcntl.flock(holder, fcntl.LOCK_UN)
                    stdout, stderr = run.communicate(timeout=120)
                finally:
                    holder.close()
                    if terminal:
                        os.close(slave)
                        os.close(master)
                self.assertEqual(lines_of(stdout), SUCCESS)
                if terminal:
                    self.assertIn(b"waiting for another program to release the destination", shown)
                else:
                    self.assertEqual(stderr, b"")
                with open(os.path.join(folder, "foo.txt"), "rb") as f:
                    self.assertEqual(f.read(), FOO_EXAMPLE)

    def mounted(self, kind: str, size_mib: int, options: list):
        """A file system of kind on a loop device, mounted in a fresh folder; unmounted by cleanup."""
        if WINDOWS:
            self.skipTest("the POSIX build's file systems")
        if os.geteuid() != 0:
            cannot_run(self, "mounting a file system needs root")
        if shutil.which(f"mkfs.{kind}") is None:
            cannot_run(self, f"mkfs.{kind} is not installed")
        work = tempfile.mkdtemp(prefix="vornbek-fs-")
        self.addCleanup(shutil.rmtree, work, True)
        image = os.path.join(work, "fs.img")
        with open(image, "wb") as f:
            f.truncate(size_mib << 20)
        made = subprocess.run([f"mkfs.{kind}", *options, image], capture_output=True)
        if made.returncode != 0:
            cannot_run(self, f"mkfs.{kind} failed: {made.stderr.decode(errors='replace')[:200]}")
        point = os.path.join(work, "mnt")
        os.mkdir(point)
        if subprocess.run(["mount", "-o", "loop", image, point], capture_output=True).returncode != 0:
            cannot_run(self, f"cannot loop-mount {kind} here")
        self.addCleanup(subprocess.run, ["umount", "-l", point], capture_output=True)
        return point

    @staticmethod
    def fill(point: str, leave: int) -> None:
        """Fills the file system until about leave bytes are free (none at all for 0)."""
        with open(os.path.join(point, "filler"), "wb", buffering=0) as f:
            for chunk in (bytes(1 << 16), bytes(1 << 10)):
                while True:
                    stat_ = os.statvfs(point)
                    if leave and stat_.f_bavail * stat_.f_frsize <= leave + len(chunk):
                        break
                    try:
                        f.write(chunk)
                    except OSError:
                        break
        os.sync()

    def test_full_small_file_systems(self) -> None:
        """On full ext2 and ext4: the old content stays, and no block claimed is left claimed."""
        for kind in ("ext2", "ext4"):
            # case: (name, folder locked, destination, newsize over the source's size, room left)
            for name, locked, destination, grow, leave in [
                ("replacement in place", False, "src.bin", 0, 1 << 20),
                ("direct over another file", True, "dst.bin", 0, 1 << 20),
                ("direct over another file, room for the data alone", True, "dst.bin", 0, (6 << 20) + (8 << 10)),
                ("direct in place, growing into a full disk", True, "src.bin", 8 << 20, 0),
            ]:
                with self.subTest(kind=kind, case=name):
                    point = self.mounted(kind, 24, ["-q", "-F", "-m", "0"])  # no blocks kept for root
                    folder = os.path.join(point, "work")
                    os.mkdir(folder)
                    source = bytes(range(256)) * (6 << 12)  # 6 MiB
                    files = {"src.bin": source}
                    if destination != "src.bin":
                        files[destination] = b"old" * 1000
                    write_files(folder, files)
                    self.fill(point, leave)
                    if locked:
                        give_to_nobody(folder)
                        os.chmod(folder, 0o555)
                    os.sync()
                    free_before = os.statvfs(point).f_bfree
                    size = len(source)
                    case = Case("", ["src.bin", str(size), hashlib.md5(source).hexdigest(), str(size + grow),
                                     destination, "00000000:FF", f"{size + grow - 1:08X}:EE"], {}, [],
                                as_nobody=locked)
                    try:
                        result = run_tool(case, folder)
                    finally:
                        os.chmod(folder, 0o755)
                    self.assertEqual(lines_of(result.stdout), WRITE_ERROR, result.stderr)
                    for file, data in files.items():
                        with open(os.path.join(folder, file), "rb") as f:
                            self.assertEqual(f.read(), data, file)
                    self.assertEqual(listing(folder), set(n.encode() for n in files))
                    os.sync()
                    self.assertEqual(os.statvfs(point).f_bfree, free_before, "blocks left claimed")

    def test_clone_on_xfs(self) -> None:
        """On XFS with reflink, an in-place patch shares the source's blocks: the used space grows by
        about the patched blocks, not by the file."""
        point = self.mounted("xfs", 512, ["-q", "-f", "-m", "reflink=1"])
        size = 64 << 20
        source = os.urandom(1 << 20) * 64
        digest = hashlib.md5(source).hexdigest()
        write_files(point, {"src.bin": source})
        os.sync()
        used_before = os.statvfs(point).f_bfree
        result = run_tool(Case("", ["src.bin", str(size), digest, str(size), "src.bin", "00000010:ABCD"],
                               {}, []), point)
        self.assertEqual(lines_of(result.stdout), SUCCESS)
        os.sync()
        grown = (used_before - os.statvfs(point).f_bfree) * os.statvfs(point).f_frsize
        self.assertLess(grown, 1 << 20, "the clone did not share the source's blocks")
        with open(os.path.join(point, "src.bin"), "rb") as f:
            self.assertEqual(f.read(), patched(source, size, (16, b"\xab\xcd")))

    def tmpfs(self, size: str) -> str:
        """A small tmpfs mounted in a fresh folder; unmounted by cleanup."""
        if os.geteuid() != 0:
            cannot_run(self, "mounting a small file system needs root")
        work = tempfile.mkdtemp(prefix="vornbek-tmpfs-")
        self.addCleanup(shutil.rmtree, work, True)
        point = os.path.join(work, "mnt")
        os.mkdir(point)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", point],
                          capture_output=True).returncode != 0:
            cannot_run(self, "cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", point], check=True)
        return point

    def test_full_device_in_place(self) -> None:
        """A full file system: the write fails, the source stays whole, nothing is left behind."""
        small = self.tmpfs("128k")
        source = bytes(range(256)) * 400  # 100 KiB: no room for a second copy
        digest = hashlib.md5(source).hexdigest()
        write_files(small, {"src.bin": source})
        result = run_tool(Case("", ["src.bin", str(len(source)), digest, "120000", "src.bin",
                                    "00000000:FF"], {}, []), small)
        self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
        with open(os.path.join(small, "src.bin"), "rb") as f:
            self.assertEqual(f.read(), source)
        self.assertEqual(listing(small), {b"src.bin"})

    def test_drive_relative_destination_on_a_file_system_of_its_own(self) -> None:
        """"Z:bar.txt" is made in drive Z's current folder: its new file too, not the drive's root.

        The current folder is a file system of its own, so that a new file made anywhere else could
        not be moved in. Under Wine, Z: is /, and the current folder is the Unix one.
        """
        if not WINDOWS:
            self.skipTest("drive letters")
        own = self.tmpfs("1m")
        write_files(own, {"foo.txt": FOO})
        result = run_tool(Case("", ["foo.txt", "120", FOO_MD5, "120", "Z:bar.txt", "00000012:3456"], {}, []),
                          own)
        self.assertEqual(lines_of(result.stdout), SUCCESS)
        with open(os.path.join(own, "bar.txt"), "rb") as f:
            self.assertEqual(f.read(), FOO_EXAMPLE)
        self.assertEqual(listing(own), {b"foo.txt", b"bar.txt"})

    def test_interrupt_while_the_new_file_is_written(self) -> None:
        """Ctrl-C while the new content is written: the run ends as interrupted, the source patched in
        place is whole, old or new, and nothing is left behind."""
        if not WINDOWS:
            self.skipTest("on POSIX the new file has no name to wait for")
        source = bytes(range(256)) * (256 * 1024)  # 64 MiB: written in many pieces
        digest = hashlib.md5(source).hexdigest()
        new = b"\xff" + source[1:]
        # On a busy machine the run may end before its new file is seen, or before the interrupt
        # comes: then it must have patched, and another attempt is made.
        interrupted = 0
        for attempt in range(6):
            with tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"src.bin": source})
                process = subprocess.Popen(
                    PROGRAM + ["src.bin", str(len(source)), digest, str(len(source)), "src.bin",
                               "00000000:FF"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                while process.poll() is None:
                    if len(os.listdir(folder)) > 1:  # the new file is there: Wine sends SIGINT on as Ctrl-C
                        process.send_signal(signal.SIGINT)
                        break
                stdout, _ = process.communicate(timeout=600)
                with open(os.path.join(folder, "src.bin"), "rb") as f:
                    after = f.read()
                self.assertEqual(listing(folder), {b"src.bin"})
                if process.returncode == 0:
                    self.assertEqual(lines_of(stdout), SUCCESS)
                    self.assertEqual(after, new)
                    continue
                self.assertEqual(process.returncode & 0xFF, 0x3A)  # STATUS_CONTROL_C_EXIT, 0xC000013A
                self.assertNotIn("Patched successfully", lines_of(stdout))
                self.assertIn(after, [source, new])
                interrupted += 1
                if interrupted == 2:
                    break
        self.assertGreater(interrupted, 0, "no attempt was interrupted while its new file existed")


class PatchSets(unittest.TestCase):
    """What a set leaves when a run of it was cut short, and two sets at once."""
    maxDiff = None

    def record_name(self, data: bytes = SET) -> str:
        return ".vornbek-set-" + hashlib.md5(data).hexdigest()

    def hidden(self, digits: str) -> str:
        return f".vornbek-{digits}.tmp" if WINDOWS else f".vornbek-{digits}"

    def run_in(self, folder: str, env: Optional[dict] = None, returncode: int = 0) -> subprocess.CompletedProcess:
        result = run_tool(Case("set", ["--set", "set.txt"], {}, [], env=dict(REASONS, **(env or {}))), folder)
        self.assertEqual(result.returncode, returncode, result.stderr)
        return result

    def test_a_record_left_by_an_earlier_run(self) -> None:
        # (state, which lines' files still wait, what the run prints, what the lines' files hold after)
        a, b = "0123456789abcdef", "fedcba9876543210"
        rows = [
            ("commit", {a: ONE_NEW, b: TWO_NEW}, BANNER + ["Patched successfully"] * 2, "while it put the files"),
            ("commit", {b: TWO_NEW}, BANNER + ["Patched successfully"] * 2, "every file is in place now"),
            ("ready", {a: ONE_NEW, b: TWO_NEW}, SET_DONE, "before it changed any file"),
        ]
        for state, waiting, stdout, said in rows:
            with self.subTest(state=state, waiting=len(waiting)), tempfile.TemporaryDirectory() as folder:
                files = dict(SET_FILES)
                if state == "commit" and a not in waiting:
                    files["one.txt"] = ONE_NEW  # its rename was done
                files.update({self.hidden(name): data for name, data in waiting.items()})
                write_files(folder, files)

                record = os.path.join(folder, self.record_name())
                lines = ""
                for number, name, digits in ((2, "one.txt", a), (4, "two.txt", b)):
                    path = os.path.join(folder, name)
                    if digits in waiting:
                        lines += record_line(number, self.hidden(digits), os.path.join(folder, self.hidden(digits)),
                                             path)
                    else:  # in place already: the destination is the new file
                        lines += record_line(number, self.hidden(digits), path)
                with open(record, "w") as f:
                    f.write(f"vornbek set record 3\n{state}\n{lines}")
                os.chmod(record, 0o600)  # as the run writes it: this user's alone
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), stdout)
                self.assertIn(said.encode(), result.stderr)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")
                for name, data in {"one.txt": ONE_NEW, "two.txt": TWO_NEW}.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)

    def test_a_record_finishes_only_what_it_made_over_what_it_proved(self) -> None:
        # A committed record, both new files waiting; then someone works in the folder. The record names
        # each file by what it is, so a run finishes the set only where every file is the one it names.
        a, b = self.hidden("0123456789abcdef"), self.hidden("fedcba9876543210")

        def remove(folder: str) -> None:
            os.remove(os.path.join(folder, b))

        def replace(folder: str) -> None:
            os.remove(os.path.join(folder, b))
            write_files(folder, {b: b"not what the set makes, though as long as it\n"[:len(TWO_NEW)]})

        def write(folder: str) -> None:
            write_files(folder, {"two.txt": b"the owner's own words\n"})
            os.utime(os.path.join(folder, "two.txt"), (1, 1))

        def plant_beside_a_file_in_place(folder: str) -> None:
            # one.txt is the new file already; another program puts a file under the name it left.
            os.replace(os.path.join(folder, a), os.path.join(folder, "one.txt"))
            write_files(folder, {a: b"planted\n"})

        def link_to_its_new_file(folder: str) -> None:
            # two.txt becomes a link to its own new file's hidden name: the two are one file then.
            os.rename(os.path.join(folder, "two.txt"), os.path.join(folder, "two.bak"))
            os.symlink(b, os.path.join(folder, "two.txt"))

        # (what happens after the record, what the run prints, the files after, what the reasons say)
        rows = [
            (remove, FILE_ERROR, UNTOUCHED, b"is not the new file the earlier run made, and that file"),
            (replace, FILE_ERROR, UNTOUCHED, b"which the earlier run did not make, in place of the new file"),
            (write, FILE_ERROR, {"one.txt": ONE, "two.txt": b"the owner's own words\n"},
             b"'two.txt' changed since the earlier run proved it"),
            (plant_beside_a_file_in_place, BANNER + ["Patched successfully"] * 2,
             {"one.txt": ONE_NEW, "two.txt": TWO_NEW, a: b"planted\n"}, b"it is left alone"),
        ] + ([] if WINDOWS else [
            (link_to_its_new_file, FILE_ERROR, {"one.txt": ONE, b: TWO_NEW, "two.bak": TWO},
             b"'two.txt' leads, through a link, to " + b.encode()),
        ])
        for between, stdout, after, said in rows:
            with self.subTest(between.__name__), tempfile.TemporaryDirectory() as folder:
                write_files(folder, dict(SET_FILES, **{a: ONE_NEW, b: TWO_NEW}))
                record = os.path.join(folder, self.record_name())
                with open(record, "w") as f:
                    f.write("vornbek set record 3\ncommit\n" +
                            record_line(2, a, os.path.join(folder, a), os.path.join(folder, "one.txt")) +
                            record_line(4, b, os.path.join(folder, b), os.path.join(folder, "two.txt")))
                os.chmod(record, 0o600)
                between(folder)
                left = listing(folder)
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), stdout, result.stderr)
                self.assertIn(said, result.stderr)
                for name, data in after.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)
                if stdout == FILE_ERROR:  # nothing replaced, nothing removed
                    self.assertEqual(listing(folder), left)

    def test_a_record_that_names_other_files_is_not_followed(self) -> None:
        head = "vornbek set record 3\ncommit\n"
        a, b = self.hidden("0123456789abcdef"), self.hidden("fedcba9876543210")
        foreign = b"is not one this set's run writes; nothing was changed"
        rows = [(head + made_up_line(2, "../../etc/passwd") + made_up_line(4, a), foreign),
                (head + made_up_line(9, a), foreign), ("something else\n", foreign),
                # A folder that no run could have been in; a line's entry without what its file is.
                (head + "folder 1 x\n" + made_up_line(2, a) + made_up_line(4, b), foreign),
                (head + f"2 {a} over\n4 {b} over\n", foreign),
                # The version before named the new files without saying what they were: never guessed at.
                (f"vornbek set record 2\ncommit\n2 {a} over\n4 {b} over\n", b"written by an older vornbek")] + [
            # Names a Windows program could be led by: another folder, a drive, a stream, a case.
            (head + made_up_line(2, name) + made_up_line(4, b), foreign)
            for name in ["..\\..\\Windows\\win.ini", "C:" + a, a + ":x", self.hidden("0123456789ABCDEF")]]
        for text, said in rows:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as folder:
                write_files(folder, dict(SET_FILES, **{self.record_name(): text.encode()}))
                os.chmod(os.path.join(folder, self.record_name()), 0o600)
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), FILE_ERROR)
                self.assertIn(said, result.stderr)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt", self.record_name().encode()})

    def test_an_interrupt_at_each_phase(self) -> None:
        if WINDOWS or not INTERPOSE:
            self.skipTest("signals are sent by the preloaded library of the POSIX build")
        # (where the signal comes, what the files hold after, whether a record is left)
        rows = [
            ({"VORNBEK_SIGNAL_AT_READ": "1"}, UNTOUCHED),   # proving the first line
            ({"VORNBEK_SIGNAL_AT_READ": "3"}, UNTOUCHED),   # proving the second line
            ({"VORNBEK_SIGNAL_AT_RENAME": "1"}, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}),  # the record's first state
            ({"VORNBEK_SIGNAL_AT_RENAME": "3"}, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}),  # the first file's rename
        ]
        for env, after in rows:
            with self.subTest(env=env), tempfile.TemporaryDirectory() as folder:
                write_files(folder, SET_FILES)
                result = self.run_in(folder, env=dict(env, LD_PRELOAD=INTERPOSE), returncode=-signal.SIGTERM)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")
                # Once the files go in place, the outcome is said before the interrupt takes effect.
                self.assertEqual("Patched successfully" in lines_of(result.stdout), after != UNTOUCHED, result.stdout)
                for name, data in after.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)

    def test_ctrl_c_leaves_every_file_old_or_every_file_new(self) -> None:
        if not WINDOWS:
            self.skipTest("Ctrl-C is the Windows program's; the POSIX build's signals are sent above")
        big = bytes(range(256)) * (256 * 1024)  # 64 MiB: proven in many pieces after line 1's file is made
        big_new = b"\xff" + big[1:]
        text = f"{LINE_ONE}\r\n{set_line('big.bin', big, len(big), 'big.bin', '00000000:FF')}\r\n".encode()
        # On a busy machine the run may end before a new file is seen, or before the interrupt comes:
        # then it must have patched both, and another attempt is made.
        interrupted = 0
        for attempt in range(6):
            with tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"set.txt": text, "one.txt": ONE, "big.bin": big})
                process = subprocess.Popen(PROGRAM + ["--set", "set.txt"], cwd=folder, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                while process.poll() is None:
                    if any(name.startswith(".vornbek-") for name in os.listdir(folder)):
                        process.send_signal(signal.SIGINT)  # Wine passes it on as Ctrl-C
                        break
                stdout, _ = process.communicate(timeout=600)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"big.bin"}, "files left behind")
                after = []
                for name in ["one.txt", "big.bin"]:
                    with open(os.path.join(folder, name), "rb") as f:
                        after.append(f.read())
                patched = "Patched successfully" in lines_of(stdout)
                self.assertIn(after, [[ONE, big], [ONE_NEW, big_new]])
                self.assertEqual(after == [ONE_NEW, big_new], patched, lines_of(stdout))
                if process.returncode != 0:
                    self.assertEqual(process.returncode & 0xFF, 0x3A)  # STATUS_CONTROL_C_EXIT, 0xC000013A
                    interrupted += 1
                    if interrupted == 2:
                        break
        self.assertGreater(interrupted, 0, "no attempt was interrupted while a new file existed")

    def test_many_files_and_the_open_files_limit(self) -> None:
        if WINDOWS:
            self.skipTest("the limit on open files is POSIX's")
        # 300 lines hold about 1,800 files open at once: a soft limit of 64 is raised toward the hard
        # one; where the hard one is too low, the set says so before it writes anything.
        for hard, stdout in [(4096, BANNER + ["Compared successfully"] * 300 + ["Patched successfully"] * 300),
                             (256, FILE_ERROR)]:
            with self.subTest(hard=hard), tempfile.TemporaryDirectory() as folder:
                lines = []
                for i in range(300):
                    data = b"file %d\n" % i
                    write_files(folder, {f"f{i}.txt": data})
                    lines.append(set_line(f"f{i}.txt", data, len(data), f"f{i}.txt", "00000000:46"))
                write_files(folder, {"set.txt": "\n".join(lines).encode()})
                result = subprocess.run(PROGRAM + ["--set", "set.txt"], cwd=folder, capture_output=True,
                                        env=dict(os.environ, **REASONS),
                                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard)))
                self.assertEqual(lines_of(result.stdout), stdout, result.stderr)
                with open(os.path.join(folder, "f7.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"File 7\n" if hard == 4096 else b"file 7\n")
                if hard == 256:
                    self.assertIn(b"more than the system lets this program have (ulimit -n)", result.stderr)

    def test_destinations_on_two_file_systems(self) -> None:
        # The record goes beside the first line's destination; each file is renamed in its own folder.
        places = [p for p in ("/dev/shm", "/var/tmp") if os.path.isdir(p)]
        if WINDOWS or len(places) < 2 or os.stat(places[0]).st_dev == os.stat(places[1]).st_dev:
            self.skipTest("needs /dev/shm and /var/tmp on two file systems")
        with tempfile.TemporaryDirectory(dir=places[0]) as first, tempfile.TemporaryDirectory(dir=places[1]) as second:
            write_files(first, {"one.txt": ONE})
            write_files(second, {"two.txt": TWO})
            one, two = os.path.join(first, "one.txt"), os.path.join(second, "two.txt")
            write_files(first, {"set.txt": f"{set_line(one, ONE, len(ONE), one, '00000000:544845')}\n"
                                           f"{set_line(two, TWO, len(TWO) + 4, two)}\n".encode()})
            result = self.run_in(first)
            self.assertEqual(lines_of(result.stdout), BANNER + ["Compared successfully"] * 2 + ["Patched successfully"] * 2)
            self.assertEqual((listing(first), listing(second)), ({b"one.txt", b"set.txt"}, {b"two.txt"}))
            for path, data in ((one, ONE_NEW), (two, TWO_NEW)):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_two_sets_in_opposite_orders_take_turns(self) -> None:
        # Each takes the files' locks in one order, whatever its lines' order: neither waits forever, and
        # the second sees what the first wrote.
        reverse = f"{LINE_TWO}\n{LINE_ONE}\n".encode()
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, dict(SET_FILES, **{"reverse.txt": reverse}))
            big = os.path.join(folder, "big.bin")
            with open(big, "wb") as f:
                f.truncate(64 << 20)
            rows = []
            for name, text in [("set.txt", SET), ("reverse.txt", reverse)]:
                zeros = hashlib.md5(bytes(64 << 20)).hexdigest()
                line = f"vornbek big.bin {64 << 20} {zeros} {64 << 20} {name}.out"
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(text + line.encode() + b"\n")
                rows.append(name)
            runs = [subprocess.Popen(PROGRAM + ["--set", name], cwd=folder, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, **REASONS)) for name in rows]
            outputs = [run.communicate(timeout=600) for run in runs]
            finished = sorted(lines_of(out)[-1] for out, _ in outputs)
            self.assertIn(finished[0], ["Different file hash", "Different file size"], outputs)
            self.assertEqual(finished[1], "Patched successfully", outputs)



class PatchSetFaults(unittest.TestCase):
    """Runs of a set that a crash, another program or another user can turn against it."""
    maxDiff = None

    def record_name(self, data: bytes = SET) -> str:
        return ".vornbek-set-" + hashlib.md5(data).hexdigest()

    def run_in(self, folder: str, env: Optional[dict] = None) -> subprocess.CompletedProcess:
        return run_tool(Case("set", ["--set", "set.txt"], {}, [], env=dict(REASONS, **(env or {}))), folder)

    def contents(self, folder: str, name: str) -> bytes:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def needs_interpose(self) -> None:
        if WINDOWS or not INTERPOSE:
            self.skipTest("the crash and the other program are played by the preloaded library of the POSIX build")

    def test_a_record_never_vouches_for_files_the_run_did_not_place(self) -> None:
        # Records no run of this set wrote: one that names no file, one that leaves a line out, one that
        # names a line twice. (A record this user wrote, naming every line, is this user's word: followed.)
        a, b = ".vornbek-0123456789abcdef", ".vornbek-fedcba9876543210"
        head = "vornbek set record 3\ncommit\n"
        for text in [head, head + made_up_line(2, a),
                     head + made_up_line(2, a) + made_up_line(2, a) + made_up_line(4, b)]:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as folder:
                write_files(folder, dict(SET_FILES, **{self.record_name(): text.encode()}))
                os.chmod(os.path.join(folder, self.record_name()), 0o600)
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                self.assertEqual({name: self.contents(folder, name) for name in ("one.txt", "two.txt")}, UNTOUCHED)

    def test_a_set_with_other_line_ends_is_applied_whole_or_not_at_all(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, dict(SET_FILES, **{"set.txt": f"{LINE_ONE}\r{LINE_TWO}\r".encode()}))
            result = self.run_in(folder)
            patched = {name: self.contents(folder, name) for name in ("one.txt", "two.txt")}
            self.assertIn(patched, [UNTOUCHED, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}], result.stdout)

    def test_a_record_planted_by_another_user_moves_none_of_their_files(self) -> None:
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("needs root, to run as one user beside the files of another")
        planted = b"not what the set makes\n"
        hidden = ".vornbek-0123456789abcdef"
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o1777)
            write_files(folder, dict(SET_FILES, **{hidden: planted}))
            # The planted file's own numbers: a record that names it as the new file.
            record = ("vornbek set record 3\ncommit\n" + made_up_line(2, ".vornbek-fedcba9876543210") +
                      record_line(4, hidden, os.path.join(folder, hidden), os.path.join(folder, "two.txt"))).encode()
            write_files(folder, {self.record_name(): record})
            for name in (self.record_name(), hidden):
                os.chown(os.path.join(folder, name), NOBODY, NOBODY)
            result = self.run_in(folder)
            info = os.stat(os.path.join(folder, "two.txt"))
            self.assertNotEqual((info.st_uid, self.contents(folder, "two.txt")), (NOBODY, planted), result.stdout)
            self.assertIn(b"it was not written by this user alone, so it is not followed", result.stderr)
            self.assertIn(b"is not followed, and nothing was changed: remove it to run the set", result.stderr)

    def test_a_crash_leaves_nothing_the_next_run_cannot_settle(self) -> None:
        self.needs_interpose()
        # (files before, where the crash comes, the files after the next run)
        rows = [
            (SET_FILES, {"VORNBEK_KILL_AT_FSYNC": "2"},  # the second line's flush
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
            (SET_FILES, {"VORNBEK_KILL_AT_RENAME": "1"},  # the record's first state
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
            (SET_FILES, {"VORNBEK_KILL_AT_RENAME": "3"},  # after the commit, before the first file's rename
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
            (SET_FILES, {"VORNBEK_KILL_AT_RENAME": "4"},  # between the two files' renames
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
        ]
        for files, crash, after in rows:
            with self.subTest(crash=crash), tempfile.TemporaryDirectory() as folder:
                write_files(folder, files)
                self.assertEqual(self.run_in(folder, env=dict(crash, LD_PRELOAD=INTERPOSE)).returncode, -signal.SIGKILL)
                self.run_in(folder)
                self.assertEqual(listing(folder), {name.encode() for name in after}, "files left behind")
                self.assertEqual({name: self.contents(folder, name) for name in after}, after)

    def test_a_write_to_a_destination_while_the_others_are_flushed_is_kept(self) -> None:
        self.needs_interpose()
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, SET_FILES)
            # The second line's new file is flushed after the first line's last look at one.txt.
            result = self.run_in(folder, env={"VORNBEK_WRITE_AT_NTH_FSYNC": os.path.join(folder, "one.txt") + "|2",
                                              "LD_PRELOAD": INTERPOSE})
            self.assertEqual(self.contents(folder, "one.txt")[:1], b"Z", result.stdout)

    def test_a_destination_taken_after_the_commit_is_not_reported_patched(self) -> None:
        self.needs_interpose()
        to_new = f"{LINE_ONE}\n{set_line('two.txt', TWO, len(TWO) + 4, 'new.txt')}\n".encode()
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"set.txt": to_new, "one.txt": ONE, "two.txt": TWO})
            new = os.path.join(folder, "new.txt")
            # Made just before one.txt's rename, so the second line cannot make new.txt.
            first = self.run_in(folder, env={"VORNBEK_CREATE_AT_RENAME": new + "|3", "LD_PRELOAD": INTERPOSE})
            self.assertEqual(lines_of(first.stdout)[-1], "File error", first.stderr)
            second = self.run_in(folder)
            # The file that took the name is another program's: the set says so, and leaves it.
            self.assertEqual((lines_of(second.stdout)[-1], self.contents(folder, "new.txt")),
                             ("File error", b"another\n"), second.stderr)
            self.assertIn(b"'new.txt' was made by another program after the earlier run found no file there",
                          second.stderr)

    def test_a_sets_waits_for_held_files_take_two_minutes_in_all(self) -> None:
        # Each file read-locked by another program (another user where this is root): the set's waits
        # share one budget of two minutes, by its own clock, however many files are held. The first held
        # file is waited for, and said to be; the others are tried once when the time is spent. Each held
        # line is named with its holder, and nothing is written. The clock runs fast here.
        self.needs_interpose()
        if shutil.which("flock") is None:
            cannot_run(self, "flock(1) is not installed")
        three = b"a third file\n"
        line_three = set_line("three.txt", three, len(three), "three.txt", "00000000:41")
        # (name, the set, the files held: those of lines 1, 2 and 4 of the set)
        rows = [
            ("two files held", SET, {"one.txt": 2, "two.txt": 4}),
            ("three files held", SET + f"{line_three}\n".encode(), {"one.txt": 2, "two.txt": 4, "three.txt": 5}),
        ]
        for name, text, held in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
                files = dict(SET_FILES, **{"set.txt": text, "three.txt": three})
                write_files(folder, files)
                os.chmod(folder, 0o755)
                for file in held:
                    os.chmod(os.path.join(folder, file), 0o644)  # anyone may read it and lock it
                holders = {file: hold_lock(os.path.join(folder, file), "-s") for file in held}
                span = os.path.join(aside, "span")
                try:
                    result = self.run_in(folder, env=fast_clock(span))
                finally:
                    for holder in holders.values():
                        os.killpg(holder.pid, signal.SIGKILL)  # flock and the command it runs
                        holder.wait()
                self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                assert_waited_once(self, span)
                said = result.stderr.decode().splitlines()
                for file, line in held.items():
                    self.assertIn(f"vornbek: line {line}: cannot lock '{file}': another program holds its lock, and "
                                  f"the set has waited {LOCK_WAIT} seconds in all: process {holders[file].pid} "
                                  f"('flock')", said)
                waits = [text for text in said if "waiting for another program" in text]
                self.assertEqual(len(waits), 1, said)
                self.assertIn(waits[0], [f"vornbek: line {line}: waiting for another program to release '{file}': "
                                         f"process {holders[file].pid} ('flock')" for file, line in held.items()])
                self.assertEqual(listing(folder), {n.encode() for n in files}, "files left behind")
                self.assertEqual({n: self.contents(folder, n) for n in files}, files)

    def test_a_sets_turns_other_programs_hold_end_within_one_wait(self) -> None:
        # On Windows each file's turn is held by another run (the test build keeping its turn), and the
        # set's waits, cut to one second in all, end after about one wait, not one a file. Wine's own
        # start is timed apart, by a run that waits for nothing.
        if not WINDOWS:
            self.skipTest("the turn's mutex is the Windows program's")
        if not HOOKED:
            cannot_run(self, "needs vornbek-hooked.exe, the Windows test build")
        import time
        three = b"a third file\n"
        text = SET + f"{set_line('three.txt', three, len(three), 'three.txt', '00000000:41')}\n".encode()
        files = dict(SET_FILES, **{"set.txt": text, "three.txt": three})
        held = {"one.txt": 2, "two.txt": 4, "three.txt": 5}
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, files)
            holders = []
            try:
                for file in held:
                    data = files[file]
                    holders.append(subprocess.Popen(
                        HOOKED + [file, str(len(data)), md5_of(data), str(len(data)), file], cwd=folder,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="hold-turn")))
                    while holders[-1].poll() is None and not os.path.exists(os.path.join(folder, file + ".turn-held")):
                        time.sleep(0.01)
                    self.assertIsNone(holders[-1].poll(), "a holder ended without taking its turn")
                started = time.monotonic()
                subprocess.run(HOOKED + ["--version"], capture_output=True, timeout=300)
                start_and_end = time.monotonic() - started
                started = time.monotonic()
                result = subprocess.run(HOOKED + ["--set", "set.txt"], cwd=folder, capture_output=True, timeout=300,
                                        env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="short-turn-wait", **REASONS))
                took = time.monotonic() - started
            finally:
                for holder in holders:
                    holder.kill()
                    holder.wait()
            self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
            for file, line in held.items():
                self.assertIn(f"vornbek: line {line}: cannot lock '{file}': another program holds its turn, and the set "
                              f"has waited {LOCK_WAIT} seconds in all".encode(), result.stderr)
                self.assertEqual(self.contents(folder, file), files[file])
            self.assertGreaterEqual(took, 1.0, "the wait ended early")
            self.assertLess(took - start_and_end, 2.0, "more than one wait's time")


class PatchSetRecordsLeft(unittest.TestCase):
    """Records and turns of a set as a stale record, another folder, another user or a crash leave them."""
    maxDiff = None

    def record_name(self, data: bytes = SET) -> str:
        return ".vornbek-set-" + hashlib.md5(data).hexdigest()

    def run_in(self, folder: str, env: Optional[dict] = None, args: Optional[list] = None,
               as_nobody: bool = False) -> subprocess.CompletedProcess:
        return run_tool(Case("set", args or ["--set", "set.txt"], {}, [], env=dict(REASONS, **(env or {})),
                             as_nobody=as_nobody), folder)

    def contents(self, path: str) -> bytes:
        with open(path, "rb") as f:
            return f.read()

    def needs_interpose(self) -> None:
        if WINDOWS or not INTERPOSE:
            self.skipTest("the crash and the other program are played by the preloaded library of the POSIX build")

    def hidden_names(self, folder: str) -> dict:
        """The hidden name of each line's new file, as the record beside one.txt says."""
        with open(os.path.join(folder, self.record_name()), "r") as f:
            return {int(words[0]): words[1] for words in (line.split() for line in f.read().splitlines()[2:])
                    if words[0] != "folder"}

    def test_a_record_puts_in_place_only_the_files_it_made_over_destinations_as_proven(self) -> None:
        # Killed after the commit, before the first rename (3) or between the two files' renames (4); then
        # someone works in the folder before the next run. (what happens between, where the kill comes,
        # whether the next run finishes the set, what the files hold after, what the reasons say)
        self.needs_interpose()
        planted = b"not what the set makes\n"

        def plant(folder: str) -> None:
            # Another user's file under the hidden name that one.txt's new file left when it went in place.
            path = os.path.join(folder, self.hidden_names(folder)[2])
            write_files(folder, {os.path.basename(path): planted})
            if os.geteuid() == 0:
                os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o666)

        def remove_new_file(folder: str) -> None:
            os.remove(os.path.join(folder, self.hidden_names(folder)[4]))

        def replace_new_file(folder: str) -> None:
            # The same bytes, as another file: only what the file is tells it from the one the run made.
            path = os.path.join(folder, self.hidden_names(folder)[4])
            data = self.contents(path)
            os.remove(path)
            write_files(folder, {os.path.basename(path): data})

        def write_two(folder: str) -> None:
            write_files(folder, {"two.txt": b"the owner's own words\n"})

        rows = [
            ("another user's file under a hidden name left free", plant, "4", True,
             {"one.txt": ONE_NEW, "two.txt": TWO_NEW}, b"which the earlier run did not make; it is left alone"),
            ("a new file removed", remove_new_file, "3", False, UNTOUCHED, b"is gone"),
            ("a new file replaced by a copy", replace_new_file, "3", False, UNTOUCHED,
             b"which the earlier run did not make, in place of the new file it made"),
            ("a destination written after the crash", write_two, "4", False,
             {"one.txt": ONE_NEW, "two.txt": b"the owner's own words\n"}, b"'two.txt' changed since the earlier run"),
        ]
        for name, between, kill, finished, after, said in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                os.chmod(folder, 0o1777)
                write_files(folder, SET_FILES)
                self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": kill, "LD_PRELOAD": INTERPOSE})
                names = self.hidden_names(folder)
                between(folder)
                left = listing(folder)
                result = self.run_in(folder)
                self.assertIn(said, result.stderr)
                self.assertEqual({n: self.contents(os.path.join(folder, n)) for n in after}, after, result.stderr)
                if finished:
                    self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2, result.stderr)
                    self.assertEqual(os.stat(os.path.join(folder, "one.txt")).st_uid, os.geteuid())
                    self.assertEqual(self.contents(os.path.join(folder, names[2])), planted)
                else:
                    # Nothing is replaced and nothing removed: the record still says what the run made.
                    self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                    self.assertIn(b"cannot vouch for every file it names; nothing was changed", result.stderr)
                    self.assertEqual(listing(folder), left)

    def test_what_a_run_cannot_remove_after_the_fact_is_said_and_the_next_run_removes(self) -> None:
        # In a folder that takes new names but lets none go. A new destination keeps its hidden name as
        # a second one; a set's record stays. Each is said, and the next run removes it.
        self.needs_interpose()
        fail = {"VORNBEK_FAIL_UNLINK": ".vornbek-", "LD_PRELOAD": INTERPOSE}
        with self.subTest("a new destination's hidden name"), tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"one.txt": ONE})
            first = run_tool(Case("new", ["one.txt", str(len(ONE)), hashlib.md5(ONE).hexdigest(), str(len(ONE)),
                                          "new.txt"], {}, [], env=dict(REASONS, **fail)), folder)
            self.assertEqual(lines_of(first.stdout), SUCCESS, first.stderr)
            self.assertIn(b"cannot remove the new file's hidden second name", first.stderr)
            self.assertEqual(len(listing(folder)), 3, "the hidden name is not left")
            again = run_tool(Case("again", ["new.txt", str(len(ONE)), hashlib.md5(ONE).hexdigest(), str(len(ONE)),
                                            "new.txt"], {}, [], env=REASONS), folder)
            self.assertEqual(lines_of(again.stdout), SUCCESS, again.stderr)
            self.assertEqual(listing(folder), {b"one.txt", b"new.txt"}, "files left behind")
            self.assertEqual(os.stat(os.path.join(folder, "new.txt")).st_nlink, 1)
        with self.subTest("a set's record"), tempfile.TemporaryDirectory() as folder:
            write_files(folder, SET_FILES)
            first = self.run_in(folder, env=fail)
            self.assertEqual(lines_of(first.stdout), SET_DONE, first.stderr)
            self.assertIn(b"the next run of the same set removes the record", first.stderr)
            self.assertIn(self.record_name().encode(), listing(folder))
            again = self.run_in(folder)
            self.assertEqual(lines_of(again.stdout), BANNER + ["Patched successfully"] * 2, again.stderr)
            self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")
            self.assertEqual({n: self.contents(os.path.join(folder, n)) for n in UNTOUCHED},
                             {"one.txt": ONE_NEW, "two.txt": TWO_NEW})

    def test_a_record_half_written_goes_with_the_next_run(self) -> None:
        # Killed before the record's first or second state took its name; the next run then stops at a
        # source that changed meanwhile, and says what the crash left is removed.
        self.needs_interpose()
        for crash in ("1", "2"):
            with self.subTest(crash=crash), tempfile.TemporaryDirectory() as folder:
                write_files(folder, SET_FILES)
                self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": crash, "LD_PRELOAD": INTERPOSE})
                write_files(folder, {"one.txt": b"changed\n"})
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout)[-1], "Different file size", result.stderr)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")

    def test_a_record_found_from_another_folder_is_finished_only_where_its_paths_name_the_same_files(self) -> None:
        # The first line names a file outside the folder the set runs in, so the record is found from
        # the folders "first" and "second" alike. Where the other line's path is relative it names
        # another file in each, and only a run from the folder the record was written in finishes it;
        # where every destination is absolute, a run from any folder does (the folder may be gone).
        self.needs_interpose()
        # (how the first line names shared/one.txt, whether the second line's paths are absolute)
        rows = [("absolute", False), ("../shared/one.txt", False), ("link/one.txt", False), ("absolute", True)]
        for first_path, all_absolute in rows:
            with self.subTest(first=first_path, all_absolute=all_absolute), tempfile.TemporaryDirectory() as top:
                shared, first, second = (os.path.join(top, name) for name in ("shared", "first", "second"))
                write_files(top, {"shared/one.txt": ONE, "first/two.txt": TWO, "second/two.txt": TWO})
                for folder in (first, second):
                    os.symlink("../shared", os.path.join(folder, "link"))
                one = os.path.join(shared, "one.txt")
                two = os.path.join(first, "two.txt") if all_absolute else "two.txt"
                named = one if first_path == "absolute" else first_path
                text = (f"{set_line(one, ONE, len(ONE), named, '00000000:544845')}\n"
                        f"{set_line(two, TWO, len(TWO) + 4, two)}\n").encode()
                write_files(top, {"set.txt": text})
                args = ["--set", os.path.join(top, "set.txt")]
                # Cut short in the first folder after the commit, before any rename.
                self.run_in(first, env={"VORNBEK_KILL_AT_RENAME": "3", "LD_PRELOAD": INTERPOSE}, args=args)
                record = os.path.join(shared, self.record_name(text))
                self.assertTrue(os.path.exists(record))
                result = self.run_in(second, args=args)
                if not all_absolute:
                    self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                    self.assertIn(b"waits for a run of the set from that folder; nothing was changed", result.stderr)
                    self.assertEqual(self.contents(os.path.join(second, "two.txt")), TWO)
                    self.assertTrue(os.path.exists(record))
                    result = self.run_in(first, args=args)
                self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2, result.stderr)
                self.assertEqual((self.contents(one), self.contents(os.path.join(first, "two.txt")),
                                  self.contents(os.path.join(second, "two.txt"))), (ONE_NEW, TWO_NEW, TWO))
                self.assertEqual(listing(first), {b"two.txt", b"link"}, "files left behind")
                self.assertEqual(listing(shared), {b"one.txt"}, "files left behind")

    def test_a_record_reached_through_a_link_from_another_folder_is_not_finished(self) -> None:
        # The run in first/ writes its record beside out/one.txt, a path that stays in first/, so the
        # record names no folder; second/out is a link to first/out, which finds that record while
        # second's two.txt is another file.
        self.needs_interpose()
        with tempfile.TemporaryDirectory() as top:
            first, second = os.path.join(top, "first"), os.path.join(top, "second")
            write_files(top, {"first/out/one.txt": ONE, "first/two.txt": TWO, "second/two.txt": TWO})
            os.symlink("../first/out", os.path.join(second, "out"))
            text = (f"{set_line('out/one.txt', ONE, len(ONE), 'out/one.txt', '00000000:544845')}\n"
                    f"{set_line('two.txt', TWO, len(TWO) + 4, 'two.txt')}\n").encode()
            write_files(top, {"set.txt": text})
            args = ["--set", os.path.join(top, "set.txt")]
            self.run_in(first, env={"VORNBEK_KILL_AT_RENAME": "3", "LD_PRELOAD": INTERPOSE}, args=args)
            result = self.run_in(second, args=args)
            self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
            self.assertEqual(self.contents(os.path.join(second, "two.txt")), TWO)
            result = self.run_in(first, args=args)
            self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2, result.stderr)
            self.assertEqual(listing(os.path.join(first, "out")), {b"one.txt"}, "files left behind")

    def test_a_record_is_not_finished_through_a_bind_mount_of_its_folder(self) -> None:
        # The run folder a/ is mounted again at mnt/m/: the same folder by its identity, but the second
        # line's "../x/two.txt" names x/two.txt from one and mnt/x/two.txt from the other.
        self.needs_interpose()
        if os.geteuid() != 0 or shutil.which("mount") is None:
            cannot_run(self, "needs root and mount(8), to mount a folder a second time")
        with tempfile.TemporaryDirectory() as top:
            write_files(top, {"shared/one.txt": ONE, "x/two.txt": TWO, "mnt/x/two.txt": TWO, "a/keep": b""})
            os.mkdir(os.path.join(top, "mnt", "m"))
            one = os.path.join(top, "shared", "one.txt")
            text = (f"{set_line(one, ONE, len(ONE), one, '00000000:544845')}\n"
                    f"{set_line('../x/two.txt', TWO, len(TWO) + 4, '../x/two.txt')}\n").encode()
            write_files(top, {"set.txt": text})
            args = ["--set", os.path.join(top, "set.txt")]
            mounted = os.path.join(top, "mnt", "m")
            if subprocess.run(["mount", "--bind", os.path.join(top, "a"), mounted]).returncode != 0:
                cannot_run(self, "mount --bind failed here")
            try:
                self.run_in(os.path.join(top, "a"), env={"VORNBEK_KILL_AT_RENAME": "3", "LD_PRELOAD": INTERPOSE},
                            args=args)
                result = self.run_in(mounted, args=args)
            finally:
                subprocess.run(["umount", mounted])
            self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
            self.assertEqual(self.contents(os.path.join(top, "mnt", "x", "two.txt")), TWO)

    def test_a_record_in_the_run_folder_is_finished_after_its_disk_comes_back_as_another_device(self) -> None:
        # After a crash the disk may come back under another device number (another loop device here,
        # another order of disks or of a btrfs's subvolumes after a restart): a record beside the set's
        # files, which only a run from that folder finds, is still finished.
        self.needs_interpose()
        if os.geteuid() != 0 or shutil.which("mkfs.ext4") is None or shutil.which("losetup") is None:
            cannot_run(self, "needs root, mkfs.ext4 and losetup, to mount a file system on two loop devices")
        with tempfile.TemporaryDirectory() as work:
            image, point = os.path.join(work, "fs.img"), os.path.join(work, "mnt")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            os.mkdir(point)
            if subprocess.run(["mkfs.ext4", "-q", image], capture_output=True).returncode != 0:
                cannot_run(self, "mkfs.ext4 failed here")
            devices = []
            try:
                for turn in range(2):
                    # The first device stays attached, so the second mount cannot reuse its number.
                    attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
                    if attached.returncode != 0:
                        cannot_run(self, "no loop device is free here")
                    devices.append(attached.stdout.strip())
                    if subprocess.run(["mount", devices[-1], point], capture_output=True).returncode != 0:
                        cannot_run(self, "cannot mount a loop device here")
                    try:
                        folder = os.path.join(point, "set")
                        if turn == 0:
                            write_files(folder, SET_FILES)
                            self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": "4", "LD_PRELOAD": INTERPOSE})
                        else:
                            result = self.run_in(folder)
                            self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2,
                                             result.stderr)
                            self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"},
                                             "files left behind")
                    finally:
                        subprocess.run(["umount", point], capture_output=True)
            finally:
                for device in devices:
                    subprocess.run(["losetup", "-d", device], capture_output=True)

    def test_write_only_destinations_are_finished_after_a_crash(self) -> None:
        # Files of mode 0200 are replaced by a run; the run after a crash between the renames must
        # finish them too, or the first stays new and the second old.
        self.needs_interpose()
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            text = (f"{set_line('src/one.txt', ONE, len(ONE), 'out/one.txt', '00000000:544845')}\n"
                    f"{set_line('src/two.txt', TWO, len(TWO) + 4, 'out/two.txt')}\n").encode()
            write_files(folder, {"set.txt": text, "src/one.txt": ONE, "src/two.txt": TWO,
                                 "out/one.txt": b"old\n", "out/two.txt": b"old\n"})
            for root, dirs, names in os.walk(folder):
                for name in dirs + names:
                    path = os.path.join(root, name)
                    if os.geteuid() == 0:
                        os.chown(path, NOBODY, NOBODY)
                    os.chmod(path, 0o755 if name in ("src", "out") else 0o644)
                if os.geteuid() == 0:
                    os.chown(root, NOBODY, NOBODY)
            for name in ("one.txt", "two.txt"):
                os.chmod(os.path.join(folder, "out", name), 0o200)
            # Killed between the two files' renames.
            self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": "4", "LD_PRELOAD": INTERPOSE}, as_nobody=True)
            result = self.run_in(folder, as_nobody=True)
            self.assertEqual([self.contents(os.path.join(folder, "out", name)) for name in ("one.txt", "two.txt")],
                             [ONE_NEW, TWO_NEW], result.stderr)
            self.assertEqual(listing(os.path.join(folder, "out")), {b"one.txt", b"two.txt"}, "files left behind")

    def test_a_name_another_user_made_beside_the_record_stops_no_set(self) -> None:
        # The record's name comes from the set's bytes, which anyone with the set knows; another user
        # makes a folder under the name the record is first written to, in a shared folder.
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("needs root, to make a name as another user")
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o1777)
            write_files(folder, SET_FILES)
            made = os.path.join(folder, self.record_name() + ".new")
            os.mkdir(made)
            os.chown(made, NOBODY, NOBODY)
            result = self.run_in(folder)
            self.assertEqual(lines_of(result.stdout), SET_DONE, result.stderr)
            self.assertTrue(os.path.isdir(made), "another user's name was removed")
            # A file of theirs there is theirs too, whether the run writes a record or settles one.
            os.rmdir(made)
            write_files(folder, {os.path.basename(made): b"theirs\n"})
            os.chown(made, NOBODY, NOBODY)
            write_files(folder, SET_FILES)
            result = self.run_in(folder)
            self.assertEqual(lines_of(result.stdout), SET_DONE, result.stderr)
            self.assertEqual(self.contents(made), b"theirs\n")

    def test_the_folder_turn_another_program_holds(self) -> None:
        # Any user who may read the folder may hold its lock: the run says it waits for the set's turn
        # there, and who holds it, and gives up after two minutes, as for a file's lock. The clock runs
        # fast here. In a folder the user may write but not read, the run cannot take its turn; with no
        # file's lock to wait on either (its first file is new), it refuses, or two runs at once would
        # each write the one record.
        self.needs_interpose()
        if shutil.which("flock") is None:
            cannot_run(self, "flock(1) is not installed")
        new_first = f"{set_line('one.txt', ONE, len(ONE) + 4, 'new.txt')}\n{LINE_TWO}\n".encode()
        # (name, folder mode, the set, run as nobody, what the reasons hold)
        rows = [
            ("a folder the user may read", 0o755, SET, False, [b"vornbek: line 2: waiting for another program to "
                                                               b"release the set's turn in the folder of 'one.txt': "]),
            ("a folder the user may not read", 0o333, new_first, True, [b"take the set's turn in the folder of"]),
        ]
        for name, mode, text, as_nobody, reasons in rows:
            if as_nobody and os.geteuid() != 0:
                continue  # the owner of a folder may read it back
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
                write_files(folder, dict(SET_FILES, **{"set.txt": text}))
                os.chmod(aside, 0o777)  # for the clock's report of a run as nobody
                span = os.path.join(aside, "span")
                if as_nobody:
                    for entry in ["."] + os.listdir(folder):
                        os.chown(os.path.join(folder, entry), NOBODY, NOBODY)
                os.chmod(folder, mode)
                holder = hold_lock(folder, "-s") if not as_nobody else None
                held = os.open(folder, os.O_RDONLY)  # root's, where nobody may not open the folder
                try:
                    if as_nobody:
                        import fcntl
                        fcntl.flock(held, fcntl.LOCK_SH)
                    result = self.run_in(folder, env=fast_clock(span), as_nobody=as_nobody)
                finally:
                    os.close(held)
                    if holder is not None:
                        os.killpg(holder.pid, signal.SIGKILL)  # flock and the command it runs
                        holder.wait()
                self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                for reason in reasons:
                    self.assertIn(reason, result.stderr)
                if holder is not None:
                    self.assertIn(f"process {holder.pid} ('flock')\n".encode(), result.stderr)
                    assert_waited_once(self, span)
                os.chmod(folder, 0o755)
                self.assertEqual(listing(folder), {n.encode() for n in SET_FILES}, "files left behind")
                self.assertEqual({n: self.contents(os.path.join(folder, n)) for n in UNTOUCHED}, UNTOUCHED)

def main() -> None:
    global PROGRAM, CRLF, SANITIZED, WINDOWS, INTERPOSE, HOOKED
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", help="path of the built vornbek")
    parser.add_argument("--launcher", help="command line that starts the tool, e.g. 'wine x.exe'")
    parser.add_argument("--crlf", action="store_true", help="lines end in CR LF")
    parser.add_argument("--sanitized", action="store_true", help="the build has sanitizers")
    parser.add_argument("--interpose", default="", help="path of the preloaded test library")
    parser.add_argument("--windows", action="store_true",
                        help="the Windows build: lines end in CR LF, POSIX-only cases are passed over")
    parser.add_argument("--hooked", help="command line that starts the Windows test build, which fails the "
                        "Win32 calls named in VORNBEK_FAIL_FOR_TESTING, e.g. 'wine vornbek-hooked.exe'")
    options, rest = parser.parse_known_args()
    PROGRAM = shlex.split(options.launcher) if options.launcher else [os.path.abspath(options.program)]
    CRLF = options.crlf or options.windows
    WINDOWS = options.windows
    HOOKED = shlex.split(options.hooked) if options.hooked else []
    if WINDOWS:
        CONTAINERS_AT_START.extend(key_containers())
    SANITIZED = options.sanitized
    INTERPOSE = os.path.abspath(options.interpose) if options.interpose else ""
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()

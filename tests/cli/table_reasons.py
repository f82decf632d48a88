"""Rows of reasons on standard error, when asked, and of notes on a line that runs as written but
was probably meant otherwise."""
import os

from fixtures import EMPTY_MD5, FOO, FOO_EXAMPLE, FOO_MD5, ZERO_MD5, chmod
from harness import FILE_ERROR, HASH_DIFFERS, INVALID, REASONS, SIZE_DIFFERS, SUCCESS, WRITE_ERROR, Case

ROWS = [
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
]

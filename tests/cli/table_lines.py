"""Rows of single runs: the command line and its checks, the empty source, where the destination
is, and patch codes."""
from fixtures import (EMPTY_MD5, FOO, FOO_EXAMPLE, FOO_MD5, HELLO_CODE, LARGE, LARGE_MD5, ZERO_MD5, dated, mode_is,
                      patched)
from harness import BANNER, FILE_ERROR, HASH_DIFFERS, INVALID, REASONS, SIZE_DIFFERS, SUCCESS, WRITE_ERROR, Case

ROWS = [
    # Help and version: exactly one argument; any other form is as it always was. test_help reads the help.
    Case("--version", ["--version"], {}, BANNER + ["vornbek 0.4.0"]),
    Case("--help among others", ["--help", "x"], {}, INVALID),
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
]

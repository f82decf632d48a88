"""Rows of sizes of 4 GiB and more, and of large files streamed."""
import os
import resource

from fixtures import (EMPTY_MD5, FOO, FOO_MD5, GIB2_5, GIB4, GIB5, GIB6, LARGE, LARGE_MD5, TWELVE, TWELVE_MD5,
                      ZEROS_2_5G_MD5, ZEROS_4G_MD5, ZEROS_6G_MD5, read_at, sparse, sparse_result)
from harness import HASH_DIFFERS, INVALID, MEMORY_ERROR, SIZE_DIFFERS, SUCCESS, WRITE_ERROR, Case

ROWS = [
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
]

"""Rows of the new file's digest on the line."""
from fixtures import EMPTY_MD5, FOO, FOO_EXAMPLE, FOO_MD5, HELLO_CODE, ZERO_MD5, chmod, md5_of, patched
from harness import BANNER, INVALID, REASONS, SUCCESS, WRITE_ERROR, Case
from set_fixtures import LINE_ONE, LINE_TWO, ONE_NEW, SET_DONE, SET_FILES, TWO_NEW, UNTOUCHED

# The new file's digest on the line ("md5=" and 32 hex digits, anywhere after the destination): checked
# in the same read as the source's, before anything is named or written. A line whose codes do not make
# that file is "Different file hash" after "Compared successfully", and writes nothing.
EXAMPLE_MD5 = md5_of(FOO_EXAMPLE)
RESULT_DIFFERS = BANNER + ["Compared successfully", "Different file hash"]


def result_refused(made: bytes) -> str:
    return (f"vornbek: 'bar.txt' would have the MD5 digest {md5_of(made).lower()}, not {EXAMPLE_MD5.lower()} as the "
            "line's md5= says: a code or that digest was probably changed or lost on the way; nothing was written\n")


LINE_HEAD = ["foo.txt", "120", FOO_MD5, "120", "bar.txt"]
ROWS = [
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

"""The long tables of cases: the lines Apply mode runs against the native tool (LINES) and tells as
an outcome (VERDICTS), and the sets Set mode proves (SET_TEXT, SET_REFUSED), with their files."""
import hashlib

from harness import (EMPTY_MD5, FOO, FOO_MD5, FOO_NEW_MD5, FOO_TYPO_MD5, HELLO, HELLO_CODE, LARGE, MIB,
                     TWO_SLICES, TWO_SLICES_MD5, Line, result_md5)

# A source for thousands of codes too far apart for a gap to cost less read again than cut around.
FAR_APART = 17000
SPREAD = (LARGE * 25)[:4500 * FAR_APART + 100]
SPREAD_MD5 = hashlib.md5(SPREAD).hexdigest()
# Codes a few KiB apart over all of it and past its end: the result's bytes joined from end to end.
CLOSE_CODES = " ".join(f"{i * (len(SPREAD) // 10000):08X}:{i % 256:02X}" for i in range(10000)) + \
    f" {len(SPREAD) + 1:08X}:AB"


LINES = [
    Line("right line, in place, the whole command",
         f"vornbek foo.bin 120 {FOO_MD5} 120 foo.bin 00000012:3456", "Patched successfully",
         saves=("download", "disk", "memory", "writable", "download&wait=no", "disk&wait=no")),
    Line("right line to another name in a folder, only the arguments",
         f"foo.bin 120 {FOO_MD5.lower()} 120 patched/bar.bin 00000012:3456", "Patched successfully"),
    Line("wrong size", f"vornbek foo.bin 121 {FOO_MD5} 121 bar.bin 00000012:3456", "Different file size"),
    Line("wrong hash", f"vornbek foo.bin 120 {'0' * 32} 120 bar.bin 00000012:3456", "Different file hash"),
    Line("a destination without an extension", f"foo.bin 120 {FOO_MD5} 120 patched 00000012:3456",
         "Patched successfully", saves=("download", "memory")),
    Line("codes at both ends", f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000000:AB 00000076:CDEF",
         "Patched successfully"),
    Line("zero extension with a trailer", f"vornbek foo.bin 120 {FOO_MD5} 0x100 bar.bin 000000FC:DEADBEEF",
         "Patched successfully"),
    Line("a code that does not fit is skipped",
         f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000077:AABB 00000000:01", "Patched successfully"),
    Line("a comment after the command and a line end, as copied from a script",
         f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 # was 00000012:1234\n\n", "Patched successfully",
         args=["foo.bin", "120", FOO_MD5, "120", "bar.bin", "00000012:3456"]),
    Line("a command continued on the next line", f"vornbek foo.bin 120 {FOO_MD5} \\\n  120 bar.bin \\\r\n00000012:3456",
         "Patched successfully", args=["foo.bin", "120", FOO_MD5, "120", "bar.bin", "00000012:3456"]),
    Line("too few arguments", f"vornbek foo.bin 120 {FOO_MD5} 120", "Invalid arguments"),
    Line("a hash of 31 digits", f"foo.bin 120 {FOO_MD5[:31]} 120 bar.bin", "Invalid arguments"),
    Line("cmd.exe quoting", f'vornbek "my foo.bin" 120 {FOO_MD5} 120 "new bar.bin" 00000012:3456',
         "Patched successfully", {"my foo.bin": FOO},
         ["my foo.bin", "120", FOO_MD5, "120", "new bar.bin", "00000012:3456"]),
    Line("POSIX quoting", f"""vornbek 'it'\\''s foo.bin' 120 {FOO_MD5} 120 "new \\"bar\\".bin" 00000012:3456""",
         "Patched successfully", {"it's foo.bin": FOO}),
    # The page saves under the destination's last part; where that names no file, the tool says File
    # error, as it does natively.
    Line("a destination that is the current folder", f"foo.bin 120 {FOO_MD5} 120 . 00000012:3456", "File error"),
    Line("a destination that is the parent folder", f"foo.bin 120 {FOO_MD5} 120 .. 00000012:3456", "File error"),
    Line("a destination that ends in a slash", f"foo.bin 120 {FOO_MD5} 120 patched/ 00000012:3456", "File error",
         {"foo.bin": FOO, "patched/keep": b""}),
    Line("an empty destination", f"foo.bin 120 {FOO_MD5} 120 '' 00000012:3456", "File error"),
    Line("a destination name longer than a file's", f"foo.bin 120 {FOO_MD5} 120 {'n' * 256} 00000012:3456",
         "File error"),
    # The browser first saves a download as its name and ".crdownload", so it takes no name of more
    # than 244 bytes.
    Line("a destination name as long as a file's", f"foo.bin 120 {FOO_MD5} 120 {'n' * 255} 00000012:3456",
         "Patched successfully", saves=("download", "memory"), saved="n" * 244),
    Line("a long destination name with an extension", f"foo.bin 120 {FOO_MD5} 120 {'ü' * 125}.bin 00000012:3456",
         "Patched successfully", saved="ü" * 120 + ".bin"),
    Line("a large source patched past its end", f"large.bin {len(LARGE)} {hashlib.md5(LARGE).hexdigest()} "
         f"{len(LARGE) + 2} large.bin 00000000:AB {len(LARGE):08X}:CDEF", "Patched successfully",
         {"large.bin": LARGE}, saves=("download", "disk", "memory", "download&wait=no")),
    Line("codes across the page's slices, on the last byte and past it",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 3} two.bin 003FFFFF:A1B2 "
         f"{len(TWO_SLICES) - 1:08X}:C3 {len(TWO_SLICES) + 1:08X}:D4E5", "Patched successfully",
         {"two.bin": TWO_SLICES}, saves=("download", "disk", "download&wait=no")),
    Line("a source cut inside its first slice, a code across the cut",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {4 * MIB - 1} cut.bin 003FFFFD:A1B2C3 00000000:00",
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    # The result that refers to the source keeps the codes' bytes as runs: a later code wins where
    # two overlap, one that touches or bridges runs joins them, and the source's slices go between.
    Line("overlapping codes, in and out of order, over a slice's end",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES)} over.bin 00000010:AABBCCDD 00000012:EE "
         "0000000E:1122 00000011:FFFF 00000020:11 00000024:22 00000021:334455 00000030:66 0000002F:7788 "
         "003FFFFE:01020304 00400000:AA 003FFFFF:BB 003FFFF0:CC 003FFFFE:DD",
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "memory", "download&wait=no")),
    # Past a thousand runs, runs close to each other are one part of the result, the source's bytes
    # between them read again; in order, and out of order with overlaps.
    Line("1500 codes, more runs than the result takes parts",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 1} many.bin " +
         " ".join(f"{i * 2797:08X}:{i % 256:02X}" for i in range(1500)), "Patched successfully",
         {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    # Codes close together are joined, far apart ones are parts of their own, up to a few thousand
    # runs; past that, the closest are joined as far as it takes.
    Line("1300 codes close together and 150 far apart",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES)} mixed.bin " +
         " ".join([f"{i * 1024:08X}:{i % 256:02X}" for i in range(1300)] +
                  [f"{1300 * 1024 + j * FAR_APART:08X}:{j % 256:02X}EE" for j in range(1, 151)]),
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    Line("4500 codes far apart",
         f"spread.bin {len(SPREAD)} {SPREAD_MD5} {len(SPREAD)} spread-new.bin " +
         " ".join(f"{i * FAR_APART + i % 7:08X}:{(i * 3) % 256:02X}" for i in range(4500)),
         "Patched successfully", {"spread.bin": SPREAD}, saves=("download", "download&wait=no")),
    # More joined bytes than the browser is given to keep: where the page has a private file system,
    # they go into a file of its own; opened from a file, and without waiting, the browser keeps them.
    Line("10,000 codes close together over 76 MB",
         f"spread.bin {len(SPREAD)} {SPREAD_MD5} {len(SPREAD) + 3} close-new.bin " + CLOSE_CODES,
         "Patched successfully", {"spread.bin": SPREAD}, saves=("download", "download&wait=no", None)),
    Line("1500 codes out of order, overlapping",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 1} many.bin " +
         " ".join(f"{i * 2797:08X}:{i % 256:02X}{(i * 7) % 256:02X}" for i in reversed(range(1500))) +
         f" {len(TWO_SLICES):08X}:EE", "Patched successfully", {"two.bin": TWO_SLICES}),
    Line("a result of zero extension only, over several pieces of zeros",
         f"empty.bin 0 {hashlib.md5(b'').hexdigest()} {33 * MIB + 5} zeros.bin", "Patched successfully",
         {"empty.bin": b""}, saves=("download", "memory")),
    # A line from the empty source makes a new file: nothing is read, a file picked or not.
    Line("a new file from the empty source, the file picked not read",
         f"vornbek /dev/null 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", "Patched successfully",
         saves=("download", "disk", "memory")),
    Line("the empty source of a line for cmd.exe", f"vornbek NUL 0 {EMPTY_MD5.upper()} 6 new.txt {HELLO_CODE}",
         "Patched successfully", args=["/dev/null", "0", EMPTY_MD5.upper(), "6", "new.txt", HELLO_CODE]),
    Line("the empty source has no byte", f"vornbek /dev/null 6 {EMPTY_MD5} 6 new.txt {HELLO_CODE}",
         "Different file size"),
    Line("a result of zero extension only, with codes in it",
         f"empty.bin 0 {hashlib.md5(b'').hexdigest()} {5 * MIB} zeros.bin 003FFFFF:0102 00000000:03",
         "Patched successfully", {"empty.bin": b""}, saves=("download", "download&wait=no")),
] + [
    # The new file's digest (md5=) anywhere after the destination, in either case: the core takes it from
    # the page's words and refuses a new file that is not the one the line was made for.
    Line(what, f"vornbek foo.bin 120 {FOO_MD5} {line}", outcome) for what, line, outcome in (
        ("the new file's digest last", f"120 bar.bin 00000012:3456 md5={FOO_NEW_MD5}", "Patched successfully"),
        ("the new file's digest first, in lower case", f"120 bar.bin md5={FOO_NEW_MD5.lower()} 00000012:3456",
         "Patched successfully"),
        ("the new file's digest between codes, MD5=", "120 bar.bin 00000000:AB "
         f"MD5={result_md5((0, bytes.fromhex('AB')), (0x76, bytes.fromhex('CDEF')))} 00000076:CDEF",
         "Patched successfully"),
        ("the new file's digest over a zero extension", "0x100 bar.bin 000000FC:DEADBEEF "
         f"md5={result_md5((0xFC, bytes.fromhex('DEADBEEF')), size=0x100)}", "Patched successfully"),
        ("a code changed on the way", f"120 bar.bin 00000012:3457 md5={FOO_NEW_MD5}", "Different file hash"),
        ("a code lost on the way", f"120 bar.bin md5={FOO_NEW_MD5}", "Different file hash"),
        ("a code moved past the end on the way", f"120 bar.bin 00000112:3456 md5={FOO_NEW_MD5}", "Different file hash"),
        ("a digest cut short", f"120 bar.bin 00000012:3456 md5={FOO_NEW_MD5[:31]}", "Invalid arguments"),
        ("a digest with a digit too many", f"120 bar.bin 00000012:3456 md5={FOO_NEW_MD5}0", "Invalid arguments"),
        ("the digest twice", f"120 bar.bin md5={FOO_NEW_MD5} 00000012:3456 MD5={FOO_NEW_MD5}", "Invalid arguments"))
] + [
    Line("the new file's digest over the page's slices, and past its source's end",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 3} two.bin 003FFFFF:A1B2 "
         f"{len(TWO_SLICES) + 1:08X}:D4E5 md5=" + result_md5(
             (0x3FFFFF, bytes.fromhex("A1B2")), (len(TWO_SLICES) + 1, bytes.fromhex("D4E5")),
             size=len(TWO_SLICES) + 3, data=TWO_SLICES),
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    Line("the new file's digest of a new file from the empty source",
         f"vornbek /dev/null 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE} md5={hashlib.md5(HELLO).hexdigest()}",
         "Patched successfully"),
]


# Runs told as an outcome: (what, the line, the verdict's data-ok, what the verdict must say, the
# facts' marks by key, the native outcome). The file picked is "ls.orig", which the line calls
# foo.bin: the verdict names the picked file.
HELP_FIRST = "Usage: vornbek source size hash newsize destination [md5=DIGEST] [code...]"  # --help's first line after the banner
VERDICTS = [
    ("patched", f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456", "true",
     ["✓ Done:", "ls.orig patched into bar.bin, 120 bytes: offered for download below."],
     {"picked": None, "size": "true", "md5": "true"}, "Patched successfully"),
    ("a different size", f"vornbek foo.bin 52428800 9428{'0' * 28} 52428800 bar.bin 00000012:3456", "false",
     ["✗ Not done: This is not the file the patch is for: it should be 52,428,800 bytes with MD5 94280000…; "
      "the file you picked, ls.orig, is 120 bytes."],
     {"picked": None, "size": "false", "md5": None}, "Different file size"),
    ("a different hash", f"vornbek foo.bin 120 {'ab' * 16} 120 bar.bin 00000012:3456", "false",
     ["This is not the file the patch is for: the file you picked, ls.orig, has the right size, 120 bytes, but "
      f"its MD5 is {FOO_MD5.lower()}, not {'ab' * 16}, as the line says: another version of it"],
     {"picked": None, "size": "true", "md5": "false"}, "Different file hash"),
    # Both digests whole: cut short, they would read the same.
    ("a hash that differs in its last digit", f"vornbek foo.bin 120 {FOO_MD5[:31]}{'0' if FOO_MD5[31] != '0' else '1'} "
     "120 bar.bin 00000012:3456", "false",
     [f"its MD5 is {FOO_MD5.lower()}, not {FOO_MD5[:31].lower()}{'0' if FOO_MD5[31] != '0' else '1'}, as the line says"],
     {"picked": None, "size": "true", "md5": "false"}, "Different file hash"),
    # The patched file's size: most likely that file.
    ("the size of the patched file", f"vornbek foo.bin 100 {FOO_MD5} 120 bar.bin 00000012:3456", "false",
     ["the file you picked, ls.orig, is 120 bytes; it has the size of the patched file: it may already be patched."],
     {"picked": None, "size": "false", "md5": None}, "Different file size"),
    ("too few arguments", f"vornbek foo.bin 120 {FOO_MD5}", "false",
     ["The line is not whole: vornbek needs a source, size, hash, newsize and destination, and the line gives 3 "
      "of them; ls.orig was not read."], {"picked": None}, "Invalid arguments"),
    ("a hash of 31 digits", f"foo.bin 120 {FOO_MD5[:31]} 120 bar.bin", "false",
     [f"The line's hash, {FOO_MD5[:31]}, is not an MD5 digest", "ls.orig was not read."], {"picked": None},
     "Invalid arguments"),
    ("the help asked for", "vornbek --help", "false",
     ["✗ Nothing to patch: The line asks vornbek for its help, shown below; nothing was patched."],
     {"picked": None}, HELP_FIRST),
    ("a destination that names no file", f"foo.bin 120 {FOO_MD5} 120 .. 00000012:3456", "false",
     ["ls.orig is the file the patch is for, but the patched file .. could not be written (cannot open '..':",
      "nothing was kept."], {"picked": None, "size": "true", "md5": "true"}, "File error"),
    # The new file's digest (md5=): a row of its own among the facts.
    ("the new file's digest given", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 md5={FOO_NEW_MD5}", "true",
     ["✓ Done: ls.orig patched into bar.bin, 120 bytes: offered for download below."],
     {"picked": None, "size": "true", "md5": "true", "made": "true"}, "Patched successfully"),
    ("a code changed on the way", f"foo.bin 120 {FOO_MD5} 120 out/bar.bin 00000012:3457 md5={FOO_NEW_MD5}", "false",
     ["✗ Not done: The file you picked, ls.orig, is the file the patch is for, but the line's codes do not make "
      f"the file the line was made for: bar.bin would have the MD5 {FOO_TYPO_MD5}, not {FOO_NEW_MD5.lower()} as its "
      "md5= says. A code or that digest was probably changed or lost on the way; nothing was written."],
     {"picked": None, "size": "true", "md5": "true", "made": "false"}, "Different file hash"),
    ("another file, with the new file's digest", f"foo.bin 120 {'ab' * 16} 120 bar.bin md5={FOO_NEW_MD5}", "false",
     ["This is not the file the patch is for"], {"picked": None, "size": "true", "md5": "false", "made": None},
     "Different file hash"),
    ("the new file's digest cut short", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 md5={FOO_NEW_MD5[:31]}",
     "false", [f"✗ Not done: The line's md5= argument, md5={FOO_NEW_MD5[:31]}, is not the new file's MD5 digest: it "
               "must be md5= and exactly 32 hex digits, so it was probably cut short or changed on the "
               "way. ls.orig was not read."], {"picked": None}, "Invalid arguments"),
    ("the new file's digest twice", f"foo.bin 120 {FOO_MD5} 120 bar.bin md5={FOO_NEW_MD5} md5={'0' * 40}", "false",
     [f"The line gives the new file's MD5 digest twice, md5={'0' * 36}… the second time: a line gives it once. "
      "ls.orig was not read."], {"picked": None}, "Invalid arguments"),
]


# The new file's digest among the facts after a run, by its mark, for the rows of VERDICTS that give it.
MADE_FACTS = {"true": f"✓ {FOO_NEW_MD5.lower()}, as the line says",
              "false": f"✗ {FOO_TYPO_MD5}; the line says {FOO_NEW_MD5.lower()}",
              None: "not checked: the MD5 is wrong"}


# The files of a set: A, and B, which the set's patch makes longer.
SET_A = FOO
SET_B = bytes((i * 53 + 7) % 256 for i in range(5000))
SET_A_MD5 = hashlib.md5(SET_A).hexdigest()
SET_B_MD5 = hashlib.md5(SET_B).hexdigest()
SET_LINE_A = f"vornbek a.bin 120 {SET_A_MD5} 120 a.bin 00000012:3456"
SET_LINE_B = f"vornbek b.bin 5000 {SET_B_MD5} 5000 b.bin 00000000:42"
SET_B_NEW_MD5 = hashlib.md5(b"B" + SET_B[1:]).hexdigest().upper()  # the file SET_LINE_B makes
# Both forms of comment, a blank, CRLF line ends, a quoted name in a folder and a program's path: the
# commands are lines 4 and 6, each with its arguments for the native tool.
SET_TEXT = ("# two files of a game\r\n\r\nREM  made for cmd.exe too\r\n"
            f"vornbek a.bin 120 {SET_A_MD5} 120 a.bin 00000012:3456 # in place\r\n"
            ":: the other one\r\n"
            f'"C:\\tools\\vornbek.exe" "sub/b b.bin" 5000 {SET_B_MD5.upper()} 5004 new/b.bin 00001388:DEADBEEF\r\n')
SET_ARGUMENTS = [(4, ["a.bin", "120", SET_A_MD5, "120", "a.bin", "00000012:3456"]),
                 (6, ["sub/b b.bin", "5000", SET_B_MD5.upper(), "5004", "new/b.bin", "00001388:DEADBEEF"])]
SET_FILES = {"a.bin": SET_A, "sub/b b.bin": SET_B}

# Sets that give nothing: (what, the set, the files picked, what the verdict says, whether the tool
# read a file). Those refused before reading print no tool line.
SET_REFUSED = [
    ("the second file is another version", f"# ok\n{SET_LINE_A}\nvornbek b.bin 5000 {'0' * 32} 5000 b.bin 00000000:42",
     ["a.bin", "b.bin"], ["Line 3 stopped the set: b.bin is not the file the line is for", f"its MD5 is {SET_B_MD5}",
                          "Nothing was offered or written", "Line 2 was proven"], True),
    ("the first file has another size", f"vornbek a.bin 121 {SET_A_MD5} 121 a.bin\n{SET_LINE_B}", ["a.bin", "b.bin"],
     ["Line 1 stopped the set: a.bin is not the file the line is for: it is 120 bytes, and the line says 121 bytes"], True),
    ("a file not picked", f"{SET_LINE_A}\n{SET_LINE_B}\n", ["a.bin"], ["The set reads b.bin (line 2), which was not picked"], False),
    ("two lines for one destination", f"{SET_LINE_A}\nvornbek b.bin 5000 {SET_B_MD5} 120 ./a.bin", ["a.bin", "b.bin"],
     ["Lines 1 and 2 both write ./a.bin"], False),
    ("a line reads what an earlier one writes", f"vornbek a.bin 120 {SET_A_MD5} 120 b.bin\n{SET_LINE_B}",
     ["a.bin", "b.bin"], ["Line 2 reads b.bin, which line 1 writes"], False),
    ("two picked files of one name", f"{SET_LINE_A}\n{SET_LINE_B}", ["a.bin", "b.bin", "sub/a.bin"],
     ["Line 1 reads a.bin, and 2 of the picked files are named a.bin: pick only the one at a.bin, or pick their "
      'folder with the button "Pick their folder instead"'], False),
    ("two sources of one name", f"vornbek x/a.bin 120 {SET_A_MD5} 120 x/a.bin\nvornbek y/a.bin 120 {SET_A_MD5} 120 y/a.bin",
     ["a.bin"], ["Lines 1 and 2 read two files named a.bin (x/a.bin and y/a.bin), and the set needs both",
                 'pick their folder with the button "Pick their folder instead"'], False),
    ("two sources of one name, both picked", f"{SET_LINE_A}\nvornbek sub/a.bin 120 {SET_A_MD5} 120 sub/c.bin",
     ["a.bin", "sub/a.bin"], ["Lines 1 and 2 read two files named a.bin (a.bin and sub/a.bin), and the set needs both",
                              'pick their folder with the button "Pick their folder instead"'], False),
    ("another program", f"{SET_LINE_A}\r\nrm -rf b.bin", ["a.bin", "b.bin"],
     ["Line 2 does not run vornbek: its first word is rm"], False),
    ("another command after a line", f"{SET_LINE_A}; rm b.bin", ["a.bin", "b.bin"],
     ["Line 1 holds more than one command (an unquoted ;)"], False),
    ("a line that ends inside quotes", f'\n\nvornbek "a.bin 120\n{SET_LINE_B}', ["a.bin", "b.bin"],
     ["Line 3 ends inside quotes"], False),
    ("a line that is not whole", "vornbek a.bin 120", ["a.bin"], ["Line 1 is not whole", "gives 2 arguments"], False),
    ("a new file from the empty source, and a line that fails",
     f"vornbek /dev/null 0 {EMPTY_MD5} 6 hello.txt {HELLO_CODE}\nvornbek b.bin 5000 {'0' * 32} 5000 b.bin 00000000:42",
     ["b.bin"], ["Line 2 stopped the set: b.bin is not the file the line is for", "Line 1 was proven"], True),
    # The md5= argument goes to the core with the line: a code changed on the way refuses the set.
    ("a code changed on the way", f"{SET_LINE_A}\n{SET_LINE_B.replace(':42', ':43')} md5={SET_B_NEW_MD5}",
     ["a.bin", "b.bin"], ["Line 2 stopped the set: b.bin is the file the line is for, but the line's codes do not "
                          "make the file the line was made for: b.bin would have the MD5 "
                          f"{hashlib.md5(b'C' + SET_B[1:]).hexdigest()}, not {SET_B_NEW_MD5.lower()} as its md5= says",
                          "Line 1 was proven"], True),
    ("a new size left out", f"{SET_LINE_A}\nvornbek b.bin 5000 {SET_B_MD5} 00000000:42 00000001:43", ["a.bin", "b.bin"],
     ["Line 2's destination, 00000001:43, has the form of a patch code: is the new size missing?",
      "written ./00000001:43"], False),
]

"""Rows of sets: lines applied as one."""
import resource

from fixtures import HELLO_CODE, chmod, md5_of
from harness import BANNER, FILE_ERROR, INVALID, MEMORY_ERROR, REASONS, SUCCESS, Case
from set_fixtures import (LINE_ONE, LONG_CODE_NEW, MANY_CODES_NEW, ONE, ONE_NEW, SET, SET_DONE, SET_FILES, TWO, TWO_NEW,
                          UNTOUCHED, long_code_set, many_codes_set, set_line)

ROWS = [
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

"""vornbek-make's sets: two folders make a set of lines, whole or partial, that vornbek --set and a
POSIX shell apply; and --set writes a pair's line as a set of one line, whatever its length."""
import os
import subprocess
import tempfile
import unittest

from make_fixtures import (HARD_LINK, TREE, TREE_LINES, TREE_UNMADE, WHOLE_HEAD, make_trees, partial_set, tree_digests,
                           tree_of, unmade_said)
from make_harness import (MIB, build, longest_line, md5_upper, read_files, run_make, terminal_controls,
                          write_pair)


class FolderSets(unittest.TestCase):
    """vornbek-make ORIGINAL_DIR MODIFIED_DIR: a set that makes MODIFIED_DIR from ORIGINAL_DIR whole,
    its lines in the order of the paths' bytes, or no set and each difference that no line makes said;
    with --partial the set all the same, saying first what it leaves."""

    def test_set_text(self):
        digests = tree_digests()
        posix_lines = TREE_LINES.format(p="/", n="/dev/null", q="'", **digests).replace("it's", "it'\\''s")
        cmd_lines = TREE_LINES.format(p="\\", n="NUL", q='"', **digests)
        posix_head = WHOLE_HEAD.format(c="#")
        cmd_head = WHOLE_HEAD.format(c="REM")
        every_line = [row for row in TREE if row[0].split("/")[0] not in dict(TREE_UNMADE)]
        deep = "/".join(["d"] * 513)
        deeper = [(deep, "folders nest here deeper than 512 levels, below which vornbek-make does not go")]
        long_codes = "11" * 70000  # past the longest command the system takes
        # (rows, options, set, exit status, standard error); --in-place changes nothing: every line is
        # in place.
        cases = [
            (TREE, (), "", 1, unmade_said(TREE_UNMADE, partial=False)),
            (TREE, ("--html",) if build.page is not None else ("--cmd",), "", 1, unmade_said(TREE_UNMADE, partial=False)),
            (TREE, ("--partial",), partial_set(TREE_UNMADE, posix_lines), 1, unmade_said(TREE_UNMADE, partial=True)),
            (TREE, ("--partial", "--cmd"), partial_set(TREE_UNMADE, cmd_lines, cmd=True), 1,
             unmade_said(TREE_UNMADE, partial=True)),
            (TREE, ("--in-place", "--partial"), partial_set(TREE_UNMADE, posix_lines), 1,
             unmade_said(TREE_UNMADE, partial=True)),
            (every_line, (), posix_head + posix_lines, 0, b""),
            (every_line, ("--cmd",), cmd_head + cmd_lines, 0, b""),
            ([("same", b"x", b"x")], ("--cmd",), cmd_head, 0, b""),
            # The walk goes 512 folders down, and says so of the 513th.
            ([("d/" * 513 + "f", b"a", b"b")], (), "", 1, unmade_said(deeper, partial=False)),
            ([("d/" * 512 + "f", b"a", b"b")], (),
             posix_head + "vornbek %sf 1 %s 1 %sf md5=%s 00000000:62\n" % ("d/" * 512, md5_upper(b"a"), "d/" * 512,
                                                                          md5_upper(b"b")), 0, b""),
            # A set's line is as long as its codes: past cmd.exe's 8,191 characters and the system's limit.
            ([("long.bin", bytes(70000), b"\x11" * 70000)], ("--cmd",),
             cmd_head + "vornbek long.bin 70000 %s 70000 long.bin md5=%s 00000000:%s\n" % (
                 md5_upper(bytes(70000)), md5_upper(b"\x11" * 70000), long_codes), 0, b""),
        ]
        for rows, options, expected, status, error in cases:
            with self.subTest(options=options, rows=len(rows)), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = run_make(*options, "old", "new", cwd=folder)
                self.assertEqual(made.stdout.decode(), expected)
                self.assertEqual((made.returncode, made.stderr.decode()), (status, error.decode()))

    def test_the_set_makes_modified_whole(self):
        """Applied to a copy of ORIGINAL with vornbek --set, and as sh runs it with the built vornbek on
        the PATH, the set makes MODIFIED exactly: links, pipes and all, long lines and new files too."""
        grown = bytes((i * 13) % 251 for i in range(300000))
        rows = [row for row in TREE if row[0].split("/")[0] not in dict(TREE_UNMADE)] + [
            ("grown-in-the-middle.bin", grown, grown[:150000] + b"\x5a" * 100000 + grown[150000:]),
            ("nested/new-beside.txt", None, b"made from nothing\n"),
            ("nested/empty-new", None, b""),
        ]
        env = dict(os.environ, PATH=build.tool_folder + os.pathsep + os.environ.get("PATH", ""))
        for how in ("vornbek --set", "sh"):
            with self.subTest(how), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = run_make("old", "new", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                lines = [line for line in made.stdout.splitlines() if not line.startswith(b"#")]
                self.assertGreater(max(len(line) for line in lines), longest_line())
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                if how == "sh":
                    # sh takes no line past the system's limit: it runs the short ones, each a command.
                    short = b"".join(line + b"\n" for line in made.stdout.splitlines() if len(line) < 100000)
                    ran = subprocess.run(["sh", "-c", short.decode()], cwd=os.path.join(folder, "old"), env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual(ran.stdout.count(b"Patched successfully\n"), len(lines) - 1, ran.stdout)
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    continue
                ran = subprocess.run([os.path.join(build.tool_folder, "vornbek"), "--set", "../the.set"], cwd=os.path.join(folder, "old"),
                                     capture_output=True, timeout=120)
                self.assertEqual(ran.stdout.count(b"Patched successfully\n"), len(lines), ran.stdout)
                self.assertEqual(tree_of(os.path.join(folder, "old")), tree_of(os.path.join(folder, "new")))

    def test_hard_links(self):
        """Names of one file of ORIGINAL (hard links, as a package's drivers are) that changes get one
        line, for the first: a set writes each file once, and a line replaces its name alone. So no set,
        each other name said; with --partial, run in a copy that keeps the links, the set patches the
        first name and leaves the others as they were. A link that keeps its bytes needs no line."""
        def one_file(name, first):
            return (name, "it is one file with '%s' in ORIGINAL (a hard link), and a set writes each file once: "
                          "the line for '%s' replaces that name alone, and leaves this one as it is" % (first, first))
        v1, v2 = b"driver 1.0", b"driver 1.1 and more"
        line = "vornbek %%s %d %s %d %%s md5=%s 00000009:3120616E64206D6F7265\n" % (len(v1), md5_upper(v1), len(v2),
                                                                                   md5_upper(v2))
        # (rows, the set's lines, the differences with no line); each row's hard link is on its side.
        cases = [
            ([("dri/a.so", v1, v2), ("dri/b.so", (HARD_LINK, "dri/a.so"), (HARD_LINK, "dri/a.so"))],
             line % ("dri/a.so", "dri/a.so"), [one_file("dri/b.so", "dri/a.so")]),
            # Three names in two folders: the first in the order of the paths has the line.
            ([("lib/z.so", v1, v2), ("dri/a.so", (HARD_LINK, "lib/z.so"), (HARD_LINK, "lib/z.so")),
              ("lib/m.so", (HARD_LINK, "lib/z.so"), (HARD_LINK, "lib/z.so"))],
             line % ("dri/a.so", "dri/a.so"), [one_file("lib/m.so", "dri/a.so"), one_file("lib/z.so", "dri/a.so")]),
            # Only one name changes: its line leaves the other name as MODIFIED has it.
            ([("a.so", v1, v2), ("b.so", (HARD_LINK, "a.so"), v1)], line % ("a.so", "a.so"), []),
            # Linked in MODIFIED alone: two files of ORIGINAL, a line each.
            ([("a.so", v1, v2), ("b.so", v1, (HARD_LINK, "a.so"))], line % ("a.so", "a.so") + line % ("b.so", "b.so"),
             []),
        ]
        for rows, lines, unmade in cases:
            with self.subTest(rows=rows), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = run_make("old", "new", cwd=folder)
                if not unmade:
                    self.assertEqual((made.returncode, made.stderr, made.stdout.decode()),
                                     (0, b"", WHOLE_HEAD.format(c="#") + lines))
                else:
                    self.assertEqual((made.returncode, made.stderr, made.stdout),
                                     (1, unmade_said(unmade, partial=False), b""))
                    made = run_make("--partial", "old", "new", cwd=folder)
                    self.assertEqual(made.stdout.decode(), partial_set(unmade, lines))
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                copy = os.path.join(folder, "copy")
                subprocess.run(["cp", "-a", os.path.join(folder, "old"), copy], check=True)  # links kept
                ran = subprocess.run([os.path.join(build.tool_folder, "vornbek"), "--set", "../the.set"], cwd=copy,
                                     capture_output=True, timeout=60)
                self.assertEqual(ran.stdout.splitlines()[-1], b"Patched successfully", ran.stdout)
                expected = tree_of(os.path.join(folder, "new"))
                for path, _ in unmade:
                    expected[path] = ("file", v1)
                self.assertEqual(tree_of(copy), expected)

    def test_another_program_at_work(self):
        """A file changed while its line is made, or swapped for a link to a file outside the tree after
        its folder was listed, ends the set there with a line that no vornbek runs, and the reason on
        standard error; no byte of the file outside gets into the set."""
        if not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized build loads")
        big = bytes((i * 7 + 3) % 251 for i in range(3 * MIB + 5))
        secret = b"not for the set \x42\x43"
        # a-big.bin grows, so the walk that finds the differences reads neither file: the reads and
        # the opens counted are those of its line.
        rows = [("a-big.bin", big, big + b"!"), ("b.bin", b"abc", b"abd")]
        changed = b"'old/a-big.bin' changed while it was read; run vornbek-make again once nothing writes it"
        swapped = (b"'new/a-big.bin' is no longer the file that was listed: another program replaced it while "
                   b"vornbek-make ran")
        # Read 3 is the second piece of the original, after the first piece of each file.
        for variable, setting, says in [("VORNBEK_CHANGE_AT_READ", "old/a-big.bin|3", changed),
                                        ("VORNBEK_CHANGE_AT_READ", "new/a-big.bin|4",
                                         changed.replace(b"old/", b"new/")),
                                        ("VORNBEK_LINK_BEFORE_OPEN", "new/a-big.bin|{secret}", swapped)]:
            with self.subTest(variable=variable), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                with open(os.path.join(folder, "secret"), "wb") as f:
                    f.write(secret + big[len(secret):] + b"!")
                env = dict(os.environ, LD_PRELOAD=build.interpose,
                           **{variable: setting.format(secret=os.path.join(folder, "secret"))})
                made = subprocess.run([build.make, "old", "new"], cwd=folder, env=env, capture_output=True, timeout=600)
                self.assertEqual(made.returncode, 1)
                lines = made.stdout.splitlines()
                self.assertEqual(len(lines), 3, made.stdout[:300])
                self.assertTrue(lines[2].startswith(b"NOT A WHOLE SET: "), lines[2])
                self.assertEqual(made.stderr, b"vornbek-make: no line for 'a-big.bin': " + says + b"\nvornbek-make: "
                                 b"the set stops there with a line that no vornbek runs: it is not whole\n")
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                ran = subprocess.run([os.path.join(build.tool_folder, "vornbek"), "--set", "../the.set"], cwd=os.path.join(folder, "old"),
                                     capture_output=True, timeout=60)
                self.assertEqual(ran.stdout.splitlines()[-1], b"Invalid arguments")

    def test_hostile_names(self):
        """A name that cannot be one word of a line read back as itself gets a comment that shows it
        safely, and the set stays UTF-8 with nothing a terminal acts on."""
        # (name, the POSIX set's line or comment for it, the cmd.exe set's); a word stands for the line
        # that names the file by it.
        rows = [
            ("m\nvornbek x 1 0 1 y; touch PWNED #",
             "# no line for 'm\\x0Avornbek x 1 0 1 y; touch PWNED #': 'm\\x0Avornbek x 1 0 1 y; touch PWNED #' "
             "holds a control character",
             "REM no line for 'm\\x0Avornbek x 1 0 1 y; touch PWNED #'"),
            ("exe\u202etxt.bin", "# no line for 'exe\\u202Etxt.bin': 'exe\\u202Etxt.bin' holds a bidirectional control",
             "REM no line for 'exe\\u202Etxt.bin'"),
            (os.fsdecode(b"b\xffad"), "# no line for 'b\\xFFad': 'b\\xFFad' is not UTF-8, which a set is written in",
             "REM no line for 'b\\xFFad'"),
            ("#hash", "'#hash'", '"#hash"'),
            ("$(touch PWNED);x", "'$(touch PWNED);x'", '"$(touch PWNED);x"'),
            ("back\\$x", "'back\\$x'", "REM no line for 'back\\$x': 'back\\$x' holds a backslash in a name"),
            ("f\u00f6\u00f6", "'f\u00f6\u00f6'", "REM no line for 'f\u00f6\u00f6': 'f\u00f6\u00f6' holds a character outside ASCII"),
            ("00000002:AB", "./00000002:AB", "./00000002:AB"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            make_trees(folder, [(name, b"a", b"b") for name, _, _ in rows])
            for options, column in (((), 1), (("--cmd",), 2)):
                made = run_make("--partial", *options, "old", "new", cwd=folder)
                with self.subTest(options=options):
                    self.assertEqual(made.returncode, 1)
                    text = made.stdout.decode("utf-8")  # strict: the set is UTF-8
                    self.assertEqual(terminal_controls(made.stdout), [])
                    self.assertEqual(terminal_controls(made.stderr), [])
                    lines = text.splitlines()
                    self.assertEqual(len(lines), 1 + len(rows), text)
                    for row in rows:
                        said = row[column]
                        if said.startswith(("#", "REM")):
                            self.assertTrue(any(line.startswith(said) for line in lines), (said, text))
                        else:
                            self.assertIn("vornbek %s 1 %s 1 %s md5=%s 00000000:62" % (said, md5_upper(b"a"), said,
                                                                                      md5_upper(b"b")), lines)
            self.assertFalse(os.path.exists(os.path.join(folder, "PWNED")))


class OneLineSet(unittest.TestCase):
    """--set: a pair's line as a set of one line, which vornbek --set applies whatever its length."""

    def test_a_line_too_long_for_a_command(self):
        base = bytes(255 * (longest_line() // 255 + 1))
        changed = bytes(range(1, 256)) * (longest_line() // 255 + 1) + b"grown"
        # (options, the set's comment mark, the names in the line, the file the set writes)
        cases = [
            ((), "#", "base changed", "changed"),
            (("--cmd",), "REM", "base changed", "changed"),
            (("--in-place",), "#", "base base", "base"),
        ]
        for options, mark, names, written in cases:
            with self.subTest(options=options), tempfile.TemporaryDirectory() as folder:
                write_pair(folder, "base", base, "changed", changed)
                made = run_make("--set", *options, "base", "changed", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                comment, line = made.stdout.decode().splitlines()
                self.assertEqual(comment, "%s A vornbek set made by vornbek-make: it turns 'base' into 'changed'. "
                                 "Run it where vornbek-make ran, with: vornbek --set FILE" % mark)
                original, size, digest, newsize, destination, new_digest = line.split(" ")[1:7]
                self.assertEqual(" ".join((original, destination)), names)
                self.assertEqual((size, digest, newsize, new_digest),
                                 (str(len(base)), md5_upper(base), str(len(changed)), "md5=" + md5_upper(changed)))
                self.assertGreater(len(line), longest_line())
                os.rename(os.path.join(folder, "changed"), os.path.join(folder, "wanted"))
                with open(os.path.join(folder, "one.set"), "wb") as f:
                    f.write(made.stdout)
                ran = subprocess.run([os.path.join(build.tool_folder, "vornbek"), "--set", "one.set"], cwd=folder, capture_output=True, timeout=120)
                self.assertEqual(ran.stdout.splitlines()[-1], b"Patched successfully", ran.stderr)
                self.assertEqual(read_files(folder, [written])[written], changed)

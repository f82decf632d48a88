"""--html: the page as built, with the line's command, or the set of two folders, as data in it; and
what a build without the page says."""
import json
import os
import shlex
import subprocess
import tempfile
import unittest

from make_fixtures import TREE, make_trees
from make_harness import CR_ATTACK, TOO_LONG_WHY, Refusing, build, cannot_run, md5_upper, run_make, sparse_file


BUILT_IN = (b'<script type="application/json" id="built-in">', b"</script>")


def built_in_object(page: bytes) -> bytes:
    """The text of the page's one built-in object element."""
    start = page.index(BUILT_IN[0]) + len(BUILT_IN[0])
    return page[start:page.index(BUILT_IN[1], start)]


def checked_built_in(test: unittest.TestCase, page: bytes):
    """The page's built-in object, read, once test has checked it to be the built page's only change,
    in printable ASCII with no markup."""
    test.assertEqual(page.count(BUILT_IN[0]), 1)
    text = built_in_object(page)
    test.assertEqual(page.replace(text, b"null", 1), build.page, "the page is the built page around it")
    test.assertTrue(all(0x20 <= byte < 0x7F for byte in text), text)
    test.assertFalse(set(b"<>&'") & set(text), text)
    return json.loads(text)


class Page(Refusing):
    """--html: the page as built, with the command that the line would hold as data in it."""

    def setUp(self):
        if build.page is None:
            self.skipTest("this build has no page")

    def write(self, folder, path, data):
        os.makedirs(os.path.join(folder, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(folder, path), "wb") as f:
            f.write(data)

    def test_pairs(self):
        """For each pair the page is the built page with one object in place of its null: printable
        ASCII with no markup, the names the paths' last parts, and as arguments the words of the line
        printed for those names, which run by vornbek make MODIFIED."""
        # (original path, modified path, original, modified)
        rows = [
            ("a.bin", "b.bin", b"original bytes", b"Original bytes"),
            ("small.bin", "grown.bin", b"ten bytes!", b"Ten bytes!" + bytes(3000) + b"tail"),
            ("it's a \"test\".bin", "with space & more.bin", b"abc", b"abd"),
            ("dir/sub/orig.bin", "</script><img src=x onerror=alert(1)>.bin", b"abc", b"xbc"),
            ("<img src=x onerror=alert(1)>.bin", "a<!--b-->&amp;.bin", b"abc", b"abcd"),
            ("f\u00f6\u00f6.bin", "\u65e5\u672c \U0001F600.bin", b"abc", b"abC"),
            ("line\u2028sep\u2029.bin", os.fsdecode(b"m\xfe\xc3"), b"abc", b"aBc"),
            ("-dash.bin", "00000002:AB", b"abc", b"ab\xab"),  # vornbek must not take the name for a code
            ("back\\slash.bin", "dir/a\\b.bin", b"abc", b"abz"),  # on POSIX a backslash is part of a name
        ]
        with tempfile.TemporaryDirectory() as folder:
            for original_path, modified_path, original, modified in rows:
                with self.subTest(original=original_path, modified=modified_path):
                    self.write(folder, original_path, original)
                    self.write(folder, modified_path, modified)
                    made = run_make("--html", "--", original_path, modified_path, cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    built_in = checked_built_in(self, made.stdout)

                    # The line printed for the names alone, where both files are, word for word.
                    original_name = os.path.basename(original_path)
                    modified_name = os.path.basename(modified_path)
                    where = os.path.join(folder, os.path.dirname(modified_path))
                    os.replace(os.path.join(folder, original_path), os.path.join(where, original_name))
                    line = run_make("--", original_name, modified_name, cwd=where)
                    self.assertEqual(line.returncode, 0, line.stderr)
                    words = shlex.split(line.stdout.decode("utf-8", "surrogateescape"))
                    self.assertEqual(built_in, {"original": original_name, "modified": modified_name,
                                                "size": str(len(original)), "arguments": words[1:]})

                    # vornbek, given the arguments, makes MODIFIED from the original.
                    os.remove(os.path.join(where, modified_name))
                    result = subprocess.run([os.path.join(build.tool_folder, "vornbek"), *built_in["arguments"]],
                                            cwd=where, capture_output=True, timeout=60)
                    self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
                    with open(os.path.join(where, modified_name), "rb") as f:
                        self.assertTrue(f.read() == modified, "MODIFIED was not made")

    def test_in_place(self):
        """With --in-place the page names its result after ORIGINAL, and its arguments are the line's
        with ORIGINAL as destination: run by vornbek, they turn ORIGINAL into MODIFIED."""
        with tempfile.TemporaryDirectory() as folder:
            self.write(folder, "dir/orig.bin", b"original bytes")
            self.write(folder, "new.bin", b"Original bytes!")
            made = run_make("--html", "--in-place", "dir/orig.bin", "new.bin", cwd=folder)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            built_in = json.loads(built_in_object(made.stdout))
            line = run_make("--in-place", "orig.bin", "../new.bin", cwd=os.path.join(folder, "dir"))
            self.assertEqual(built_in, {"original": "orig.bin", "modified": "orig.bin", "size": "14",
                                        "arguments": shlex.split(line.stdout.decode())[1:]})
            result = subprocess.run([os.path.join(build.tool_folder, "vornbek"), *built_in["arguments"]],
                                    cwd=os.path.join(folder, "dir"), capture_output=True, timeout=60)
            self.assertEqual(result.stdout.splitlines()[-1:], [b"Patched successfully"], result.stdout)
            with open(os.path.join(folder, "dir", "orig.bin"), "rb") as f:
                self.assertEqual(f.read(), b"Original bytes!")

    def test_codes_up_to_16_mib(self):
        """Far past a line's limit: one code of 10 characters and 2 digits a byte takes 16 MiB with
        8,388,603 bytes changed; one byte more is refused."""
        longest = 16 << 20
        with tempfile.TemporaryDirectory() as folder:
            for count, taken in ((longest // 2 - 5, True), (longest // 2 - 4, False)):
                with self.subTest(count=count):
                    sparse_file(os.path.join(folder, "a.bin"), count, {})
                    self.write(folder, "b.bin", b"\x11" * count)
                    if taken:
                        made = run_make("--html", "a.bin", "b.bin", cwd=folder)
                        self.assertEqual((made.returncode, made.stderr), (0, b""))
                        arguments = json.loads(built_in_object(made.stdout))["arguments"]
                        self.assertEqual(arguments[5], "md5=" + md5_upper(b"\x11" * count))
                        self.assertEqual(arguments[6:], ["00000000:" + "11" * count])
                    else:
                        self.refused(folder, "--html", "a.bin", "b.bin",
                                     says=b"the patch codes would be too long, more than a page takes "
                                          b"(16777216 bytes)" + TOO_LONG_WHY + b"\n")

    def test_refusals(self):
        """What the line refuses, the page does too, with the same words."""
        with tempfile.TemporaryDirectory() as folder:
            self.write(folder, "long", b"x" * 100)
            self.write(folder, "short", b"x" * 99)
            self.write(folder, CR_ATTACK, b"x" * 100)
            cases = [
                (("long", "short"), b"'short' is shorter than 'long'"),
                (("missing", "long"), b"cannot read 'missing': No such file or directory\n"),
                (("long", CR_ATTACK), b"'m\\x0Dvornbek x 1 0 1 y; touch PWNED #' holds a control character"),
                (("long", "exe\u202etxt.bin"), b"'exe\\u202Etxt.bin' holds a bidirectional control"),
                (("dir\u2066/long", "long"), b"'dir\\u2066/long' holds a bidirectional control"),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says)
                    self.refused(folder, "--html", *args, says=says)

    def test_modified_whose_name_ends_in_a_backslash(self):
        """A POSIX name may end in a backslash, which is part of the name there: the page names the
        file by all of it, as the line does."""
        with tempfile.TemporaryDirectory() as folder:
            self.write(folder, "old.bin", b"x" * 100)
            self.write(folder, "new\\", b"y" * 100)
            made = run_make("--html", "old.bin", "new\\", cwd=folder)
            self.assertEqual((made.returncode, made.stderr), (0, b""))
            self.assertEqual(json.loads(built_in_object(made.stdout))["modified"], "new\\")
            line = run_make("old.bin", "new\\", cwd=folder)
            self.assertEqual((line.returncode, line.stderr), (0, b""))


class FolderPage(unittest.TestCase):
    """--html with two folders: the page as built, with the set that the folders' form prints, as a
    string of its object, in printable ASCII with no markup; the same standard error and exit status."""

    def test_set_built_in(self):
        if build.page is None:
            self.skipTest("this build has no page")
        hostile = ["m\nvornbek x 1 0 1 y; touch PWNED #", "exe\u202etxt.bin", os.fsdecode(b"b\xffad"), "#hash",
                   "</script><img src=x onerror=alert(1)>", "f\u00f6\u00f6 \U0001F600", "q'\"\\$`.bin"]
        # (what, rows, options): the options go before the folders.
        cases = [
            ("every kind of difference: no set, no page", TREE, ()),
            ("every kind of difference, --partial", TREE, ("--partial",)),
            ("hostile names", [(name, b"a", b"b") for name in hostile], ("--partial",)),
            ("the same files, --in-place", [("same", b"x", b"x")], ("--in-place",)),
        ]
        for what, rows, options in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                printed = run_make(*options, "old", "new/", cwd=folder)
                made = run_make("--html", *options, "--", "old", "new/", cwd=folder)
                self.assertEqual((made.returncode, made.stderr), (printed.returncode, printed.stderr))
                if not printed.stdout:
                    self.assertEqual(made.stdout, b"")
                    continue
                self.assertEqual(checked_built_in(self, made.stdout),
                                 {"original": "old", "modified": "new/", "set": printed.stdout.decode("utf-8")})
                self.assertFalse(os.path.exists(os.path.join(folder, "PWNED")))

    def test_unwritable_output(self):
        """A page that cannot be written whole says so and fails."""
        if build.page is None:
            self.skipTest("this build has no page")
        if not os.path.exists("/dev/full"):
            cannot_run(self, "no /dev/full here")
        with tempfile.TemporaryDirectory() as folder, open("/dev/full", "wb") as full:
            make_trees(folder, [("a.bin", b"a", b"b")])
            made = subprocess.run([build.make, "--html", "old", "new"], cwd=folder, stdout=full, stderr=subprocess.PIPE,
                                  timeout=60)
            self.assertEqual((made.returncode, made.stderr),
                             (1, b"vornbek-make: cannot write the page to standard output\n"))


class WithoutPage(Refusing):
    def test_html_says_there_is_no_page(self):
        if build.page is not None:
            self.skipTest("this build has the page")
        with tempfile.TemporaryDirectory() as folder:
            for names in (("a", "b"), (".", ".")):  # two files, or two folders
                with self.subTest(names=names):
                    self.refused(folder, "--html", *names,
                                 says=b"vornbek-make: this build has no page; build it where clang 14 and "
                                      b"wasi-libc are installed\n")

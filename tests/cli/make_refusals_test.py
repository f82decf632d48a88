"""What vornbek-make refuses, each with one line on standard error, and how it is used wrong (exit
status 2 and the usage); files another program changes while they are read; names a line quotes
for cmd.exe; and output that does not reach standard output whole."""
import os
import subprocess
import tempfile
import unittest

from make_fixtures import make_trees
from make_harness import (CR_ATTACK, MIB, TOO_LONG, TOO_LONG_PAGE, TOO_LONG_SET, TOO_LONG_WHY, Refusing, build,
                          cannot_run, longest_line, md5_upper, run_make)


class Refusals(Refusing):
    def test_refusals(self):
        with tempfile.TemporaryDirectory() as folder:
            def write(name, data):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            write("long", b"x" * 100)
            write("short", b"x" * 99)
            write("100%", b"x" * 100)
            # Each byte changed costs two digits: twice as long as the system's longest line.
            write("changed", bytes(range(1, 256)) * (longest_line() // 255 + 1))
            write("base", bytes(255 * (longest_line() // 255 + 1)))
            write("empty", b"")
            write("tail", b"x" * 99 + b"y" + bytes(3000) + b"z" * 5000)
            write(CR_ATTACK, b"x" * 100)
            os.mkfifo(os.path.join(folder, "fifo"))  # no writer ever comes: opening must not wait for one
            cases = [
                (("long", "short"), b"'short' is shorter than 'long'"),
                (("missing", "long"), b"cannot read 'missing': No such file or directory\n"),
                (("long", "missing"), b"cannot read 'missing': No such file or directory\n"),
                (("missing/x", "long"), b"cannot read 'missing/x': No such file or directory\n"),
                (("long/x", "long"), b"cannot read 'long/x': Not a directory\n"),
                ((".", "long"), b"cannot read '.'"),
                (("long", "fifo"), b"cannot read 'fifo'"),
                (("base", "changed"), TOO_LONG + TOO_LONG_WHY + TOO_LONG_SET + (TOO_LONG_PAGE if build.page is not None else b"\n")),
                (("--cmd", "long", "100%"), b"'100%' cannot be written safely for cmd.exe"),
                (("long", CR_ATTACK), b"'m\\x0Dvornbek x 1 0 1 y; touch PWNED #' holds a control character"),
                (("--cmd", "short", "tail"), b"more than cmd.exe accepts (8191 characters)" + TOO_LONG_WHY),
                # Shown, "exe\u202etxt.bin" reads "exenib.txt".
                (("long", "exe\u202etxt.bin"), b"'exe\\u202Etxt.bin' holds a bidirectional control"),
                (("\u2067long\u2069", "long"), b"'\\u2067long\\u2069' holds a bidirectional control"),
                (("--cmd", "long", "f\u00f6\u00f6"), "'f\u00f6\u00f6' holds a character outside ASCII".encode()),
                # /proc files say they hold nothing and give their text when read: grown, as it were.
                (("empty", "/proc/version"), b"'/proc/version' changed size while it was read"),
                (("/proc/version", "long"), b"'/proc/version' changed size while it was read"),
                # A regular file of no size whose every read fails: a read's reason is kept as an open's is.
                (("/proc/self/mem", "long"), b"cannot read '/proc/self/mem': Input/output error\n"),
                # A line from the empty source makes a file; it has no file of its own to patch in place.
                (("--in-place", "/dev/null", "long"), b"'/dev/null' is the empty source, which --in-place cannot "
                                                      b"patch: a line from it makes a new file, named by MODIFIED\n"),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says)

    def test_usage_errors(self):
        """A command line that does not say what to do exits with 2 and shows the usage."""
        with tempfile.TemporaryDirectory() as folder:
            cases = [
                (("only-one",), b"vornbek-make: one file given ('only-one'): ORIGINAL and MODIFIED are needed\n"
                                b"usage: vornbek-make"),
                ((), b"vornbek-make: no files given: ORIGINAL and MODIFIED are needed\nusage: vornbek-make"),
                (("a", "b", "c"), b"vornbek-make: 3 files given: only ORIGINAL and MODIFIED, two of them\n"),
                (("--foo", "a", "b"), b"vornbek-make: unknown option '--foo'\nusage: vornbek-make"),
                (("a", "b", "-x"), b"vornbek-make: unknown option '-x'\n"),
                (("-", "a"), b"vornbek-make: unknown option '-'\n"),
                (("--cmd=1", "a", "b"), b"vornbek-make: unknown option '--cmd=1'\n"),
                (("--\x1b[2J", "a", "b"), b"vornbek-make: unknown option '--\\x1B[2J'\n"),
                (("a", "--", "b", "--cmd"), b"usage: vornbek-make"),  # after --, --cmd is a name
                (("--html", "--cmd", "a", "b"), b"vornbek-make: --html and --cmd do not go together\n"),
                (("a", "b", "--cmd", "--html"), b"vornbek-make: --html and --cmd do not go together\n"),
                (("--html", "a"), b"vornbek-make: one file given ('a')"),
                (("--html",), b"vornbek-make: no files given"),
                (("--html", "--", "a", "b", "c"), b"vornbek-make: 3 files given"),
                (("--script", "--html", "a", "b"), b"vornbek-make: --html and --script do not go together\n"),
                # Two folders (the test's folder twice) make a set, for which there is no script.
                (("--script", ".", "."), b"vornbek-make: --script makes a script for two files, not for two folders\n"),
                (("--set", "--html", "a", "b"), b"vornbek-make: --set and --html do not go together\n"),
                (("--script", "--set", "a", "b"), b"vornbek-make: --set and --script do not go together\n"),
                (("--partial", "a", "b"), b"vornbek-make: --partial is for two folders, whose set may leave some "
                                          b"differences\n"),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says, status=2)
            # The version is vornbek's own, as vornbek --version prints it.
            version = subprocess.run([os.path.join(build.tool_folder, "vornbek"), "--version"], capture_output=True,
                                     timeout=60).stdout.splitlines()[-1]
            self.assertTrue(version.startswith(b"vornbek "), version)
            for args in (("--version",), ("a", "--version", "--foo"), ("--version", "--html")):
                with self.subTest(args=args):
                    made = run_make(*args, cwd=folder)
                    self.assertEqual((made.returncode, made.stderr, made.stdout),
                                     (0, b"", b"vornbek-make " + version[len(b"vornbek "):] + b"\n"))
            for args in (("--help",), ("a", "--help", "--foo")):
                with self.subTest(args=args):
                    made = run_make(*args, cwd=folder)
                    self.assertEqual((made.returncode, made.stderr), (0, b""))
                    self.assertTrue(made.stdout.startswith(b"usage: vornbek-make [--cmd | --html] [--script | --set] [--in-place] [--] ORIGINAL MODIFIED\n"),
                                    made.stdout)

    def test_a_file_written_while_it_is_read(self):
        """Another program changes a byte of either file, keeping its size, while vornbek-make reads
        the pair: a line from what was read would recreate neither the old MODIFIED nor the new."""
        if not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized build loads")
        original = bytes((i * 7 + 3) % 251 for i in range(3 * MIB + 5))
        modified = bytearray(original)
        modified[2 * MIB + 9] ^= 0xFF
        for changed in ("original.bin", "modified.bin"):
            with self.subTest(changed=changed), tempfile.TemporaryDirectory() as folder:
                for name, data in (("original.bin", original), ("modified.bin", modified)):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                # Read 3 is the second piece of the original, after the first piece of each file.
                env = dict(os.environ, LD_PRELOAD=build.interpose,
                           VORNBEK_CHANGE_AT_READ=os.path.join(folder, changed) + "|3")
                made = subprocess.run([build.make, "original.bin", "modified.bin"], cwd=folder, env=env,
                                      capture_output=True, timeout=600)
                self.assertEqual(made.stdout, b"")
                self.assertEqual(made.returncode, 1)
                self.assertEqual(made.stderr, b"vornbek-make: '%s' changed while it was read; run vornbek-make "
                                 b"again once nothing writes it\n" % changed.encode())

    def test_file_shorter_than_its_size(self):
        # A sysfs attribute reports a size of 4096 bytes and holds a few: read, it falls short of its
        # size as a file cut while it is read does.
        short_file = "/sys/devices/system/cpu/online"
        if not os.path.isfile(short_file):
            cannot_run(self, "no sysfs here")
        with open(short_file, "rb") as f:
            if os.path.getsize(short_file) <= len(f.read()):
                cannot_run(self, "no file here falls short of its size")
        with tempfile.TemporaryDirectory() as folder:
            for name, size in (("small", 1), ("large", os.path.getsize(short_file) + 1)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"x" * size)
            says = b"'" + short_file.encode() + b"' changed size while it was read"
            for args in (("small", short_file), (short_file, "large")):
                with self.subTest(args=args):
                    self.refused(folder, *args, says=says)

    def test_cmd_quoting(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("a b.bin", "c.bin"):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"same")
            digest = md5_upper(b"same").encode()
            # Options stand anywhere before --.
            for args in (("--cmd", "a b.bin", "c.bin"), ("a b.bin", "c.bin", "--cmd"),
                         ("--cmd", "--", "a b.bin", "c.bin")):
                with self.subTest(args=args):
                    made = run_make(*args, cwd=folder)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    self.assertEqual(made.stdout, b'vornbek "a b.bin" 4 ' + digest + b" 4 c.bin md5=" + digest + b"\n")


class LostOutput(unittest.TestCase):
    """What vornbek-make writes is the work: a line, a set or a page that does not all reach standard
    output (a full disk, a closed output) is a failure, said on standard error, never exit status 0."""

    def test_output_that_does_not_get_there(self):
        if not os.path.exists("/dev/full"):
            cannot_run(self, "no /dev/full here")
        said = b"vornbek-make: cannot write all of it to standard output (a full disk, a closed output): what " \
               b"was written there is not whole\n"
        # (arguments, how standard output is given)
        cases = [(args, how) for args in (("old/a.bin", "new/a.bin"), ("--set", "old/a.bin", "new/a.bin"),
                                          ("old", "new"), ("--partial", "old", "new"))
                 for how in ("full", "closed")]
        with tempfile.TemporaryDirectory() as folder:
            make_trees(folder, [("a.bin", b"a", b"b"), ("gone.bin", b"x", None)])
            os.remove(os.path.join(folder, "old", "gone.bin"))
            for args, how in cases:
                with self.subTest(args=args, how=how), open("/dev/full", "wb") as full:
                    made = subprocess.run([build.make, *args], cwd=folder, stdout=full if how == "full" else None,
                                          stderr=subprocess.PIPE, timeout=60,
                                          pass_fds=(), close_fds=True,
                                          preexec_fn=(lambda: os.close(1)) if how == "closed" else None)
                    self.assertEqual((made.returncode, made.stderr), (1, said))

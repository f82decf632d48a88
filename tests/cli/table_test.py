"""The table of single runs, the help, and what a terminal shows."""
import hashlib
import os
import subprocess
import tempfile
import unittest

import table_digests
import table_files
import table_lines
import table_reasons
import table_sets
import table_sizes
from fixtures import FOO, FOO_MD5
from harness import SUCCESS, WRITE_ERROR, build, cannot_run, lines_of, run_case, run_on_a_terminal, write_files

# The table of single runs, its rows a file a feature.
CASES = (table_lines.ROWS + table_reasons.ROWS + table_files.ROWS + table_sizes.ROWS + table_sets.ROWS +
         table_digests.ROWS)


class CommandLine(unittest.TestCase):
    """Single runs from the table, the help, and what a terminal shows."""
    maxDiff = None

    def test_table(self) -> None:
        for case in CASES:
            with self.subTest(case.name):
                if case.unsanitized and build.sanitized:
                    continue
                if (case.run_as or case.as_root) and os.geteuid() != 0 and not build.windows:
                    # Only root can run a case as another user, or as root.
                    cannot_run(self, "runs as another user, which needs root" if case.run_as else "runs as root",
                               case.name)
                if (case.posix_only and build.windows) or (case.windows_only and not build.windows):
                    continue
                if case.injected and not build.hooked:
                    # Win32 failures mean nothing for a POSIX build; for the Windows program, the case
                    # needs its test build, and without it the case did not run: said, never passed over.
                    if build.windows:
                        cannot_run(self, "needs vornbek-hooked.exe, the Windows test build", case.name)
                    continue
                run_case(self, case)

    def test_help(self) -> None:
        # --help alone: the banner, then help that says what a first run needs, in lines a terminal of
        # 80 columns shows whole. Standard error stays empty.
        result = subprocess.run(build.program + ["--help"], capture_output=True, timeout=600)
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

    def test_progress_on_a_terminal(self) -> None:
        """A long run shows one progress line on a terminal's standard error and erases it; standard
        output stays exactly the messages."""
        if build.windows:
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
        if build.windows:
            self.skipTest("a pseudo-terminal is POSIX")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            result, shown = run_on_a_terminal(["foo.txt", "120", FOO_MD5, "120", "nodir/bar.txt"], folder)
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertIn(b"vornbek: cannot open 'nodir/bar.txt': No such file or directory", shown)

"""Command lines in the page against the native tool: each line of LINES run both ways, for each way
the page keeps and saves its result; the maker's lines against vornbek-make; the lines the page
refuses; one run at a time; the result files of the page's own."""
import json
import os
import pathlib
import tempfile
import time
import unittest

import harness
from cases import CLOSE_CODES, LINES, SPREAD, SPREAD_MD5
from harness import (FOO, FOO_MD5, LARGE, MIB, MISSING, SUCCESS, Line, SharedBrowserTest, chromium_only,
                     native, page_url,
                     patched, prepare, private_files, verdict, write_files)

# Pairs for the maker: (what, ORIGINAL, its bytes, MODIFIED, its bytes[, the boxes whose line
# vornbek-make refuses to make, its reasons shown]).
MADE = [
    ("a grown file", "foo.bin", FOO, "bar.bin", patched(FOO, 200, (18, b"\x34\x56"), (190, b"xyz"))),
    ("names that a shell and cmd.exe quote apart", "it's a b.bin", FOO, "new name & co.bin",
     patched(FOO, 120, (0, b"\x00"), (119, b"\xff"))),
    ("changes pieces apart", "large.bin", LARGE, "large2.bin",
     patched(LARGE, len(LARGE) + 5000, (5, b"\x01"), (MIB + 3, b"\x02\x03"), (3 * MIB, b"\x04" * 70))),
    ("names outside ASCII, which only the line for cmd.exe refuses", "ürsprung.bin", FOO, "geändert.bin",
     patched(FOO, 120, (7, b"\x07")), ("made-cmd",)),
    ("a modified file shorter than the original, which no line can make", "long.bin", FOO, "short.bin", FOO[:100],
     ("made-posix", "made-cmd")),
]

# Lines the page refuses before it runs anything: (what, line).
REFUSED = [
    ("a NUL inside a word", f"foo.bin 120 {FOO_MD5} 120 bar.bin\x0000000000:41 00000012:3456"),
    ("quotes left open", f"foo.bin 120 {FOO_MD5} 120 'bar.bin 00000012:3456"),
    # A shell runs these as two commands, the second on the first one's result.
    ("two commands on lines of their own", f"vornbek foo.bin 120 {FOO_MD5} 120 foo.bin 00000012:3456\n"
     f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000000:FF"),
    ("two commands after a semicolon", f"vornbek foo.bin 120 {FOO_MD5} 120 foo.bin 00000012:3456;"
     f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000000:FF"),
    ("a pipe", f"vornbek foo.bin 120 {FOO_MD5} 120 foo.bin 00000012:3456 | tail -n 1"),
]


@unittest.skipIf(MISSING, MISSING)
class Lines(SharedBrowserTest):
    """Command lines in the page against the native tool."""

    def run_case(self, case: Line, save: str, folder: str) -> list:
        """Runs case in a new tab and against the native tool; returns the native lines."""
        source, native_folder = prepare(case, folder)
        page = self.browser.open(page_url(harness.PAGE, save))
        try:
            self.run_line(page, source, case.line)
            self.assertEqual(page.evaluate("document.getElementById('progress').tagName"), "PROGRESS")
            lines = self.check_against_native(self.browser, page, folder, case.arguments(), native_folder,
                                              case.saved)
            self.assertIn(case.outcome, lines)
            if self.picture is None and lines == SUCCESS:
                self.picture = page.screenshot()
            return lines
        finally:
            page.close()

    def test_lines(self):
        self.picture = None  # the page after the first successful run
        for case in LINES:
            for save in case.saves:
                with self.subTest(case=case.name, save=save), tempfile.TemporaryDirectory() as folder:
                    if save == "writable" and harness.ENGINE != "chromium":
                        self.skipTest("Chromium only: the save picker (showSaveFilePicker)")
                    self.run_case(case, save, folder)
        self.assertIsNotNone(self.picture, "no picture: no run succeeded")
        self.assertEqual(self.picture[:8], b"\x89PNG\r\n\x1a\n")
        os.makedirs(os.path.dirname(os.path.abspath(harness.SCREENSHOT)), exist_ok=True)
        with open(harness.SCREENSHOT, "wb") as f:
            f.write(self.picture)
        print(f"\nthe page after a run: {harness.SCREENSHOT}", flush=True)

    @unittest.skipIf(harness.ENGINE == "firefox", "Firefox gives a paste event made by a script no data")
    def test_long_line_pasted(self):
        """A pasted line too long to lay out stays out of sight, with a note in the box's place, runs
        as the native tool runs it (codes over each other, the later winning; a quoted one in their
        midst; more writes than the result records in one piece), and goes with Clear; a short paste
        is left to the browser."""
        codes = [f"{i % 119:08X}:{(i * 7) % 256:02X}{i % 3:02X}" for i in range(70000)]
        line = f"vornbek foo.bin 120 {FOO_MD5} 130 bar.bin " + " ".join(codes[:100] + ["'00000005:AB'"] + codes[100:])
        case = Line("a long line", line, "Patched successfully")
        paste = """((text) => {
            const box = document.getElementById('line');
            const data = new DataTransfer();
            data.setData('text/plain', text);
            box.focus();
            return box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, cancelable: true }));
        })"""
        with tempfile.TemporaryDirectory() as folder:
            source, native_folder = prepare(case, folder)
            page = self.browser.open(page_url(harness.PAGE, "download"))
            try:
                self.assertTrue(page.evaluate(f"{paste}('vornbek foo.bin')"), "a short paste was taken over")
                page.set_files("#source", [source])
                self.assertFalse(page.evaluate(f"{paste}({json.dumps(line)})"), "the long line was pasted")
                self.assertEqual(self.shown(page, "line", "line-long"), [False, True])
                self.assertEqual(page.evaluate("document.getElementById('line').value.length"), len(line))
                self.assertRegex(page.evaluate("document.getElementById('line-long-text').textContent"),
                                 rf"^The line is {len(line):,} characters long, .* It starts: vornbek foo\.bin 120")
                page.evaluate("document.getElementById('run').click()", gesture=True)
                self.wait_done(page, 120)
                self.check_against_native(self.browser, page, folder, case.arguments(), native_folder, case.saved)
                page.evaluate("document.getElementById('line-clear').click()")
                self.assertEqual(self.shown(page, "line", "line-long"), [True, False])
                self.assertEqual(page.evaluate("document.getElementById('line').value"), "")
            finally:
                page.close()

    def test_make(self):
        for what, original, old, modified, new, *refused in MADE:
            refused = refused[0] if refused else ()
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {original: old, modified: new})
                page = self.browser.open(page_url(harness.PAGE, None))
                try:
                    self.make_line(page, os.path.join(folder, original), os.path.join(folder, modified))
                    # A reason that both forms give is said once, for both, and neither form shows.
                    both = len(refused) == 2
                    self.assertEqual(self.shown(page, "made-why", "made-posix-form", "made-cmd-form"),
                                     [both, not both, not both])
                    for element, options in (("made-posix", []), ("made-cmd", ["--cmd"])):
                        made = native(harness.MAKE, [*options, original, modified], folder)
                        self.assertEqual(made.returncode, 1 if element in refused else 0, made.stderr)
                        shown = page.evaluate(f"document.getElementById('{element}').textContent")
                        self.assertEqual(shown.rstrip("\r\n"), made.stdout.decode().rstrip("\r\n"), element)
                        # The box and its buttons show only with a line; without one, why.
                        self.assertEqual(self.shown(page, element), [element not in refused], element)
                        why = page.evaluate(f"document.getElementById('{'made' if both else element}-why').textContent")
                        for reason in made.stderr.decode().splitlines():
                            self.assertIn(reason.removeprefix("vornbek-make: "), why, element)
                    self.assertEqual(self.shown(page, "made-page-form"), ["made-posix" not in refused])
                finally:
                    page.close()

    def test_last_path_part(self):
        """The page saves a result under the last part of the destination that the core's web layer
        checks: the rows of tests/last_path_parts.txt, which Text_test.cpp holds the core to."""
        table = pathlib.Path(__file__).resolve().parent.parent / "last_path_parts.txt"
        rows = [line.split("\t") for line in table.read_text(encoding="utf-8").splitlines()
                if line and not line.startswith("#")]
        page = self.browser.open(page_url(harness.PAGE, "memory"))
        try:
            for path, part in rows:
                with self.subTest(path=path):
                    self.assertEqual(page.evaluate(f"vornbekPage.baseName({json.dumps(path)})"), part or "vornbek-result")
        finally:
            page.close()

    def test_refused_lines(self):
        for what, line in REFUSED:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                page = self.browser.open(page_url(harness.PAGE, "memory"))
                try:
                    said = self.assert_not_run(page, folder, line)
                    self.assertEqual(verdict(page), ("false", f"✗ Not done: The line cannot be run: {said}."))
                finally:
                    page.close()

    def test_one_run_at_a_time(self):
        """Make pressed while a patch runs does nothing: the patch keeps its lines and its result,
        and both buttons work again after it."""
        case = LINES[0]
        with tempfile.TemporaryDirectory() as folder:
            source, native_folder = prepare(case, folder)
            page = self.browser.open(page_url(harness.PAGE, "memory"))
            try:
                page.set_files("#source", [source])
                page.set_files("#original", [source])
                page.set_files("#modified", [source])
                page.evaluate(f"document.getElementById('line').value = {json.dumps(case.line)}")
                # Make mode says why its button is greyed out.
                waits = page.evaluate("""(() => {
                    for (const id of ['run', 'make', 'show-make']) document.getElementById(id).click();
                    const wait = document.getElementById('make-wait');
                    return [wait.getClientRects().length > 0, wait.textContent];
                })()""", gesture=True)
                self.assertTrue(waits[0])
                self.assertIn("A patch is being applied", waits[1])
                self.wait_done(page, 120)
                self.assertEqual(self.shown(page, "make-wait"), [False])
                page.evaluate("document.getElementById('show-apply').click()")
                self.check_against_native(self.browser, page, folder, case.arguments(), native_folder)
                self.assertEqual(page.evaluate("document.getElementById('made-posix').textContent"), "")
                self.assertEqual(page.evaluate("[document.getElementById('run').disabled,"
                                               " document.getElementById('make').disabled]"), [False, False])
            finally:
                page.close()

    @chromium_only("the save picker (showSaveFilePicker)")
    def test_no_run_during_a_save(self):
        """Patch pressed while the result is being saved does nothing: the save ends whole, and
        the lines and the result stay those of the run that made it."""
        case = LINES[0]
        with tempfile.TemporaryDirectory() as folder:
            source, native_folder = prepare(case, folder)
            page = self.browser.open(page_url(harness.PAGE, "writable"))
            try:
                self.run_line(page, source, case.line)
                page.evaluate("document.getElementById('line').value = 'foo.bin 120 ' + '0'.repeat(32) + ' 120 x.bin'")
                page.evaluate("document.getElementById('save').click(); document.getElementById('run').click()",
                              gesture=True)
                deadline = time.monotonic() + 60
                while page.evaluate("document.getElementById('run').disabled") and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertTrue(page.evaluate("document.getElementById('note').textContent").startswith("Saved as"))
                self.assertIn("foo.bin patched into foo.bin, 120 bytes: saved as vornbek-saved-", verdict(page)[1])
                self.check_against_native(self.browser, page, folder, case.arguments(), native_folder)
            finally:
                page.close()

    def test_joined_bytes_kept_in_a_file_of_the_page(self):
        """Many codes close together over a large source: their joined bytes are kept in a result file
        of the page's own while the result is offered, and the file goes when the next run starts."""
        case = Line("joined", f"spread.bin {len(SPREAD)} {SPREAD_MD5} {len(SPREAD)} close-new.bin " + CLOSE_CODES,
                    "Patched successfully", {"spread.bin": SPREAD})
        with tempfile.TemporaryDirectory() as folder:
            source, native_folder = prepare(case, folder)
            page = self.browser.open(page_url(harness.PAGE, "download"))
            try:
                self.need_private_files(page)
                self.run_line(page, source, case.line)
                self.assertEqual(len([n for n in private_files(page) if n.startswith("vornbek-result-")]), 1)
                self.check_against_native(self.browser, page, folder, case.arguments(), native_folder)
                self.run_line(page, source, f"spread.bin {len(SPREAD)} {SPREAD_MD5} {len(SPREAD)} one.bin 00000000:AB")
                self.assertEqual(self.messages(page)[-1:], ["Patched successfully"])
                self.assertEqual([n for n in private_files(page) if n.startswith("vornbek-result-")], [])
            finally:
                page.close()

    def test_results_left_by_a_closed_page_go(self):
        """A page closed during its run leaves its result file unheld; the next page that opens
        removes it, and keeps what is not a result."""
        opened = page_url(harness.PAGE, "download")
        listing = """navigator.storage.getDirectory().then(async (root) => {
            const names = [];
            for await (const [name] of root.entries()) names.push(name);
            return names.sort();
        })"""
        page = self.browser.open(opened)
        try:
            self.need_private_files(page)
            page.evaluate("""navigator.storage.getDirectory().then(async (root) => {
                for (const name of ['vornbek-result-1-left', 'unrelated.bin']) {
                    const access = await (await root.getFileHandle(name, {create: true})).createWritable();
                    await access.write('partial');
                    await access.close();
                }
            })""")
        finally:
            page.close()
        page = self.browser.open(opened)
        try:
            deadline = time.monotonic() + 60
            while "vornbek-result-1-left" in page.evaluate(listing) and time.monotonic() < deadline:
                time.sleep(0.1)
            names = page.evaluate(listing)
            self.assertNotIn("vornbek-result-1-left", names)
            self.assertIn("unrelated.bin", names)
        finally:
            page.evaluate("navigator.storage.getDirectory().then((root) => root.removeEntry('unrelated.bin'))")
            page.close()

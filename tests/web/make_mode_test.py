"""Make mode (its lines, Copy, Try this line and the page it makes) and the pages vornbek-make
--html writes: the line built in, and hostile file names shown as text, never markup."""
import hashlib
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

import harness
from harness import (FOO, FOO_MD5, MISSING, SUCCESS, PageTest, SharedBrowserTest, chromium_only, facts,
                     native, page_url, patched, verdict, write_files)

# Pages made by vornbek-make --html: (what, ORIGINAL, MODIFIED, the names the page must show as
# text). The page takes base names, so the folders' "</script>" never reaches it.
HOSTILE = [
    ("names in folders that close the script", "</script><img src=x onerror=alert(1)>.bin",
     "\"quote'&amp;<b>x</b>.bin", ["script><img src=x onerror=alert(1)>.bin", "b>.bin"]),
    ("base names that are markup", "<!--<script><img src=x onerror=alert(2)>.bin",
     "\"quote'&amp;<b>x<b>`${1}`.bin",
     ["<!--<script><img src=x onerror=alert(2)>.bin", "\"quote'&amp;<b>x<b>`${1}`.bin"]),
]
# What the page of a pair of plain names holds; a hostile pair's page must hold the same.
STRUCTURE = """JSON.stringify(['img', 'b', 'script', 'iframe', '[onerror]', '[onload]']
    .map(s => document.querySelectorAll(s).length))"""
SHOWN = """[document.body.innerText,
    ...[...document.querySelectorAll('textarea, input')].map(e => e.value)].join('\\n')"""


@unittest.skipIf(MISSING, MISSING)
class MadePages(PageTest):
    """Pages made by vornbek-make --html: the line built in, names shown as text and never markup."""

    def made_page(self, folder: str, original: str, modified: str) -> tuple:
        """Writes ORIGINAL and MODIFIED, the page made for them and the native round trip's lines."""
        old = FOO
        new = patched(FOO, 130, (3, b"\xfe\xed"), (125, b"tail"))
        write_files(folder, {original: old, modified: new})
        made = native(harness.MAKE, ["--html", "--", original, modified], folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        html = os.path.join(folder, "made.html")
        with open(html, "wb") as f:
            f.write(made.stdout)
        line = native(harness.MAKE, ["--", original, modified], folder).stdout.decode()
        trip = os.path.join(folder, "trip")
        write_files(trip, {original: old})
        os.makedirs(os.path.dirname(os.path.join(trip, modified)), exist_ok=True)
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(harness.NATIVE)) + os.pathsep + os.environ["PATH"])
        env.pop("VORNBEK_REASONS", None)
        ran = subprocess.run(["sh", "-c", line], cwd=trip, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        return html, new, ran.stdout.decode().splitlines()

    def test_round_trip(self):
        with harness.new_browser() as browser, tempfile.TemporaryDirectory() as folder:
            plain, _, _ = self.made_page(os.path.join(folder, "plain"), "foo.bin", "bar.bin")
            page = browser.open(page_url(plain, "download"))
            structure = page.evaluate(STRUCTURE)
            page.close()
            for what, original, modified, shown in HOSTILE:
                with self.subTest(what), tempfile.TemporaryDirectory(dir=folder) as case_folder:
                    html, new, native_lines = self.made_page(case_folder, original, modified)
                    self.assertEqual(native_lines, SUCCESS)
                    since = browser.mark()
                    page = browser.open(page_url(html, "download"))
                    self.assertEqual(page.evaluate(STRUCTURE), structure, "the names made elements")
                    self.run_line_built_in(page, os.path.join(case_folder, original))
                    self.assertEqual(self.messages(page), native_lines)
                    self.assertEqual(page.evaluate(STRUCTURE), structure, "the names made elements")
                    text = page.evaluate(SHOWN)
                    for name in shown:
                        self.assertIn(name, text)
                    self.assertEqual(browser.dialogs(since), [])
                    link = self.link(page)
                    self.assertIsNotNone(link)
                    self.assertEqual(link["name"], os.path.basename(modified))
                    with open(self.download(browser, page, case_folder), "rb") as f:
                        self.assertTrue(f.read() == new, "the download is not MODIFIED")
                    page.close()

    def test_facts_before_a_pick(self):
        """The page states the size and MD5 of the file the patch is for before anything is
        picked, and the picked file's size against them at once."""
        with harness.new_browser() as browser, tempfile.TemporaryDirectory() as folder:
            html, _, _ = self.made_page(folder, "foo.bin", "bar.bin")
            write_files(folder, {"short.bin": FOO[:100]})
            page = browser.open(page_url(html, "download"))
            try:
                self.assertEqual(facts(page), {"expected": (None, f"foo.bin, 120 bytes, MD5 {FOO_MD5.lower()}")})
                page.set_files("#source", [os.path.join(folder, "short.bin")])
                self.assertEqual(facts(page)["size"], ("false", "✗ the patch needs 120 bytes"))
                self.run_line_built_in(page, os.path.join(folder, "short.bin"))
                self.assertEqual(verdict(page)[0], "false")
                self.assertIn("the file you picked, short.bin, is 100 bytes", verdict(page)[1])
                self.run_line_built_in(page, os.path.join(folder, "foo.bin"))
                self.assertEqual(verdict(page), ("true", "✓ Done: foo.bin patched into bar.bin, 130 bytes: "
                                                 "offered for download below."))
                # The patched file picked: no old verdict over it, and its size says what it may be.
                page.set_files("#source", [os.path.join(folder, "bar.bin")])
                self.assertEqual(verdict(page), (None, ""))
                self.assertIsNone(self.link(page))
                self.assertEqual(facts(page)["size"], ("false", "✗ the patch needs 120 bytes; it has the size of "
                                                       "bar.bin: it may already be patched"))
            finally:
                page.close()

    def test_a_new_file_from_the_empty_source(self):
        """A page made from /dev/null makes its file from nothing: there is no file to pick."""
        with harness.new_browser() as browser, tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"new.txt": b"hello\n"})
            made = native(harness.MAKE, ["--html", "/dev/null", "new.txt"], folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            html = os.path.join(folder, "made.html")
            pathlib.Path(html).write_bytes(made.stdout)
            page = browser.open(page_url(html, "download"))
            try:
                self.wait_loaded(page)
                self.assertEqual(page.evaluate("document.getElementById('built-in-about').textContent"),
                                 "This page makes new.txt from nothing: there is no file to pick.")
                self.assertEqual(self.shown(page, "source-field"), [False])
                page.evaluate("document.getElementById('run').click()", gesture=True)
                self.wait_done(page, 60)
                self.assertEqual(verdict(page)[0], "true", verdict(page)[1])
                self.assertEqual(pathlib.Path(self.download(browser, page, folder)).read_bytes(), b"hello\n")
            finally:
                page.close()

    def test_size_past_two_to_the_53(self):
        """The patch's size is shown to the byte however large: a script would round a JSON number
        (9223372036854776000 for 2^63 - 1)."""
        size = (1 << 63) - 1
        with open(harness.PAGE, "rb") as f:
            built = f.read()
        slot = b'<script type="application/json" id="built-in">null</script>'
        self.assertEqual(built.count(slot), 1)
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"a.bin": b"abc", "b.bin": b"abd"})
            made = native(harness.MAKE, ["--html", "a.bin", "b.bin"], folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            made_object = json.loads(made.stdout.split(b'id="built-in">', 1)[1].split(b"</script>", 1)[0])
            self.assertEqual(made_object["size"], "3", "the size is written as text")
            made_object["size"] = str(size)
            html = os.path.join(folder, "huge.html")
            with open(html, "wb") as f:
                f.write(built.replace(slot, slot.replace(b"null", json.dumps(made_object).encode())))
            with harness.new_browser() as browser:
                page = browser.open(page_url(html, None))
                self.assertEqual(page.evaluate("document.getElementById('built-in-size').textContent"), f"{size:,}")
                page.close()

    def test_the_new_file_digest(self):
        """A built-in line that gives the new file's digest (md5=) shows it among the facts, and a page
        whose codes do not make that file refuses it in the patch's words, writing nothing."""
        with open(harness.PAGE, "rb") as f:
            built = f.read()
        slot = b'<script type="application/json" id="built-in">null</script>'
        new = patched(FOO, 130, (3, b"\xfe\xed"), (125, b"tail"))
        digest = hashlib.md5(new).hexdigest()
        with harness.new_browser() as browser, tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.bin": FOO, "bar.bin": new})
            made = native(harness.MAKE, ["--html", "foo.bin", "bar.bin"], folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            made_object = json.loads(made.stdout.split(b'id="built-in">', 1)[1].split(b"</script>", 1)[0])
            codes = [word for word in made_object["arguments"][5:] if not word.lower().startswith("md5=")]
            changed = codes[0][:-1] + ("0" if codes[0][-1] != "0" else "1")
            for what, words, ok, says, fact in (
                    ("as made", codes, "true", "✓ Done: foo.bin patched into bar.bin, 130 bytes",
                     f"✓ {digest}, as the patch says"),
                    ("a code changed", [changed, *codes[1:]], "false", "✗ Not done: The file you picked, foo.bin, is "
                     "the file the patch is for, but the patch's codes do not make the file the patch was made for: "
                     "bar.bin would have the MD5 ", f"; the patch says {digest}")):
                with self.subTest(what):
                    made_object["arguments"][5:] = [*words, f"md5={digest.upper()}"]
                    html = os.path.join(folder, f"{what}.html")
                    with open(html, "wb") as f:
                        f.write(built.replace(slot, slot.replace(b"null", json.dumps(made_object).encode())))
                    page = browser.open(page_url(html, "download"))
                    try:
                        self.run_line_built_in(page, os.path.join(folder, "foo.bin"))
                        self.assertEqual(verdict(page)[0], ok)
                        self.assertIn(says, verdict(page)[1])
                        self.assertIn(fact, facts(page)["made"][1])
                        self.assertEqual(facts(page)["made"][0], ok)
                        if ok == "true":
                            self.assertEqual(pathlib.Path(self.download(browser, page, folder)).read_bytes(), new)
                        else:
                            self.assertIsNone(self.link(page))
                    finally:
                        page.close()

    def run_line_built_in(self, page, source: str) -> None:
        page.set_files("#source", [source])
        page.evaluate("document.getElementById('run').click()", gesture=True)
        self.wait_done(page, 120)


# Pairs whose page the make mode downloads: (what, ORIGINAL, its bytes, MODIFIED, its bytes). A line
# too long for a shell is no line, but the page takes it.
SCATTERED = os.urandom(70000)
MADE_PAGES = [
    ("a grown file", "app-1.0.bin", FOO, "app-1.1.bin", patched(FOO, 200, (18, b"\x34\x56"), (190, b"xyz"))),
    ("names that a shell quotes", "it's a b.bin", FOO, "new name & co.bin", patched(FOO, 120, (0, b"\x00"))),
    ("every byte changed, too many for a line", "all.bin", SCATTERED, "all-new.bin",
     bytes(b ^ 0xFF for b in SCATTERED)),
]


@unittest.skipIf(MISSING, MISSING)
class MakeMode(SharedBrowserTest):
    """Make mode's results and what comes after them: copied lines, a line tried in Apply mode and
    the page made for the patch; and each mode showing its own results alone."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())
        self.page = self.browser.open(page_url(harness.PAGE, None))
        self.addCleanup(self.page.close)

    def made(self, original: str, old: bytes, modified: str, new: bytes) -> None:
        """Makes the line for the pair in the page, in the test's folder."""
        write_files(self.folder, {original: old, modified: new})
        self.make_line(self.page, os.path.join(self.folder, original), os.path.join(self.folder, modified))

    def native_line(self, *options) -> str:
        made = native(harness.MAKE, [*options, "foo.bin", "bar.bin"], self.folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        return made.stdout.decode().rstrip("\n")

    def test_nothing_before_a_run(self):
        page = self.page
        page.evaluate("document.getElementById('show-make').click()")
        boxes = "[...document.querySelectorAll('#make-mode :is(h2, pre, a, button:not(#make))')]" \
                ".filter(e => e.getClientRects().length > 0).length"
        self.assertEqual(page.evaluate(boxes), 0)
        self.assertEqual(self.shown(page, "made-why", "made-page-form"), [False, False])
        # Without the files, a sentence says why, and still no box shows.
        page.set_files("#original", [os.path.join(os.path.dirname(os.path.abspath(harness.PAGE)), "vornbek.html")])
        page.evaluate("document.getElementById('make').click()", gesture=True)
        self.assertEqual(page.evaluate("document.getElementById('made-why').textContent"),
                         "Pick the original and the modified file first.")
        self.assertEqual(self.shown(page, "made-why"), [True])
        self.assertEqual(page.evaluate(boxes), 0)

    @chromium_only("the clipboard's permissions and the page's focus, set over CDP")
    def test_copy(self):
        """Each Copy puts its box's line on the clipboard; without the Clipboard API the page copies
        the selected line, and where it cannot do that either it leaves the line selected and says so."""
        page = self.page
        self.made("foo.bin", FOO, "bar.bin", patched(FOO, 130, (3, b"\x01")))
        self.browser.send("Browser.grantPermissions", {"permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        page.send("Emulation.setFocusEmulationEnabled", {"enabled": True})
        note = "document.getElementById('copy-cmd-note').textContent"
        for form, options in (("posix", []), ("cmd", ["--cmd"])):
            with self.subTest(form):
                page.evaluate("navigator.clipboard.writeText('')")
                page.evaluate(f"document.getElementById('copy-{form}').click()", gesture=True)
                self.assertEqual(page.evaluate("navigator.clipboard.readText()"), self.native_line(*options))
                self.assertEqual(page.evaluate(f"document.getElementById('copy-{form}').textContent"), "Copied")
        # A new line, made at once: no button says it copied it.
        page.evaluate("document.getElementById('make').click()", gesture=True)
        self.wait_done(page, 120)
        self.assertEqual(page.evaluate("['copy-posix', 'copy-cmd'].map(id => document.getElementById(id).textContent)"),
                         ["Copy", "Copy"])
        page.evaluate("window.realClipboard = navigator.clipboard;"
                      "Object.defineProperty(navigator, 'clipboard', {value: undefined, configurable: true})")
        for what, copies in (("without the Clipboard API", True), ("without any way to copy", False)):
            with self.subTest(what):
                page.evaluate("realClipboard.writeText(''); getSelection().removeAllRanges()")
                if not copies:
                    page.evaluate("document.execCommand = () => false")
                page.evaluate("document.getElementById('copy-cmd').click()", gesture=True)
                self.assertEqual(page.evaluate("getSelection().toString()"), self.native_line("--cmd"))
                self.assertEqual(page.evaluate("realClipboard.readText()"), self.native_line("--cmd") if copies else "")
                self.assertEqual(page.evaluate(note), "" if copies else
                                 "The line is selected: press Ctrl+C (⌘C on a Mac) to copy it.")

    def test_picks_changed(self):
        """Other files picked after a line was made: the old line goes, with its buttons and page,
        and a sentence says to make the line again."""
        page = self.page
        self.made("foo.bin", FOO, "bar.bin", patched(FOO, 130, (3, b"\x01")))
        write_files(self.folder, {"baz.bin": patched(FOO, 120, (0, b"\x02"))})
        page.set_files("#modified", [os.path.join(self.folder, "baz.bin")])
        self.assertEqual(self.shown(page, "made-posix", "made-cmd", "copy-posix", "try-line", "made-page-form"),
                         [False] * 5)
        self.assertEqual(page.evaluate("document.getElementById('make-note').textContent"),
                         'Other files are picked: press "Make the line" for their line.')
        page.evaluate("document.getElementById('make').click()", gesture=True)
        self.wait_done(page, 120)
        self.assertIn("baz.bin", page.evaluate("document.getElementById('made-posix').textContent"))
        self.assertEqual(page.evaluate("document.getElementById('make-note').textContent"), "")

    def test_try_line(self):
        """Try this line: Apply mode, the POSIX line in it and the original picked; it patches. Where
        the browser lets the page pick no file, the line is there and the page says to pick it."""
        page = self.page
        new = patched(FOO, 130, (3, b"\x01"), (125, b"end"))
        self.made("foo.bin", FOO, "bar.bin", new)
        page.evaluate("document.getElementById('try-line').click()", gesture=True)
        self.assertEqual(self.shown(page, "apply-mode", "make-mode"), [True, False])
        self.assertEqual(page.evaluate("document.getElementById('line').value"), self.native_line())
        self.assertEqual(page.evaluate("[...document.getElementById('source').files].map(f => f.name)"), ["foo.bin"])
        page.evaluate("document.getElementById('run').click()", gesture=True)
        self.wait_done(page, 120)
        self.assertEqual(self.messages(page), SUCCESS)
        with open(self.download(self.browser, page, self.folder), "rb") as f:
            self.assertTrue(f.read() == new, "the download is not MODIFIED")
        # A browser without DataTransfer: the page cannot pick the file.
        other = self.browser.open(page_url(harness.PAGE, None))
        self.addCleanup(other.close)
        self.make_line(other, os.path.join(self.folder, "foo.bin"), os.path.join(self.folder, "bar.bin"))
        other.evaluate("window.DataTransfer = undefined; document.getElementById('try-line').click()", gesture=True)
        self.assertEqual(other.evaluate("document.getElementById('line').value"), self.native_line())
        self.assertEqual(other.evaluate("document.getElementById('source').files.length"), 0)
        self.assertIn("Pick foo.bin as the source", other.evaluate("document.getElementById('note').textContent"))

    def test_make_page(self):
        """The page downloaded is the one vornbek-make --html writes, byte for byte, and it makes
        MODIFIED from ORIGINAL in the browser."""
        for what, original, old, modified, new in MADE_PAGES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {original: old, modified: new})
                page = self.browser.open(page_url(harness.PAGE, None))
                try:
                    self.make_line(page, os.path.join(folder, original), os.path.join(folder, modified))
                    line = native(harness.MAKE, ["--", original, modified], folder)
                    self.assertEqual(self.shown(page, "made-posix", "made-page-form"), [line.returncode == 0, True])
                    saved = self.download(self.browser, page, folder, control="make-page")
                    made = native(harness.MAKE, ["--html", "--", original, modified], folder)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    with open(saved, "rb") as f:
                        self.assertTrue(f.read() == made.stdout, "not the page vornbek-make --html writes")
                    self.assertEqual(os.path.basename(saved), f"{modified}.html")
                finally:
                    page.close()
                made_page = self.browser.open(page_url(saved, None))
                try:
                    made_page.set_files("#source", [os.path.join(folder, original)])
                    made_page.evaluate("document.getElementById('run').click()", gesture=True)
                    self.wait_done(made_page, 120)
                    self.assertEqual(self.messages(made_page), SUCCESS)
                    with open(self.download(self.browser, made_page, folder), "rb") as f:
                        self.assertTrue(f.read() == new, "the made page's download is not MODIFIED")
                finally:
                    made_page.close()

    def test_modes(self):
        """Each mode shows its own last results alone, and nothing before its first run."""
        page = self.page
        apply_results = ("messages", "outcome", "progress")
        page.evaluate("document.getElementById('show-make').click()")
        self.assertEqual(self.shown(page, *apply_results), [False] * 3)
        page.evaluate("document.getElementById('show-apply').click()")
        self.assertEqual(self.shown(page, "make-mode"), [False])
        write_files(self.folder, {"foo.bin": FOO})
        self.run_line(page, os.path.join(self.folder, "foo.bin"), f"foo.bin 121 {FOO_MD5} 121 bar.bin 00000000:41")
        applied = self.messages(page) + self.messages(page, "err")
        self.assertIn("Different file size", applied)
        self.made("foo.bin", FOO, "bar.bin", patched(FOO, 120, (0, b"A")))
        self.assertEqual(self.shown(page, *apply_results), [False] * 3)
        self.assertEqual(self.shown(page, "made-posix"), [True])
        for _ in range(2):
            page.evaluate("document.getElementById('show-apply').click()")
            self.assertEqual(self.shown(page, "messages", "made-posix"), [True, False])
            self.assertEqual(self.messages(page) + self.messages(page, "err"), applied)
            page.evaluate("document.getElementById('show-make').click()")
            self.assertEqual(self.shown(page, "messages", "made-posix"), [False, True])
            self.assertEqual(page.evaluate("document.getElementById('made-posix').textContent"), self.native_line())

    @chromium_only("the pictures docs/ shows are Chromium's")
    def test_pictures(self):
        """Make mode after a run, as a desktop and as a phone show it, beside the page's picture."""
        self.made("app-1.0.bin", FOO, "app-1.1.bin", patched(FOO, 200, (18, b"\x34\x56"), (190, b"xyz")))
        for width, height, mobile in ((1280, 800, False), (390, 844, True)):
            self.page.viewport(width, height, mobile=mobile)
            picture = self.page.screenshot(full=False)
            self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
            path = os.path.join(os.path.dirname(os.path.abspath(harness.SCREENSHOT)), f"page-make-{width}.png")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(picture)
            print(f"\nmake mode after a run, {width}×{height}: {path}", flush=True)

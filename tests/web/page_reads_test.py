"""The page reading the picked files for its Worker, as where the Worker can read none (WebKit's, of
a page opened from a file): forced through the page's hook, Apply, Make and Set against the native
programs, with the core suspended by the browser and unwound by itself (#wait=no)."""
import filecmp
import hashlib
import json
import os
import pathlib
import tempfile
import unittest

import harness
from harness import (FOO, FOO_MD5, MIB, MISSING, SharedBrowserTest, has_private_files, native, page_url, patched,
                     verdict, write_files)
from sets_test import Sets

# Three of the page's slices of 4 MiB, the last a short one; the new file changes the first, the
# second and the third, one change across the first two, and grows past the source's end.
SOURCE = bytes((i * 131 + 17) % 251 for i in range(9 * MIB + 77))
MODIFIED = patched(SOURCE, 9 * MIB + 200, (5, b"\x01\x02"), (4 * MIB - 2, b"edge"), (9 * MIB + 70, b"tail" * 30))
SLICES = [0, 4 * MIB, 8 * MIB]
# The core waits for each slice suspended by the browser (JavaScript Promise Integration), or, told
# it cannot be, unwound by itself; from a file, as the page opened so in WebKit.
WAITS = [("suspended", "memory"), ("unwound", "memory&wait=no")]
# Forces the page to read, and records the slices the Worker asks of it.
READ_ON_PAGE = """window.asked = [];
    vornbekPage.state.readOnPage = true;
    vornbekPage.state.worker.addEventListener('message', (event) => {
      if (event.data.type === 'read') asked.push([event.data.key, event.data.start]);
    }); true"""


@unittest.skipIf(MISSING, MISSING)
class PageReads(SharedBrowserTest):
    """Every picked file read by the page a slice at a time, each slice asked for once and in order,
    and the results those of the native programs."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())
        write_files(self.folder, {"src.bin": SOURCE, "mod.bin": MODIFIED})
        made = native(harness.MAKE, ["--", "src.bin", "mod.bin"], self.folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.line = made.stdout.decode().strip()

    def open(self, save: str):
        page = self.browser.open(page_url(harness.PAGE, save))
        self.addCleanup(page.close)
        self.wait_loaded(page)
        page.evaluate(READ_ON_PAGE)
        return page

    def test_apply(self):
        for wait, save in WAITS:
            with self.subTest(wait):
                page = self.open(save)
                self.run_line(page, os.path.join(self.folder, "src.bin"), self.line)
                self.assertEqual(page.evaluate("asked"), [["source", start] for start in SLICES])
                native_folder = os.path.join(self.folder, wait)
                write_files(native_folder, {"src.bin": SOURCE})
                self.check_against_native(self.browser, page, self.folder, self.line.split()[1:], native_folder)

    def test_make(self):
        for wait, save in WAITS:
            with self.subTest(wait):
                page = self.open(save)
                self.make_line(page, os.path.join(self.folder, "src.bin"), os.path.join(self.folder, "mod.bin"))
                self.assertEqual(page.evaluate("document.getElementById('made-posix').textContent"), self.line)
                self.assertEqual(page.evaluate("asked"), [[key, start] for key in ("original", "modified")
                                                          for start in SLICES])

    def test_set(self):
        """Its files picked together, and a folder (the page's private one standing in for one picked)."""
        text = f"{self.line.replace(' mod.bin ', ' new/src.bin ')}\nvornbek foo.bin 120 {FOO_MD5} 120 foo.bin 00000012:3456\n"
        files = {"src.bin": SOURCE, "foo.bin": FOO}
        native_folder = os.path.join(self.folder, "native")
        write_files(native_folder, files)
        write_files(self.folder, {"foo.bin": FOO})
        pathlib.Path(native_folder, "new").mkdir()
        pathlib.Path(self.folder, "the.set").write_text(text)
        run = native(harness.NATIVE, ["--set", os.path.join(self.folder, "the.set")], native_folder)
        self.assertEqual(run.returncode, 0, run.stderr)
        for wait, save in WAITS:
            with self.subTest(wait):
                page = self.open(save)
                page.evaluate("document.getElementById('show-set').click()")
                page.set_files("#set-files", [os.path.join(self.folder, name) for name in files])
                self.run_set(page, text)
                self.assertEqual(self.messages(page), run.stdout.decode().splitlines())
                self.assertEqual(page.evaluate("asked"), [["source", start] for start in SLICES + [0]])
                for number, name in ((1, "new/src.bin"), (2, "foo.bin")):
                    saved = self.download(self.browser, page, self.folder,
                                          click=f"document.querySelector('#set-results a[data-line=\"{number}\"]')")
                    self.assertTrue(filecmp.cmp(saved, os.path.join(native_folder, name), shallow=False), name)
        with self.subTest("a folder"):
            page = self.open("download&wait=no")
            if not has_private_files(page):
                self.skipTest("no private file system to stand in for a picked folder here")
            page.evaluate("document.getElementById('show-set').click()")
            Sets.put_folder(page, files, "")
            self.run_set(page, text)
            self.assertEqual(verdict(page)[0], "true", verdict(page)[1])
            # The folder's files by their SHA-256 (9 MiB is too long for held_folder's one string).
            held = page.evaluate("""(async () => {
                const top = await (await navigator.storage.getDirectory()).getDirectoryHandle('set');
                const held = {};
                for (const path of ['src.bin', 'new/src.bin', 'foo.bin']) {
                    const parts = path.split('/');
                    let folder = top;
                    for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part);
                    const bytes = await (await (await folder.getFileHandle(parts.pop())).getFile()).arrayBuffer();
                    held[path] = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
                        .map((byte) => byte.toString(16).padStart(2, '0')).join('');
                }
                return held;
            })()""")
            self.assertEqual(held, {name: hashlib.sha256(pathlib.Path(native_folder, name).read_bytes()).hexdigest()
                                    for name in ("src.bin", "new/src.bin", "foo.bin")})

    def test_a_read_that_fails(self):
        """A slice the page cannot read (the file went after it was picked) is the run's file error."""
        for wait, save in WAITS:
            with self.subTest(wait):
                path = os.path.join(self.folder, f"gone-{wait}.bin")
                write_files(self.folder, {os.path.basename(path): SOURCE})
                page = self.open(save)
                page.set_files("#source", [path])
                os.remove(path)
                page.evaluate(f"document.getElementById('line').value = {json.dumps(self.line)}")
                page.evaluate("document.getElementById('run').click()", gesture=True)
                self.wait_done(page, 60)
                self.assertEqual(verdict(page)[0], "false")
                # Each browser names the failed read its own way: NotFoundError, or AbortError (Firefox).
                self.assertRegex(self.messages(page, "err")[0],
                                 r"^vornbek: cannot read 'src.bin': (NotFoundError|AbortError): ")

    def run_set(self, page, text: str) -> None:
        page.evaluate(f"document.getElementById('set-line').value = {json.dumps(text)}")
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        self.wait_done(page, 120)

"""A source that changes under the page: while the page reads it (SourceChanged), and after the run
proved it, before the result is saved (ChangedAfterTheProof)."""
import hashlib
import json
import os
import tempfile
import time
import unittest

import harness
from harness import (BANNER, MIB, MISSING, NO_USER_AGENT_DATA, SUCCESS, TWO_SLICES, TWO_SLICES_MD5, Line,
                     PageTest, has_private_files, page_url, prepare, private_files, verdict, write_files)


def grow(path: str) -> None:
    with open(path, "ab") as f:
        f.write(b"x")


# A source changed while the page reads it: (what, the change, the lines for each way the page
# keeps and saves). Grown or cut short, the run fails as the native tool's does; one removed was
# opened before, and in Chromium the stream reads it whole, as the native tool reads an open file
# (the old path reads each slice anew, and finds it gone; so does Firefox's stream). Its copy is then
# offered; a result that refers to it cannot be saved, and the page says so.
FAILED_READ = [BANNER, "File error"]
REMOVED = SUCCESS if harness.ENGINE == "chromium" else FAILED_READ
CHANGED = [
    ("grown", grow, {"download": FAILED_READ, "disk": FAILED_READ, "download&wait=no": FAILED_READ}),
    ("cut short", lambda path: os.truncate(path, 100 * MIB),
     {"download": FAILED_READ, "disk": FAILED_READ, "download&wait=no": FAILED_READ}),
    ("removed", os.remove, {"download": REMOVED, "disk": REMOVED, "download&wait=no": FAILED_READ}),
]


@unittest.skipIf(MISSING, MISSING)
class SourceChanged(PageTest):
    """The source changed once the page has begun to read it: a result is offered only where the
    run proved it, and it is then the proven bytes patched; nothing else is left in the private
    file system."""

    def test_changed_during_the_run(self):
        with harness.new_browser() as browser:
            for what, change, outcomes in CHANGED:
                for save, expected in outcomes.items():
                    with self.subTest(what, save=save), tempfile.TemporaryDirectory() as folder:
                        source = os.path.join(folder, "big.bin")
                        data = os.urandom(MIB) * 300
                        write_files(folder, {"big.bin": data})
                        page = browser.open(page_url(harness.PAGE, save))
                        try:
                            page.set_files("#source", [source])
                            digest = hashlib.md5(data).hexdigest()
                            line = f"big.bin {len(data)} {digest} {len(data)} out.bin 00000000:41"
                            page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                            page.evaluate("document.getElementById('run').click()", gesture=True)
                            # Changed once the reading has begun.
                            deadline = time.monotonic() + 60
                            while not page.evaluate("document.getElementById('progress').value > 0"):
                                self.assertNotIn(page.evaluate("document.body.dataset.state"), ("done", "failed"),
                                                 self.messages(page, "err"))
                                self.assertLess(time.monotonic(), deadline, "the reading did not begin")
                            change(source)
                            self.wait_done(page, 120)
                            self.assertEqual(self.messages(page), expected, self.messages(page, "err"))
                            offered = private_files(page)
                            if expected == SUCCESS and save == "download":
                                self.assertEqual(offered, [])
                                self.assert_not_downloaded(browser, page, folder)
                            elif expected == SUCCESS:
                                # A copy in the private files; without them (WebKitGTK), in memory.
                                self.assertEqual(len(offered), 1 if has_private_files(page) else 0, offered)
                                with open(self.download(browser, page, folder), "rb") as f:
                                    self.assertTrue(f.read() == b"A" + data[1:], "not the source patched")
                            else:
                                self.assertIsNone(self.link(page))
                                self.assertEqual(offered, [])
                                # The reason is the source's, not the result's that the page reads it as.
                                reason = self.messages(page, "err")
                                self.assertTrue(reason[0].startswith("vornbek: cannot read 'big.bin'"), reason)
                                ok, text = verdict(page)
                                self.assertEqual(ok, "false")
                                self.assertIn("The file you picked, big.bin, could not be read to its end", text)
                        finally:
                            page.close()


def rewrite(path: str) -> None:
    """Changes the file's first bytes, its size kept; its time moves on as with any write."""
    with open(path, "r+b") as f:
        first = f.read(4)
        f.seek(0)
        f.write(bytes(b ^ 0xFF for b in first))


def whole_second(path: str) -> None:
    """Gives the file a time of whole seconds, as a file system with no finer times keeps."""
    seconds = int(os.stat(path).st_mtime) - 5
    os.utime(path, ns=(seconds * 10**9, seconds * 10**9))


def rewrite_in_the_same_second(path: str) -> None:
    """A change that a file system of whole seconds shows no time for: rewritten, the time put back."""
    kept = os.stat(path).st_mtime_ns
    rewrite(path)
    os.utime(path, ns=(kept, kept))


# The source changed after the run proved it, then the result saved: (what, #save=, what is done to
# the source before the run, a script for the page before the run, the change, whether the result is
# a copy in the private file system or in memory, or None for a reference, which must refuse).
CHANGED_AFTER = [
    ("a reference, downloaded", "download", None, None, rewrite, None),
    ("a reference, downloaded from a page opened from a file", None, None, None, rewrite, None),
    ("a reference, saved into a chosen file", "writable", None, None, rewrite, None),
    ("a reference to a file gone", "download", None, None, os.remove, None),
    ("a time of whole seconds: a copy", "download", whole_second, None, rewrite_in_the_same_second, "disk"),
    ("another browser: a copy", "download", None, NO_USER_AGENT_DATA, rewrite, "disk"),
    ("another browser, a page opened from a file: a copy kept by the browser", None, None, NO_USER_AGENT_DATA,
     rewrite, "memory"),
]


@unittest.skipIf(MISSING, MISSING)
class ChangedAfterTheProof(PageTest):
    """A source changed after the run proved it: what is saved is the proven result, or nothing,
    and the page says why. Chromium refuses to read a picked file whose time or size changed; where
    that cannot be relied on (a time of whole seconds, another browser) the page keeps a copy."""

    def test_saved_after_a_change(self):
        with harness.new_browser() as browser:
            for what, save, before, script, change, copy in CHANGED_AFTER:
                with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                    if copy is None and harness.ENGINE != "chromium":
                        self.skipTest("Chromium only: a result that refers to the picked file")
                    args = ["two.bin", str(len(TWO_SLICES)), TWO_SLICES_MD5, str(len(TWO_SLICES) + 9), "out.bin",
                            "00000000:4142", "003FFFFF:4344", f"{len(TWO_SLICES) + 2:08X}:45"]
                    case = Line(what, " ".join(args), "Patched successfully", {"two.bin": TWO_SLICES})
                    source, native_folder = prepare(case, folder)
                    if before is not None:
                        before(source)
                    page = browser.open(page_url(harness.PAGE, save))
                    try:
                        if script is not None:
                            page.evaluate(script)
                        self.run_line(page, source, case.line)
                        self.assertEqual(self.messages(page), SUCCESS)
                        kept = private_files(page) if save is not None else []
                        # Without private files (WebKitGTK) the copy is kept in memory.
                        self.assertEqual(len([name for name in kept if name.startswith("vornbek-result-")]),
                                         1 if copy == "disk" and has_private_files(page) else 0, kept)
                        change(source)
                        if copy is not None:
                            self.check_against_native(browser, page, folder, args, native_folder)
                        elif save == "writable":
                            page.evaluate("document.getElementById('save').click()", gesture=True)
                            deadline = time.monotonic() + 30
                            while page.evaluate("document.getElementById('run').disabled") and \
                                    time.monotonic() < deadline:
                                time.sleep(0.05)
                            self.assertRegex(page.evaluate("document.getElementById('note').textContent"),
                                             r"^Not saved: two.bin changed or went away after the run proved it")
                            # The save right after the run holds the result; the one after the change nothing.
                            saved = page.evaluate("""navigator.storage.getDirectory().then(async (root) => {
                                const sizes = [];
                                for await (const [name, handle] of root.entries()) {
                                    if (name.startsWith('vornbek-saved-')) sizes.push([name, (await handle.getFile()).size]);
                                }
                                return sizes.sort().map(([, size]) => size);
                            })""")
                            self.assertEqual(saved, [len(TWO_SLICES) + 9, 0])
                        else:
                            self.assert_not_downloaded(browser, page, folder)
                            # Past the page's look, the browser's download of the result fails whole.
                            since = browser.mark()
                            page.evaluate("(() => { const a = document.createElement('a');"
                                          " a.href = URL.createObjectURL(vornbekPage.state.result.file); a.download = 'past.bin';"
                                          " document.body.append(a); a.click(); })()", gesture=True)
                            guid = browser.wait_event("Browser.downloadWillBegin", since=since)["guid"]
                            end = browser.wait_event("Browser.downloadProgress", since=since, timeout=60,
                                                     predicate=lambda p: p["guid"] == guid and p["state"] != "inProgress")
                            self.assertNotEqual(end["state"], "completed")
                    finally:
                        page.close()

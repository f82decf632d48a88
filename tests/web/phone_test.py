"""Phone: the page at a phone's 390×844, where what a run shows must come into view without the
person scrolling, and nothing may be wider than the screen; and the page's small ways in: files
dropped anywhere, a patch's file loaded into Apply mode, the picked file's MD5, Copy's note beside
its button and Cancel's verdict, which is no failure."""
import hashlib
import json
import os
import tempfile
import time
import unittest

import harness
from harness import (FOO, FOO_MD5, MIB, MISSING, SharedBrowserTest, chromium_only, facts, facts_with_md5,
                     page_url, patched, verdict, write_files)

GOOD = f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
# The picked file's right size, the wrong MD5: a verdict with both digests in it.
WRONG = f"vornbek foo.bin 120 {'0' * 32} 120 bar.bin 00000012:3456"

# For each element by id, whether it is wholly inside the window: shown, and not scrolled out of it.
IN_VIEW = """((ids) => ids.map((id) => {
    const box = document.getElementById(id).getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
}))"""
# What is wider than the screen, and by how much the page scrolls sideways (against clientWidth: a
# scroll bar that takes room from the window, as Firefox's does, is no overflow).
TOO_WIDE = """[[...document.querySelectorAll('body *')].filter((each) => {
    const box = each.getBoundingClientRect();
    return box.width > 0 && (box.right > innerWidth + 0.5 || box.left < -0.5);
}).map((each) => each.id || each.tagName),
    document.documentElement.scrollWidth - document.documentElement.clientWidth]"""
# Every digest shown: its text and the number of lines it takes.
DIGESTS = "[...document.querySelectorAll('.digest')].filter((d) => d.getClientRects().length > 0)" \
          ".map((d) => [d.textContent, d.getClientRects().length])"
# The Worker is ready only once the test calls workerReady(): a run stays running meanwhile.
HOLD_WORKER = ("{ const gate = new Promise((resolve) => { window.workerReady = resolve; }); "
               "vornbekPage.state.ready = vornbekPage.state.ready.then((value) => gate.then(() => value)); } true")


def drop(page, target: str, files: dict) -> bool:
    """Drops files (name to bytes) on the element target (a selector) as a person would; returns
    whether the page kept the browser from opening them."""
    made = ", ".join(f"new File([new Uint8Array({json.dumps(list(data))})], {json.dumps(name)})"
                     for name, data in files.items())
    return page.evaluate(f"""(() => {{
        const transfer = new DataTransfer();
        for (const file of [{made}]) transfer.items.add(file);
        const over = new DragEvent('dragover', {{ dataTransfer: transfer, bubbles: true, cancelable: true }});
        const at = document.querySelector({json.dumps(target)});
        const overTaken = !at.dispatchEvent(over);
        return overTaken && !at.dispatchEvent(new DragEvent('drop', {{ dataTransfer: transfer, bubbles: true,
                                                                       cancelable: true }}));
    }})()""")


def picked(page, field: str) -> list:
    return page.evaluate(f"[...document.getElementById('{field}').files].map((file) => file.name)")


@unittest.skipIf(MISSING, MISSING)
class Phone(SharedBrowserTest):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vornbek-phone-")
        self.addCleanup(lambda: __import__("shutil").rmtree(self.folder, ignore_errors=True))
        write_files(self.folder, {"foo.bin": FOO})
        self.page = self.browser.open(page_url(harness.PAGE, "memory"))
        self.addCleanup(self.page.close)
        self.wait_loaded(self.page)

    def wait_for(self, expression: str, timeout: float = 30):
        deadline = time.monotonic() + timeout
        while not (value := self.page.evaluate(expression)):
            self.assertLess(time.monotonic(), deadline, f"never came to {expression}")
            time.sleep(0.02)
        return value

    def picked_fact(self, name: str = "") -> str:
        """The picked file's row (of the file named name, where given) once its MD5 is known."""
        return facts_with_md5(self.page, name)["picked"][1]

    def start_held(self, line: str) -> None:
        """At the top of the page, a run of line on foo.bin that stays running (see HOLD_WORKER)."""
        page = self.page
        page.evaluate(HOLD_WORKER)
        self.addCleanup(page.evaluate, "window.workerReady()")
        page.set_files("#source", [os.path.join(self.folder, "foo.bin")])
        page.evaluate(f"""(() => {{ const line = document.getElementById('line');
            line.value = {json.dumps(line)}; line.dispatchEvent(new Event('input')); line.focus();
            window.scrollTo(0, 0); }})()""")
        self.picked_fact()
        page.evaluate("document.getElementById('run').click()", gesture=True)
        self.wait_for("!document.getElementById('cancel').hidden")

    @chromium_only("it watches focus and slows the page through DevTools' emulation")
    def test_a_run_in_view(self):
        """At 390×844, with the page scrolled to its top and a long line: while a run goes, its
        progress and Cancel are in view; after it, the verdict and the download (or, for a failure,
        the verdict); the focus stays where it was; nothing is wider than the screen and no digest
        breaks over two lines, in Apply and in Set mode."""
        page = self.page
        page.viewport(390, 844, mobile=True)
        page.send("Emulation.setFocusEmulationEnabled", {"enabled": True})
        codes = " ".join(f"{i:08X}:00" for i in range(0, 120, 3))
        for what, line, ok, in_view in (
                ("done", f"{GOOD} {codes}", "true", ["verdict", "download"]),
                ("not done", f"{WRONG} {codes}", "false", ["verdict"])):
            with self.subTest(what):
                self.start_held(line)
                self.assertEqual(page.evaluate(IN_VIEW + "(['progress', 'cancel'])"), [True, True])
                self.assertEqual(page.evaluate("document.activeElement.id"), "line")
                page.evaluate("window.scrollTo(0, 0); window.workerReady()")
                self.wait_done(page, 60)
                self.assertEqual(verdict(page)[0], ok)
                self.assertEqual(page.evaluate(IN_VIEW + f"({json.dumps(in_view)})"), [True] * len(in_view))
                self.assertEqual(page.evaluate("document.activeElement.id"), "line")
                self.assertEqual(page.evaluate(TOO_WIDE), [[], 0])
                shown = page.evaluate(DIGESTS)
                self.assertIn(FOO_MD5.lower(), [text.lower() for text, _ in shown])
                self.assertEqual([lines for _, lines in shown], [1] * len(shown), shown)
        with self.subTest("while the file is read"):
            # The progress in words under the bar: Cancel stays in view below it. Slowed down, so that
            # the file is still being read when the page is looked at.
            big = os.urandom(MIB) * 200
            write_files(self.folder, {"big.bin": big})
            page.send("Emulation.setCPUThrottlingRate", {"rate": 8})
            self.addCleanup(page.send, "Emulation.setCPUThrottlingRate", {"rate": 1})
            page.set_files("#source", [os.path.join(self.folder, "big.bin")])
            page.evaluate(f"""(() => {{ const line = document.getElementById('line');
                line.value = 'big.bin {len(big)} {hashlib.md5(big).hexdigest()} {len(big)} out.bin {codes}';
                line.dispatchEvent(new Event('input')); window.scrollTo(0, 0); }})()""")
            page.evaluate("document.getElementById('run').click()", gesture=True)
            try:
                self.wait_for("document.getElementById('progress-text').textContent.includes('% read')")
                self.assertEqual(page.evaluate(IN_VIEW + "(['progress', 'progress-text', 'cancel'])"), [True] * 3)
            finally:
                page.evaluate("document.getElementById('cancel').click()", gesture=True)
                page.send("Emulation.setCPUThrottlingRate", {"rate": 1})
                self.wait_done(page, 60)
        with self.subTest("a set"):
            write_files(self.folder, {"baz.bin": FOO})
            page.evaluate("document.getElementById('show-set').click()")
            page.set_files("#set-files", [os.path.join(self.folder, name) for name in ("foo.bin", "baz.bin")])
            text = f"{GOOD}\n{WRONG.replace('foo.bin', 'baz.bin').replace('bar.bin', 'qux.bin')}\n"
            page.evaluate(f"""(() => {{ const set = document.getElementById('set-line');
                set.value = {json.dumps(text)}; set.dispatchEvent(new Event('input')); window.scrollTo(0, 0); }})()""")
            page.evaluate("document.getElementById('set-run').click()", gesture=True)
            self.wait_done(page, 60)
            self.assertEqual(verdict(page)[0], "false")
            self.assertEqual(page.evaluate(IN_VIEW + "(['verdict'])"), [True])
            self.assertEqual(page.evaluate(TOO_WIDE), [[], 0])
            shown = page.evaluate(DIGESTS)
            self.assertIn("0" * 32, [text for text, _ in shown])
            self.assertEqual([lines for _, lines in shown], [1] * len(shown), shown)

    def test_drops_anywhere(self):
        """A file dropped anywhere goes where the mode wants it, and the browser never opens it:
        Apply takes a patch's file into its line and any other as the source; Set takes the set's
        files; Make fills Original, then Modified, then replaces Modified; a file dropped on a field
        is that field's."""
        page = self.page
        line = GOOD.encode()
        two = f"{GOOD}\n{GOOD.replace('foo.bin', 'baz.bin').replace('bar.bin', 'qux.bin')}\n".encode()
        for mode, target, files, field, names in (
                ("apply", "footer", {"game.bin": b"\x00\x01"}, "source", ["game.bin"]),
                ("apply", "header", {"patch.txt": line}, "line", GOOD),
                ("apply", "#source-field", {"patch.txt": line}, "source", ["patch.txt"]),
                ("apply", "#line-load", {"fix.txt": line + b" 00000000:41"}, "line", f"{GOOD} 00000000:41"),
                ("apply", "#run", {"the-set.txt": two}, "set-line", two.decode()),
                ("set", "header", {"a.bin": b"a", "b.bin": b"b"}, "set-files", ["a.bin", "b.bin"]),
                ("make", "footer", {"old.bin": b"1"}, "original", ["old.bin"]),
                ("make", "header", {"new.bin": b"2"}, "modified", ["new.bin"]),
                ("make", "nav", {"newer.bin": b"3"}, "modified", ["newer.bin"]),
                ("make", "#original", {"older.bin": b"0"}, "original", ["older.bin"]),
                ("make", "main", {"x.bin": b"x", "y.bin": b"y"}, "modified", ["y.bin"])):
            with self.subTest(mode=mode, target=target, files=list(files)):
                page.evaluate(f"document.getElementById('show-{mode}').click()")
                self.assertTrue(drop(page, target, files), "the browser would open the file")
                if isinstance(names, list):
                    self.wait_for(f"[...document.getElementById('{field}').files].map((f) => f.name).join()"
                                  f" === {json.dumps(','.join(names))}")
                else:
                    self.wait_for(f"document.getElementById('{field}').value === {json.dumps(names)}")
        self.assertEqual(picked(page, "original"), ["x.bin"])
        self.assertEqual(page.evaluate("document.body.dataset.mode"), "make")

    def test_patch_file_loaded(self):
        """A patch's file, as vornbek-make writes it, loaded into Apply mode: its line goes into
        the line's box and patches foo.bin as the line itself does; a set of several lines goes to
        Set mode; a file without a vornbek line is not loaded, and the page says so beside the
        control."""
        page = self.page
        write_files(self.folder, {"bar.bin": patched(FOO, 130, (3, b"\x01"))})

        def made(*options) -> str:
            run = harness.native(harness.MAKE, [*options, "foo.bin", "bar.bin"], self.folder)
            self.assertEqual(run.returncode, 0, run.stderr)
            return run.stdout.decode()
        line = made().strip()
        loads = [("patch.txt", made().encode(), line), ("patch.sh", made("--script").encode(), line),
                 ("patch.cmd", made("--script", "--cmd").encode(), made("--cmd").strip()),
                 ("one.vornbek", made("--set").encode(), line)]
        for name, data, loaded in loads:
            with self.subTest(name):
                write_files(self.folder, {name: data})
                page.evaluate("document.getElementById('show-apply').click()")
                page.set_files("#line-load", [os.path.join(self.folder, name)])
                self.wait_for(f"document.getElementById('line').value === {json.dumps(loaded)}")
                self.run_line(page, os.path.join(self.folder, "foo.bin"), page.evaluate(
                    "document.getElementById('line').value"))
                self.assertEqual(verdict(page)[0], "true", verdict(page))
        two = f"# two files\n{line}\n{line.replace('foo.bin', 'baz.bin').replace('bar.bin', 'qux.bin')}\n"
        for name, data, mode, box, note in (
                ("set.txt", two.encode(), "set", "set-line", ""),
                ("notes.txt", b"run vornbek on foo.bin\n", "apply", "line",
                 "notes.txt holds no vornbek line, so it was not loaded."),
                ("game.bin", b"\xff\x00" * 40, "apply", "line",
                 "game.bin is not a text file: it holds no vornbek line, so it was not loaded.")):
            with self.subTest(name):
                write_files(self.folder, {name: data})
                page.evaluate("document.getElementById('show-apply').click();"
                              "document.getElementById('line').value = 'as it was'")
                page.set_files("#line-load", [os.path.join(self.folder, name)])
                self.wait_for(f"document.body.dataset.mode === {json.dumps(mode)} && "
                              f"document.getElementById('line-load-note').textContent === {json.dumps(note)}")
                self.assertEqual(page.evaluate(f"document.getElementById('{box}').value"),
                                 two if mode == "set" else "as it was")
                if note:
                    note_box, control = page.evaluate("['line-load-note', 'line-load'].map((id) => "
                                                      "document.getElementById(id).getBoundingClientRect().top)")
                    self.assertLess(note_box - control, 80, "the note is far from its control")

    @chromium_only("it slows the page's hashing through DevTools' CPU throttling")
    def test_md5_when_picked(self):
        """The picked file's MD5 shows with its size once it is known, the core's MD5 against
        hashlib's: files of no bytes, of one piece and across pieces, and one of 40 MiB in the
        background; a new pick stops the last one's, whose digest then never shows; picked again,
        a file keeps its digest."""
        page = self.page
        sizes = {"empty.bin": b"", "one.bin": b"\x5a", "pieces.bin": (FOO * (9 * MIB // 120))[:9 * MIB + 7],
                 "large.bin": os.urandom(MIB) * 40}
        write_files(self.folder, sizes)
        for name, data in sizes.items():
            with self.subTest(name):
                page.set_files("#source", [os.path.join(self.folder, name)])
                self.assertEqual(self.picked_fact(name), f"{name}, {len(data):,} byte{'' if len(data) == 1 else 's'}, "
                                 f"MD5 {hashlib.md5(data).hexdigest()}")
        with self.subTest("a new pick"):
            write_files(self.folder, {"larger.bin": sizes["large.bin"] * 4})
            # Slowed down, so that the larger file is still being hashed when the next is picked.
            page.send("Emulation.setCPUThrottlingRate", {"rate": 20})
            page.set_files("#source", [os.path.join(self.folder, "larger.bin")])
            self.assertIn("MD5 being worked out", facts(page)["picked"][1])
            page.set_files("#source", [os.path.join(self.folder, "one.bin")])
            page.send("Emulation.setCPUThrottlingRate", {"rate": 1})
            self.assertEqual(self.picked_fact("one.bin"), f"one.bin, 1 byte, MD5 {hashlib.md5(b'Z').hexdigest()}")
            time.sleep(0.5)
            self.assertEqual(facts(page)["picked"][1], f"one.bin, 1 byte, MD5 {hashlib.md5(b'Z').hexdigest()}")
        with self.subTest("picked again"):
            page.set_files("#source", [os.path.join(self.folder, "pieces.bin")])
            said = f", MD5 {hashlib.md5(sizes['pieces.bin']).hexdigest()}"
            self.assertIn(said, self.picked_fact("pieces.bin"))
            page.send("Emulation.setCPUThrottlingRate", {"rate": 20})
            self.addCleanup(page.send, "Emulation.setCPUThrottlingRate", {"rate": 1})
            page.set_files("#source", [os.path.join(self.folder, "pieces.bin")])
            page.evaluate("document.getElementById('source').dispatchEvent(new Event('change'))")
            self.assertIn(said, facts(page)["picked"][1])

    def test_copy_note_beside_its_button(self):
        """On a phone, the lines made fit its width, each digest on one line; where the page can put
        a line on no clipboard, the note that says it is selected shows beside that form's Copy, above
        its line, not at the foot of the section."""
        page = self.page
        write_files(self.folder, {"bar.bin": patched(FOO, 130, (3, b"\x01"))})
        page.viewport(390, 844, mobile=True)
        self.make_line(page, os.path.join(self.folder, "foo.bin"), os.path.join(self.folder, "bar.bin"))
        # The lines made, and their digests, fit the phone's width.
        self.assertEqual(page.evaluate(TOO_WIDE), [[], 0])
        shown = page.evaluate(DIGESTS)
        self.assertIn(FOO_MD5, [text for text, _ in shown])
        self.assertEqual([lines for _, lines in shown], [1] * len(shown), shown)
        page.evaluate("Object.defineProperty(navigator, 'clipboard', {value: undefined, configurable: true});"
                      "document.execCommand = () => false")
        for form in ("posix", "cmd"):
            with self.subTest(form):
                page.evaluate(f"document.getElementById('copy-{form}').click()", gesture=True)
                note, button, line = page.evaluate(f"""['copy-{form}-note', 'copy-{form}', 'made-{form}']
                    .map((id) => document.getElementById(id).getBoundingClientRect())
                    .map((box) => [box.top, box.bottom, box.height])""")
                self.assertEqual(page.evaluate(f"document.getElementById('copy-{form}-note').textContent"),
                                 "The line is selected: press Ctrl+C (⌘C on a Mac) to copy it.")
                self.assertGreater(note[2], 0)
                self.assertLess(note[0] - button[1], button[2], "the note is far from its button")
                self.assertLessEqual(note[1], line[0], "the note is not above the line")
                self.assertEqual(page.evaluate("document.getElementById('make-note').textContent"), "")

    def test_cancel_is_no_failure(self):
        """Cancel's verdict has the same words as ever, but neither the failure's mark nor its
        colours."""
        page = self.page
        self.start_held(GOOD)
        page.evaluate("document.getElementById('cancel').click()", gesture=True)
        page.evaluate("window.workerReady()")
        self.wait_done(page, 60)
        look = ("(() => { const verdict = getComputedStyle(document.getElementById('verdict'));"
                " return [verdict.color, verdict.backgroundColor, verdict.borderTopColor,"
                " document.getElementById('verdict-mark').textContent]; })()")
        cancelled = page.evaluate(look)
        self.assertEqual(verdict(page), ("false", "Cancelled: Nothing was written or kept, and foo.bin is as it was."))
        self.assertEqual(page.evaluate("document.getElementById('verdict').dataset.cancelled"), "true")
        self.run_line(page, os.path.join(self.folder, "foo.bin"), WRONG)
        failed = page.evaluate(look)
        self.assertEqual(failed[3], "✗")
        self.assertEqual(cancelled[3], "")
        for i, what in enumerate(("colour", "background", "frame")):
            self.assertNotEqual(cancelled[i], failed[i], f"the failure's {what}")

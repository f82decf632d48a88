"""Set mode: a set's lines all proven before any result is offered or written, against the native
vornbek --set; its files picked together, or a folder picked."""
import base64
import filecmp
import hashlib
import json
import os
import pathlib
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
from typing import Optional

import harness
from cases import (SET_A, SET_A_MD5, SET_ARGUMENTS, SET_B, SET_B_MD5, SET_FILES, SET_LINE_A, SET_LINE_B,
                   SET_REFUSED, SET_TEXT)
from harness import (EMPTY_MD5, HELLO_CODE, MIB, MISSING, NO_USER_AGENT_DATA, SUCCESS, PageTest,
                     SharedBrowserTest, has_private_files, native, page_url, patched,
                     private_files, shown, verdict, write_files)


def set_shown(page) -> dict:
    """What the set's run left on the page: the verdict, the downloads ({line: name}) and whether
    their list shows, the tool's lines and the set's own."""
    ok, text = verdict(page)
    links = page.evaluate("[...document.querySelectorAll('#set-results a')]"
                          ".map((a) => [a.dataset.line, a.getAttribute('download')])")
    return {"ok": ok, "text": text, "links": dict(links), "offered": PageTest.shown(page, "set-results")[0],
            "out": PageTest.messages(page), "set": PageTest.messages(page, "set")}


FOLDER_BUTTON = 'pick their folder with the button "Pick their folder instead"'
NO_FOLDER_PICKER = "pick them in a browser that can pick a folder (Chrome or Edge)"


@unittest.skipIf(MISSING, MISSING)
class Sets(SharedBrowserTest):
    """Set mode: every line of the set proven before any result is offered or written, against the
    native tool run line by line on copies. The browser's folder picker cannot be driven headless: a
    folder of the page's private file system, which has the same interface, stands in for one."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def open(self, save: Optional[str] = None, opened: Optional[str] = None):
        page = self.browser.open(page_url(harness.PAGE, save, opened))
        page.evaluate("document.getElementById('show-set').click()")
        return page

    def run_set(self, page, text: str, picked: list, from_file: bool = False) -> dict:
        """Runs the set, pasted or, from_file, loaded from its file (UTF-8 with a byte order mark)."""
        if picked:
            page.set_files("#set-files", [os.path.join(self.folder, "page", name) for name in picked])
        if from_file:
            path = os.path.join(self.folder, "the set.cmd")
            pathlib.Path(path).write_bytes(b"\xef\xbb\xbf" + text.encode())
            page.set_files("#set-load", [path])
            deadline = time.monotonic() + 10  # a text box keeps its line ends as LF; a long set is kept aside
            loaded = len(text.replace("\r\n", "\n").encode("utf-16-le")) // 2
            while page.evaluate("vornbekPage.setText().replace(/\\r\\n/g, '\\n').length") != loaded:
                self.assertLess(time.monotonic(), deadline, "the set's file was not loaded")
                time.sleep(0.05)
        else:
            page.evaluate(f"document.getElementById('set-line').value = {json.dumps(text)}")
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        self.wait_done(page, 120)
        return set_shown(page)

    def native_set(self, folder: str, text: str) -> subprocess.CompletedProcess:
        """The set run by the native tool in folder."""
        path = os.path.join(self.folder, "native.set")
        pathlib.Path(path).write_text(text)
        return native(harness.NATIVE, ["--set", path], folder)

    def native_results(self) -> list:
        """The set run by the native tool on copies of its files; the lines it printed."""
        native_folder = os.path.join(self.folder, "native")
        write_files(native_folder, SET_FILES)
        os.makedirs(os.path.join(native_folder, "new"), exist_ok=True)
        run = self.native_set(native_folder, SET_TEXT)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.decode().splitlines()

    def test_proven_and_offered(self):
        write_files(os.path.join(self.folder, "page"), SET_FILES)
        for save in ("download", "disk", "memory"):
            with self.subTest(save=save):
                page = self.open(save)
                self.addCleanup(page.close)
                shown = self.run_set(page, SET_TEXT, ["a.bin", "sub/b b.bin"], from_file=save == "memory")
                self.assertEqual((shown["ok"], shown["links"]), ("true", {"4": "a.bin", "6": "b.bin"}), shown["text"])
                self.assertIn("Done: Both files proven and patched", shown["text"])
                self.assertIn("Put each where its line's path says: a.bin, new/b.bin", shown["text"])
                self.assertEqual(shown["set"], ["line 4: a.bin → a.bin", "line 6: sub/b b.bin → new/b.bin"])
                self.assertEqual(shown["out"], self.native_results())
                for number, args in SET_ARGUMENTS:
                    saved = self.download(self.browser, page, self.folder,
                                          click=f"document.querySelector('#set-results a[data-line=\"{number}\"]')")
                    self.assertTrue(filecmp.cmp(saved, os.path.join(self.folder, "native", args[4]), shallow=False),
                                    f"line {number}'s download differs from the native result")
                # Apply mode shows none of it, and the set's outcome is back in Set mode.
                page.evaluate("document.getElementById('show-apply').click()")
                self.assertEqual(self.shown(page, "verdict", "set-results", "messages"), [False] * 3)
                page.evaluate("document.getElementById('show-set').click()")
                self.assertEqual(self.shown(page, "verdict", "set-results"), [True, True])

    def test_lines_ended_by_a_lone_cr(self):
        """A set whose lines end in a lone CR, as old Mac editors end them, is read as vornbek --set
        reads it: each CR ends a line. Loaded from its file, short enough for the box (which keeps a
        line's end as LF) and long enough to be kept aside as it is."""
        write_files(os.path.join(self.folder, "page"), SET_FILES)
        for what, before, links in (("in the box", "", {"4": "a.bin", "6": "b.bin"}),
                                    ("kept aside", "# " + "x" * (1 << 18) + "\r", {"5": "a.bin", "7": "b.bin"})):
            text = before + SET_TEXT.replace("\r\n", "\r")
            with self.subTest(what):
                page = self.open("memory")
                self.addCleanup(page.close)
                shown = self.run_set(page, text, ["a.bin", "sub/b b.bin"], from_file=True)
                self.assertEqual((shown["ok"], shown["links"]), ("true", links), shown["text"])
                native_folder = os.path.join(self.folder, what)
                write_files(native_folder, SET_FILES)
                os.makedirs(os.path.join(native_folder, "new"))
                self.assertEqual(shown["out"], self.native_set(native_folder, text).stdout.decode().splitlines())

    def test_offered_names_and_notes(self):
        """Results whose paths end in one name are offered under their whole paths, each told apart; a
        line that ran, but probably not as meant, has its note under the verdict."""
        write_files(os.path.join(self.folder, "page"), {"a.bin": SET_A, "b.bin": SET_B})
        page = self.open()
        self.addCleanup(page.close)
        line_b = f"vornbek b.bin 5000 {SET_B_MD5} 5000"
        for text, links, says in (
                (f"{SET_LINE_A.replace(' a.bin 0', ' out/x 0')}\n{line_b} other/x", {"1": "out_x", "2": "other_x"},
                 "Done: Both files proven and patched: each result is offered below, one download for each, and "
                 "nothing is written until you download it. Put each where its line's path says: out/x, other/x."),
                (f"{SET_LINE_A.replace(' a.bin 0', ' ./a_b/x 0')}\n{line_b} a/b/x\n{SET_LINE_A.replace(' a.bin 0', ' c.bin 0')}",
                 {"1": "a_b_x", "2": "line2_a_b_x", "3": "c.bin"}, "Put each where its line's path says: ./a_b/x, a/b/x, c.bin"),
                (f"vornbek a.bin 120 {SET_A_MD5} 120 ./00000012:3456 00000012:3456 00000100:41",
                 {"1": "00000012:3456"}, "Done, but mind the note under this. The one file proven and patched"),
                (f"{line_b} b.bin\nvornbek a.bin 120 {SET_A_MD5} 120 a.bin 00000100:41", {"1": "b.bin", "2": "a.bin"},
                 "Line 2: '00000100:41' was skipped: it does not fit in the new file of 120 bytes.")):
            with self.subTest(links):
                shown = self.run_set(page, text, ["a.bin", "b.bin"])
                self.assertEqual((shown["ok"], shown["links"]), ("true", links), shown["text"])
                self.assertIn(says, shown["text"])

    def test_nothing_offered(self):
        write_files(os.path.join(self.folder, "page"), {"a.bin": SET_A, "b.bin": SET_B, "sub/a.bin": SET_A})
        for what, text, picked, says, read in SET_REFUSED:
            with self.subTest(what):
                # Results kept in the page's private files: those of the lines proven go too.
                page = self.open("disk")
                try:
                    shown = self.run_set(page, text, picked)
                    left = [name for name in private_files(page) if name.startswith("vornbek-result-")]
                finally:
                    page.close()
                self.assertEqual(left, [])
                self.assertEqual((shown["ok"], shown["links"]), ("false", {}), shown["text"])
                for part in says:
                    if harness.ENGINE != "chromium":  # no folder picker: the page names browsers with one
                        part = part.replace(FOLDER_BUTTON, NO_FOLDER_PICKER)
                    self.assertIn(part, shown["text"])
                # Refused before a file is read: the tool never ran. Read, it printed what the native
                # tool prints for the set: no "Patched successfully" at all.
                self.assertEqual(bool(shown["out"]), read, shown["out"])
                if read:
                    copy = shutil.copytree(os.path.join(self.folder, "page"), os.path.join(self.folder, what))
                    self.assertEqual(shown["out"], self.native_set(copy, text).stdout.decode().splitlines())
                self.assertEqual("Nothing was read" in shown["text"], not read, shown["text"])
                self.assertFalse(shown["offered"])

    def test_cancel(self):
        """Cancel while a later line is proven: nothing offered, the results of the lines before it
        gone from the page's private files; the set then runs again."""
        big = os.urandom(MIB) * 200
        write_files(os.path.join(self.folder, "page"), {"a.bin": SET_A, "big.bin": big, "b.bin": SET_B})
        text = f"{SET_LINE_A}\nvornbek big.bin {len(big)} {hashlib.md5(big).hexdigest()} {len(big)} big.bin 00000000:41\n"
        page = self.open("disk")
        self.addCleanup(page.close)
        page.set_files("#set-files", [os.path.join(self.folder, "page", name) for name in ("a.bin", "big.bin")])
        page.evaluate(f"document.getElementById('set-line').value = {json.dumps(text)}")
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        while not page.evaluate("document.getElementById('note').textContent.startsWith('Proving line 2 (2 of 2)')"
                                " && document.getElementById('progress').value > 0"):
            self.assertEqual(page.evaluate("document.body.dataset.state"), "running")
        self.assertTrue(shown(page, "cancel"))
        page.evaluate("document.getElementById('cancel').click()", gesture=True)
        self.wait_done(page, 60)
        cancelled = set_shown(page)
        self.assertEqual((cancelled["ok"], cancelled["links"], cancelled["text"]),
                         ("false", {}, "Cancelled: Nothing was offered or written, and every file is as it was."))
        self.assertEqual([name for name in private_files(page) if name.startswith("vornbek-result-")], [])
        self.assertFalse(shown(page, "cancel"))
        again = self.run_set(page, f"{SET_LINE_A}\n{SET_LINE_B}", ["a.bin", "b.bin"])
        self.assertEqual((again["ok"], again["links"]), ("true", {"1": "a.bin", "2": "b.bin"}))

    def test_large_results_kept_in_memory_ask_first(self):
        """Where the browser keeps the results itself, the set's results add up: two files that are
        each below 256 MiB are asked about together, in the page, before a byte is read."""
        size = 130 * MIB
        digest = hashlib.md5()
        for _ in range(130):
            digest.update(bytes(MIB))
        text = "".join(f"vornbek {name} {size} {digest.hexdigest()} {size} {name} 00000000:41\n"
                       for name in ("one.bin", "two.bin"))
        for name in ("one.bin", "two.bin"):
            with open(os.path.join(self.folder, name), "wb") as f:
                f.truncate(size)
            os.utime(os.path.join(self.folder, name), ns=(1_700_000_000_123_456_789,) * 2)
        page = self.open(opened="file")
        self.addCleanup(page.close)
        if has_private_files(page):
            self.skipTest("this browser gives a page opened from a file a private file system, and writes there")
        page.evaluate(NO_USER_AGENT_DATA)
        page.set_files("#set-files", [os.path.join(self.folder, name) for name in ("one.bin", "two.bin")])
        page.evaluate(f"document.getElementById('set-line').value = {json.dumps(text)}")
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        deadline = time.monotonic() + 30
        while not shown(page, "set-ask-large") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("the browser will hold all 260.0 MiB (272,629,760 bytes) of the set's results in memory",
                      page.evaluate("document.getElementById('set-ask-large-text').textContent"))
        page.evaluate("document.getElementById('set-large-stop').click()", gesture=True)
        self.wait_done(page, 30)
        shown_set = set_shown(page)
        self.assertEqual((shown_set["ok"], shown_set["out"], shown_set["links"]), ("false", [], {}))
        self.assertIn("Not started: You chose not to apply the set here", shown_set["text"])
        self.assertFalse(shown(page, "set-ask-large"))

    def test_made_from_two_folders(self):
        """The page vornbek-make --html writes for two folders opens in Set mode with their set, as the
        folders' form prints it, read-only, and names the files to pick and the difference it does not
        make; the files picked, its downloads are what vornbek --set makes of a copy of the folder."""
        new_files = {"a.bin": patched(SET_A, 120, (5, b"\x00\xff")),
                     "sub/b b.bin": patched(SET_B, 5004, (4998, b"end!!!")), "only-new.bin": b"new", "same.bin": b"same"}
        write_files(os.path.join(self.folder, "old"), {**SET_FILES, "same.bin": b"same", "only-old.bin": b"old"})
        write_files(os.path.join(self.folder, "new"), new_files)
        # A file only in old has no line: there is no set, and no page, but for --partial.
        self.assertEqual(native(harness.MAKE, ["--html", "old", "new"], self.folder).stdout, b"")
        printed = native(harness.MAKE, ["--partial", "old", "new"], self.folder)
        made = native(harness.MAKE, ["--html", "--partial", "old", "new"], self.folder)
        self.assertEqual((made.returncode, printed.returncode), (1, 1), made.stderr)
        text = printed.stdout.decode()
        html = os.path.join(self.folder, "old.html")
        pathlib.Path(html).write_bytes(made.stdout)
        # What vornbek --set makes of a copy of ORIGINAL_DIR.
        shutil.copytree(os.path.join(self.folder, "old"), os.path.join(self.folder, "native"))
        pathlib.Path(self.folder, "old.set").write_text(text)
        ran = native(harness.NATIVE, ["--set", os.path.join(self.folder, "old.set")], os.path.join(self.folder, "native"))
        self.assertEqual(ran.stdout.decode().splitlines()[-1], "Patched successfully", ran.stdout)

        page = self.browser.open(page_url(html, "download"))
        self.addCleanup(page.close)
        self.wait_loaded(page)
        self.assertEqual(page.evaluate("[document.body.dataset.mode, document.getElementById('set-line').value, "
                                       "document.getElementById('set-line').readOnly]"), ["set", text, True])
        self.assertEqual(self.shown(page, "modes", "set-load-field", "set-built-in-about", "set-built-in-unmade"),
                         [False, False, True, True])
        self.assertEqual(page.evaluate("[...document.querySelectorAll('#set-built-in-files li')]"
                                       ".map((item) => item.textContent)"), ["a.bin", "sub/b b.bin"])
        self.assertIn("This page turns 2 files of the folder old into those of new",
                      page.evaluate("document.getElementById('set-built-in-text').textContent"))
        page.set_files("#set-files", [os.path.join(self.folder, "old", name) for name in ("a.bin", "sub/b b.bin")])
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        self.wait_done(page, 120)
        shown_set = set_shown(page)
        numbers = {str(number): shlex.split(row)[5] for number, row in enumerate(text.splitlines(), 1)
                   if row.startswith("vornbek ")}
        links = {number: os.path.basename(path) for number, path in numbers.items()}
        self.assertEqual((shown_set["ok"], shown_set["links"]), ("true", links), shown_set["text"])
        # A partial set's outcome says what it left.
        self.assertEqual(page.evaluate("document.getElementById('verdict-notes').textContent"),
                         "1 difference between the folders has no line in this set, and is as it was: the set's "
                         "first comments say which, and why")
        for number, path in numbers.items():
            saved = self.download(self.browser, page, self.folder,
                                  click=f"document.querySelector('#set-results a[data-line=\"{number}\"]')")
            self.assertTrue(filecmp.cmp(saved, os.path.join(self.folder, "native", path), shallow=False), path)
            self.assertEqual(pathlib.Path(saved).read_bytes(), new_files[path], path)

    @staticmethod
    def put_folder(page, files: dict, fault: str = "") -> None:
        """The picked folder: a folder 'set' of the page's private file system, which has the folder
        picker's interface, holding files and an empty folder 'new'; fault, a script, then runs."""
        held = json.dumps({name: base64.b64encode(data).decode() for name, data in files.items()})
        page.evaluate(f"""(async () => {{
            const root = await navigator.storage.getDirectory();
            await root.removeEntry('set', {{ recursive: true }}).catch(() => {{}});
            const top = await root.getDirectoryHandle('set', {{ create: true }});
            await top.getDirectoryHandle('new', {{ create: true }});
            for (const [path, data] of Object.entries({held})) {{
                const parts = path.split('/');
                let folder = top;
                for (const part of parts.slice(0, -1)) folder = await folder.getDirectoryHandle(part, {{ create: true }});
                const writable = await (await folder.getFileHandle(parts.pop(), {{ create: true }})).createWritable();
                await writable.write(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)));
                await writable.close();
            }}
            vornbekPage.state.setFolder = top;
            window.createWritable = window.createWritable || FileSystemFileHandle.prototype.createWritable;
            FileSystemFileHandle.prototype.createWritable = window.createWritable;
            {fault}
        }})()""")

    @staticmethod
    def held_folder(page) -> dict:
        """What the picked folder holds, by path."""
        held = page.evaluate("""(async () => {
            const held = {};
            const walk = async (folder, at) => {
                for await (const [name, handle] of folder.entries()) {
                    if (handle.kind === 'directory') await walk(handle, `${at}${name}/`);
                    else held[`${at}${name}`] = btoa(String.fromCharCode(...new Uint8Array(
                        await (await handle.getFile()).arrayBuffer())));
                }
            };
            await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('set'), '');
            return held;
        })()""")
        return {name: base64.b64decode(data) for name, data in held.items()}

    def test_a_folder(self):
        """The set's paths looked up in a folder, folders within it too, its files replaced once every
        line is proven; with one wrong file, or a path the folder cannot take, none is; a file that
        cannot be written after the proof leaves those before it patched, the rest as they were, and
        the verdict says which."""
        native_printed = self.native_results()
        native_folder = os.path.join(self.folder, "native")
        patched_files = {name: pathlib.Path(native_folder, name).read_bytes()
                         for name in ("a.bin", "sub/b b.bin", "new/b.bin")}
        page = self.open("download")
        self.addCleanup(page.close)
        self.need_private_files(page)
        # The folder's b.bin refuses to be written, as a full disk would.
        full_disk = """FileSystemFileHandle.prototype.createWritable = function (...args) {
            if (this.name === 'b.bin') return Promise.reject(new DOMException('the disk is full', 'QuotaExceededError'));
            return createWritable.apply(this, args);
        }"""
        for what, text, ok, says, fault, held_after in (
                ("a path out of the folder", SET_TEXT.replace("new/b.bin", "../b.bin"), "false",
                 "Line 6 names ../b.bin, which is not inside the folder set", "", SET_FILES),
                ("a file the folder does not hold", SET_TEXT.replace('"sub/b b.bin"', "sub/b.bin"), "false",
                 "Line 6 reads sub/b.bin, which the folder set does not hold", "", SET_FILES),
                ("a destination that is a folder", SET_TEXT.replace("new/b.bin", "sub"), "false",
                 "Line 6 writes sub, which cannot be a file in the folder set", "", SET_FILES),
                ("the second file wrong", SET_TEXT.replace(SET_B_MD5.upper(), "0" * 32), "false",
                 "Line 6 stopped the set: sub/b b.bin is not the file the line is for", "", SET_FILES),
                ("the second line's new file digest damaged", SET_TEXT.replace(":DEADBEEF", ":DEADBEEF md5=0123"),
                 "false", "Line 6's md5= argument, md5=0123, is not the new file's MD5 digest: it must be md5= and "
                 "exactly 32 hex digits, so it was probably cut short or changed on the way. Nothing was read", "",
                 SET_FILES),
                ("the second result cannot be written", SET_TEXT, "false",
                 "Every line was proven, but new/b.bin (line 6) could not be written (QuotaExceededError: the disk "
                 "is full). The files of line 4 are already patched (a.bin); new/b.bin is as it was. To finish, "
                 "apply the lines from line 6 on as a set of their own.", full_disk,
                 {"a.bin": patched_files["a.bin"], "sub/b b.bin": SET_B}),
                ("all proven", SET_TEXT, "true",
                 "Done: Both files proven and patched in the folder set: a.bin, new/b.bin", "", patched_files)):
            with self.subTest(what):
                self.put_folder(page, SET_FILES, fault)
                shown = self.run_set(page, text, [])
                self.assertEqual((shown["ok"], shown["links"]), (ok, {}), shown["text"])
                self.assertIn(says, shown["text"])
                self.assertEqual(self.held_folder(page), held_after)
                if ok == "true":
                    self.assertEqual(shown["out"], native_printed)


    def test_a_long_line_loaded_from_its_file(self):
        """A set whose line is as long as its codes (one code of 3 MiB, 6 MiB of digits, and 100,000
        short ones after it) is kept whole out of the box, which would lay out every character, and
        applied as any set is; Clear puts the box back."""
        grown = bytes((i * 7 + i // 251) % 256 for i in range(3 * MIB))
        short = " ".join(f"{3 * MIB + 4 * i:08X}:{i % 256:02X}" for i in range(100_000))
        text = (f"# one file grown\nvornbek a.bin 120 {SET_A_MD5} {3 * MIB + 400_000} a.bin "
                f"00000000:{grown.hex().upper()} {short}\n")
        write_files(os.path.join(self.folder, "page"), {"a.bin": SET_A})
        native_folder = os.path.join(self.folder, "native")
        write_files(native_folder, {"a.bin": SET_A})
        self.assertEqual(self.native_set(native_folder, text).stdout.decode().splitlines(), SUCCESS)
        page = self.open("download")
        self.addCleanup(page.close)
        shown_set = self.run_set(page, text, ["a.bin"], from_file=True)
        self.assertEqual((shown_set["ok"], shown_set["links"], shown_set["out"]), ("true", {"2": "a.bin"}, SUCCESS),
                         shown_set["text"])
        self.assertEqual([shown(page, "set-line"), shown(page, "set-long")], [False, True])
        self.assertIn(f"The set is {len(text):,} characters long, too long to show here",
                      page.evaluate("document.getElementById('set-long-text').textContent"))
        saved = self.download(self.browser, page, self.folder, click="document.querySelector('#set-results a')")
        self.assertTrue(filecmp.cmp(saved, os.path.join(native_folder, "a.bin"), shallow=False))
        page.evaluate("document.getElementById('set-clear').click()")
        self.assertEqual([shown(page, "set-line"), shown(page, "set-long")], [True, False])
        self.assertEqual(page.evaluate("vornbekPage.setText()"), "")

    def test_a_new_file_from_the_empty_source(self):
        """A line from the empty source (/dev/null, or NUL in a set for cmd.exe) needs no file picked:
        its new file is offered with the others, or made in the picked folder with them, never over a
        file already there; a line that fails makes none, as vornbek --set makes none."""
        hello = f"vornbek /dev/null 0 {EMPTY_MD5} 6 new/hello.txt {HELLO_CODE}"
        pristine = os.path.join(self.folder, "pristine")
        write_files(pristine, SET_FILES)
        os.makedirs(os.path.join(pristine, "new"))  # where new/b.bin and new/hello.txt go
        native_folder = shutil.copytree(pristine, os.path.join(self.folder, "native"))
        native_text = f"{SET_TEXT}{hello}\r\n"
        ran = self.native_set(native_folder, native_text)
        self.assertEqual(ran.stdout.decode().splitlines()[-1], "Patched successfully", ran.stdout)
        made = {name: pathlib.Path(native_folder, name).read_bytes()
                for name in ("a.bin", "sub/b b.bin", "new/b.bin", "new/hello.txt")}
        self.assertEqual(made["new/hello.txt"], b"hello\n")
        write_files(os.path.join(self.folder, "page"), SET_FILES)
        page = self.open("download")
        self.addCleanup(page.close)
        self.need_private_files(page)
        # Files picked together: (what, the set, the files picked, the downloads by line).
        for what, text, picked, links in (
                ("beside two patched files", native_text, ["a.bin", "sub/b b.bin"],
                 {"4": "a.bin", "6": "b.bin", "7": "hello.txt"}),
                ("alone, in a set for cmd.exe, nothing picked", f"REM one new file\r\n{hello.replace('/dev/null', 'nul')}",
                 [], {"2": "hello.txt"})):
            with self.subTest(what):
                page.evaluate("document.getElementById('set-files').value = ''; vornbekPage.state.setFolder = null")
                shown = self.run_set(page, text, picked)
                self.assertEqual((shown["ok"], shown["links"]), ("true", links), shown["text"])
                self.assertEqual(shown["out"], self.native_set(
                    shutil.copytree(pristine, os.path.join(self.folder, what)),
                    text.replace(" nul ", " /dev/null ")).stdout.decode().splitlines())
                saved = self.download(self.browser, page, self.folder,
                                      click=f"document.querySelector('#set-results a[data-line=\"{max(links)}\"]')")
                self.assertEqual(pathlib.Path(saved).read_bytes(), b"hello\n")
        # The picked folder: (what, the set, what the folder holds before, what it says, what it holds after).
        for what, text, before, says, after in (
                ("made with the others", native_text, SET_FILES, "Done: All 3 files proven and patched in the folder "
                 "set: a.bin, new/b.bin, new/hello.txt", made),
                ("none made where a file is already there", native_text, {**SET_FILES, "new/hello.txt": b"old"},
                 "holds a file of that name already", {**SET_FILES, "new/hello.txt": b"old"}),
                ("none made when a line fails", native_text.replace(SET_B_MD5.upper(), "0" * 32), SET_FILES,
                 "Line 6 stopped the set", SET_FILES)):
            with self.subTest(what):
                self.put_folder(page, before)
                shown = self.run_set(page, text, [])
                self.assertEqual(shown["ok"], "true" if after is made else "false", shown["text"])
                self.assertIn(says, shown["text"])
                self.assertEqual(self.held_folder(page), after)

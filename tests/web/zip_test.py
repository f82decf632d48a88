"""A proven set's results as one ZIP: the page's archive read back by Python's zipfile and unzip -t
against the native tool's results (ZipDownload), and the writer's headers, names and CRC-32 from node
(zip_node.mjs) on archives past every 32- and 16-bit field, files of zeros left as holes (ZipWriter)."""
import base64
import json
import os
import pathlib
import shlex
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

import harness
from cases import SET_A, SET_A_MD5, SET_B, SET_B_MD5
from changed_test import rewrite
from harness import (EMPTY_MD5, HELLO, HELLO_CODE, MISSING, SharedBrowserTest, native, page_url, patched,
                     write_files)
from not_run import cannot_run
from sets_test import Sets

NODE = shutil.which("node")
UNZIP = shutil.which("unzip")
ZIP_NODE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zip_node.mjs")
FILE_MODE = 0o100644
NO_32 = 0xFFFFFFFF

# A set of files in folders: a path with a space, one through "x/..", a new file and an empty one.
ZIP_SET = (f"vornbek a.bin 120 {SET_A_MD5} 120 out/a.bin 00000012:3456\n"
           f'vornbek "sub/b b.bin" 5000 {SET_B_MD5} 5004 "out/deep/b b.bin" 00001388:DEADBEEF\n'
           f"vornbek /dev/null 0 {EMPTY_MD5} 6 ./x/../new/hello.txt {HELLO_CODE}\n"
           f"vornbek a.bin 120 {SET_A_MD5} 0 empty.bin\n")
ZIP_NAMES = {"out/a.bin": "out/a.bin", "out/deep/b b.bin": "out/deep/b b.bin", "new/hello.txt": "new/hello.txt",
             "empty.bin": "empty.bin"}  # the archive's name → the native result's path
PICKED = {"a.bin": SET_A, "sub/b b.bin": SET_B}


def offered(page) -> int:
    """How many results the set offers each alone."""
    return page.evaluate("document.querySelectorAll('#set-results a[data-line]').length")


def ask_node(questions: list) -> list:
    """zip_node.mjs's answers to questions."""
    run = subprocess.run([NODE, ZIP_NODE], input=json.dumps(questions).encode(), capture_output=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError(run.stderr.decode())
    return json.loads(run.stdout)


class ZipChecks(unittest.TestCase):
    def assert_archive(self, path: str, expected: dict, when=None) -> None:
        """The archive at path holds expected ({name: bytes}) in order, each stored, its name in
        UTF-8, a regular file's mode, with the time when where given; zipfile and unzip -t find no
        fault in it."""
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.namelist(), list(expected))
            for info in archive.infolist():
                self.assertEqual((info.compress_type, info.flag_bits, info.external_attr >> 16),
                                 (zipfile.ZIP_STORED, 0x800, FILE_MODE), info.filename)
                self.assertEqual(archive.read(info), expected[info.filename], info.filename)
                if when is not None:
                    self.assertEqual(info.date_time, when)
        self.assert_unzip_finds_no_fault(path)

    def assert_unzip_finds_no_fault(self, path: str, *members: str) -> None:
        """unzip -t finds no fault in the archive at path (in members alone, where given)."""
        if UNZIP is None:
            cannot_run(self, "no unzip")
        run = subprocess.run([UNZIP, "-tqq", path, *members], capture_output=True, timeout=600)
        self.assertEqual((run.returncode, run.stdout + run.stderr), (0, b""))


class ZipWriter(ZipChecks):
    """The writer's archives, put together here from its headers as the page puts them together
    with its results: read back whole, past 0xFFFF files, and past 4 GiB as sparse files."""

    WHEN = (2026, 12, 14, 10, 20, 30)

    def setUp(self):
        if NODE is None:
            cannot_run(self, "no node (Debian's nodejs)")
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def archive(self, files: list, contents: dict) -> tuple:
        """Writes the archive of files ({name, size, crc}); the bytes of a file named in contents are
        those, the others zeros left as a hole. Returns its path and the writer's answer."""
        answer = ask_node([{"layout": files, "when": self.WHEN}])[0]
        path = os.path.join(self.folder, "archive.zip")
        with open(path, "wb") as out:
            for head, file in zip(answer["heads"], files):
                out.write(bytes.fromhex(head))
                if file["name"] in contents:
                    out.write(contents[file["name"]])
                else:
                    out.seek(file["size"], os.SEEK_CUR)
            out.write(bytes.fromhex(answer["tail"]))
        self.assertEqual(os.path.getsize(path), answer["size"])
        return path, answer

    def test_read_back(self):
        many = lambda count: {f"f/{i}": bytes([i % 256]) for i in range(count)}  # noqa: E731
        # (what, the files, whether the end has Zip64 records)
        for what, contents, full in (
                ("one empty file", {"empty": b""}, False),
                ("files in folders, UTF-8 names", {"a/b/c.txt": b"c\n", "ü/ß é.bin": bytes(range(256)),
                                                   "00000012:3456": b"x"}, False),
                ("0xFFFE files: the end record counts them", many(0xFFFE), False),
                ("0xFFFF files: the Zip64 end record counts them", many(0xFFFF), True)):
            with self.subTest(what):
                files = [{"name": name, "size": len(data), "crc": zlib.crc32(data)} for name, data in contents.items()]
                path, _ = self.archive(files, contents)
                self.assert_archive(path, contents, self.WHEN)
                tail = pathlib.Path(path).read_bytes()[-22 - 20 - 56:]
                self.assertEqual(tail[:4] == b"PK\x06\x06", full)
                self.assertEqual(struct.unpack("<H", tail[-12:-10])[0], min(len(files), 0xFFFF))

    def test_past_4_gib(self):
        """A file of zeros whose size is one short of 0xFFFFFFFF (the file after it starts past it),
        exactly that (all ones means "see the Zip64 field", so it takes one) and past 4 GiB, then a
        small file; each file's local header read here, the rest by zipfile and unzip -t."""
        after = b"the file after the big one\n"
        zeros = memoryview(bytes(16 << 20))
        crc, done = 0, 0
        for size in (NO_32 - 1, NO_32, (1 << 32) + 10):
            while done < size:
                crc = zlib.crc32(zeros[:min(len(zeros), size - done)], crc)
                done += min(len(zeros), size - done)
            with self.subTest(size=size):
                files = [{"name": "big/zeros.bin", "size": size, "crc": crc},
                         {"name": "after.txt", "size": len(after), "crc": zlib.crc32(after)}]
                path, answer = self.archive(files, {"after.txt": after})
                # The big file's local header has its sizes in Zip64 fields where it is past the limit;
                # the file after it, whose own offset is, has them too.
                for head, name, length, full in ((answer["heads"][0], b"big/zeros.bin", size, size >= NO_32),
                                                 (answer["heads"][1], b"after.txt", len(after), True)):
                    head = bytes.fromhex(head)
                    fields = struct.unpack("<IHHHHHIIIHH", head[:30])
                    self.assertEqual(fields[1], 45 if full else 20)
                    self.assertEqual(fields[7:], (NO_32, NO_32, len(name), 20) if full else (size, size, len(name), 0))
                    self.assertEqual(head[30:30 + len(name)], name)
                    if full:
                        self.assertEqual(struct.unpack("<HHQQ", head[30 + len(name):]), (1, 16, length, length))
                with zipfile.ZipFile(path) as archive:
                    self.assertEqual([(info.file_size, info.header_offset) for info in archive.infolist()],
                                     [(size, 0), (len(after), len(bytes.fromhex(answer["heads"][0])) + size)])
                    self.assertEqual(archive.read("after.txt"), after)
                self.assertEqual(bytes.fromhex(answer["tail"])[-22 - 20 - 56:][:4], b"PK\x06\x06")
                end = struct.unpack("<IHHHHIIH", bytes.fromhex(answer["tail"])[-22:])
                self.assertEqual(end[5:], (len(answer["tail"]) // 2 - 22 - 56 - 20, NO_32, 0))
                self.assert_unzip_finds_no_fault(path, "after.txt")  # the whole archive would read 4 GiB
                os.remove(path)

    def test_names(self):
        """What the archive does with each path, as the set's parts of it (None: outside its folder):
        folders kept, '/' between them; a name it must not hold refused, the line's index said."""
        for what, paths, expected in (
                ("folders kept", [["mime", "base.py"], ["a.bin"]], ["mime/base.py", "a.bin"]),
                ("UTF-8, a colon past the start", [["ü", "ß.bin"], ["00000012:3456"]],
                 ["ü/ß.bin", "00000012:3456"]),
                ("the longest name", [["x" * 0xFFFF]], ["x" * 0xFFFF]),
                ("absolute, or climbing out with '..'", [["a"], None], (1, "it is not inside the set's folder")),
                ("a drive", [["C:", "x"]], (0, "it starts with a drive")),
                ("a drive's relative path", [["c:x"]], (0, "it starts with a drive")),
                ("'..'", [["a", "..", "b"]], (0, 'its part ".." cannot be a name in a ZIP')),
                ("'.'", [[".", "b"]], (0, 'its part "." cannot be a name in a ZIP')),
                ("an empty part", [["a", "", "b"]], (0, 'its part "" cannot be a name in a ZIP')),
                ("a backslash", [["a\\b"]], (0, 'its part "a\\\\b" cannot be a name in a ZIP')),
                ("a slash", [["a/b"]], (0, 'its part "a/b" cannot be a name in a ZIP')),
                ("a name too long", [["é" * 0x8000]], (0, "it is too long for a ZIP")),
                ("a file and a folder of one name", [["a"], ["data", "x"], ["data"]],
                 (1, "it needs a folder data, which is a file too")),
                ("the same name twice", [["a"], ["b"], ["a"]], (0, "another file has the same name, a"))):
            with self.subTest(what):
                answer = ask_node([{"names": paths}])[0]
                self.assertEqual(answer, {"names": expected} if isinstance(expected, list)
                                 else {"index": expected[0], "why": expected[1]})

    def test_crc(self):
        """The CRC-32 against zlib's, of a Blob read as a byte stream and, where a browser has none,
        in slices of 4 MiB: each length round the eight bytes a step, and across reads and slices."""
        data = bytes((i * 131 + 17) % 251 for i in range((8 << 20) + 9))
        cases = [b"", b"1", b"123456789", b"\xff" * 7, b"\xff" * 8, b"\xff" * 9, data[:4 << 20], data]
        for slices in (False, True):
            with self.subTest(slices=slices):
                answers = ask_node([{"crc": base64.b64encode(case).decode(), "slices": slices} for case in cases])
                self.assertEqual([answer["crc"] for answer in answers], [zlib.crc32(case) for case in cases])


@unittest.skipIf(MISSING, MISSING)
class ZipDownload(SharedBrowserTest, ZipChecks):
    """A proven set's results downloaded as one ZIP in the page, against the native tool's run."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())
        write_files(os.path.join(self.folder, "page"), PICKED)

    def run_set(self, text: str, save: str = "download", loaded: bool = False):
        """A page with text run as a set over the picked files, pasted or loaded from its file, as
        Set mode's tests run one."""
        page = Sets.open(self, save)
        self.addCleanup(page.close)
        shown = Sets.run_set(self, page, text, list(PICKED), from_file=loaded)
        self.assertEqual(shown["ok"], "true", shown["text"])
        return page

    def native_results(self) -> dict:
        """The set's results as the native tool makes them, by their names in the archive."""
        folder = os.path.join(self.folder, "native")
        write_files(folder, PICKED)
        for made in ("out/deep", "new", "x"):
            os.makedirs(os.path.join(folder, made), exist_ok=True)
        pathlib.Path(self.folder, "native.set").write_text(ZIP_SET)
        run = native(harness.NATIVE, ["--set", os.path.join(self.folder, "native.set")], folder)
        self.assertEqual(run.returncode, 0, run.stderr)
        return {name: pathlib.Path(folder, path).read_bytes() for name, path in ZIP_NAMES.items()}

    def download_zip(self, page) -> str:
        return self.download(self.browser, page, self.folder, click="document.getElementById('set-zip-download')")

    def wait_said(self, page) -> None:
        """Waits until the page has done with the ZIP and says why it downloaded nothing."""
        deadline = time.monotonic() + 60
        while page.evaluate("document.getElementById('set-run').disabled || !document.getElementById('note')"
                            ".textContent"):
            self.assertLess(time.monotonic(), deadline, "the page said nothing")
            time.sleep(0.05)

    def assert_nothing_downloaded(self, page, click: str, says: str) -> None:
        since = self.browser.mark()
        page.evaluate(click, gesture=True)
        self.wait_said(page)
        self.assertRegex(page.evaluate("document.getElementById('note').textContent"), says)
        time.sleep(0.5)
        self.assertEqual(self.browser.downloads_begun(since), [])

    def test_the_set_in_one_zip(self):
        """Each way the page keeps results, the set pasted or loaded from its file (which names the
        archive): the archive holds the native tool's results under the set's paths."""
        expected = self.native_results()
        self.assertEqual(expected["new/hello.txt"], HELLO)
        for save, loaded, name in (("download", False, "vornbek-set.zip"), ("disk", False, "vornbek-set.zip"),
                                   ("memory", True, "the set.zip")):
            with self.subTest(save=save):
                page = self.run_set(ZIP_SET, save, loaded)
                self.assertEqual(page.evaluate("document.getElementById('set-zip').textContent"),
                                 f"Download {name} all 4 results in one ZIP, in their folders, 5,670 bytes")
                saved = self.download_zip(page)
                self.assertEqual(os.path.basename(saved), name)
                self.assert_archive(saved, expected)
                # Made once: the second download is the same archive, the sources looked at again.
                again = self.download_zip(page)
                self.assertEqual(pathlib.Path(again).read_bytes(), pathlib.Path(saved).read_bytes())
                self.assertEqual(offered(page), 4)

    def test_paths_no_zip_holds(self):
        """A path outside the set's folder, or a file where another path needs a folder, gets no
        archive at all (never one with a path made up): each result is still offered alone."""
        line_a = f"vornbek a.bin 120 {SET_A_MD5} 120"
        line_b = f'vornbek "b b.bin" 5000 {SET_B_MD5} 5000'
        outside = "and it is not inside the set's folder"
        for text, says in (
                (f"{line_a} /tmp/a.bin\n{line_b} b.bin", f"line 1 writes /tmp/a.bin, {outside}"),
                (f"{line_a} a.bin\n{line_b} x/../../b.bin", f"line 2 writes x/../../b.bin, {outside}"),
                (f'{line_a} "C:\\games\\a.bin"', f"line 1 writes C:\\games\\a.bin, {outside}"),
                (f"{line_a} data/a.bin\n{line_b} data", "line 1 writes data/a.bin, and it needs a folder data, which "
                 "is a file too")):
            with self.subTest(text):
                page = self.run_set(text)
                self.assertEqual(page.evaluate("document.getElementById('set-zip').textContent"),
                                 f"No ZIP of the results: {says}. Download each result below.")
                self.assertEqual(offered(page), text.count("\n") + 1)

    def test_a_page_made_from_two_folders(self):
        """The page vornbek-make --html writes for two folders names its ZIP after the modified
        folder, which the ZIP then is in all the set changes and makes. The page must be this tree's:
        --make built from the same source."""
        new = {"a.bin": patched(SET_A, 120, (5, b"\x00\xff")), "sub/b b.bin": patched(SET_B, 5004, (4998, b"end!!!")),
               "sub/new.txt": HELLO}
        write_files(os.path.join(self.folder, "old"), PICKED)
        write_files(os.path.join(self.folder, "game 1.1"), new)
        made = native(harness.MAKE, ["--html", "old", "game 1.1"], self.folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        html = os.path.join(self.folder, "old.html")
        pathlib.Path(html).write_bytes(made.stdout)
        page = self.browser.open(page_url(html, "download"))
        self.addCleanup(page.close)
        self.wait_loaded(page)
        page.set_files("#set-files", [os.path.join(self.folder, "old", name) for name in PICKED])
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        self.wait_done(page, 120)
        order = [shlex.split(row)[5] for row in page.evaluate("vornbekPage.setText()").splitlines()
                 if row.startswith("vornbek ")]
        self.assertEqual(sorted(order), sorted(new))
        saved = self.download_zip(page)
        self.assertEqual(os.path.basename(saved), "game 1.1.zip")
        self.assert_archive(saved, {name: new[name] for name in order})

    def test_source_changed_after_the_proof(self):
        """The results refer to their sources (Chromium refuses to read a file changed since it was
        picked): a source changed before the archive is made, or after, is said and nothing is
        downloaded."""
        click = "document.getElementById('set-zip-download').click()"
        # Each engine names the refused read its own way (NotReadableError, NotFoundError in WebKit).
        says = r"^Not downloaded: b b.bin changed or went away after the set proved it \(\w+Error\)\. Apply "
        for made_first in (False, True):
            with self.subTest(made_first=made_first):
                write_files(os.path.join(self.folder, "page"), PICKED)
                page = self.run_set(ZIP_SET)
                if made_first:
                    self.download_zip(page)
                rewrite(os.path.join(self.folder, "page", "sub/b b.bin"))
                self.assert_nothing_downloaded(page, click, says)

    def test_cancel(self):
        """Cancel while the results are read (the progress and Cancel shown meanwhile): nothing
        downloaded, each result still offered, and the archive made whole when asked again."""
        page = self.run_set(ZIP_SET)
        shown = "['progress', 'cancel'].map((id) => document.getElementById(id).getClientRects().length > 0)"
        self.assert_nothing_downloaded(
            page, f"document.getElementById('set-zip-download').click(); window.reading = {shown};"
                  "document.getElementById('cancel').click()",
            r"^Cancelled: vornbek-set.zip was not made\. Each result is still offered below\.$")
        self.assertEqual(page.evaluate("window.reading"), [True, True])
        self.assertEqual(self.shown(page, "progress", "cancel", "set-results"), [False, False, True])
        self.assertFalse(page.evaluate("document.querySelector('#set-zip a').hasAttribute('href')"))
        self.assert_archive(self.download_zip(page), self.native_results())

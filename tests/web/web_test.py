#!/usr/bin/env python3
"""The web page in headless Chromium, against the native programs.

Each case runs in the page (build/web/vornbek.html, the core as WebAssembly in a Worker) and the
same arguments run through the native vornbek in a folder of its own; the lines on standard output
and the bytes written must be the same. Then: the Apply mode's verdict for each outcome (naming the
file picked), its facts, Cancel (nothing kept) and the lines it flags before a run; Set mode (every
line proven before any result, each result against the native tool's run of its line); the maker's
lines against vornbek-make, make mode's buttons (the page it makes must be the one that this tree's
vornbek-make --html writes, byte for byte: build both from the same source), pages made by
vornbek-make --html with hostile file names, a 1 GiB file and the renderer's memory, and a page
served over HTTP that sends no request beyond itself. Needs /usr/bin/chromium and python3-websocket;
without
them no test runs, which is said and recorded as not run (tests/not_run.py), and with CI=true is a
failure.

    web_test.py --page build/web/vornbek.html --native build/default/vornbek --make build/default/vornbek-make
"""
import argparse
import base64
import filecmp
import hashlib
import atexit
import http.server
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field
from typing import Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from not_run import cannot_run, in_ci, record  # noqa: E402
try:
    import cdp
    MISSING = "" if os.access(cdp.CHROMIUM, os.X_OK) else f"no {cdp.CHROMIUM} (Debian's chromium)"
except ImportError as error:
    cdp = None
    MISSING = f"no websocket module (Debian's python3-websocket): {error}"

PAGE = ""
NATIVE = ""
MAKE = ""
SCREENSHOT = ""
BIG = os.environ.get("VORNBEK_WEB_BIG", "1") != "0"
MIB = 1 << 20

BANNER = "Vornbek"
SUCCESS = [BANNER, "Compared successfully", "Patched successfully"]
FOO = bytes((i * 37 + 11) % 256 for i in range(120))
FOO_MD5 = hashlib.md5(FOO).hexdigest().upper()
# Loaded in several pieces.
LARGE = bytes((i * 131 + 17) % 251 for i in range(3 * MIB + 77))
# The empty source's digest, and a code that makes "hello" and a line feed of it.
EMPTY_MD5 = hashlib.md5(b"").hexdigest()
HELLO_CODE = "00000000:68656C6C6F0A"
HELLO = b"hello\n"
# Read in two of the page's slices of 4 MiB, the second of one byte.
TWO_SLICES = (LARGE * 2)[:4 * MIB + 1]
TWO_SLICES_MD5 = hashlib.md5(TWO_SLICES).hexdigest()
# A source for thousands of codes too far apart for a gap to cost less read again than cut around.
FAR_APART = 17000
SPREAD = (LARGE * 25)[:4500 * FAR_APART + 100]
SPREAD_MD5 = hashlib.md5(SPREAD).hexdigest()
# Codes a few KiB apart over all of it and past its end: the result's bytes joined from end to end.
CLOSE_CODES = " ".join(f"{i * (len(SPREAD) // 10000):08X}:{i % 256:02X}" for i in range(10000)) + \
    f" {len(SPREAD) + 1:08X}:AB"


def patched(data: bytes, size: int, *writes) -> bytes:
    """data zero-extended to size, with (offset, bytes) writes over it."""
    out = bytearray(data) + bytes(max(0, size - len(data)))
    for offset, chunk in writes:
        out[offset:offset + len(chunk)] = chunk
    return bytes(out)


def result_md5(*writes, size: int = 120, data: bytes = FOO) -> str:
    """The digest of data patched (see patched), as vornbek-make writes it after md5=."""
    return hashlib.md5(patched(data, size, *writes)).hexdigest().upper()


# The new file that FOO's usual line (00000012:3456) makes: its digest, and that of the file the line
# makes once that code is changed on the way.
FOO_NEW_MD5 = result_md5((0x12, b"\x34\x56"))
FOO_TYPO_MD5 = result_md5((0x12, b"\x34\x57")).lower()


def write_files(folder: str, files: dict) -> None:
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def native(program: str, args: list, folder: str, timeout: float = 600) -> subprocess.CompletedProcess:
    """A native run as a script makes it: no terminal, no VORNBEK_REASONS."""
    env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
    return subprocess.run([program, *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout)


# Each page's folder served on 127.0.0.1 while the tests run, started on first use.
SERVED: dict = {}


def page_url(page: str, save: Optional[str]) -> str:
    """The page's address. Chromium gives a page opened from a file no private file system, so it
    keeps the result itself there ('memory'); saving to disk ('download', 'writable') is tried on the
    page served over HTTP, as a user would open it from any static server. 'download' keeps the
    result as the page chooses (in Chromium, a reference to the picked file); 'disk' and 'memory'
    make the copy that the page keeps where the browser does not refuse a changed file."""
    fragment = f"#save={save}" if save else ""  # e.g. "download&wait=no", with the core never waiting
    if save and save.split("&")[0] in ("download", "disk", "writable"):
        folder = os.path.dirname(os.path.abspath(page))
        if folder not in SERVED:
            SERVED[folder] = Server(folder).__enter__()
            atexit.register(SERVED[folder].__exit__, None, None, None)
        return f"http://127.0.0.1:{SERVED[folder].port}/{os.path.basename(page)}{fragment}"
    return pathlib.Path(os.path.abspath(page)).as_uri() + fragment


def md5_of(path: str) -> str:
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while piece := f.read(4 * MIB):
            digest.update(piece)
    return digest.hexdigest()


def peak_of(pid) -> Optional[int]:
    """VmHWM in KiB of the process pid, or None where it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def peak_renderers(browser) -> dict:
    """VmHWM in KiB of each renderer of the browser, by pid; the page's Worker runs in its
    renderer. Chromium's own interface has one too, marked "ui" in the pid."""
    peaks = {}
    for pid, command in browser.processes():
        if "--type=renderer" not in command:
            continue
        peak = peak_of(pid)
        if peak is not None:
            peaks[f"{pid} ui" if "--top-chrome-webui" in command else str(pid)] = peak
    return peaks


class PageTest(unittest.TestCase):
    """Drives the page: picks files, runs, waits, reads the messages and fetches the download."""

    def wait_done(self, page, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while True:
            state = page.evaluate("document.body.dataset.state")
            if state == "done":
                return
            if state == "failed":
                self.fail("the page failed: " + page.evaluate("document.getElementById('messages').textContent")
                          + f"\nerrors: {page.problems()}")
            if time.monotonic() > deadline:
                self.fail(f"the page did not finish in {timeout} s (state {state!r})\nerrors: {page.problems()}")
            time.sleep(0.1)

    def wait_loaded(self, page, timeout: float = 60) -> None:
        """Waits until the page is loaded: one with a patch or a set built in says what it does once
        the core has read it."""
        deadline = time.monotonic() + timeout
        while page.evaluate("document.body.dataset.state") == "loading":
            self.assertLess(time.monotonic(), deadline, f"the page did not load\nerrors: {page.problems()}")
            time.sleep(0.05)

    def run_line(self, page, source: str, line: str, timeout: float = 120) -> None:
        page.set_files("#source", [source])
        page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
        page.evaluate("document.getElementById('run').click()", gesture=True)
        self.wait_done(page, timeout)

    def make_line(self, page, original: str, modified: str) -> None:
        """Make mode, with the line made from the files at these paths."""
        page.evaluate("document.getElementById('show-make').click()")
        page.set_files("#original", [original])
        page.set_files("#modified", [modified])
        page.evaluate("document.getElementById('make').click()", gesture=True)
        self.wait_done(page, 120)

    @staticmethod
    def shown(page, *ids) -> list:
        """For each element, whether it takes any room on the page (none in a hidden one)."""
        return page.evaluate(f"{json.dumps(ids)}.map(id => document.getElementById(id).getClientRects().length > 0)")

    @staticmethod
    def messages(page, stream: str = "out") -> list:
        lines = page.evaluate("[...document.getElementById('messages').children]"
                              ".map(line => [line.dataset.stream, line.textContent])")
        return [text for kind, text in lines if kind == stream]

    @staticmethod
    def link(page) -> Optional[dict]:
        """The download link's href and download name, or None when there is none to see."""
        return page.evaluate("""(() => {
            const a = document.getElementById('download');
            return a && !a.hidden ? {href: a.href, name: a.getAttribute('download')} : null;
        })()""")

    def download(self, browser, page, folder: str, timeout: float = 120, control: str = "download",
                 click: Optional[str] = None) -> str:
        """Clicks the download link (or another control that downloads, by its id or as the
        expression click) and returns the path of the file chromium saved."""
        into = tempfile.mkdtemp(prefix="download-", dir=folder)
        browser.send("Browser.setDownloadBehavior",
                     {"behavior": "allow", "downloadPath": into, "eventsEnabled": True})
        since = browser.mark()
        page.evaluate(f"{click or f'document.getElementById({control!r})'}.click()", gesture=True)
        guid = browser.wait_event("Browser.downloadWillBegin", since=since)["guid"]
        end = browser.wait_event("Browser.downloadProgress", since=since, timeout=timeout,
                                 predicate=lambda p: p["guid"] == guid and p["state"] != "inProgress")
        self.assertEqual(end["state"], "completed")
        saved = os.listdir(into)
        self.assertEqual(len(saved), 1, saved)
        return os.path.join(into, saved[0])

    def assert_not_downloaded(self, browser, page, folder: str) -> None:
        """Clicks the download link of a result whose source changed after the proof: the page says
        why, and nothing is downloaded."""
        into = tempfile.mkdtemp(prefix="download-", dir=folder)
        browser.send("Browser.setDownloadBehavior",
                     {"behavior": "allow", "downloadPath": into, "eventsEnabled": True})
        since = browser.mark()
        page.evaluate("document.getElementById('download').click()", gesture=True)
        deadline = time.monotonic() + 10
        while not page.evaluate("document.getElementById('note').textContent") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertRegex(page.evaluate("document.getElementById('note').textContent"),
                         r"^Not downloaded: .* changed or went away after the run proved it")
        time.sleep(0.5)
        self.assertEqual(browser.events("Browser.downloadWillBegin", since=since), [])
        self.assertEqual(os.listdir(into), [])

    def check_against_native(self, browser, page, folder: str, args: list, native_folder: str,
                             saved_as: Optional[str] = None) -> list:
        """The page's lines and result against the native tool's run of args in native_folder.
        The download must be saved as saved_as, by default the destination's name where that is
        plain (letters, digits, '_', '-' and dots, not first), which a browser keeps as it is.
        Returns the native lines."""
        run = native(NATIVE, args, native_folder)
        expected = run.stdout.decode().splitlines()
        self.assertEqual(self.messages(page), expected, f"errors: {self.messages(page, 'err')}")
        link = self.link(page)
        if expected[-1:] != ["Patched successfully"]:
            self.assertIsNone(link, "a download after a failed run")
            return expected
        self.assertIsNotNone(link, "no download after a successful run")
        self.assertTrue(link["href"].startswith("blob:"), link)
        self.assertEqual(link["name"], saved_as or os.path.basename(args[4]))
        saved = self.download(browser, page, folder)
        self.assertTrue(filecmp.cmp(saved, os.path.join(native_folder, args[4]), shallow=False),
                        "the download differs from the native result")
        if saved_as is None and re.fullmatch(r"[\w-][\w.-]*", os.path.basename(args[4]), re.ASCII):
            saved_as = os.path.basename(args[4])
        if saved_as is not None:
            self.assertEqual(os.path.basename(saved), saved_as)
        return expected


class SharedBrowserTest(PageTest):
    """Page tests of one class share one browser, each test opening its own page in it."""

    @classmethod
    def setUpClass(cls):
        cls.browser = cdp.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()


@dataclass
class Line:
    name: str
    line: str                     # as typed into the page
    outcome: str                  # a line the native run must print, so the case is what it says
    files: dict = field(default_factory=lambda: {"foo.bin": FOO})
    args: Optional[list] = None   # what the shell makes of the line, where shlex is not that shell
    saved: Optional[str] = None   # the name the download is saved as, where it is not the destination's
    saves: tuple = ("download",)

    def arguments(self) -> list:
        if self.args is not None:
            return self.args
        words = shlex.split(self.line)
        return words[1:] if words and words[0] == "vornbek" else words


def prepare(case: Line, folder: str) -> tuple:
    """The case's files in folder/page, for the page, and in folder/native, with the destination's
    folder, for the native tool; returns the source the page picks and the native folder."""
    page_folder = os.path.join(folder, "page")
    native_folder = os.path.join(folder, "native")
    write_files(page_folder, case.files)
    write_files(native_folder, case.files)
    args = case.arguments()
    if len(args) >= 5:
        os.makedirs(os.path.dirname(os.path.join(native_folder, args[4])), exist_ok=True)
    source = args[0] if args and args[0] in case.files else next(iter(case.files))
    return os.path.join(page_folder, source), native_folder


LINES = [
    Line("right line, in place, the whole command",
         f"vornbek foo.bin 120 {FOO_MD5} 120 foo.bin 00000012:3456", "Patched successfully",
         saves=("download", "disk", "memory", "writable", "download&wait=no", "disk&wait=no")),
    Line("right line to another name in a folder, only the arguments",
         f"foo.bin 120 {FOO_MD5.lower()} 120 patched/bar.bin 00000012:3456", "Patched successfully"),
    Line("wrong size", f"vornbek foo.bin 121 {FOO_MD5} 121 bar.bin 00000012:3456", "Different file size"),
    Line("wrong hash", f"vornbek foo.bin 120 {'0' * 32} 120 bar.bin 00000012:3456", "Different file hash"),
    Line("a destination without an extension", f"foo.bin 120 {FOO_MD5} 120 patched 00000012:3456",
         "Patched successfully", saves=("download", "memory")),
    Line("codes at both ends", f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000000:AB 00000076:CDEF",
         "Patched successfully"),
    Line("zero extension with a trailer", f"vornbek foo.bin 120 {FOO_MD5} 0x100 bar.bin 000000FC:DEADBEEF",
         "Patched successfully"),
    Line("a code that does not fit is skipped",
         f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000077:AABB 00000000:01", "Patched successfully"),
    Line("a comment after the command and a line end, as copied from a script",
         f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 # was 00000012:1234\n\n", "Patched successfully",
         args=["foo.bin", "120", FOO_MD5, "120", "bar.bin", "00000012:3456"]),
    Line("a command continued on the next line", f"vornbek foo.bin 120 {FOO_MD5} \\\n  120 bar.bin \\\r\n00000012:3456",
         "Patched successfully", args=["foo.bin", "120", FOO_MD5, "120", "bar.bin", "00000012:3456"]),
    Line("too few arguments", f"vornbek foo.bin 120 {FOO_MD5} 120", "Invalid arguments"),
    Line("a hash of 31 digits", f"foo.bin 120 {FOO_MD5[:31]} 120 bar.bin", "Invalid arguments"),
    Line("cmd.exe quoting", f'vornbek "my foo.bin" 120 {FOO_MD5} 120 "new bar.bin" 00000012:3456',
         "Patched successfully", {"my foo.bin": FOO},
         ["my foo.bin", "120", FOO_MD5, "120", "new bar.bin", "00000012:3456"]),
    Line("POSIX quoting", f"""vornbek 'it'\\''s foo.bin' 120 {FOO_MD5} 120 "new \\"bar\\".bin" 00000012:3456""",
         "Patched successfully", {"it's foo.bin": FOO}),
    # The page saves under the destination's last part; where that names no file, the tool says File
    # error, as it does natively.
    Line("a destination that is the current folder", f"foo.bin 120 {FOO_MD5} 120 . 00000012:3456", "File error"),
    Line("a destination that is the parent folder", f"foo.bin 120 {FOO_MD5} 120 .. 00000012:3456", "File error"),
    Line("a destination that ends in a slash", f"foo.bin 120 {FOO_MD5} 120 patched/ 00000012:3456", "File error",
         {"foo.bin": FOO, "patched/keep": b""}),
    Line("an empty destination", f"foo.bin 120 {FOO_MD5} 120 '' 00000012:3456", "File error"),
    Line("a destination name longer than a file's", f"foo.bin 120 {FOO_MD5} 120 {'n' * 256} 00000012:3456",
         "File error"),
    # The browser first saves a download as its name and ".crdownload", so it takes no name of more
    # than 244 bytes.
    Line("a destination name as long as a file's", f"foo.bin 120 {FOO_MD5} 120 {'n' * 255} 00000012:3456",
         "Patched successfully", saves=("download", "memory"), saved="n" * 244),
    Line("a long destination name with an extension", f"foo.bin 120 {FOO_MD5} 120 {'ü' * 125}.bin 00000012:3456",
         "Patched successfully", saved="ü" * 120 + ".bin"),
    Line("a large source patched past its end", f"large.bin {len(LARGE)} {hashlib.md5(LARGE).hexdigest()} "
         f"{len(LARGE) + 2} large.bin 00000000:AB {len(LARGE):08X}:CDEF", "Patched successfully",
         {"large.bin": LARGE}, saves=("download", "disk", "memory", "download&wait=no")),
    Line("codes across the page's slices, on the last byte and past it",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 3} two.bin 003FFFFF:A1B2 "
         f"{len(TWO_SLICES) - 1:08X}:C3 {len(TWO_SLICES) + 1:08X}:D4E5", "Patched successfully",
         {"two.bin": TWO_SLICES}, saves=("download", "disk", "download&wait=no")),
    Line("a source cut inside its first slice, a code across the cut",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {4 * MIB - 1} cut.bin 003FFFFD:A1B2C3 00000000:00",
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    # The result that refers to the source keeps the codes' bytes as runs: a later code wins where
    # two overlap, one that touches or bridges runs joins them, and the source's slices go between.
    Line("overlapping codes, in and out of order, over a slice's end",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES)} over.bin 00000010:AABBCCDD 00000012:EE "
         "0000000E:1122 00000011:FFFF 00000020:11 00000024:22 00000021:334455 00000030:66 0000002F:7788 "
         "003FFFFE:01020304 00400000:AA 003FFFFF:BB 003FFFF0:CC 003FFFFE:DD",
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "memory", "download&wait=no")),
    # Past a thousand runs, runs close to each other are one part of the result, the source's bytes
    # between them read again; in order, and out of order with overlaps.
    Line("1500 codes, more runs than the result takes parts",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 1} many.bin " +
         " ".join(f"{i * 2797:08X}:{i % 256:02X}" for i in range(1500)), "Patched successfully",
         {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    # Codes close together are joined, far apart ones are parts of their own, up to a few thousand
    # runs; past that, the closest are joined as far as it takes.
    Line("1300 codes close together and 150 far apart",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES)} mixed.bin " +
         " ".join([f"{i * 1024:08X}:{i % 256:02X}" for i in range(1300)] +
                  [f"{1300 * 1024 + j * FAR_APART:08X}:{j % 256:02X}EE" for j in range(1, 151)]),
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    Line("4500 codes far apart",
         f"spread.bin {len(SPREAD)} {SPREAD_MD5} {len(SPREAD)} spread-new.bin " +
         " ".join(f"{i * FAR_APART + i % 7:08X}:{(i * 3) % 256:02X}" for i in range(4500)),
         "Patched successfully", {"spread.bin": SPREAD}, saves=("download", "download&wait=no")),
    # More joined bytes than the browser is given to keep: where the page has a private file system,
    # they go into a file of its own; opened from a file, and without waiting, the browser keeps them.
    Line("10,000 codes close together over 76 MB",
         f"spread.bin {len(SPREAD)} {SPREAD_MD5} {len(SPREAD) + 3} close-new.bin " + CLOSE_CODES,
         "Patched successfully", {"spread.bin": SPREAD}, saves=("download", "download&wait=no", None)),
    Line("1500 codes out of order, overlapping",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 1} many.bin " +
         " ".join(f"{i * 2797:08X}:{i % 256:02X}{(i * 7) % 256:02X}" for i in reversed(range(1500))) +
         f" {len(TWO_SLICES):08X}:EE", "Patched successfully", {"two.bin": TWO_SLICES}),
    Line("a result of zero extension only, over several pieces of zeros",
         f"empty.bin 0 {hashlib.md5(b'').hexdigest()} {33 * MIB + 5} zeros.bin", "Patched successfully",
         {"empty.bin": b""}, saves=("download", "memory")),
    # A line from the empty source makes a new file: nothing is read, a file picked or not.
    Line("a new file from the empty source, the file picked not read",
         f"vornbek /dev/null 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", "Patched successfully",
         saves=("download", "disk", "memory")),
    Line("the empty source of a line for cmd.exe", f"vornbek NUL 0 {EMPTY_MD5.upper()} 6 new.txt {HELLO_CODE}",
         "Patched successfully", args=["/dev/null", "0", EMPTY_MD5.upper(), "6", "new.txt", HELLO_CODE]),
    Line("the empty source has no byte", f"vornbek /dev/null 6 {EMPTY_MD5} 6 new.txt {HELLO_CODE}",
         "Different file size"),
    Line("a result of zero extension only, with codes in it",
         f"empty.bin 0 {hashlib.md5(b'').hexdigest()} {5 * MIB} zeros.bin 003FFFFF:0102 00000000:03",
         "Patched successfully", {"empty.bin": b""}, saves=("download", "download&wait=no")),
] + [
    # The new file's digest (md5=) anywhere after the destination, in either case: the core takes it from
    # the page's words and refuses a new file that is not the one the line was made for.
    Line(what, f"vornbek foo.bin 120 {FOO_MD5} {line}", outcome) for what, line, outcome in (
        ("the new file's digest last", f"120 bar.bin 00000012:3456 md5={FOO_NEW_MD5}", "Patched successfully"),
        ("the new file's digest first, in lower case", f"120 bar.bin md5={FOO_NEW_MD5.lower()} 00000012:3456",
         "Patched successfully"),
        ("the new file's digest between codes, MD5=", "120 bar.bin 00000000:AB "
         f"MD5={result_md5((0, bytes.fromhex('AB')), (0x76, bytes.fromhex('CDEF')))} 00000076:CDEF",
         "Patched successfully"),
        ("the new file's digest over a zero extension", "0x100 bar.bin 000000FC:DEADBEEF "
         f"md5={result_md5((0xFC, bytes.fromhex('DEADBEEF')), size=0x100)}", "Patched successfully"),
        ("a code changed on the way", f"120 bar.bin 00000012:3457 md5={FOO_NEW_MD5}", "Different file hash"),
        ("a code lost on the way", f"120 bar.bin md5={FOO_NEW_MD5}", "Different file hash"),
        ("a code moved past the end on the way", f"120 bar.bin 00000112:3456 md5={FOO_NEW_MD5}", "Different file hash"),
        ("a digest cut short", f"120 bar.bin 00000012:3456 md5={FOO_NEW_MD5[:31]}", "Invalid arguments"),
        ("a digest with a digit too many", f"120 bar.bin 00000012:3456 md5={FOO_NEW_MD5}0", "Invalid arguments"),
        ("the digest twice", f"120 bar.bin md5={FOO_NEW_MD5} 00000012:3456 MD5={FOO_NEW_MD5}", "Invalid arguments"))
] + [
    Line("the new file's digest over the page's slices, and past its source's end",
         f"two.bin {len(TWO_SLICES)} {TWO_SLICES_MD5} {len(TWO_SLICES) + 3} two.bin 003FFFFF:A1B2 "
         f"{len(TWO_SLICES) + 1:08X}:D4E5 md5=" + result_md5(
             (0x3FFFFF, bytes.fromhex("A1B2")), (len(TWO_SLICES) + 1, bytes.fromhex("D4E5")),
             size=len(TWO_SLICES) + 3, data=TWO_SLICES),
         "Patched successfully", {"two.bin": TWO_SLICES}, saves=("download", "download&wait=no")),
    Line("the new file's digest of a new file from the empty source",
         f"vornbek /dev/null 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE} md5={hashlib.md5(HELLO).hexdigest()}",
         "Patched successfully"),
]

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
class Lines(SharedBrowserTest):
    """Command lines in the page against the native tool."""

    def run_case(self, case: Line, save: str, folder: str) -> list:
        """Runs case in a new tab and against the native tool; returns the native lines."""
        source, native_folder = prepare(case, folder)
        page = self.browser.open(page_url(PAGE, save))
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
                    self.run_case(case, save, folder)
        self.assertIsNotNone(self.picture, "no picture: no run succeeded")
        self.assertEqual(self.picture[:8], b"\x89PNG\r\n\x1a\n")
        os.makedirs(os.path.dirname(os.path.abspath(SCREENSHOT)), exist_ok=True)
        with open(SCREENSHOT, "wb") as f:
            f.write(self.picture)
        print(f"\nthe page after a run: {SCREENSHOT}", flush=True)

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
            page = self.browser.open(page_url(PAGE, "download"))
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
                page = self.browser.open(page_url(PAGE, None))
                try:
                    self.make_line(page, os.path.join(folder, original), os.path.join(folder, modified))
                    # A reason that both forms give is said once, for both, and neither form shows.
                    both = len(refused) == 2
                    self.assertEqual(self.shown(page, "made-why", "made-posix-form", "made-cmd-form"),
                                     [both, not both, not both])
                    for element, options in (("made-posix", []), ("made-cmd", ["--cmd"])):
                        made = native(MAKE, [*options, original, modified], folder)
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
        page = self.browser.open(page_url(PAGE, "memory"))
        try:
            for path, part in rows:
                with self.subTest(path=path):
                    self.assertEqual(page.evaluate(f"vornbekPage.baseName({json.dumps(path)})"), part or "vornbek-result")
        finally:
            page.close()

    def test_refused_lines(self):
        for what, line in REFUSED:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.bin": FOO})
                page = self.browser.open(page_url(PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "foo.bin"), line)
                    self.assertEqual(self.messages(page), [], "the line ran")
                    self.assertEqual(len(self.messages(page, "err")), 1)
                    self.assertIsNone(self.link(page))
                    said = self.messages(page, "err")[0].removeprefix("vornbek: ")
                    self.assertEqual(verdict(page), ("false", f"✗ Not done: The line cannot be run: {said}."))
                finally:
                    page.close()

    def test_one_run_at_a_time(self):
        """Make pressed while a patch runs does nothing: the patch keeps its lines and its result,
        and both buttons work again after it."""
        case = LINES[0]
        with tempfile.TemporaryDirectory() as folder:
            source, native_folder = prepare(case, folder)
            page = self.browser.open(page_url(PAGE, "memory"))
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

    def test_no_run_during_a_save(self):
        """Patch pressed while the result is being saved does nothing: the save ends whole, and
        the lines and the result stay those of the run that made it."""
        case = LINES[0]
        with tempfile.TemporaryDirectory() as folder:
            source, native_folder = prepare(case, folder)
            page = self.browser.open(page_url(PAGE, "writable"))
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
            page = self.browser.open(page_url(PAGE, "download"))
            try:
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
        opened = page_url(PAGE, "download")
        listing = """navigator.storage.getDirectory().then(async (root) => {
            const names = [];
            for await (const [name] of root.entries()) names.push(name);
            return names.sort();
        })"""
        page = self.browser.open(opened)
        try:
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


def private_files(page) -> list:
    """The names in the page's origin-private file system."""
    return page.evaluate("""navigator.storage.getDirectory().then(async (root) => {
        const names = [];
        for await (const [name] of root.entries()) names.push(name);
        return names.sort();
    })""")


def grow(path: str) -> None:
    with open(path, "ab") as f:
        f.write(b"x")


# A source changed while the page reads it: (what, the change, the lines for each way the page
# keeps and saves). Grown or cut short, the run fails as the native tool's does; one removed was
# opened before, and the stream reads it whole, as the native tool reads an open file (the old path
# reads each slice anew, and finds it gone). Its copy is then offered; a result that refers to it
# cannot be saved, and the page says so.
FAILED_READ = [BANNER, "File error"]
CHANGED = [
    ("grown", grow, {"download": FAILED_READ, "disk": FAILED_READ, "download&wait=no": FAILED_READ}),
    ("cut short", lambda path: os.truncate(path, 100 * MIB),
     {"download": FAILED_READ, "disk": FAILED_READ, "download&wait=no": FAILED_READ}),
    ("removed", os.remove, {"download": SUCCESS, "disk": SUCCESS, "download&wait=no": FAILED_READ}),
]


@unittest.skipIf(MISSING, MISSING)
class SourceChanged(PageTest):
    """The source changed once the page has begun to read it: a result is offered only where the
    run proved it, and it is then the proven bytes patched; nothing else is left in the private
    file system."""

    def test_changed_during_the_run(self):
        with cdp.Browser() as browser:
            for what, change, outcomes in CHANGED:
                for save, expected in outcomes.items():
                    with self.subTest(what, save=save), tempfile.TemporaryDirectory() as folder:
                        source = os.path.join(folder, "big.bin")
                        data = os.urandom(MIB) * 300
                        write_files(folder, {"big.bin": data})
                        page = browser.open(page_url(PAGE, save))
                        try:
                            page.set_files("#source", [source])
                            digest = hashlib.md5(data).hexdigest()
                            line = f"big.bin {len(data)} {digest} {len(data)} out.bin 00000000:41"
                            page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                            page.evaluate("document.getElementById('run').click()", gesture=True)
                            # Changed once the reading has begun.
                            while not page.evaluate("document.getElementById('progress').value > 0"):
                                self.assertNotEqual(page.evaluate("document.body.dataset.state"), "done")
                            change(source)
                            self.wait_done(page, 120)
                            self.assertEqual(self.messages(page), expected, self.messages(page, "err"))
                            offered = private_files(page)
                            if expected == SUCCESS and save == "download":
                                self.assertEqual(offered, [])
                                self.assert_not_downloaded(browser, page, folder)
                            elif expected == SUCCESS:
                                self.assertEqual(len(offered), 1, offered)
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


def verdict(page) -> tuple:
    """The verdict's data-ok (None when absent) and its text, its spaces made single."""
    return tuple(page.evaluate("""(() => {
        const verdict = document.getElementById('verdict');
        return [verdict.dataset.ok ?? null, verdict.textContent.replace(/\s+/g, ' ').trim()];
    })()"""))


def verdict_notes(page) -> tuple:
    """The verdict's data-notes (None when absent) and the notes listed under its sentence."""
    return tuple(page.evaluate("""(() => {
        const verdict = document.getElementById('verdict');
        return [verdict.dataset.notes ?? null,
                [...verdict.querySelectorAll('#verdict-notes li')].map((note) => note.textContent)];
    })()"""))


def facts(page) -> dict:
    """The facts shown, by key: (data-ok or None, the text)."""
    return {key: (ok, text) for key, ok, text in page.evaluate("""[...document.querySelectorAll('#facts > div')]
        .map((row) => [row.dataset.fact, row.dataset.ok ?? null, row.querySelector('dd').textContent])""")}


def shown(page, element: str) -> bool:
    return page.evaluate(f"getComputedStyle(document.getElementById('{element}')).display !== 'none'")


# Runs told as an outcome: (what, the line, the verdict's data-ok, what the verdict must say, the
# facts' marks by key, the native outcome). The file picked is "ls.orig", which the line calls
# foo.bin: the verdict names the picked file.
HELP_FIRST = "Usage: vornbek source size hash newsize destination [md5=DIGEST] [code...]"  # --help's first line after the banner
VERDICTS = [
    ("patched", f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456", "true",
     ["✓ Done:", "ls.orig patched into bar.bin, 120 bytes: offered for download below."],
     {"picked": None, "size": "true", "md5": "true"}, "Patched successfully"),
    ("a different size", f"vornbek foo.bin 52428800 9428{'0' * 28} 52428800 bar.bin 00000012:3456", "false",
     ["✗ Not done: This is not the file the patch is for: it should be 52,428,800 bytes with MD5 94280000…; "
      "the file you picked, ls.orig, is 120 bytes."],
     {"picked": None, "size": "false", "md5": None}, "Different file size"),
    ("a different hash", f"vornbek foo.bin 120 {'ab' * 16} 120 bar.bin 00000012:3456", "false",
     ["This is not the file the patch is for: the file you picked, ls.orig, has the right size, 120 bytes, but "
      f"its MD5 is {FOO_MD5.lower()}, not {'ab' * 16}, as the line says: another version of it"],
     {"picked": None, "size": "true", "md5": "false"}, "Different file hash"),
    # Both digests whole: cut short, they would read the same.
    ("a hash that differs in its last digit", f"vornbek foo.bin 120 {FOO_MD5[:31]}{'0' if FOO_MD5[31] != '0' else '1'} "
     "120 bar.bin 00000012:3456", "false",
     [f"its MD5 is {FOO_MD5.lower()}, not {FOO_MD5[:31].lower()}{'0' if FOO_MD5[31] != '0' else '1'}, as the line says"],
     {"picked": None, "size": "true", "md5": "false"}, "Different file hash"),
    # The patched file's size: most likely that file.
    ("the size of the patched file", f"vornbek foo.bin 100 {FOO_MD5} 120 bar.bin 00000012:3456", "false",
     ["the file you picked, ls.orig, is 120 bytes; it has the size of the patched file: it may already be patched."],
     {"picked": None, "size": "false", "md5": None}, "Different file size"),
    ("too few arguments", f"vornbek foo.bin 120 {FOO_MD5}", "false",
     ["The line is not whole: vornbek needs a source, size, hash, newsize and destination, and the line gives 3 "
      "of them; ls.orig was not read."], {"picked": None}, "Invalid arguments"),
    ("a hash of 31 digits", f"foo.bin 120 {FOO_MD5[:31]} 120 bar.bin", "false",
     [f"The line's hash, {FOO_MD5[:31]}, is not an MD5 digest", "ls.orig was not read."], {"picked": None},
     "Invalid arguments"),
    ("the help asked for", "vornbek --help", "false",
     ["✗ Nothing to patch: The line asks vornbek for its help, shown below; nothing was patched."],
     {"picked": None}, HELP_FIRST),
    ("a destination that names no file", f"foo.bin 120 {FOO_MD5} 120 .. 00000012:3456", "false",
     ["ls.orig is the file the patch is for, but the patched file .. could not be written (cannot open '..':",
      "nothing was kept."], {"picked": None, "size": "true", "md5": "true"}, "File error"),
    # The new file's digest (md5=): a row of its own among the facts.
    ("the new file's digest given", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 md5={FOO_NEW_MD5}", "true",
     ["✓ Done: ls.orig patched into bar.bin, 120 bytes: offered for download below."],
     {"picked": None, "size": "true", "md5": "true", "made": "true"}, "Patched successfully"),
    ("a code changed on the way", f"foo.bin 120 {FOO_MD5} 120 out/bar.bin 00000012:3457 md5={FOO_NEW_MD5}", "false",
     ["✗ Not done: The file you picked, ls.orig, is the file the patch is for, but the line's codes do not make "
      f"the file the line was made for: bar.bin would have the MD5 {FOO_TYPO_MD5}, not {FOO_NEW_MD5.lower()} as its "
      "md5= says. A code or that digest was probably changed or lost on the way; nothing was written."],
     {"picked": None, "size": "true", "md5": "true", "made": "false"}, "Different file hash"),
    ("another file, with the new file's digest", f"foo.bin 120 {'ab' * 16} 120 bar.bin md5={FOO_NEW_MD5}", "false",
     ["This is not the file the patch is for"], {"picked": None, "size": "true", "md5": "false", "made": None},
     "Different file hash"),
    ("the new file's digest cut short", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 md5={FOO_NEW_MD5[:31]}",
     "false", [f"✗ Not done: The line's md5= argument, md5={FOO_NEW_MD5[:31]}, is not the new file's MD5 digest: it "
               "must be md5= and exactly 32 hex digits, so it was probably cut short or changed on the "
               "way. ls.orig was not read."], {"picked": None}, "Invalid arguments"),
    ("the new file's digest twice", f"foo.bin 120 {FOO_MD5} 120 bar.bin md5={FOO_NEW_MD5} md5={'0' * 40}", "false",
     [f"The line gives the new file's MD5 digest twice, md5={'0' * 36}… the second time: a line gives it once. "
      "ls.orig was not read."], {"picked": None}, "Invalid arguments"),
]


# The new file's digest among the facts after a run, by its mark, for the rows of VERDICTS that give it.
MADE_FACTS = {"true": f"✓ {FOO_NEW_MD5.lower()}, as the line says",
              "false": f"✗ {FOO_TYPO_MD5}; the line says {FOO_NEW_MD5.lower()}",
              None: "not checked: the MD5 is wrong"}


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


NO_USER_AGENT_DATA = "Object.defineProperty(navigator, 'userAgentData', {value: undefined, configurable: true})"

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
class Outcome(SharedBrowserTest):
    """Apply mode told as an outcome: the verdict, the facts, Cancel and the lines flagged before
    they run."""

    def test_verdicts(self):
        for what, line, ok, says, marks, outcome in VERDICTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"ls.orig": FOO})
                page = self.browser.open(page_url(PAGE, "download"))
                try:
                    self.assertEqual(verdict(page), (None, ""), "a verdict before a run")
                    self.run_line(page, os.path.join(folder, "ls.orig"), line)
                    self.assertIn(outcome, self.messages(page), "not the case it says")
                    self.assertEqual(verdict(page)[0], ok)
                    self.assertEqual(verdict_notes(page), (None, []), "notes on a run the tool noted nothing of")
                    for part in says:
                        self.assertIn(part, verdict(page)[1])
                    shown_facts = facts(page)
                    self.assertEqual({key: mark for key, (mark, _) in shown_facts.items()}, marks)
                    self.assertEqual(shown_facts["picked"][1], "ls.orig, 120 bytes")
                    if "made" in marks:
                        self.assertEqual(shown_facts["made"][1], MADE_FACTS[marks["made"]])
                    # The tool's lines stay, folded away under the verdict unless they are the answer.
                    self.assertEqual(page.evaluate("document.getElementById('printed').open"), outcome == HELP_FIRST)
                    self.assertEqual(page.evaluate("document.querySelector('#printed summary').textContent"),
                                     "What the tool printed")
                    if ok == "true":
                        self.download(self.browser, page, folder)
                        self.assertIn("ls.orig patched into bar.bin, 120 bytes: sent to your downloads.",
                                      verdict(page)[1])
                        self.assertEqual(facts(page)["md5"][1], f"✓ {FOO_MD5.lower()}, as the line says")
                    else:
                        self.assertIsNone(self.link(page))
                finally:
                    page.close()

    def test_notes(self):
        """A run that succeeds while the tool notes that the line is probably not what was meant is
        done, but says so: an amber verdict with data-notes, and each note in words under it."""
        first = f"{FOO[0]:02X}"
        cases = [
            ("a mistyped code beside a right one", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456 0013:99",
             "✓ Done, but mind the note under this: ls.orig patched into bar.bin, 120 bytes: offered for download below.",
             ["'0013:99' is not a patch code, so it was ignored: a code is 8 hex digits (10 to 16 for an offset of "
              "4 GiB or more), a colon, then hex pairs."]),
            ("a result the same as its source", f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000000:{first}",
             "✓ Done, but nothing was changed: the result is your file as it was. ls.orig copied into bar.bin, "
             "120 bytes: offered for download below.",
             ["The line's codes change nothing and its new size adds nothing."]),
            ("a code that does not fit and one with an odd digit",
             f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000100:90 00000012:345",
             "✓ Done, but mind the 2 notes under this: ls.orig patched into bar.bin, 120 bytes",
             ["'00000100:90' was skipped: it does not fit in the new file of 120 bytes.",
              "'00000012:345' has an odd number of digits: its last digit was left out."]),
        ]
        for what, line, says, notes in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"ls.orig": FOO})
                page = self.browser.open(page_url(PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "ls.orig"), line)
                    self.assertEqual(self.messages(page), SUCCESS)
                    ok, text = verdict(page)
                    self.assertEqual(ok, "true")
                    self.assertIn(says.replace("✓", "⚠"), text)
                    self.assertEqual(verdict_notes(page), ("true", notes))
                    self.assertNotEqual(page.evaluate("getComputedStyle(document.getElementById('verdict')).borderColor"),
                                        page.evaluate("getComputedStyle(document.getElementById('verdict')).color"),
                                        "the amber frame")
                    self.assertIsNotNone(self.link(page))
                finally:
                    page.close()

    def test_a_new_pick_or_line_forgets_the_last_run(self):
        """After a run, another file picked or the line changed takes the last verdict, checks and
        offer away: they were about another file or line."""
        good = f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
        for change in ("pick", "line"):
            with self.subTest(change), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.bin": FOO, "other.bin": FOO[:100]})
                page = self.browser.open(page_url(PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "foo.bin"), good)
                    self.assertEqual(verdict(page)[0], "true")
                    self.assertIsNotNone(self.link(page))
                    if change == "pick":
                        page.set_files("#source", [os.path.join(folder, "other.bin")])
                        self.assertEqual(facts(page), {"picked": (None, "other.bin, 100 bytes")})
                    else:
                        page.evaluate("""(() => { const line = document.getElementById('line');
                            line.value += ' 00000000:41'; line.dispatchEvent(new Event('input')); })()""")
                        self.assertEqual(facts(page), {"picked": (None, "foo.bin, 120 bytes")})
                    self.assertEqual(verdict(page), (None, ""))
                    self.assertIsNone(self.link(page))
                    self.assertEqual(self.shown(page, "save", "messages"), [False, False])
                    self.assertEqual(page.evaluate("document.body.dataset.state"), "idle")
                finally:
                    page.close()

    def test_memory_error(self):
        """No line makes the core run out of memory: the verdict is made from the lines it would
        print."""
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"ls.orig": FOO})
            page = self.browser.open(page_url(PAGE, "memory"))
            try:
                page.set_files("#source", [os.path.join(folder, "ls.orig")])
                page.evaluate("""(() => {
                    for (const [stream, text] of [['out', 'Vornbek'], ['out', 'Memory error'],
                                                  ['err', 'vornbek: cannot make an MD5 digest']]) vornbekPage.showLine(stream, text);
                    vornbekPage.tellOutcome(document.getElementById('source').files[0], ['vornbek', 'a', '120', '0'.repeat(32)], null, 'b');
                })()""")
                self.assertEqual(verdict(page), ("false", "✗ Not done: The page ran out of memory (cannot make an MD5 "
                                                 "digest); nothing was written. Closing other tabs may help, or run "
                                                 "vornbek itself."))
            finally:
                page.close()

    def test_cancel(self):
        """Cancel during a run: nothing offered, nothing in the private file system, the verdict
        says so; the page then runs again."""
        with tempfile.TemporaryDirectory() as folder:
            data = os.urandom(MIB) * 200
            write_files(folder, {"big.bin": data, "foo.bin": FOO})
            made = hashlib.md5(b"A" + data[1:]).hexdigest()
            line = f"big.bin {len(data)} {hashlib.md5(data).hexdigest()} {len(data)} out.bin 00000000:41 md5={made}"
            for save in ("download", "download&wait=no", "memory"):
                with self.subTest(save=save):
                    page = self.browser.open(page_url(PAGE, save))
                    try:
                        self.assertFalse(shown(page, "progress"), "a progress bar while idle")
                        since = self.browser.mark()
                        page.set_files("#source", [os.path.join(folder, "big.bin")])
                        page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                        page.evaluate("document.getElementById('run').click()", gesture=True)
                        while not page.evaluate("document.getElementById('progress').value > 0"):
                            self.assertEqual(page.evaluate("document.body.dataset.state"), "running")
                        self.assertTrue(shown(page, "progress"))
                        self.assertEqual(page.evaluate("document.getElementById('progress').ariaLabel"),
                                         "Progress of the run")
                        self.assertRegex(page.evaluate("document.getElementById('progress-text').textContent"),
                                         r"^\d+% read")
                        self.assertEqual(page.evaluate("document.getElementById('progress-text').role"), "status")
                        self.assertEqual(verdict(page), (None, ""), "a verdict while running")
                        self.assertIn("checking against", facts(page)["md5"][1])
                        self.assertEqual(facts(page)["made"], (None, f"checking against {made}"))
                        # The size is compared before the file is read.
                        self.assertEqual(facts(page)["size"], ("true", f"✓ {len(data):,} bytes, as the line says"))
                        page.evaluate("document.getElementById('cancel').click()", gesture=True)
                        self.wait_done(page, 60)
                        self.assertEqual(verdict(page), ("false", "✗ Cancelled: Nothing was written or kept, and "
                                                         "big.bin is as it was."))
                        self.assertEqual(facts(page)["size"], ("true", f"✓ {len(data):,} bytes, as the line says"))
                        self.assertEqual(facts(page)["md5"], (None, "not checked: the run was cancelled"))
                        self.assertEqual(facts(page)["made"], (None, "not checked: the run was cancelled"))
                        self.assertIsNone(self.link(page))
                        self.assertFalse(shown(page, "progress"))
                        self.assertFalse(shown(page, "cancel"))
                        if save != "memory":  # a page opened from a file has no private files
                            self.assertEqual(private_files(page), [])
                        self.assertEqual(self.browser.events("Browser.downloadWillBegin", since=since), [])
                        page.set_files("#source", [os.path.join(folder, "foo.bin")])
                        self.assertEqual(verdict(page), (None, ""), "the cancelled run's verdict stays")
                        self.run_line(page, os.path.join(folder, "foo.bin"),
                                      f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456")
                        self.assertEqual(self.messages(page), SUCCESS)
                        self.assertEqual(verdict(page)[0], "true")
                    finally:
                        page.close()

    def test_cancel_while_the_worker_starts(self):
        """Cancel before the Worker is ready (its core still compiling, as on a slow device): the
        run never starts, rather than running to its end and being thrown away."""
        with tempfile.TemporaryDirectory() as folder:
            data = os.urandom(MIB) * 100
            write_files(folder, {"big.bin": data})
            line = f"big.bin {len(data)} {hashlib.md5(data).hexdigest()} {len(data)} out.bin 00000000:41"
            page = self.browser.open(page_url(PAGE, "download"))
            try:
                # The Worker is ready only when the test says so, after Cancel.
                page.evaluate("const gate = new Promise((resolve) => { window.workerReady = resolve; }); "
                              "vornbekPage.state.ready = vornbekPage.state.ready.then((value) => gate.then(() => value)); true")
                page.set_files("#source", [os.path.join(folder, "big.bin")])
                page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                page.evaluate("document.getElementById('run').click()", gesture=True)
                while not shown(page, "cancel"):
                    time.sleep(0.01)
                page.evaluate("document.getElementById('cancel').click()", gesture=True)
                page.evaluate("window.workerReady()")
                self.wait_done(page, 60)
                self.assertEqual(self.messages(page), [], "the cancelled run went on")
                self.assertEqual(verdict(page), ("false", "✗ Cancelled: Nothing was written or kept, and "
                                                 "big.bin is as it was."))
                self.assertEqual(private_files(page), [])
            finally:
                page.close()

    def test_the_empty_source(self):
        """A line from the empty source needs no file picked; one that is picked is not read, and the
        facts say so. The verdict names the new file, or says why the line makes none."""
        made = "✓ Done: new.txt, 6 bytes, made from the empty source {}: offered for download below."
        not_read = "none to pick: the line makes a new file from the empty source {}, and ls.orig is not read"
        for what, line, picked, says, source_fact, size_fact in (
                ("a file picked", f"vornbek /dev/null 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", True,
                 made.format("/dev/null"), not_read.format("/dev/null"), ("true", "✓ 0 bytes, as the line says")),
                ("nothing picked, \\\\.\\NUL in quotes", f"vornbek '\\\\.\\nul' 0 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", False,
                 made.format("\\\\.\\nul"),
                 "none to pick: the line makes a new file from the empty source \\\\.\\nul", None),
                ("a size", f"vornbek NUL 6 {EMPTY_MD5} 6 new.txt {HELLO_CODE}", True,
                 "✗ Not done: The line makes new.txt from the empty source NUL, which has no bytes and the MD5 "
                 f"{EMPTY_MD5}, but it says its source has 6 bytes: it is not a line that makes a new file from "
                 "nothing. Nothing was written.", not_read.format("NUL"), ("false", "✗ 0 bytes; the line says 6 bytes")),
                ("a digest", f"vornbek /dev/null 0 {FOO_MD5} 6 new.txt {HELLO_CODE}", False,
                 f"but it says its source has the MD5 {FOO_MD5.lower()}: it is not a line that makes a new file",
                 "none to pick: the line makes a new file from the empty source /dev/null",
                 ("true", "✓ 0 bytes, as the line says"))):
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"ls.orig": FOO})
                page = self.browser.open(page_url(PAGE, "download"))
                try:
                    if picked:
                        page.set_files("#source", [os.path.join(folder, "ls.orig")])
                    page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                    page.evaluate("document.getElementById('run').click()", gesture=True)
                    self.wait_done(page, 60)
                    self.assertIn(says, verdict(page)[1])
                    self.assertEqual(facts(page)["picked"], (None, source_fact))
                    if size_fact is not None:
                        self.assertEqual(facts(page)["size"], size_fact)
                    if says.startswith("✓"):
                        saved = self.download(self.browser, page, folder)
                        self.assertEqual(pathlib.Path(saved).read_bytes(), b"hello\n")
                    else:
                        self.assertIsNone(self.link(page))
                finally:
                    page.close()

    def test_lines_with_a_prompt(self):
        """A prompt pasted with the command is left out."""
        arguments = f"foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
        for prompt in ("$ ", "# ", "> ", "C:\\Program Files> ", "C:\\>", "PS C:\\> ", "PS /home/me> ",
                       "user@host:~/games$ ", "[user@host my games]# ", "~/games% ", "$ ./", "C:\\> C:\\Tools\\"):
            with self.subTest(prompt=prompt), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.bin": FOO})
                page = self.browser.open(page_url(PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "foo.bin"), f"{prompt}vornbek {arguments}")
                    self.assertEqual(self.messages(page), SUCCESS)
                    self.assertEqual(self.link(page)["name"], "bar.bin")
                finally:
                    page.close()

    def test_empty_lines(self):
        """A line with nothing to run gets one sentence, and no usage text."""
        for line in ("", "  \n\t", "vornbek", "$ vornbek", "# only a comment"):
            with self.subTest(line=line), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.bin": FOO})
                page = self.browser.open(page_url(PAGE, "memory"))
                try:
                    self.run_line(page, os.path.join(folder, "foo.bin"), line)
                    self.assertEqual(self.messages(page), [], "the line ran")
                    self.assertEqual(len(self.messages(page, "err")), 1)
                    self.assertEqual(verdict(page), ("false", "✗ Not done: There is no line to run: paste the "
                                                     "vornbek line that came with the patch."))
                finally:
                    page.close()

    def test_forgotten_newsize(self):
        """A destination in the form of a patch code is flagged, and the line does not run until
        the user runs it as it is (then it runs as the native tool does) or fixes it."""
        args = ["foo.bin", "120", FOO_MD5, "bar.bin", "00000012:3456"]
        for confirm in ("run-anyway", "fix"):
            with self.subTest(confirm), tempfile.TemporaryDirectory() as folder:
                source, native_folder = prepare(Line("forgotten newsize", " ".join(args), "Patched successfully"),
                                                folder)
                page = self.browser.open(page_url(PAGE, "memory"))
                try:
                    page.set_files("#source", [source])
                    page.evaluate(f"document.getElementById('line').value = {json.dumps('vornbek ' + ' '.join(args))}")
                    page.evaluate("document.getElementById('run').click()", gesture=True)
                    deadline = time.monotonic() + 30
                    while not shown(page, "line-check") and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(page.evaluate("document.body.dataset.state"), "idle")
                    self.assertEqual(self.messages(page), [], "the line ran")
                    self.assertEqual(verdict(page), (None, ""))
                    self.assertTrue(shown(page, "line-check"))
                    self.assertIn("The line's destination, 00000012:3456, has the form of a patch code: is the new "
                                  "size missing?", page.evaluate("document.getElementById('line-check').textContent"))
                    if confirm == "run-anyway":
                        page.evaluate("document.getElementById('run-anyway').click()", gesture=True)
                        self.wait_done(page, 60)
                        self.assertFalse(shown(page, "line-check"))
                        self.check_against_native(self.browser, page, folder, args, native_folder)
                        self.assertEqual(verdict(page)[0], "true")
                        self.assertEqual(verdict_notes(page), ("true", [
                            "The result is named '00000012:3456', which has the form of a patch code: was the new "
                            "size left out?", "The new size, 'bar.bin', is not a number: it was read as 0."]))
                    else:
                        fixed = f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin 00000012:3456"
                        page.evaluate(f"""(() => {{ const line = document.getElementById('line');
                            line.value = {json.dumps(fixed)}; line.dispatchEvent(new Event('input')); }})()""")
                        self.assertFalse(shown(page, "line-check"))
                        page.evaluate("document.getElementById('run').click()", gesture=True)
                        self.wait_done(page, 60)
                        self.assertEqual(self.messages(page), SUCCESS)
                finally:
                    page.close()

    def test_large_result_kept_in_memory_asks_in_the_page(self):
        """From a file, in a browser where the result is a copy (here one without Chromium's brand), a
        result the browser would keep past 256 MiB is asked about in the page, not with a dialog; each
        answer is told. Where the result refers to the picked file, nothing is kept and nothing asked."""
        size = 257 * MIB
        digest = hashlib.md5()
        for _ in range(257):
            digest.update(bytes(MIB))
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "zeros.bin")
            with open(source, "wb") as f:
                f.truncate(size)
            os.utime(source, ns=(1_700_000_000_123_456_789,) * 2)  # a time finer than whole seconds
            line = f"zeros.bin {size} {digest.hexdigest()} {size} out.bin 00000000:41"
            for answer in ("large-stop", "large-go", "a reference"):
                with self.subTest(answer):
                    since = self.browser.mark()
                    page = self.browser.open(page_url(PAGE, None))
                    try:
                        if answer == "a reference":
                            self.run_line(page, source, line)
                            self.assertFalse(shown(page, "ask-large"))
                            self.assertEqual(self.messages(page), SUCCESS)
                            continue
                        page.evaluate(NO_USER_AGENT_DATA)
                        page.set_files("#source", [source])
                        page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
                        page.evaluate("document.getElementById('run').click()", gesture=True)
                        deadline = time.monotonic() + 30
                        while not shown(page, "ask-large") and time.monotonic() < deadline:
                            time.sleep(0.05)
                        self.assertEqual(page.evaluate("document.getElementById('ask-large-text').textContent"),
                                         "Opened from a file, this page cannot write the result to disk as it "
                                         "goes: the browser will hold all 257.0 MiB (269,484,032 bytes) of the "
                                         "result of zeros.bin in memory. Opened from a web server, it can. Go on?")
                        # A question, not an error, and nothing runs yet.
                        self.assertNotEqual(page.evaluate("getComputedStyle(document.getElementById('ask-large'))"
                                                          ".borderTopColor"),
                                            page.evaluate("getComputedStyle(document.getElementById('line-check'))"
                                                          ".borderTopColor"))
                        self.assertEqual([shown(page, "progress"), shown(page, "progress-text")], [False, False])
                        page.evaluate(f"document.getElementById('{answer}').click()", gesture=True)
                        self.wait_done(page, 120)
                        self.assertFalse(shown(page, "ask-large"))
                        if answer == "large-stop":
                            self.assertEqual(self.messages(page), [])
                            self.assertEqual(verdict(page)[0], "false")
                            self.assertIn("Not started: You chose not to patch zeros.bin here", verdict(page)[1])
                        else:
                            self.assertEqual(self.messages(page), SUCCESS)
                            self.assertEqual(verdict(page)[0], "true")
                        self.assertEqual(self.browser.events("Page.javascriptDialogOpening", since=since), [])
                    finally:
                        page.close()

    def test_digests_kept_whole(self):
        """On a phone's width each MD5 digest in the verdict and the facts is on one line, within its
        box: a digest broken in two reads as two."""
        line = next(line for what, line, *_ in VERDICTS if what == "a code changed on the way")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"ls.orig": FOO})
            page = self.browser.open(page_url(PAGE, "memory"))
            try:
                for width in (390, 320):
                    with self.subTest(width=width):
                        page.send("Emulation.setDeviceMetricsOverride",
                                  {"width": width, "height": 844, "deviceScaleFactor": 1, "mobile": True})
                        self.run_line(page, os.path.join(folder, "ls.orig"), line)
                        digests = page.evaluate("""[...document.querySelectorAll('#verdict .digest, #facts .digest')]
                            .map((digest) => {
                                const box = digest.closest('dd, #verdict > p').getBoundingClientRect();
                                const lines = digest.getClientRects();
                                return [digest.textContent, lines.length,
                                        lines[0].left >= box.left && lines[0].right <= box.right];
                            })""")
                        self.assertEqual(sorted(digests), sorted([[FOO_MD5.lower(), 1, True]] +
                                                                 2 * [[FOO_TYPO_MD5, 1, True],
                                                                      [FOO_NEW_MD5.lower(), 1, True]]))
            finally:
                page.close()

    def test_picking_and_dropping(self):
        """The facts show a picked or dropped file at once; on a phone's width the file control is
        a target of 24 px at least; the line's box grows to show a long line whole."""
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"ls.orig": FOO})
            page = self.browser.open(page_url(PAGE, "memory"))
            try:
                self.assertFalse(shown(page, "facts"))
                page.set_files("#source", [os.path.join(folder, "ls.orig")])
                self.assertEqual(facts(page), {"picked": (None, "ls.orig, 120 bytes")})
                page.evaluate("""(() => {
                    const files = new DataTransfer();
                    files.items.add(new File(['abc'], 'dropped <b>.bin'));
                    document.getElementById('apply-mode').dispatchEvent(
                        new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
                })()""")
                self.assertEqual(facts(page), {"picked": (None, "dropped <b>.bin, 3 bytes")})
                self.assertEqual(page.evaluate("document.querySelectorAll('#facts b').length"), 0)
                self.assertIn("drop", page.evaluate("document.getElementById('source-field').textContent"))
                page.send("Emulation.setDeviceMetricsOverride",
                          {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
                self.assertGreaterEqual(page.evaluate("document.getElementById('source').getBoundingClientRect().height"),
                                        24)
                long_line = f"vornbek foo.bin 120 {FOO_MD5} 120 bar.bin " + " ".join(f"{i:08X}:00" for i in range(40))
                page.evaluate(f"""(() => {{ const line = document.getElementById('line');
                    line.value = {json.dumps(long_line)}; line.dispatchEvent(new Event('input')); }})()""")
                self.assertLessEqual(page.evaluate("(() => { const line = document.getElementById('line');"
                                                   " return line.scrollHeight - line.clientHeight; })()"), 0)
            finally:
                page.close()


@unittest.skipIf(MISSING, MISSING)
class ChangedAfterTheProof(PageTest):
    """A source changed after the run proved it: what is saved is the proven result, or nothing,
    and the page says why. Chromium refuses to read a picked file whose time or size changed; where
    that cannot be relied on (a time of whole seconds, another browser) the page keeps a copy."""

    def test_saved_after_a_change(self):
        with cdp.Browser() as browser:
            for what, save, before, script, change, copy in CHANGED_AFTER:
                with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                    args = ["two.bin", str(len(TWO_SLICES)), TWO_SLICES_MD5, str(len(TWO_SLICES) + 9), "out.bin",
                            "00000000:4142", "003FFFFF:4344", f"{len(TWO_SLICES) + 2:08X}:45"]
                    case = Line(what, " ".join(args), "Patched successfully", {"two.bin": TWO_SLICES})
                    source, native_folder = prepare(case, folder)
                    if before is not None:
                        before(source)
                    page = browser.open(page_url(PAGE, save))
                    try:
                        if script is not None:
                            page.evaluate(script)
                        self.run_line(page, source, case.line)
                        self.assertEqual(self.messages(page), SUCCESS)
                        kept = private_files(page) if save is not None else []
                        self.assertEqual(len([name for name in kept if name.startswith("vornbek-result-")]),
                                         1 if copy == "disk" else 0, kept)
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


@unittest.skipIf(MISSING, MISSING)
class FullDisk(PageTest):
    """A result that does not fit in the private file system ends as on a full disk: the source is
    proven, then File error, and nothing is offered or left behind."""

    def test_result_larger_than_the_room(self):
        if os.geteuid() != 0:
            cannot_run(self, "mounting a small file system for the browser's profile needs root")
        with tempfile.TemporaryDirectory() as folder:
            room = os.path.join(folder, "room")
            os.mkdir(room)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs", room]).returncode != 0:
                cannot_run(self, "no tmpfs could be mounted")
            try:
                source = os.path.join(folder, "big.bin")
                data = os.urandom(MIB) * 80
                with open(source, "wb") as f:
                    f.write(data)
                line = f"big.bin {len(data)} {hashlib.md5(data).hexdigest()} {len(data)} out.bin 00000000:41"
                for save in ("disk", "disk&wait=no"):
                    with self.subTest(save=save), cdp.Browser(root=room) as browser:
                        page = browser.open(page_url(PAGE, save))
                        self.run_line(page, source, line)
                        self.assertEqual(self.messages(page), [BANNER, "Compared successfully", "File error"])
                        self.assertIsNone(self.link(page))
                        names = page.evaluate("""navigator.storage.getDirectory().then(async (root) => {
                            const names = [];
                            for await (const [name] of root.entries()) names.push(name);
                            return names;
                        })""")
                        self.assertEqual(names, [])
            finally:
                subprocess.run(["umount", "-l", room])


@unittest.skipIf(MISSING, MISSING)
class MadePages(PageTest):
    """Pages made by vornbek-make --html: the line built in, names shown as text and never markup."""

    def made_page(self, folder: str, original: str, modified: str) -> tuple:
        """Writes ORIGINAL and MODIFIED, the page made for them and the native round trip's lines."""
        old = FOO
        new = patched(FOO, 130, (3, b"\xfe\xed"), (125, b"tail"))
        write_files(folder, {original: old, modified: new})
        made = native(MAKE, ["--html", "--", original, modified], folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        html = os.path.join(folder, "made.html")
        with open(html, "wb") as f:
            f.write(made.stdout)
        line = native(MAKE, ["--", original, modified], folder).stdout.decode()
        trip = os.path.join(folder, "trip")
        write_files(trip, {original: old})
        os.makedirs(os.path.dirname(os.path.join(trip, modified)), exist_ok=True)
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(NATIVE)) + os.pathsep + os.environ["PATH"])
        env.pop("VORNBEK_REASONS", None)
        ran = subprocess.run(["sh", "-c", line], cwd=trip, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=60)
        return html, new, ran.stdout.decode().splitlines()

    def test_round_trip(self):
        with cdp.Browser() as browser, tempfile.TemporaryDirectory() as folder:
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
                    self.assertEqual(browser.events("Page.javascriptDialogOpening", since=since), [])
                    link = self.link(page)
                    self.assertIsNotNone(link)
                    self.assertEqual(link["name"], os.path.basename(modified))
                    with open(self.download(browser, page, case_folder), "rb") as f:
                        self.assertTrue(f.read() == new, "the download is not MODIFIED")
                    page.close()

    def test_facts_before_a_pick(self):
        """The page states the size and MD5 of the file the patch is for before anything is
        picked, and the picked file's size against them at once."""
        with cdp.Browser() as browser, tempfile.TemporaryDirectory() as folder:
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
        with cdp.Browser() as browser, tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"new.txt": b"hello\n"})
            made = native(MAKE, ["--html", "/dev/null", "new.txt"], folder)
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
        with open(PAGE, "rb") as f:
            built = f.read()
        slot = b'<script type="application/json" id="built-in">null</script>'
        self.assertEqual(built.count(slot), 1)
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"a.bin": b"abc", "b.bin": b"abd"})
            made = native(MAKE, ["--html", "a.bin", "b.bin"], folder)
            self.assertEqual(made.returncode, 0, made.stderr)
            made_object = json.loads(made.stdout.split(b'id="built-in">', 1)[1].split(b"</script>", 1)[0])
            self.assertEqual(made_object["size"], "3", "the size is written as text")
            made_object["size"] = str(size)
            html = os.path.join(folder, "huge.html")
            with open(html, "wb") as f:
                f.write(built.replace(slot, slot.replace(b"null", json.dumps(made_object).encode())))
            with cdp.Browser() as browser:
                page = browser.open(page_url(html, None))
                self.assertEqual(page.evaluate("document.getElementById('built-in-size').textContent"), f"{size:,}")
                page.close()

    def test_the_new_file_digest(self):
        """A built-in line that gives the new file's digest (md5=) shows it among the facts, and a page
        whose codes do not make that file refuses it in the patch's words, writing nothing."""
        with open(PAGE, "rb") as f:
            built = f.read()
        slot = b'<script type="application/json" id="built-in">null</script>'
        new = patched(FOO, 130, (3, b"\xfe\xed"), (125, b"tail"))
        digest = hashlib.md5(new).hexdigest()
        with cdp.Browser() as browser, tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.bin": FOO, "bar.bin": new})
            made = native(MAKE, ["--html", "foo.bin", "bar.bin"], folder)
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
        self.page = self.browser.open(page_url(PAGE, None))
        self.addCleanup(self.page.close)

    def made(self, original: str, old: bytes, modified: str, new: bytes) -> None:
        """Makes the line for the pair in the page, in the test's folder."""
        write_files(self.folder, {original: old, modified: new})
        self.make_line(self.page, os.path.join(self.folder, original), os.path.join(self.folder, modified))

    def native_line(self, *options) -> str:
        made = native(MAKE, [*options, "foo.bin", "bar.bin"], self.folder)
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
        page.set_files("#original", [os.path.join(os.path.dirname(os.path.abspath(PAGE)), "vornbek.html")])
        page.evaluate("document.getElementById('make').click()", gesture=True)
        self.assertEqual(page.evaluate("document.getElementById('made-why').textContent"),
                         "Pick the original and the modified file first.")
        self.assertEqual(self.shown(page, "made-why"), [True])
        self.assertEqual(page.evaluate(boxes), 0)

    def test_copy(self):
        """Each Copy puts its box's line on the clipboard; without the Clipboard API the page copies
        the selected line, and where it cannot do that either it leaves the line selected and says so."""
        page = self.page
        self.made("foo.bin", FOO, "bar.bin", patched(FOO, 130, (3, b"\x01")))
        self.browser.send("Browser.grantPermissions", {"permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        page.send("Emulation.setFocusEmulationEnabled", {"enabled": True})
        note = "document.getElementById('make-note').textContent"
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
        other = self.browser.open(page_url(PAGE, None))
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
                page = self.browser.open(page_url(PAGE, None))
                try:
                    self.make_line(page, os.path.join(folder, original), os.path.join(folder, modified))
                    line = native(MAKE, ["--", original, modified], folder)
                    self.assertEqual(self.shown(page, "made-posix", "made-page-form"), [line.returncode == 0, True])
                    saved = self.download(self.browser, page, folder, control="make-page")
                    made = native(MAKE, ["--html", "--", original, modified], folder)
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

    def test_pictures(self):
        """Make mode after a run, as a desktop and as a phone show it, beside the page's picture."""
        self.made("app-1.0.bin", FOO, "app-1.1.bin", patched(FOO, 200, (18, b"\x34\x56"), (190, b"xyz")))
        for width, height, mobile in ((1280, 800, False), (390, 844, True)):
            self.page.send("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
            picture = base64.b64decode(self.page.send("Page.captureScreenshot", {"format": "png"})["data"])
            self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
            path = os.path.join(os.path.dirname(os.path.abspath(SCREENSHOT)), f"page-make-{width}.png")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(picture)
            print(f"\nmake mode after a run, {width}×{height}: {path}", flush=True)


# The files of a set: A, and B, which the set's patch makes longer.
SET_A = FOO
SET_B = bytes((i * 53 + 7) % 256 for i in range(5000))
SET_A_MD5 = hashlib.md5(SET_A).hexdigest()
SET_B_MD5 = hashlib.md5(SET_B).hexdigest()
SET_LINE_A = f"vornbek a.bin 120 {SET_A_MD5} 120 a.bin 00000012:3456"
SET_LINE_B = f"vornbek b.bin 5000 {SET_B_MD5} 5000 b.bin 00000000:42"
SET_B_NEW_MD5 = hashlib.md5(b"B" + SET_B[1:]).hexdigest().upper()  # the file SET_LINE_B makes
# Both forms of comment, a blank, CRLF line ends, a quoted name in a folder and a program's path: the
# commands are lines 4 and 6, each with its arguments for the native tool.
SET_TEXT = ("# two files of a game\r\n\r\nREM  made for cmd.exe too\r\n"
            f"vornbek a.bin 120 {SET_A_MD5} 120 a.bin 00000012:3456 # in place\r\n"
            ":: the other one\r\n"
            f'"C:\\tools\\vornbek.exe" "sub/b b.bin" 5000 {SET_B_MD5.upper()} 5004 new/b.bin 00001388:DEADBEEF\r\n')
SET_ARGUMENTS = [(4, ["a.bin", "120", SET_A_MD5, "120", "a.bin", "00000012:3456"]),
                 (6, ["sub/b b.bin", "5000", SET_B_MD5.upper(), "5004", "new/b.bin", "00001388:DEADBEEF"])]
SET_FILES = {"a.bin": SET_A, "sub/b b.bin": SET_B}

# Sets that give nothing: (what, the set, the files picked, what the verdict says, whether the tool
# read a file). Those refused before reading print no tool line.
SET_REFUSED = [
    ("the second file is another version", f"# ok\n{SET_LINE_A}\nvornbek b.bin 5000 {'0' * 32} 5000 b.bin 00000000:42",
     ["a.bin", "b.bin"], ["Line 3 stopped the set: b.bin is not the file the line is for", f"its MD5 is {SET_B_MD5}",
                          "Nothing was offered or written", "Line 2 was proven"], True),
    ("the first file has another size", f"vornbek a.bin 121 {SET_A_MD5} 121 a.bin\n{SET_LINE_B}", ["a.bin", "b.bin"],
     ["Line 1 stopped the set: a.bin is not the file the line is for: it is 120 bytes, and the line says 121 bytes"], True),
    ("a file not picked", f"{SET_LINE_A}\n{SET_LINE_B}\n", ["a.bin"], ["The set reads b.bin (line 2), which was not picked"], False),
    ("two lines for one destination", f"{SET_LINE_A}\nvornbek b.bin 5000 {SET_B_MD5} 120 ./a.bin", ["a.bin", "b.bin"],
     ["Lines 1 and 2 both write ./a.bin"], False),
    ("a line reads what an earlier one writes", f"vornbek a.bin 120 {SET_A_MD5} 120 b.bin\n{SET_LINE_B}",
     ["a.bin", "b.bin"], ["Line 2 reads b.bin, which line 1 writes"], False),
    ("two picked files of one name", f"{SET_LINE_A}\n{SET_LINE_B}", ["a.bin", "b.bin", "sub/a.bin"],
     ["Line 1 reads a.bin, and 2 of the picked files are named a.bin: pick only the one at a.bin, or pick their "
      'folder with the button "Pick their folder instead"'], False),
    ("two sources of one name", f"vornbek x/a.bin 120 {SET_A_MD5} 120 x/a.bin\nvornbek y/a.bin 120 {SET_A_MD5} 120 y/a.bin",
     ["a.bin"], ["Lines 1 and 2 read two files named a.bin (x/a.bin and y/a.bin), and the set needs both",
                 'pick their folder with the button "Pick their folder instead"'], False),
    ("two sources of one name, both picked", f"{SET_LINE_A}\nvornbek sub/a.bin 120 {SET_A_MD5} 120 sub/c.bin",
     ["a.bin", "sub/a.bin"], ["Lines 1 and 2 read two files named a.bin (a.bin and sub/a.bin), and the set needs both",
                              'pick their folder with the button "Pick their folder instead"'], False),
    ("another program", f"{SET_LINE_A}\r\nrm -rf b.bin", ["a.bin", "b.bin"],
     ["Line 2 does not run vornbek: its first word is rm"], False),
    ("another command after a line", f"{SET_LINE_A}; rm b.bin", ["a.bin", "b.bin"],
     ["Line 1 holds more than one command (an unquoted ;)"], False),
    ("a line that ends inside quotes", f'\n\nvornbek "a.bin 120\n{SET_LINE_B}', ["a.bin", "b.bin"],
     ["Line 3 ends inside quotes"], False),
    ("a line that is not whole", "vornbek a.bin 120", ["a.bin"], ["Line 1 is not whole", "gives 2 arguments"], False),
    ("a new file from the empty source, and a line that fails",
     f"vornbek /dev/null 0 {EMPTY_MD5} 6 hello.txt {HELLO_CODE}\nvornbek b.bin 5000 {'0' * 32} 5000 b.bin 00000000:42",
     ["b.bin"], ["Line 2 stopped the set: b.bin is not the file the line is for", "Line 1 was proven"], True),
    # The md5= argument goes to the core with the line: a code changed on the way refuses the set.
    ("a code changed on the way", f"{SET_LINE_A}\n{SET_LINE_B.replace(':42', ':43')} md5={SET_B_NEW_MD5}",
     ["a.bin", "b.bin"], ["Line 2 stopped the set: b.bin is the file the line is for, but the line's codes do not "
                          "make the file the line was made for: b.bin would have the MD5 "
                          f"{hashlib.md5(b'C' + SET_B[1:]).hexdigest()}, not {SET_B_NEW_MD5.lower()} as its md5= says",
                          "Line 1 was proven"], True),
    ("a new size left out", f"{SET_LINE_A}\nvornbek b.bin 5000 {SET_B_MD5} 00000000:42 00000001:43", ["a.bin", "b.bin"],
     ["Line 2's destination, 00000001:43, has the form of a patch code: is the new size missing?",
      "written ./00000001:43"], False),
]


def set_shown(page) -> dict:
    """What the set's run left on the page: the verdict, the downloads ({line: name}) and whether
    their list shows, the tool's lines and the set's own."""
    ok, text = verdict(page)
    links = page.evaluate("[...document.querySelectorAll('#set-results a')]"
                          ".map((a) => [a.dataset.line, a.getAttribute('download')])")
    return {"ok": ok, "text": text, "links": dict(links), "offered": PageTest.shown(page, "set-results")[0],
            "out": PageTest.messages(page), "set": PageTest.messages(page, "set")}


@unittest.skipIf(MISSING, MISSING)
class Sets(SharedBrowserTest):
    """Set mode: every line of the set proven before any result is offered or written, against the
    native tool run line by line on copies. The browser's folder picker cannot be driven headless: a
    folder of the page's private file system, which has the same interface, stands in for one."""

    def setUp(self):
        self.folder = self.enterContext(tempfile.TemporaryDirectory())

    def open(self, save: Optional[str] = None):
        page = self.browser.open(page_url(PAGE, save))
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
        return native(NATIVE, ["--set", path], folder)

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
                         ("false", {}, "✗ Cancelled: Nothing was offered or written, and every file is as it was."))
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
        page = self.open()
        self.addCleanup(page.close)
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
        self.assertEqual(native(MAKE, ["--html", "old", "new"], self.folder).stdout, b"")
        printed = native(MAKE, ["--partial", "old", "new"], self.folder)
        made = native(MAKE, ["--html", "--partial", "old", "new"], self.folder)
        self.assertEqual((made.returncode, printed.returncode), (1, 1), made.stderr)
        text = printed.stdout.decode()
        html = os.path.join(self.folder, "old.html")
        pathlib.Path(html).write_bytes(made.stdout)
        # What vornbek --set makes of a copy of ORIGINAL_DIR.
        shutil.copytree(os.path.join(self.folder, "old"), os.path.join(self.folder, "native"))
        pathlib.Path(self.folder, "old.set").write_text(text)
        ran = native(NATIVE, ["--set", os.path.join(self.folder, "old.set")], os.path.join(self.folder, "native"))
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

class Server:
    """A static server of one folder on 127.0.0.1, in a thread, that keeps the paths asked for."""

    def __init__(self, folder: str):
        paths = self.paths = []

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def log_message(self, *args):
                pass

            def send_head(self):
                paths.append(self.path)
                return super().send_head()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


@unittest.skipIf(MISSING, MISSING)
class Network(PageTest):
    def test_served_page_sends_nothing(self):
        name = os.path.basename(PAGE)
        case = LINES[1]
        with Server(os.path.dirname(os.path.abspath(PAGE))) as server, cdp.Browser() as browser, \
                tempfile.TemporaryDirectory() as folder:
            url = f"http://127.0.0.1:{server.port}/{name}"
            page = browser.open(url + "#save=download", network=True)
            source, native_folder = prepare(case, folder)
            self.run_line(page, source, case.line)
            lines = self.check_against_native(browser, page, folder, case.arguments(), native_folder)
            self.assertEqual(lines, SUCCESS)
            leaving = [u for u in page.requests() if u != url and not u.startswith(("blob:", "data:"))]
            self.assertEqual(leaving, [])
            self.assertEqual(server.paths, ["/" + name])
            # The page's content security policy stops what the page would send, in a worker too.
            probe = f"fetch('http://127.0.0.1:{server.port}/probe').then(() => 'sent', () => 'blocked')"
            self.assertEqual(page.evaluate(probe), "blocked")
            for worker in list(page.workers):
                try:
                    verdict = browser.send("Runtime.evaluate", {"expression": probe, "awaitPromise": True,
                                                                "returnByValue": True}, worker)
                except cdp.ProtocolError:  # a worker that has ended
                    continue
                self.assertEqual(verdict["result"].get("value"), "blocked", "from a worker")
            self.assertNotIn("/probe", server.paths)
            print(f"\nworkers watched: {len(page.workers)}, requests: {len(page.requests())}", flush=True)


@unittest.skipIf(MISSING, MISSING)
@unittest.skipUnless(BIG, "VORNBEK_WEB_BIG=0")
class Big(PageTest):
    def patch(self, folder: str, size: int) -> tuple:
        """Patches a file of size bytes, one random MiB over and over, with a code at its end, in a
        fresh browser; returns the page's seconds, the native seconds, and the renderers' peaks in
        KiB once the run has ended and once the download has too."""
        block = os.urandom(MIB)
        source = os.path.join(folder, "big.bin")
        digest = hashlib.md5()
        with open(source, "wb") as f:
            for _ in range(size // MIB):
                f.write(block)
                digest.update(block)
        line = f"vornbek big.bin {size} {digest.hexdigest()} {size} big-new.bin {size - 2:08X}:ABCD"
        started = time.monotonic()
        run = native(NATIVE, shlex.split(line)[1:], folder, timeout=1800)
        native_seconds = time.monotonic() - started
        self.assertEqual(run.stdout.decode().splitlines(), SUCCESS)
        expected = md5_of(os.path.join(folder, "big-new.bin"))
        os.remove(os.path.join(folder, "big-new.bin"))
        with cdp.Browser(root=folder) as browser:
            browser.accept_dialogs = True  # go on where the page asks whether to
            page = browser.open(page_url(PAGE, "download"))
            started = time.monotonic()
            self.run_line(page, source, line, timeout=1800)
            page_seconds = time.monotonic() - started
            for dialog in browser.events("Page.javascriptDialogOpening"):
                print(f"\nthe page asked, and the test went on: {dialog['message']}", flush=True)
            self.assertEqual(self.messages(page), SUCCESS)
            self.assertEqual(self.link(page)["name"], "big-new.bin")
            run_peaks = peak_renderers(browser)
            saved = self.download(browser, page, folder, timeout=1800)
            self.assertEqual(md5_of(saved), expected)
            os.remove(saved)
            peaks = peak_renderers(browser)
        os.remove(source)
        return page_seconds, native_seconds, run_peaks, peaks

    def test_one_gib(self):
        # On the disk, not in a tmpfs /tmp: the file, the browser's copy, the native result and the
        # download are 1 GiB each.
        with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(PAGE))) as folder:
            _, _, small_run, small = self.patch(folder, MIB)
            page_seconds, native_seconds, big_run, big = self.patch(folder, 1 << 30)

        def pages(peaks: dict) -> int:
            """Chromium's own interface is no renderer of the page: shown, not counted."""
            return sum(kib for pid, kib in peaks.items() if not pid.endswith(" ui"))

        growth = (pages(big) - pages(small)) / 1024

        def mib(peaks: dict) -> str:
            each = ", ".join(f"{pid}: {kib / 1024:.1f}" for pid, kib in peaks.items())
            return f"{pages(peaks) / 1024:.1f} MiB ({each})"

        print(f"\nrenderers' peak resident memory in MiB, the sum of the page's (each):\n"
              f"  1 MiB: {mib(small_run)} at the run's end, {mib(small)} after the download\n"
              f"  1 GiB: {mib(big_run)} at the run's end, {mib(big)} after the download\n"
              f"  growth {growth:.1f} MiB\n"
              f"1 GiB: the page {page_seconds:.2f} s, the native tool {native_seconds:.2f} s", flush=True)
        self.assertLessEqual(growth, 64)


def main() -> None:
    global PAGE, NATIVE, MAKE, SCREENSHOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True, help="the built page, build/web/vornbek.html")
    parser.add_argument("--native", required=True, help="the native vornbek")
    parser.add_argument("--make", required=True, help="the native vornbek-make")
    parser.add_argument("--screenshot", help="where the picture of the page after a run goes "
                        "(default: page.png beside the page)")
    options, rest = parser.parse_known_args()
    PAGE, NATIVE, MAKE = options.page, os.path.abspath(options.native), os.path.abspath(options.make)
    SCREENSHOT = options.screenshot or os.path.join(os.path.dirname(os.path.abspath(PAGE)), "page.png")
    if MISSING:
        record("the page's tests", MISSING)
        if in_ci():
            sys.exit(f"the page's tests cannot run, and CI=true requires them: {MISSING}")
        print(f"NOT RUN: the page's tests: {MISSING}", flush=True)
        return
    if not os.path.isfile(PAGE):
        sys.exit(f"no page at {PAGE}")
    if not BIG:
        record("the page's 1 GiB run", "left out by VORNBEK_WEB_BIG=0")
    cdp.close_on_signals()
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    except cdp.Interrupted as interrupted:
        sys.exit(128 + interrupted.number)


if __name__ == "__main__":
    main()

"""What every file of the page's tests shares: the command line (main), the files and lines they
are built of, the native runs they are checked against, and PageTest, which drives the page in the
engine that --engine names: headless Chromium through cdp.py, Firefox or WebKit through engines.py.
selection.py reads which, and marks what the other two cannot run."""
import argparse
import atexit
import filecmp
import hashlib
import http.server
import json
import os
import pathlib
import re
import shlex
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
from not_run import in_ci, record  # noqa: E402
import engines  # noqa: E402
# The engine and how pages are opened, which the tests import from here.
from selection import (CHROMIUM_MISSING, ENGINE, ENGINES, FROM, MISSING, cdp, chromium_only,  # noqa: E402,F401
                       new_browser)

# The command line's settings, set by main() before any test runs; a test reads them as harness.PAGE
# and so on.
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


# Each page's folder served on 127.0.0.1 while the tests run, started on first use.
SERVED: dict = {}


def page_url(page: str, save: Optional[str], opened: Optional[str] = None) -> str:
    """The page's address. Chromium gives a page opened from a file no private file system, so it
    keeps the result itself there ('memory'); saving to disk ('download', 'writable') is tried on the
    page served over HTTP, as a user would open it from any static server. 'download' keeps the
    result as the page chooses (in Chromium, a reference to the picked file); 'disk' and 'memory'
    make the copy that the page keeps where the browser does not refuse a changed file. --from
    served or file opens every page that one way, but for a test of one way, which says so with
    opened ('served' or 'file')."""
    fragment = f"#save={save}" if save else ""  # e.g. "download&wait=no", with the core never waiting
    served = save and save.split("&")[0] in ("download", "disk", "writable")
    way = opened or (FROM if FROM != "mixed" else "served" if served else "file")
    if way == "served":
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

    def need_private_files(self, page) -> None:
        """Skips the test where the page has no private file system, which it uses."""
        if not has_private_files(page):
            self.skipTest(f"no private file system in {ENGINE} (navigator.storage.getDirectory)")

    def wait_loaded(self, page, timeout: float = 60) -> None:
        """Waits until the page is loaded: one with a patch or a set built in says what it does once
        the core has read it."""
        deadline = time.monotonic() + timeout
        while page.evaluate("document.body.dataset.state") == "loading":
            self.assertLess(time.monotonic(), deadline, f"the page did not load\nerrors: {page.problems()}")
            time.sleep(0.05)

    def run_line(self, page, source: str, line: str, timeout: float = 120) -> None:
        self.start_line(page, source, line)
        self.wait_done(page, timeout)

    @staticmethod
    def start_line(page, source: str, line: str, until: Optional[str] = None) -> None:
        """Picks source, pastes line and presses Patch; with until, waits up to 30 s for that
        element of the page to be shown (a question the page asks before it runs)."""
        page.set_files("#source", [source])
        page.evaluate(f"document.getElementById('line').value = {json.dumps(line)}")
        page.evaluate("document.getElementById('run').click()", gesture=True)
        deadline = time.monotonic() + 30
        while until and not shown(page, until) and time.monotonic() < deadline:
            time.sleep(0.05)

    def assert_not_run(self, page, folder: str, line: str) -> str:
        """Runs line over foo.bin in folder and asserts that it did not run: nothing on standard
        output, one reason, no download. Returns the reason, without the program's name."""
        write_files(folder, {"foo.bin": FOO})
        self.run_line(page, os.path.join(folder, "foo.bin"), line)
        self.assertEqual(self.messages(page), [], "the line ran")
        self.assertEqual(len(self.messages(page, "err")), 1)
        self.assertIsNone(self.link(page))
        return self.messages(page, "err")[0].removeprefix("vornbek: ")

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
        expression click) and returns the path of the file the browser saved."""
        into = tempfile.mkdtemp(prefix="download-", dir=folder)
        return browser.save_download(page, f"{click or f'document.getElementById({control!r})'}.click()",
                                     into, timeout)

    def assert_not_downloaded(self, browser, page, folder: str) -> None:
        """Clicks the download link of a result whose source changed after the proof: the page says
        why, and nothing is downloaded."""
        since = browser.mark()
        page.evaluate("document.getElementById('download').click()", gesture=True)
        deadline = time.monotonic() + 10
        while not page.evaluate("document.getElementById('note').textContent") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertRegex(page.evaluate("document.getElementById('note').textContent"),
                         r"^Not downloaded: .* changed or went away after the run proved it")
        time.sleep(0.5)
        self.assertEqual(browser.downloads_begun(since), [])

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
        cls.browser = new_browser()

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


def private_files(page) -> list:
    """The names in the page's origin-private file system; none where it has none."""
    return page.evaluate("""!navigator.storage?.getDirectory ? [] :
        navigator.storage.getDirectory().then(async (root) => {
            const names = [];
            for await (const [name] of root.entries()) names.push(name);
            return names.sort();
        }, () => [])""")


def has_private_files(page) -> bool:
    """Whether the page has an origin-private file system (Chromium gives none to a page opened from
    a file, Firefox does; WebKitGTK's MiniBrowser has no navigator.storage)."""
    return page.evaluate("!navigator.storage?.getDirectory ? false : "
                         "navigator.storage.getDirectory().then(() => true, () => false)")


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


def facts_with_md5(page, name: str = "", timeout: float = 30) -> dict:
    """The facts shown once the picked file's row (of the file named name, where given) has its
    MD5, which the page works out after the pick."""
    deadline = time.monotonic() + timeout
    while True:
        shown = facts(page)
        row = shown.get("picked", (None, ""))[1]
        if row.startswith(name) and ", MD5 " in row:
            return shown
        if time.monotonic() > deadline:
            raise AssertionError(f"the picked file's MD5 never showed: {shown}")
        time.sleep(0.02)


def shown(page, element: str) -> bool:
    return page.evaluate(f"getComputedStyle(document.getElementById('{element}')).display !== 'none'")


NO_USER_AGENT_DATA = "Object.defineProperty(navigator, 'userAgentData', {value: undefined, configurable: true})"


def main() -> None:
    """Reads the command line into the settings above, then runs the test classes of the script that
    called it (web_test.py), or those named after the options."""
    global PAGE, NATIVE, MAKE, SCREENSHOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True, help="the built page, build/web/vornbek.html")
    parser.add_argument("--native", required=True, help="the native vornbek")
    parser.add_argument("--make", required=True, help="the native vornbek-make")
    parser.add_argument("--screenshot", help="where the picture of the page after a run goes "
                        "(default: page.png beside the page, page-ENGINE.png for another engine)")
    parser.add_argument("--engine", choices=ENGINES, default="chromium", help="the browser (default: chromium)")
    parser.add_argument("--from", choices=("mixed", "served", "file"), default="mixed",
                        help="how pages are opened: over HTTP, from file://, or (default) as each test's "
                        "way of saving asks")
    options, rest = parser.parse_known_args()
    PAGE, NATIVE, MAKE = options.page, os.path.abspath(options.native), os.path.abspath(options.make)
    picture = "page.png" if ENGINE == "chromium" else f"page-{ENGINE}.png"
    SCREENSHOT = options.screenshot or os.path.join(os.path.dirname(os.path.abspath(PAGE)), picture)
    if MISSING:
        record(f"the page's tests in {ENGINE}", MISSING)
        if in_ci():
            sys.exit(f"the page's tests in {ENGINE} cannot run, and CI=true requires them: {MISSING}")
        print(f"NOT RUN: the page's tests in {ENGINE}: {MISSING}", flush=True)
        return
    if not os.path.isfile(PAGE):
        sys.exit(f"no page at {PAGE}")
    if not BIG:
        record("the page's 1 GiB run", "left out by VORNBEK_WEB_BIG=0")
    engines.close_on_signals()
    opened = {"mixed": "as each test saves", "served": "over HTTP", "file": "from file://"}[FROM]
    print(f"the page in {ENGINE}, opened {opened}", flush=True)
    try:
        unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
    except engines.Interrupted as interrupted:
        sys.exit(128 + interrupted.number)

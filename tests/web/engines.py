"""Firefox and WebKit for the page's tests, with the methods of cdp.Browser and cdp.Page that the tests
call, through the Node bridge in driver/ (puppeteer-core over WebDriver BiDi to Firefox ESR,
selenium-webdriver over W3C WebDriver to WebKitWebDriver and MiniBrowser).

Browser(engine) makes a temporary folder (profile, home, downloads), starts Xvfb on a free display
for WebKit, whose MiniBrowser has no headless mode, and the bridge; close() ends them and removes
the folder, however the program ends. Downloads land in the folder's downloads/, which the browser
is set up to save into unasked; save_download moves each one where the test wants it.
"""
import atexit
import base64
import itertools
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "driver")
NEEDS = {
    "firefox": ["/usr/bin/firefox-esr"],
    "webkit": ["/usr/bin/WebKitWebDriver", "/usr/bin/Xvfb",
               "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"],
}
# A download is still being written while one of these is in the folder.
PARTIAL = (".part", ".download", ".wkdownload", ".crdownload")

_open_browsers: set = set()


def processes_naming(marker: str, parts: tuple = ("cmdline",)) -> list:
    """Our processes but this one whose /proc parts (command line, environment) hold marker: a
    browser's helpers that leave its process group, found by the temporary folder they name."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        for part in parts:
            try:
                with open(f"/proc/{name}/{part}", "rb") as f:
                    if marker.encode() in f.read():
                        found.append(int(name))
                        break
            except OSError:
                pass
    return found


class ProtocolError(Exception):
    """An error answer to a command, or a browser that went away."""


def missing(engine: str) -> str:
    """Why engine cannot run here, or "" when it can."""
    if not shutil.which("node"):
        return "no node (Debian's nodejs)"
    for path in NEEDS[engine]:
        if not os.access(path, os.X_OK):
            return f"no {path}"
    if not os.path.isdir(os.path.join(DRIVER, "node_modules", "puppeteer-core")) \
            or not os.path.isdir(os.path.join(DRIVER, "node_modules", "selenium-webdriver")):
        return f"no {DRIVER}/node_modules (npm ci there; scripts/install-deps does)"
    return ""


class Browser:
    def __init__(self, engine: str, start_timeout: float = 90, root: str = None):
        """root: where the temporary folder goes (the system's temporary folder by default)."""
        self.engine = engine
        self.root = tempfile.mkdtemp(prefix=f"vornbek-{engine}-", dir=root)
        self.downloads = os.path.join(self.root, "downloads")
        self.process = None
        self.xvfb = None
        self._ids = itertools.count(1)
        self._pages = itertools.count(1)
        self._answers: queue.Queue = queue.Queue()
        self._events: list = []  # ("dialog", {...}) and ("download", name), in the order seen
        self._dialogs_seen = 0
        self._downloads_seen: set = set()
        self._accept_dialogs = False
        _open_browsers.add(self)
        try:
            env = dict(os.environ)
            if engine == "webkit":
                env["DISPLAY"] = self._start_xvfb()
            self.log = open(os.path.join(self.root, "bridge.log"), "wb")
            self.process = subprocess.Popen(["node", os.path.join(DRIVER, "bridge.mjs"), engine, self.root],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                            env=env, cwd=DRIVER, start_new_session=True)
            threading.Thread(target=self._read, daemon=True).start()
            self._answer(0, start_timeout, f"starting {engine}")
        except BaseException:
            self.close()
            raise

    def _start_xvfb(self) -> str:
        """Starts Xvfb on a display no one uses, which it chooses and writes to a pipe."""
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=[write], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write)
        with os.fdopen(read) as pipe:
            display = pipe.readline().strip()
        if not display:
            raise ProtocolError("Xvfb gave no display")
        return f":{display}"

    def _read(self) -> None:
        for line in self.process.stdout:
            try:
                self._answers.put(json.loads(line))
            except ValueError:
                pass
        self._answers.put(None)

    def _answer(self, number: int, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        while True:
            try:
                message = self._answers.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise ProtocolError(f"{what}: no answer in {timeout} s") from None
            if message is None:
                raise ProtocolError(f"{what}: the browser went away\n" + self.log_tail())
            if message.get("id") != number:
                continue  # the late answer to a command that timed out
            if "error" in message:
                raise ProtocolError(f"{what}: {message['error']}")
            return message.get("value")

    def command(self, cmd: str, wait: float = 60, **params):
        """Sends cmd with params and returns its answer's value, waiting up to wait seconds."""
        if self.process is None:
            raise ProtocolError(f"{cmd}: the browser is closed")
        number = next(self._ids)
        try:
            self.process.stdin.write((json.dumps({"id": number, "cmd": cmd, **params}) + "\n").encode())
            self.process.stdin.flush()
        except OSError:
            raise ProtocolError(f"{cmd}: the browser went away\n" + self.log_tail()) from None
        return self._answer(number, wait, cmd)

    def log_tail(self, lines: int = 20) -> str:
        try:
            with open(os.path.join(self.root, "bridge.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    @property
    def accept_dialogs(self) -> bool:
        return self._accept_dialogs

    @accept_dialogs.setter
    def accept_dialogs(self, accept: bool) -> None:
        """How a dialog is answered: OK, or Cancel (and an alert closed)."""
        self._accept_dialogs = accept
        self.command("acceptDialogs", accept=accept)

    def open(self, url: str = None, network: bool = False, timeout: float = 60) -> "Page":
        """A new page, with url loaded when given; network (which requests went out) is Chromium's."""
        page = Page(self, next(self._pages))
        self.command("open", page=page.number)
        if url:
            page.navigate(url, timeout)
        return page

    def _sync(self) -> None:
        """Adds to the events the dialogs and the downloads seen since the last look."""
        dialogs = self.command("dialogs")
        for dialog in dialogs[self._dialogs_seen:]:
            self._events.append(("dialog", dialog))
        self._dialogs_seen = len(dialogs)
        for name in sorted(os.listdir(self.downloads)):
            stem = next((name[:-len(p)] for p in PARTIAL if name.endswith(p)), name)
            if stem not in self._downloads_seen:
                self._downloads_seen.add(stem)
                self._events.append(("download", stem))

    def mark(self) -> int:
        """A place in the stream of dialogs and downloads, to look at what comes after it."""
        self._sync()
        return len(self._events)

    def dialogs(self, since: int = 0) -> list:
        """The dialogs opened after since: {type, message}."""
        self._sync()
        return [value for kind, value in self._events[since:] if kind == "dialog"]

    def downloads_begun(self, since: int = 0) -> list:
        """The names of the downloads begun after since."""
        self._sync()
        return [value for kind, value in self._events[since:] if kind == "download"]

    def save_download(self, page: "Page", click: str, into: str, timeout: float = 120) -> str:
        """Runs the expression click (with a user's gesture), waits for the one download it
        starts to end, and moves it into the folder into; returns its path there. A download ends
        when one new name is left in the folder and nothing in it has changed for a while: Firefox
        writes into a name of its own beside the final one, which it keeps empty until the end."""
        before = set(os.listdir(self.downloads))
        page.evaluate(click, gesture=True)
        deadline = time.monotonic() + timeout
        last = None
        while True:
            time.sleep(0.25)
            names = set(os.listdir(self.downloads))
            try:
                now = {name: os.stat(os.path.join(self.downloads, name)).st_mtime_ns for name in names}
            except FileNotFoundError:
                continue  # renamed as we looked
            new = names - before
            if len(new) == 1 and not any(name.endswith(PARTIAL) for name in new) and now == last:
                break
            last = now
            if time.monotonic() > deadline:
                raise ProtocolError(f"no whole download in {timeout} s: {sorted(new)}")
        name = new.pop()
        saved = os.path.join(into, name)
        shutil.move(os.path.join(self.downloads, name), saved)
        return saved

    def processes(self) -> list:
        return []

    def close(self) -> None:
        _open_browsers.discard(self)
        if self.process is not None:
            try:
                self.process.stdin.close()
                self.process.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                pass
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self.process.stdout.close()
            self.process = None
            self.log.close()
        for _ in range(2):  # a second round for what the first one's deaths left
            for pid in processes_naming(self.root, ("cmdline", "environ")):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()
            self.xvfb = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """One tab (Firefox) or window (WebKit)."""

    def __init__(self, browser: Browser, number: int):
        self.browser = browser
        self.number = number
        self.workers: list = []

    def navigate(self, url: str, timeout: float = 60) -> None:
        self.browser.command("navigate", wait=timeout + 5, page=self.number, url=url, timeout=timeout)

    def evaluate(self, expression: str, gesture: bool = False, timeout: float = 60):
        """The value of a JavaScript expression, or the last of a list of statements (undefined in
        WebKit), in the page; a promise is awaited. Every evaluation in Firefox counts as a
        user's gesture (puppeteer's over BiDi); WebKitWebDriver's scripts never do, and the
        downloads the tests start there need none. gesture is there for the callers of cdp.Page."""
        return self.browser.command("evaluate", wait=timeout, page=self.number, expression=expression)

    def set_files(self, selector: str, paths: list) -> None:
        """Picks files in an <input type=file>, replacing what it held."""
        self.browser.command("setFiles", page=self.number, selector=selector,
                             paths=[os.path.abspath(p) for p in paths])

    def viewport(self, width: int, height: int, mobile: bool = False, scale: float = 1) -> None:
        """The page's viewport in CSS pixels, of scale device pixels each (Firefox); mobile, a
        touch screen too (Firefox)."""
        self.browser.command("viewport", page=self.number, width=width, height=height, mobile=mobile, scale=scale)

    def screenshot(self, full: bool = True) -> bytes:
        """A PNG of the whole page, beyond the window too; without full, of the window alone."""
        return base64.b64decode(self.browser.command("screenshot", page=self.number, full=full))

    def problems(self) -> list:
        """Uncaught exceptions and console errors of the page so far."""
        return self.browser.command("problems", page=self.number)

    def close(self) -> None:
        try:
            self.browser.command("closePage", page=self.number)
        except ProtocolError:
            pass


def _close_all() -> None:
    for browser in list(_open_browsers):
        browser.close()


atexit.register(_close_all)


class Interrupted(KeyboardInterrupt):
    """A signal that ends the program; as a KeyboardInterrupt it passes through unittest, and every
    with block on the way closes its browser and removes its folders."""

    def __init__(self, number: int):
        super().__init__(signal.Signals(number).name)
        self.number = number


def _on_signal(number, frame) -> None:
    raise Interrupted(number)


def close_on_signals() -> None:
    """SIGTERM, SIGHUP and SIGINT unwind the program as an Interrupted exception."""
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, _on_signal)

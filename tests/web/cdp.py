"""A small client of Chromium's DevTools protocol, for the page's tests.

Browser() starts Debian's chromium headless with a fresh profile in a temporary folder, finds the
port it chose in the profile's DevToolsActivePort file and talks to it over one WebSocket
(python3-websocket). Pages and workers are flat sessions on that socket (Target.attachToTarget with
flatten). close() kills the browser's process group, and the crash handlers that chromium starts in
sessions of their own, and removes the folder; it runs however the program ends: on leaving a with
block, at exit, and on SIGTERM, SIGHUP or SIGINT once close_on_signals() has made them unwind.
"""
import atexit
import base64
import itertools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import websocket

from engines import Interrupted, close_on_signals, processes_naming  # noqa: F401 (callers use the first two)

CHROMIUM = "/usr/bin/chromium"
FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--remote-debugging-port=0",
]

_open_browsers: set = set()


class ProtocolError(Exception):
    """An error answer to a command, or a browser that went away."""


class Browser:
    engine = "chromium"

    def __init__(self, chromium: str = CHROMIUM, start_timeout: float = 60, root: str = None):
        """root: where the temporary folder goes (the system's temporary folder by default)."""
        self.root = tempfile.mkdtemp(prefix="vornbek-chromium-", dir=root)
        self.profile = os.path.join(self.root, "profile")
        self.process = None
        self.socket = None
        self._ids = itertools.count(1)
        self._send_lock = threading.Lock()
        self._changed = threading.Condition()
        self._answers: dict = {}
        self._unawaited: set = set()  # ids of commands whose answers nobody reads
        self._events: list = []  # (method, params, sessionId), in arrival order
        self._closed = False
        self._handlers: dict = {}  # method -> functions called with (params, sessionId) on arrival
        self.accept_dialogs = False  # how a dialog is answered: OK, or Cancel (and an alert closed)
        _open_browsers.add(self)
        try:
            # HOME and the XDG folders in the temporary folder too: chromium's crash handlers keep
            # their database there, which names them as ours, and nothing lands in the user's home.
            env = dict(os.environ, HOME=self.root, XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                       XDG_CACHE_HOME=os.path.join(self.root, "cache"))
            env.pop("DISPLAY", None)
            with open(os.path.join(self.root, "chromium.log"), "wb") as log:
                self.process = subprocess.Popen(
                    [chromium, *FLAGS, f"--user-data-dir={self.profile}", "about:blank"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                    start_new_session=True)
            port, path = self._active_port(start_timeout)
            self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}{path}",
                                                      suppress_origin=True, enable_multithread=True)
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
            # Downloads are saved and told from the start, so that downloads_begun sees any; a
            # test that keeps one says where with save_download.
            self.send("Browser.setDownloadBehavior", {"behavior": "allow", "eventsEnabled": True,
                                                      "downloadPath": os.path.join(self.root, "downloads")})
        except BaseException:
            self.close()
            raise

    def _active_port(self, timeout: float):
        """The port and browser path chromium wrote into the profile once it listens."""
        deadline = time.monotonic() + timeout
        active = os.path.join(self.profile, "DevToolsActivePort")
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise ProtocolError(f"chromium ended with status {self.process.returncode}:\n"
                                    + self.log_tail())
            try:
                with open(active) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[0].isdigit() and lines[1].startswith("/"):
                    return int(lines[0]), lines[1]
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise ProtocolError(f"chromium wrote no DevToolsActivePort in {timeout} s:\n" + self.log_tail())

    def log_tail(self, lines: int = 20) -> str:
        try:
            with open(os.path.join(self.root, "chromium.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def _read(self) -> None:
        try:
            while True:
                message = json.loads(self.socket.recv())
                with self._changed:
                    if "id" in message:
                        if message["id"] in self._unawaited:
                            self._unawaited.discard(message["id"])
                        else:
                            self._answers[message["id"]] = message
                    else:
                        self._events.append((message.get("method"), message.get("params", {}),
                                             message.get("sessionId")))
                    self._changed.notify_all()
                if "id" not in message:
                    for handler in self._handlers.get(message.get("method"), []):
                        try:
                            handler(message.get("params", {}), message.get("sessionId"))
                        except ProtocolError:  # the browser is closing
                            pass
        except Exception:  # the socket closed: the browser ended or close() ran
            with self._changed:
                self._closed = True
                self._changed.notify_all()

    def on(self, method: str, handler) -> None:
        """Calls handler(params, sessionId) for each event of that method as it arrives, on the
        reading thread: it may post() commands, never send() them and wait."""
        self._handlers.setdefault(method, []).append(handler)

    def post(self, method: str, params: dict = None, session: str = None, awaited=False) -> int:
        """Sends a command without waiting for its answer; returns its id."""
        number = next(self._ids)
        if not awaited:
            with self._changed:
                self._unawaited.add(number)
        message = {"id": number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        with self._send_lock:
            if self._closed:
                raise ProtocolError(f"{method}: the browser is gone")
            self.socket.send(json.dumps(message))
        return number

    def send(self, method: str, params: dict = None, session: str = None, timeout: float = 60):
        """Sends a command and returns its result; an error answer raises ProtocolError."""
        number = self.post(method, params, session, awaited=True)
        answer = self._wait(lambda: self._answers.pop(number, None), timeout,
                            gone=f"{method}: the browser went away", late=f"{method}: no answer in {timeout} s")
        if "error" in answer:
            raise ProtocolError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    def mark(self) -> int:
        """A place in the stream of events, to wait for what comes after it."""
        with self._changed:
            return len(self._events)

    def events(self, method: str, session=None, since: int = 0) -> list:
        """The parameters of every event of that method so far (of one session, when given)."""
        with self._changed:
            return [params for name, params, source in self._events[since:]
                    if name == method and (session is None or source == session)]

    def wait_event(self, method: str, predicate=None, session=None, since: int = 0,
                   timeout: float = 60) -> dict:
        """The first event of that method after since that satisfies predicate."""
        def found():
            nonlocal since
            for name, params, source in self._events[since:]:
                if name == method and (session is None or source == session) \
                        and (predicate is None or predicate(params)):
                    return params
            since = len(self._events)
            return None

        return self._wait(found, timeout, gone=f"the browser went away waiting for {method}",
                          late=f"no {method} in {timeout} s")

    def _wait(self, found, timeout: float, gone: str, late: str):
        """What found returns once it is not None, looked for each time something comes from the
        browser; ProtocolError with gone when the browser goes, with late after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                value = found()
                if value is not None:
                    return value
                left = deadline - time.monotonic()
                if self._closed:
                    raise ProtocolError(gone + "\n" + self.log_tail())
                if left <= 0:
                    raise ProtocolError(late)
                self._changed.wait(left)

    def dialogs(self, since: int = 0) -> list:
        """The dialogs opened after since: {type, message}."""
        return [{"type": params["type"], "message": params["message"]}
                for params in self.events("Page.javascriptDialogOpening", since=since)]

    def downloads_begun(self, since: int = 0) -> list:
        """The names of the downloads begun after since."""
        return [params["suggestedFilename"] for params in self.events("Browser.downloadWillBegin", since=since)]

    def save_download(self, page: "Page", click: str, into: str, timeout: float = 120) -> str:
        """Runs the expression click with a user's gesture, waits for the one download it starts
        to end, saved in the folder into, and returns its path."""
        self.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": into, "eventsEnabled": True})
        since = self.mark()
        page.evaluate(click, gesture=True)
        guid = self.wait_event("Browser.downloadWillBegin", since=since)["guid"]
        end = self.wait_event("Browser.downloadProgress", since=since, timeout=timeout,
                              predicate=lambda p: p["guid"] == guid and p["state"] != "inProgress")
        if end["state"] != "completed":
            raise ProtocolError(f"the download ended {end['state']}")
        saved = os.listdir(into)
        if len(saved) != 1:
            raise ProtocolError(f"one download expected in {into}: {saved}")
        return os.path.join(into, saved[0])

    def open(self, url: str = None, network: bool = False, timeout: float = 60) -> "Page":
        """A new tab attached as a flat session, with url loaded when given. Its workers are
        attached too, so that their exceptions are seen; with network, the Network domain is on in
        the tab and in each worker before it loads anything. A dialog the page opens is answered
        at once as accept_dialogs says, so that it cannot hold the page;
        Page.javascriptDialogOpening stays among the events."""
        if not self._handlers.get("Page.javascriptDialogOpening"):
            self.on("Page.javascriptDialogOpening", lambda params, session: self.post(
                "Page.handleJavaScriptDialog", {"accept": self.accept_dialogs}, session))
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, target, session)
        page.send("Page.enable")
        page.send("Runtime.enable")
        page.watch_workers(network)
        if url:
            page.navigate(url, timeout)
        return page

    def processes(self) -> list:
        """(pid, command line) of every process of the browser's process group; chromium rewrites
        its children's command lines as one string, so it is the raw text."""
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                if os.getpgid(int(name)) != self.process.pid:
                    continue
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    found.append((int(name), f.read().replace(b"\0", b" ").decode(errors="replace")))
            except (OSError, ProcessLookupError):
                pass
        return found

    def close(self) -> None:
        _open_browsers.discard(self)
        self._closed = True
        if self.process is not None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            # Children the leader leaves behind are reaped by init; wait until the group is empty.
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            # The crash handlers, which detach.
            for pid in processes_naming(self.root):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.process = None
        if self.socket is not None:
            try:
                self.socket.close()
            except Exception:
                pass
            self.socket = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """One tab, through its flat session."""

    def __init__(self, browser: Browser, target: str, session: str):
        self.browser = browser
        self.target = target
        self.session = session
        self.workers: list = []  # sessions of the workers, once watch_network() has run

    def watch_workers(self, network: bool) -> None:
        """Attaches every worker the page starts, nested ones too, holding each at its start until
        its Runtime domain (and with network its Network domain) is on; with network, the page's
        Network domain is on too."""
        hold = {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True}
        domains = ["Runtime.enable"] + (["Network.enable"] if network else [])

        def attached(params, parent):
            if parent != self.session and parent not in self.workers:
                return
            child = params["sessionId"]
            self.workers.append(child)
            for method in domains:
                self.browser.post(method, {}, child)
            self.browser.post("Target.setAutoAttach", hold, child)
            self.browser.post("Runtime.runIfWaitingForDebugger", {}, child)

        self.browser.on("Target.attachedToTarget", attached)
        if network:
            self.send("Network.enable")
        self.send("Target.setAutoAttach", hold)

    def problems(self) -> list:
        """Uncaught exceptions and console errors of the page and its workers so far."""
        sessions = {self.session, *self.workers}
        found = []
        with self.browser._changed:
            for name, params, source in self.browser._events:
                if source not in sessions:
                    continue
                if name == "Runtime.exceptionThrown":
                    details = params["exceptionDetails"]
                    found.append(details.get("exception", {}).get("description") or details.get("text"))
                elif name == "Runtime.consoleAPICalled" and params.get("type") == "error":
                    found.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params["args"]))
        return found

    def requests(self) -> list:
        """The URL of every request the page and its workers sent so far."""
        sessions = {self.session, *self.workers}
        with self.browser._changed:
            return [params["request"]["url"] for name, params, source in self.browser._events
                    if name == "Network.requestWillBeSent" and source in sessions]

    def send(self, method: str, params: dict = None, timeout: float = 60):
        return self.browser.send(method, params, self.session, timeout)

    def navigate(self, url: str, timeout: float = 60) -> None:
        since = self.browser.mark()
        result = self.send("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise ProtocolError(f"cannot load {url}: {result['errorText']}")
        self.browser.wait_event("Page.loadEventFired", session=self.session, since=since,
                                timeout=timeout)

    def evaluate(self, expression: str, gesture: bool = False, timeout: float = 60):
        """The value of a JavaScript expression in the page; a promise is awaited."""
        result = self.send("Runtime.evaluate", {
            "expression": expression, "returnByValue": True, "awaitPromise": True,
            "userGesture": gesture}, timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise ProtocolError(f"{expression}: "
                                + details.get("exception", {}).get("description", details.get("text", "")))
        return result["result"].get("value")

    def viewport(self, width: int, height: int, mobile: bool = False, scale: float = 1) -> None:
        """The page's viewport in CSS pixels, of scale device pixels each; mobile, laid out as on a
        phone (the viewport's meta tag heeded)."""
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": mobile})

    def node(self, selector: str) -> int:
        root = self.send("DOM.getDocument", {"depth": 0})["root"]["nodeId"]
        node = self.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        if not node:
            raise ProtocolError(f"no {selector} in the page")
        return node

    def set_files(self, selector: str, paths: list) -> None:
        """Picks files in an <input type=file>, as a user would: the page gets disk-backed Files."""
        self.send("DOM.setFileInputFiles", {"nodeId": self.node(selector),
                                            "files": [os.path.abspath(p) for p in paths]})

    def screenshot(self, full: bool = True) -> bytes:
        """A PNG of the whole page, beyond the window too; without full, of the window alone."""
        if not full:
            return base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])
        size = self.send("Page.getLayoutMetrics")["cssContentSize"]
        clip = {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}
        return base64.b64decode(self.send("Page.captureScreenshot", {
            "format": "png", "clip": clip, "captureBeyondViewport": True})["data"])

    def close(self) -> None:
        try:
            self.browser.send("Target.closeTarget", {"targetId": self.target})
        except ProtocolError:
            pass


def _close_all() -> None:
    for browser in list(_open_browsers):
        browser.close()


atexit.register(_close_all)

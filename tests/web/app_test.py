"""The page as an app: served from the app's folder (app/ beside the page) it has a valid manifest,
can be installed, and its service worker keeps it, so that with the server gone the page opens, runs
a line and makes a page; a new build's cache replaces the old one; the service worker answers for
its own files alone. The single page, and any page opened from a file, registers nothing, asks for
nothing and logs no error."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from cases import LINES
from harness import FOO, MISSING, SUCCESS, PageTest, Server, cdp, chromium_only, patched, prepare, write_files

BUILT_IN = (b'<script type="application/json" id="built-in">', b"</script>")
ASSEMBLE = pathlib.Path(__file__).resolve().parents[2] / "web" / "assemble.py"


def app_folder() -> str:
    return os.path.join(os.path.dirname(os.path.abspath(harness.PAGE)), "app")


def open_logged(browser, url: str):
    """A tab with its network and its log watched, url loaded."""
    page = browser.open(network=True)
    page.send("Log.enable")
    page.navigate(url)
    return page


def errors(page) -> list:
    """The page's exceptions and console errors, and the errors the browser logged for it (a request
    its policy blocked, a manifest it could not read)."""
    logged = [params["entry"]["text"] for params in page.browser.events("Log.entryAdded", page.session)
              if params["entry"]["level"] == "error"]
    return page.problems() + logged


def service_workers(browser) -> list:
    return [t["url"] for t in browser.send("Target.getTargets")["targetInfos"] if t["type"] == "service_worker"]


def reload(page) -> None:
    """Reloads the page as a user does, through its service worker."""
    since = page.browser.mark()
    page.send("Page.reload")
    page.browser.wait_event("Page.loadEventFired", session=page.session, since=since)


@unittest.skipIf(MISSING, MISSING)
@chromium_only("it reads the manifest's installability, the service workers and the page's log through "
               "DevTools")
class App(PageTest):
    def setUp(self):
        if not os.path.isfile(os.path.join(app_folder(), "index.html")):
            self.fail(f"no app beside the page: {app_folder()}")
        self.folder = tempfile.mkdtemp(prefix="vornbek-app-")
        self.addCleanup(shutil.rmtree, self.folder)
        # The app's copy the server serves: a test may build it again or add a file beside it.
        self.served = os.path.join(self.folder, "served", "vornbek")
        shutil.copytree(app_folder(), self.served)

    def wait_activated(self, page, timeout: float = 30) -> str:
        """Waits until the page's service worker is active and controls the page; returns the name
        of the one cache the app keeps."""
        deadline = time.monotonic() + timeout
        while page.evaluate("navigator.serviceWorker.controller?.state ?? null") != "activated":
            self.assertLess(time.monotonic(), deadline, f"no service worker activated\nerrors: {errors(page)}")
            time.sleep(0.05)
        names = page.evaluate("caches.keys()")
        self.assertEqual(len(names), 1, names)
        return names[0]

    def cached(self, page, name: str) -> list:
        return sorted(page.evaluate(f"caches.open({name!r}).then((c) => c.keys()).then((k) => k.map((r) => r.url))"))

    def test_installed_and_offline(self):
        """The manifest is read without errors and the page can be installed; once its service worker
        is active, the server stops, and the page reloads from the cache, patches as the native tool
        does and makes the single page with a patch built in."""
        browser = cdp.Browser()
        self.addCleanup(browser.close)
        with Server(os.path.dirname(self.served)) as server:
            base = f"http://127.0.0.1:{server.port}/vornbek/"
            page = open_logged(browser, base + "#save=download")
            manifest = page.send("Page.getAppManifest")
            self.assertEqual((manifest["url"], manifest["errors"]), (base + "manifest.webmanifest", []))
            self.assertEqual(page.send("Page.getInstallabilityErrors")["installabilityErrors"], [])
            cache = self.wait_activated(page)
            self.assertRegex(cache, rf"^vornbek {re.escape(base)} \d+\.\d+\.\d+ [0-9a-f]{{16}}$")
            self.assertEqual(self.cached(page, cache), [base + "index.html", base + "manifest.webmanifest"])
        # The server is gone.
        since = browser.mark()
        reload(page)
        documents = [p["response"] for p in browser.events("Network.responseReceived", page.session, since)
                     if p["type"] == "Document"]
        self.assertEqual([(d["url"], d["status"], d.get("fromServiceWorker")) for d in documents],
                         [(base, 200, True)])
        self.wait_loaded(page)

        case = LINES[1]
        source, native_folder = prepare(case, self.folder)
        self.run_line(page, source, case.line)
        self.assertEqual(self.check_against_native(browser, page, self.folder, case.arguments(), native_folder),
                         SUCCESS)

        self.assertEqual(browser.events("Network.loadingFailed", page.session, since), [], "a request offline")

        # Make mode's page is the single page, not the app's, with the patch built in.
        write_files(self.folder, {"old.bin": FOO, "new.bin": patched(FOO, 130, (3, b"\x01"))})
        self.make_line(page, os.path.join(self.folder, "old.bin"), os.path.join(self.folder, "new.bin"))
        made = pathlib.Path(self.download(browser, page, self.folder, control="make-page")).read_bytes()
        start = made.index(BUILT_IN[0]) + len(BUILT_IN[0])
        made = made[:start] + b"null" + made[made.index(BUILT_IN[1], start):]
        self.assertTrue(made == pathlib.Path(harness.PAGE).read_bytes(), "not the single page")
        self.assertEqual(errors(page), [])

    def test_new_build(self):
        """A new build served in the old one's place takes over: its cache replaces the old one, and
        the page comes from it. Other addresses under the app's pass by the service worker."""
        wasm = os.path.join(os.path.dirname(os.path.abspath(harness.PAGE)), "vornbek.wasm")
        if not os.path.isfile(wasm):
            self.skipTest(f"no {wasm} to build the page again with")
        with Server(os.path.dirname(self.served)) as server, cdp.Browser() as browser:
            base = f"http://127.0.0.1:{server.port}/vornbek/"
            page = open_logged(browser, base)
            old = self.wait_activated(page)
            self.assertNotIn("0.0.9999", page.evaluate("document.querySelector('footer').textContent"))

            built = subprocess.run([sys.executable, str(ASSEMBLE), "--wasm", wasm, "--version", "0.0.9999",
                                    "--out", os.path.join(self.folder, "single.html"), "--app", self.served],
                                   capture_output=True, text=True, timeout=120)
            self.assertEqual(built.returncode, 0, built.stderr)
            page.evaluate("navigator.serviceWorker.getRegistration().then((r) => r.update())")
            deadline = time.monotonic() + 30
            while (names := page.evaluate("caches.keys()")) == [old] or len(names) != 1:
                self.assertLess(time.monotonic(), deadline, f"caches: {names}\nerrors: {errors(page)}")
                time.sleep(0.05)
            self.assertRegex(names[0], rf"^vornbek {re.escape(base)} 0\.0\.9999 [0-9a-f]{{16}}$")
            reload(page)
            self.assertEqual(page.evaluate("document.querySelector('footer').textContent"),
                             "vornbek 0.0.9999 · works offline, from a file or any static server")
            self.assertEqual(errors(page), [])

            # A file of the app's folder that is not the app's own: asked of the server each time.
            write_files(self.served, {"notes.txt": b"not the app's"})
            since = browser.mark()
            page.navigate(base + "notes.txt?x")
            [response] = [p["response"] for p in browser.events("Network.responseReceived", page.session, since)
                          if p["type"] == "Document"]
            self.assertEqual((response["status"], response.get("fromServiceWorker")), (200, False))
            self.assertIn("/vornbek/notes.txt?x", server.paths)
            self.assertEqual(page.evaluate("document.body.textContent"), "not the app's")

    def test_nothing_registers(self):
        """The single page, served or from a file, and the app's page from a file register no service
        worker, link no manifest, ask for nothing beyond the page and log no error."""
        with Server(os.path.dirname(os.path.abspath(harness.PAGE))) as server:
            cases = [
                ("the single page from a file", pathlib.Path(os.path.abspath(harness.PAGE)).as_uri()),
                ("the app's page from a file", pathlib.Path(self.served, "index.html").as_uri()),
                ("the single page served", f"http://127.0.0.1:{server.port}/{os.path.basename(harness.PAGE)}"),
            ]
            for what, url in cases:
                with self.subTest(what), cdp.Browser() as browser:
                    page = open_logged(browser, url)
                    self.wait_loaded(page)
                    time.sleep(0.5)  # room for a registration, were there one
                    self.assertEqual(service_workers(browser), [])
                    self.assertEqual(page.evaluate("document.querySelectorAll('link[rel=manifest]').length"), 0)
                    self.assertEqual([u for u in page.requests() if not u.startswith(("blob:", "data:"))], [url])
                    self.assertEqual(errors(page), [])
            self.assertEqual(server.paths, ["/" + os.path.basename(harness.PAGE)])

"""The page served over HTTP sends no request beyond itself: none it makes, and none its content
security policy would let through, from the page or from a Worker."""
import os
import tempfile
import unittest

import harness
from cases import LINES
from harness import MISSING, SUCCESS, PageTest, Server, cdp, chromium_only, prepare


@unittest.skipIf(MISSING, MISSING)
@chromium_only("the requests of the page and its Workers, seen over CDP")
class Network(PageTest):
    def test_served_page_sends_nothing(self):
        name = os.path.basename(harness.PAGE)
        case = LINES[1]
        with Server(os.path.dirname(os.path.abspath(harness.PAGE))) as server, cdp.Browser() as browser, \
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

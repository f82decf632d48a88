#!/usr/bin/env python3
"""The web page in headless Chromium, Firefox or WebKit, against the native programs: runs the tests
of every file below with the same command line.

Each case runs in the page (build/web/vornbek.html, the core as WebAssembly in a Worker) and the
same arguments run through the native vornbek in a folder of its own; the lines on standard output
and the bytes written must be the same. Then: the Apply mode's verdict for each outcome (naming the
file picked), its facts, Cancel (nothing kept) and the lines it flags before a run; Set mode (every
line proven before any result, each result against the native tool's run of its line); the maker's
lines against vornbek-make, make mode's buttons (the page it makes must be the one that this tree's
vornbek-make --html writes, byte for byte: build both from the same source), pages made by
vornbek-make --html with hostile file names, a 1 GiB file and the renderer's memory, and a page
served over HTTP that sends no request beyond itself. Needs /usr/bin/chromium and python3-websocket;
without them no test runs, which is said and recorded as not run (tests/not_run.py), and with
CI=true is a failure.

    web_test.py --page build/web/vornbek.html --native build/default/vornbek --make build/default/vornbek-make

--engine firefox or --engine webkit runs them in Firefox ESR or WebKitGTK's MiniBrowser instead
(through engines.py and the Node bridge in driver/: node, firefox-esr, webkit2gtk-driver, xvfb, and
npm ci in driver/, which scripts/install-deps does); a test of what only Chromium has is skipped
there with its reason. --from served or --from file opens every page over HTTP or from file://;
by default each test opens its page as its way of saving asks. One class in one engine, served:

    web_test.py --page ... --native ... --make ... --engine webkit --from served Lines

Any other argument goes to unittest: a class or a test by name (Outcome, Sets.test_cancel). The files:
    harness.py        the command line, PageTest and what the tests share
    cdp.py            Chromium over its DevTools protocol
    engines.py        Firefox and WebKit through driver/bridge.mjs, with cdp.py's methods
    selection.py      --engine and --from, and the marks for what an engine lacks
    cases.py          the long tables: LINES, VERDICTS and the set's
    lines_test.py     Lines: command lines against the native tool, the maker's lines
    outcome_test.py   Outcome: Apply mode's verdict and facts, Cancel, the lines flagged before a run
    sets_test.py      Sets: Set mode
    make_mode_test.py MakeMode, MadePages: Make mode, and the pages vornbek-make --html writes
    changed_test.py   SourceChanged, ChangedAfterTheProof: a source that changes under the page
    large_test.py     FullDisk, Big: a result larger than the room, and a 1 GiB file's memory
    network_test.py   Network: the page served over HTTP sends nothing
    app_test.py       App: the page as an app, served: installed, offline, a new build; nothing from a file
    zip_test.py       ZipDownload, ZipWriter: a set's results as one ZIP, and the ZIP writer (zip_node.mjs)
    phone_test.py     Phone: a run in view at 390×844, drops anywhere, a patch's file, the picked MD5
    page_reads_test.py PageReads: the page reads the picked files for its Worker, as where it can read none
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import main  # noqa: E402
# The test classes, which unittest finds here by name.
from app_test import App  # noqa: E402,F401
from changed_test import ChangedAfterTheProof, SourceChanged  # noqa: E402,F401
from large_test import Big, FullDisk  # noqa: E402,F401
from lines_test import Lines  # noqa: E402,F401
from make_mode_test import MadePages, MakeMode  # noqa: E402,F401
from network_test import Network  # noqa: E402,F401
from outcome_test import Outcome  # noqa: E402,F401
from page_reads_test import PageReads  # noqa: E402,F401
from phone_test import Phone  # noqa: E402,F401
from sets_test import Sets  # noqa: E402,F401
from zip_test import ZipDownload, ZipWriter  # noqa: E402,F401

if __name__ == "__main__":
    main()

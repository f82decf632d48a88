"""Which browser this run of the page's tests drives (--engine) and how it opens the page (--from),
read from the command line as the test classes are defined, so that they can be marked with what
the engine lacks; new_browser() starts that engine.
"""
import argparse
import os
import unittest
from typing import Optional

import engines

ENGINES = ("chromium", "firefox", "webkit")


def _choice(option: str, choices: tuple, default: str) -> str:
    """The value of --option in this program's command line, read before main() runs: the test
    classes are marked to skip as they are defined, with what the engine lacks."""
    early = argparse.ArgumentParser(add_help=False)
    early.add_argument(option, choices=choices, default=default)
    known, _ = early.parse_known_args()
    return getattr(known, option.lstrip("-").replace("-", "_"))


ENGINE = _choice("--engine", ENGINES, "chromium")
# served: every page over HTTP; file: every page from file://; mixed: as each test's way of saving
# asks (see page_url).
FROM = _choice("--from", ("mixed", "served", "file"), "mixed")
try:
    import cdp
    CHROMIUM_MISSING = "" if os.access(cdp.CHROMIUM, os.X_OK) else f"no {cdp.CHROMIUM} (Debian's chromium)"
except ImportError as error:
    cdp = None
    CHROMIUM_MISSING = f"no websocket module (Debian's python3-websocket): {error}"
MISSING = CHROMIUM_MISSING if ENGINE == "chromium" else engines.missing(ENGINE)


def new_browser(root: Optional[str] = None):
    """The engine of --engine, started with its folder in root (the system's temporary folder by
    default): a cdp.Browser for Chromium, an engines.Browser for Firefox and WebKit."""
    return cdp.Browser(root=root) if ENGINE == "chromium" else engines.Browser(ENGINE, root=root)


def chromium_only(why: str):
    """Marks a test or a class as Chromium's alone, for why (what the others lack); in another
    engine it is skipped with that reason, which is no test left out here."""
    return unittest.skipIf(ENGINE != "chromium", f"Chromium only: {why}")


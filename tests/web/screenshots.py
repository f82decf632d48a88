#!/usr/bin/env python3
"""Pictures of the page's Apply mode for docs/: idle, running, done and failed, and Set mode after a
set is proven, each in a window of 1280×800 and of a phone's 390×844, taken in headless Chromium
(Debian's chromium and python3-websocket, as for web_test.py). The page is served over HTTP, as
from any static server.

    screenshots.py --page build/web/vornbek.html --out docs [--dark]

Writes page-STATE-WIDTH.png into the folder (page-STATE-WIDTH-dark.png with --dark, the dark
colour scheme), and page.png and page-set.png, the page after a run and after a set, as the README
shows them.
"""
import argparse
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
import harness  # noqa: E402

WINDOWS = [(1280, 800), (390, 844)]
MIB = 1 << 20


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--dark", action="store_true")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    suffix = "-dark" if options.dark else ""
    with tempfile.TemporaryDirectory() as folder, cdp.Browser() as browser:
        game = bytes((i * 131 + 17) % 251 for i in range(300 * 1024))
        for name, data in (("game.bin", game), ("ls.orig", game[:151344])):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        # Large enough to be caught while it runs, its time left said, on a fast and idle machine too;
        # written a MiB at a time.
        block, big_size, big_md5 = os.urandom(MIB), 2048 * MIB, hashlib.md5()
        with open(os.path.join(folder, "game-big.bin"), "wb") as f:
            for _ in range(big_size // MIB):
                f.write(block)
                big_md5.update(block)
        good = (f"vornbek game.bin {len(game)} {hashlib.md5(game).hexdigest()} {len(game)} game.bin "
                "00001F00:9090 00002A10:EB")
        wrong = f"$ vornbek game.bin 52428800 9428{'5e0c' * 7} 52428800 game.bin 00001F00:9090"
        long = (f"vornbek game-big.bin {big_size} {big_md5.hexdigest()} {big_size} game-big.bin "
                "00001F00:9090")
        levels = bytes((i * 7 + 3) % 256 for i in range(40000))
        os.makedirs(os.path.join(folder, "data"))
        with open(os.path.join(folder, "data", "levels.dat"), "wb") as f:
            f.write(levels)
        the_set = (f"# game 1.0 to 1.1\n{good}\n"
                   f"vornbek data/levels.dat {len(levels)} {hashlib.md5(levels).hexdigest()} {len(levels) + 16} "
                   "data/levels.dat 00009C40:0101010101010101\n")
        for width, height in WINDOWS:
            page = browser.open(harness.page_url(options.page, "download"))
            page.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                             "deviceScaleFactor": 1, "mobile": width < 600})
            if options.dark:
                page.send("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-color-scheme",
                                                                      "value": "dark"}]})

            def shot(state: str, full: bool = False) -> None:
                path = os.path.join(options.out, f"page-{state}-{width}{suffix}.png")
                with open(path, "wb") as f:
                    f.write(page.screenshot(full=full))
                print(path, flush=True)

            def start(source: str, line: str) -> None:
                page.set_files("#source", [os.path.join(folder, source)])
                page.evaluate(f"""(() => {{ const line = document.getElementById('line');
                    line.value = {json.dumps(line)}; line.dispatchEvent(new Event('input')); }})()""")
                page.evaluate("document.getElementById('run').click()", gesture=True)

            def wait(condition: str) -> None:
                deadline = time.monotonic() + 120
                while not page.evaluate(condition):
                    if time.monotonic() > deadline:
                        sys.exit(f"the page never came to {condition}: state "
                                 + page.evaluate("document.body.dataset.state + ' / ' + "
                                                 "document.getElementById('progress').value + ' / ' + "
                                                 "document.getElementById('progress-text').textContent"))
                    time.sleep(0.05)

            shot("idle")
            # Slowed down, so that a fast machine reads the file no faster than the picture is taken.
            page.send("Emulation.setCPUThrottlingRate", {"rate": 8})
            start("game-big.bin", long)
            wait("document.getElementById('progress').value > 0.3 * document.getElementById('progress').max"
                 " && document.getElementById('progress-text').textContent.includes('left')")
            shot("running")
            page.send("Emulation.setCPUThrottlingRate", {"rate": 1})
            page.evaluate("document.getElementById('cancel').click()", gesture=True)
            wait("document.body.dataset.state === 'done'")
            start("game.bin", good)
            wait("document.body.dataset.state === 'done'")
            shot("done")
            if width == 1280 and not options.dark:
                shutil.copy(os.path.join(options.out, f"page-done-{width}.png"), os.path.join(options.out, "page.png"))
            start("ls.orig", wrong)
            wait("document.body.dataset.state === 'done'")
            shot("failed")
            # Set mode after a set of two files is proven, a download for each.
            page.evaluate("document.getElementById('show-set').click()")
            page.set_files("#set-files", [os.path.join(folder, "game.bin"), os.path.join(folder, "data", "levels.dat")])
            page.evaluate(f"""(() => {{ const set = document.getElementById('set-line');
                set.value = {json.dumps(the_set)}; set.dispatchEvent(new Event('input')); }})()""")
            page.evaluate("window.scrollTo(0, 0); document.getElementById('set-run').click()", gesture=True)
            wait("document.body.dataset.state === 'done'")
            shot("set", full=True)  # with the downloads, below the window
            if width == 1280 and not options.dark:
                shutil.copy(os.path.join(options.out, f"page-set-{width}.png"), os.path.join(options.out, "page-set.png"))
            page.close()


if __name__ == "__main__":
    cdp.close_on_signals()
    main()

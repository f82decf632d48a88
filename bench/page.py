#!/usr/bin/python3
"""The page against the native tool on the same file: a source patched into a new file, in headless
Chromium (the page served over HTTP, so that it writes the result to disk) and by the native
vornbek, in turn, on the disk and on tmpfs. Prints the median times, their ratio against the goal
(the page within twice the native time), and how much the page's renderers grew over a 1 MiB run
(goal: 64 MiB at most). Run with Debian's python3, which has python3-websocket."""
import argparse
import hashlib
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import cdp  # noqa: E402
import web_test  # noqa: E402

MIB = 1 << 20


def make_source(path: str, size: int) -> str:
    """A source of size bytes that compresses nowhere: one random MiB, turned a byte each time."""
    block = os.urandom(MIB)
    digest = hashlib.md5()
    with open(path, "wb") as f:
        for i in range(size // MIB):
            piece = block[i % MIB:] + block[:i % MIB]
            f.write(piece)
            digest.update(piece)
    return digest.hexdigest()


def page_run(page_file: str, folder: str, source: str, line: str) -> tuple:
    """One run in a fresh browser whose profile (and so the result) is in folder: seconds, and the
    renderers' peak resident memory in KiB."""
    with cdp.Browser(root=folder) as browser:
        browser.accept_dialogs = True
        page = browser.open(web_test.page_url(page_file, "download"))
        page.set_files("#source", [source])
        page.evaluate(f"document.getElementById('line').value = {line!r}")
        started = time.monotonic()
        page.evaluate("document.getElementById('run').click()", gesture=True)
        while page.evaluate("document.body.dataset.state") == "running":
            time.sleep(0.02)
        seconds = time.monotonic() - started
        lines = page.evaluate("[...document.getElementById('messages').children].map(e => e.textContent)")
        if lines[-1:] != ["Patched successfully"]:
            raise SystemExit(f"the page said {lines}")
        peaks = web_test.peak_renderers(browser)
        return seconds, sum(kib for pid, kib in peaks.items() if not pid.endswith(" ui"))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default="build/web/vornbek.html")
    parser.add_argument("--native", default="build/bench/vornbek")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--disk", default="/var/tmp")
    options = parser.parse_args()
    rows = []
    for where, root in (("disk", options.disk), ("tmpfs", "/dev/shm")):
        with tempfile.TemporaryDirectory(prefix="vornbek-page-bench-", dir=root) as folder:
            small = os.path.join(folder, "small.bin")
            small_md5 = make_source(small, MIB)
            _, small_kib = page_run(options.page, folder, small,
                                    f"small.bin {MIB} {small_md5} {MIB} small.bin {MIB - 2:08X}:ABCD")
            size = options.mib * MIB
            source = os.path.join(folder, "big.bin")
            md5 = make_source(source, size)
            arguments = ["big.bin", str(size), md5, str(size), "big-new.bin", f"{size - 2:08X}:ABCD"]
            native_times, page_times, growths = [], [], []
            for _ in range(options.runs):
                started = time.monotonic()
                run = web_test.native(os.path.abspath(options.native), arguments, folder, timeout=1800)
                native_times.append(time.monotonic() - started)
                if run.stdout.decode().splitlines()[-1:] != ["Patched successfully"]:
                    raise SystemExit(f"the native tool said {run.stdout!r}")
                os.remove(os.path.join(folder, "big-new.bin"))
                seconds, kib = page_run(options.page, folder, source, " ".join(arguments))
                page_times.append(seconds)
                growths.append((kib - small_kib) / 1024)
            page, native = statistics.median(page_times), statistics.median(native_times)
            rows.append((f"{where} {options.mib} MiB", page, native, page / native, max(growths)))
    print("| row | page | native vornbek | ratio | goal | renderers' growth over a 1 MiB run | goal |")
    print("|---|---|---|---|---|---|---|")
    for name, page, native, ratio, growth in rows:
        print(f"| {name} | {page:.2f} s | {native:.2f} s | {ratio:.2f} | ≤ 2.00 {'met' if ratio <= 2 else 'missed'} "
              f"| {growth:.1f} MiB | ≤ 64 {'met' if growth <= 64 else 'missed'} |")


if __name__ == "__main__":
    main()

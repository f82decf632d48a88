#!/usr/bin/python3
"""A proven set's results as one ZIP in the page: --files files of --mib MiB each, each patched into
a folder of its own, proven in Set mode in headless Chromium (the page served over HTTP, the files
picked together), then the ZIP downloaded. Prints the set's proof, the ZIP's pass (each result read
once for its CRC-32: from the click until the download begins) with both rates, the browser's writing
of the download, and the peak resident memory of the page's renderers during the ZIP alone (their
peaks are reset once the set is proven; goal: the results are never held again, 64 MiB at most) and
of the browser's own process. The archive is checked with zipfile: names, sizes and CRCs.
Usage: bench/set_zip.py --page build/web/vornbek.html [--files 4] [--mib 256] [--folder /var/tmp]
       [--save download|disk|memory]
Run with Debian's python3, which has python3-websocket."""
import argparse
import hashlib
import json
import os
import sys
import tempfile
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import cdp  # noqa: E402
import harness  # noqa: E402

MIB = 1 << 20


def write_files(folder: str, count: int, size: int) -> tuple:
    """count sources of size bytes that compress nowhere, and the set that changes a byte of each
    into out/N/fN.bin; returns the set and each result's name, size and CRC-32."""
    block = os.urandom(MIB)
    lines, expected = [], {}
    for i in range(count):
        digest, crc, changed = hashlib.md5(), 0, bytes([block[i] ^ 0xFF])
        with open(os.path.join(folder, f"f{i}.bin"), "wb") as f:
            for at in range(0, size, MIB):
                piece = (block[i:] + block[:i])[:size - at]
                f.write(piece)
                digest.update(piece)
                crc = zlib.crc32(changed + piece[1:] if at == 0 else piece, crc)
        lines.append(f"vornbek f{i}.bin {size} {digest.hexdigest()} {size} out/{i}/f{i}.bin 00000000:{changed.hex()}")
        expected[f"out/{i}/f{i}.bin"] = (size, crc)
    return "\n".join(lines) + "\n", expected


def reset_peaks(browser) -> int:
    """Starts each renderer's peak resident memory (VmHWM) again from what it holds now; returns
    what they hold now in all, in KiB."""
    held = 0
    for pid in harness.peak_renderers(browser):
        if not pid.endswith(" ui"):
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")
            with open(f"/proc/{pid}/status") as f:
                held += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return held


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--folder", default="/var/tmp")
    parser.add_argument("--save", default="download")
    options = parser.parse_args()
    total = options.files * options.mib * MIB
    print(f"load {os.getloadavg()[0]:.2f}; {options.files} files of {options.mib} MiB, kept as #save={options.save}")
    with tempfile.TemporaryDirectory(dir=options.folder) as folder, cdp.Browser(root=folder) as browser:
        text, expected = write_files(folder, options.files, options.mib * MIB)
        page = browser.open(harness.page_url(os.path.abspath(options.page), options.save))
        page.evaluate("document.getElementById('show-set').click()")
        page.set_files("#set-files", [os.path.join(folder, f"f{i}.bin") for i in range(options.files)])
        page.evaluate(f"document.getElementById('set-line').value = {json.dumps(text)}")
        started = time.monotonic()
        page.evaluate("document.getElementById('set-run').click()", gesture=True)
        while page.evaluate("document.body.dataset.state") == "running":
            time.sleep(0.02)
        proof = time.monotonic() - started
        if page.evaluate("document.getElementById('verdict').dataset.ok") != "true":
            raise SystemExit(page.evaluate("document.getElementById('verdict').textContent"))
        held = reset_peaks(browser)
        into = tempfile.mkdtemp(prefix="download-", dir=folder)
        browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": into, "eventsEnabled": True})
        since = browser.mark()
        started = time.monotonic()
        page.evaluate("document.getElementById('set-zip-download').click()", gesture=True)
        guid = browser.wait_event("Browser.downloadWillBegin", since=since, timeout=1800)["guid"]
        crc_pass = time.monotonic() - started
        end = browser.wait_event("Browser.downloadProgress", since=since, timeout=1800,
                                 predicate=lambda p: p["guid"] == guid and p["state"] != "inProgress")
        written = time.monotonic() - started - crc_pass
        rendered = sum(kib for pid, kib in harness.peak_renderers(browser).items() if not pid.endswith(" ui"))
        own = sum(harness.peak_of(pid) or 0 for pid, command in browser.processes() if "--type=" not in command)
        if end["state"] != "completed":
            raise SystemExit(f"the download did not complete: {end}")
        saved = os.path.join(into, os.listdir(into)[0])
        with zipfile.ZipFile(saved) as archive:
            found = {info.filename: (info.file_size, info.CRC) for info in archive.infolist()}
        if found != expected:
            raise SystemExit(f"the archive holds {found}")
        print(f"the set proven: {proof:.2f} s ({total / MIB / proof:.0f} MiB/s); the ZIP's pass: {crc_pass:.2f} s "
              f"({total / MIB / crc_pass:.0f} MiB/s); its download written by the browser: {written:.2f} s")
        print(f"peak resident memory during the ZIP: the page's renderers {rendered / 1024:.0f} MiB, "
              f"{(rendered - held) / 1024:+.0f} MiB over what they held once the set was proven; the browser's own "
              f"process {own / 1024:.0f} MiB (its peak since it started)")


if __name__ == "__main__":
    main()

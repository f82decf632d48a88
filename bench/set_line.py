#!/usr/bin/python3
"""A set of one long line: a file of 6 bytes grown to --mib MiB, by one code (its digits twice the
file's size) and by short codes (three bytes of every eight, 6.5 million codes for 50 MiB), each
applied by the native `vornbek --set`, by the 32-bit Windows program under Wine (--wine), and in the
page (--page: Set mode in headless Chromium, the files picked together, the set loaded from its file
and the result downloaded; the page served over HTTP). Prints the line's length, the wall time and
the peak memory of each: the native program's resident peak (GNU time), the Wine process's VmHWM
sampled every 50 ms, and the page's renderers' VmHWM summed (Chromium's own interface not counted),
with their growth over a set of one short line. Every result is checked against the file it must be.
Usage: bench/set_line.py --native build/bench/vornbek [--wine build/windows/vornbek.exe]
       [--page build/web/vornbek.html] [--mib 50] [--folder /var/tmp]
Run with Debian's python3, which has python3-websocket, for the page."""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))

MIB = 1 << 20
SMALL = b"small\n"


def grown(kind: str, size: int) -> bytes:
    """The file the line makes of SMALL: one code's bytes, or three bytes of every eight over zeros."""
    if kind == "one code":
        return ((bytes(range(256)) * 4096) * (size // MIB + 1))[:size]
    data = bytearray(size)
    data[:len(SMALL)] = SMALL
    for at in range(0, size - 3, 8):
        data[at:at + 3] = bytes((at & 255, (at >> 8) & 255, 7))
    return bytes(data)


def write_set(folder: str, kind: str, size: int) -> str:
    """a.bin and s.set, whose one line makes b.bin; returns the MD5 of b.bin as it must be."""
    with open(os.path.join(folder, "a.bin"), "wb") as f:
        f.write(SMALL)
    result = grown(kind, size)
    with open(os.path.join(folder, "s.set"), "wb") as f:
        f.write(f"vornbek a.bin {len(SMALL)} {hashlib.md5(SMALL).hexdigest()} {size} b.bin".encode())
        if kind == "one code":
            f.write(b" 00000000:" + result.hex().upper().encode())
        else:
            for start in range(0, size - 3, 8 << 16):
                f.write(b"".join(b" %08X:%s" % (at, result[at:at + 3].hex().upper().encode())
                                 for at in range(start, min(start + (8 << 16), size - 3), 8)))
        f.write(b"\n")
    return hashlib.md5(result).hexdigest()


def md5_of(path: str) -> str:
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def checked(folder: str, path: str, expected: str) -> None:
    if md5_of(path) != expected:
        raise SystemExit(f"{path} is not the file the line makes")
    os.remove(path)


def native(program: str, folder: str, expected: str) -> tuple:
    """Seconds and peak KiB of vornbek --set s.set in folder."""
    with tempfile.NamedTemporaryFile("r") as measured:
        started = time.monotonic()
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured.name, program, "--set", "s.set"],
                             cwd=folder, capture_output=True)
        seconds = time.monotonic() - started
        peak = int(measured.read().split()[-1])
    if run.stdout.decode().splitlines()[-1:] != ["Patched successfully"]:
        raise SystemExit(f"the native tool said {run.stdout!r}")
    checked(folder, os.path.join(folder, "b.bin"), expected)
    return seconds, peak


def descendants(root: int) -> set:
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(name))
            except OSError:
                pass
    found, stack = set(), [root]
    while stack:
        for child in children.get(stack.pop(), []):
            found.add(child)
            stack.append(child)
    return found | {root}


def wine(program: str, folder: str, expected: str) -> tuple:
    """Seconds and the largest VmHWM in KiB of a process of the run that names the program."""
    env = dict(os.environ, WINEARCH="win32", WINEDEBUG="-all")
    started = time.monotonic()
    run = subprocess.Popen(["wine", program, "--set", "s.set"], cwd=folder, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    peak = 0
    while run.poll() is None:
        for pid in descendants(run.pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"vornbek" not in f.read():
                        continue
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.05)
    seconds = time.monotonic() - started
    out = run.stdout.read().decode().splitlines()
    if out[-1:] != ["Patched successfully"]:
        raise SystemExit(f"the Windows program said {out}")
    checked(folder, os.path.join(folder, "b.bin"), expected)
    return seconds, peak


def page(page_file: str, folder: str, expected: str) -> tuple:
    """Seconds of the run and the renderers' peak KiB of the set applied in the page, in a fresh
    browser; with expected, the download is checked."""
    import cdp
    import harness
    harness.PAGE = page_file
    with cdp.Browser(root=folder) as browser:
        tab = browser.open(harness.page_url(page_file, "download"))
        tab.evaluate("document.getElementById('show-set').click()")
        tab.set_files("#set-files", [os.path.join(folder, "a.bin")])
        tab.set_files("#set-load", [os.path.join(folder, "s.set")])
        length = os.path.getsize(os.path.join(folder, "s.set"))
        while tab.evaluate("vornbekPage.setText().length") != length:
            time.sleep(0.1)
        started = time.monotonic()
        tab.evaluate("document.getElementById('set-run').click()", gesture=True)
        while tab.evaluate("document.body.dataset.state") == "running":
            time.sleep(0.05)
        seconds = time.monotonic() - started
        said = tab.evaluate("[...document.getElementById('messages').children].map((e) => e.textContent)")
        if said[-1:] != ["Patched successfully"]:
            raise SystemExit(f"the page said {said}")
        kib = sum(k for pid, k in harness.peak_renderers(browser).items() if not pid.endswith(" ui"))
        into = tempfile.mkdtemp(prefix="download-", dir=folder)
        browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": into, "eventsEnabled": True})
        since = browser.mark()
        tab.evaluate("document.querySelector('#set-results a').click()", gesture=True)
        guid = browser.wait_event("Browser.downloadWillBegin", since=since, timeout=120)["guid"]
        browser.wait_event("Browser.downloadProgress", since=since, timeout=1800,
                           predicate=lambda p: p["guid"] == guid and p["state"] != "inProgress")
        checked(folder, os.path.join(into, os.listdir(into)[0]), expected)
        return seconds, kib


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--native", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--page")
    parser.add_argument("--mib", type=int, default=50)
    parser.add_argument("--folder", default="/var/tmp")
    options = parser.parse_args()
    size = options.mib * MIB
    print("| line | its length | program | time | peak memory |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="vornbek-set-line-", dir=options.folder) as folder:
        small_kib = None
        if options.page:
            expected = write_set(folder, "one code", 4096)
            small_kib = page(os.path.abspath(options.page), folder, expected)[1]
        for kind in ("one code", "short codes"):
            expected = write_set(folder, kind, size)
            length = os.path.getsize(os.path.join(folder, "s.set"))
            name = f"{options.mib} MiB grown from 6 bytes, {kind}"
            runs = [("vornbek (Linux, 64-bit)", native(os.path.abspath(options.native), folder, expected))]
            if options.wine:
                runs.append(("vornbek.exe (32-bit, Wine)", wine(os.path.abspath(options.wine), folder, expected)))
            if options.page:
                seconds, kib = page(os.path.abspath(options.page), folder, expected)
                runs.append((f"the page (renderers; {(kib - small_kib) / 1024:.0f} MiB over a short line)",
                             (seconds, kib)))
            for program, (seconds, kib) in runs:
                print(f"| {name} | {length / MIB:.1f} MiB | {program} | {seconds:.1f} s | {kib / 1024:.0f} MiB |",
                      flush=True)


if __name__ == "__main__":
    main()

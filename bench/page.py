#!/usr/bin/python3
"""The page against the native tool on the same file: a source patched into a new file, in headless
Chromium (the page served over HTTP) and by the native vornbek, in turn, each page run in a fresh
browser, on the disk and on tmpfs. Prints the median times, their ratio against the goal (the page
within 1.3 times the native time), how much the page's renderers grew over a 1 MiB run (goal:
64 MiB at most) and how much the browser's own process did (it keeps the Blobs' bytes); then a
6 GiB sparse source with a code at 5 GiB, a 1 GiB source with a million one-byte codes (the page alone: no system takes such a line as a command's arguments; the download
is checked against the expected MD5), and the floors in the same browser: the browser's reading of
the file in 4 MiB byte-stream reads, and the core's MD5 alone on the same size (the core run on
reads that return at once). Last, the same 1 GiB source patched once in each engine the page's
tests drive (Chromium, Firefox, WebKit, or those --engines names; served, the download checked), a
row printed as each ends: figures, no goal. The line
goes into the page as a user's paste of it; --rows measures some rows only (say --rows codes
--codes 100000 while working on the codes, or --rows engines). Run with Debian's python3, which has
python3-websocket."""
import argparse
import hashlib
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import cdp  # noqa: E402
import engines  # noqa: E402
import harness  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
GOAL = 1.3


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


def sparse_source(path: str, size: int) -> str:
    """A source of size bytes, all a hole."""
    with open(path, "wb") as f:
        f.truncate(size)
    digest = hashlib.md5()
    zeros = bytes(64 * MIB)
    for _ in range(size // len(zeros)):
        digest.update(zeros)
    return digest.hexdigest()


def peaks(browser) -> tuple:
    """Peak resident memory in KiB: of the page's renderers (Chromium's own interface not counted),
    and of the browser's own process, which keeps the bytes of every Blob the page makes."""
    rendered = sum(kib for pid, kib in harness.peak_renderers(browser).items() if not pid.endswith(" ui"))
    own = sum(harness.peak_of(pid) or 0 for pid, command in browser.processes() if "--type=" not in command)
    return rendered, own


def growth(kib: tuple, small_kib: tuple) -> tuple:
    """What a run's peaks grew over a 1 MiB run's, in MiB."""
    return tuple((big - small) / 1024 for big, small in zip(kib, small_kib))


# Pastes the line of the file picked in #bench-line into the line's box, as a user's paste does: the
# page takes a long line aside before the box lays it out; a line it lets the browser paste is set.
PASTE = """(async () => {
  const input = document.getElementById('bench-line');
  const text = await input.files[0].text();
  input.remove();
  const box = document.getElementById('line');
  const data = new DataTransfer();
  data.setData('text/plain', text);
  box.focus();
  if (box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))) {
    box.value = text;
  }
})()"""


def put_line(page, folder: str, line: str) -> None:
    """Puts line in the page's box as a paste of it, read from a file in folder: a line given in the
    script itself would cost the renderer several times its size in the script's own text."""
    path = os.path.join(folder, "line.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(line)
    page.evaluate("(() => { const input = document.createElement('input'); input.type = 'file'; "
                  "input.id = 'bench-line'; input.hidden = true; document.body.append(input); })()")
    page.set_files("#bench-line", [path])
    page.evaluate(PASTE, timeout=300)
    os.remove(path)


def timed_run(browser, page_file: str, folder: str, source: str, line: str):
    """Opens the page served in browser, picks source, pastes line and runs it; returns the page and
    the seconds from Patch to the verdict, which must be a success."""
    page = browser.open(harness.page_url(page_file, "download"))
    page.set_files("#source", [source])
    put_line(page, folder, line)
    started = time.monotonic()
    page.evaluate("document.getElementById('run').click()", gesture=True)
    while page.evaluate("document.body.dataset.state") == "running":
        time.sleep(0.02)
    seconds = time.monotonic() - started
    lines = page.evaluate("[...document.getElementById('messages').children].map(e => e.textContent)")
    if lines[-1:] != ["Patched successfully"]:
        raise SystemExit(f"{browser.engine}: the page said {lines}")
    return page, seconds


def page_run(page_file: str, folder: str, source: str, line: str, download: str = None) -> tuple:
    """One run in a fresh browser whose profile is in folder: seconds, and the peaks (see peaks).
    With download, the result is downloaded and its MD5 must be that."""
    with cdp.Browser(root=folder) as browser:
        page, seconds = timed_run(browser, page_file, folder, source, line)
        kib = peaks(browser)
        if download is not None:
            into = tempfile.mkdtemp(prefix="download-", dir=folder)
            browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": into,
                                                         "eventsEnabled": True})
            since = browser.mark()
            page.evaluate("document.getElementById('download').click()", gesture=True)
            guid = browser.wait_event("Browser.downloadWillBegin", since=since, timeout=120)["guid"]
            end = browser.wait_event("Browser.downloadProgress", since=since, timeout=1800,
                                     predicate=lambda p: p["guid"] == guid and p["state"] != "inProgress")
            saved = os.path.join(into, os.listdir(into)[0])
            if end["state"] != "completed" or harness.md5_of(saved) != download:
                raise SystemExit(f"the download is not the result: {end}")
            os.remove(saved)
        return seconds, kib


def engine_run(engine: str, page_file: str, folder: str, source: str, line: str, expected: str) -> float:
    """One run of line in a fresh browser of engine, the page served over HTTP: seconds from Patch to
    the verdict. The download's MD5 must be expected."""
    browser = cdp.Browser(root=folder) if engine == "chromium" else engines.Browser(engine, root=folder)
    with browser:
        page, seconds = timed_run(browser, page_file, folder, source, line)
        into = tempfile.mkdtemp(prefix="download-", dir=folder)
        saved = browser.save_download(page, "document.getElementById('download').click()", into, timeout=1800)
        if harness.md5_of(saved) != expected:
            raise SystemExit(f"{engine}: the download is not the result")
        os.remove(saved)
        return seconds


def native_run(program: str, folder: str, arguments: list) -> float:
    started = time.monotonic()
    run = harness.native(program, arguments, folder, timeout=1800)
    seconds = time.monotonic() - started
    if run.stdout.decode().splitlines()[-1:] != ["Patched successfully"]:
        raise SystemExit(f"the native tool said {run.stdout!r}")
    os.remove(os.path.join(folder, arguments[4]))
    return seconds


# The browser's own reading of the picked file: 4 MiB byte-stream reads, in a Worker, as the page's
# reader does.
READ_FLOOR = """(async () => {
  const file = document.getElementById('source').files[0];
  const script = `onmessage = async (event) => {
    const started = performance.now();
    const reader = event.data.stream().getReader({ mode: 'byob' });
    let buffer = new ArrayBuffer(4 << 20);
    for (;;) {
      const { done, value } = await reader.read(new Uint8Array(buffer));
      if (done) break;
      buffer = value.buffer;
    }
    postMessage(performance.now() - started);
  };`;
  const worker = new Worker(URL.createObjectURL(new Blob([script], { type: 'text/javascript' })));
  const ms = await new Promise((resolve) => { worker.onmessage = (event) => resolve(event.data); worker.postMessage(file); });
  worker.terminate();
  return ms / 1000;
})()"""

# The core's digest alone: the page's core run on a source of SIZE bytes whose clone's reads return
# at once, the bytes left as they are; it ends on a wrong hash, having digested all of them.
MD5_FLOOR = """(async () => {
  const module = await WebAssembly.compile(Uint8Array.from(atob(vornbekPage.core), (c) => c.charCodeAt(0)));
  let memory = null;
  const said = [];
  const answers = {
    source_size: () => SIZE, result_clone: () => 1, result_length: () => SIZE,
    result_read: (offset, pointer, count) => count, source_read: (handle, offset, pointer, count) => count,
    console_line: (stream, pointer, count) => said.push(new TextDecoder().decode(new Uint8Array(memory.buffer, pointer, count))),
    environ_sizes_get: (count, size) => { new DataView(memory.buffer).setUint32(count, 0, true);
                                          new DataView(memory.buffer).setUint32(size, 0, true); return 0; },
    clock_time_get: (id, precision, at) => { new DataView(memory.buffer).setBigUint64(at, 0n, true); return 0; },
  };
  const imports = {};
  for (const { module: from, name } of WebAssembly.Module.imports(module)) {
    imports[from] ??= {};
    imports[from][name] = (...args) => (answers[name] || (() => 0))(...args);
  }
  // One run in an instance of its own, as the page's Worker runs the core.
  const run = async (size) => {
    const instance = await WebAssembly.instantiate(module, imports);
    memory = instance.exports.memory;
    instance.exports._initialize();
    const words = new TextEncoder().encode(['vornbek', 'x.bin', size, '0'.repeat(32), size, 'y.bin'].join('\\0') + '\\0');
    const pointer = instance.exports.vornbek_alloc(words.length);
    new Uint8Array(memory.buffer, pointer, words.length).set(words);
    said.length = 0;
    answers.source_size = answers.result_length = () => size;
    const started = performance.now();
    instance.exports.vornbek_run(pointer, words.length, 2);  // words already apart (LineForm::kPacked)
    const seconds = (performance.now() - started) / 1000;
    if (!said.includes('Different file hash')) throw new Error(said.join(' / '));
    return seconds;
  };
  // The page compiles the core when it opens, long before a run: by then the browser has compiled
  // it again, optimised. So here too, before the run that is timed.
  await run(64 << 20);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await run(64 << 20);
  return run(SIZE);
})()"""


def floors(page_file: str, folder: str, source: str, size: int) -> tuple:
    """The read floor and the MD5-only floor, each in a fresh browser, in seconds."""
    results = []
    for script in (READ_FLOOR, MD5_FLOOR.replace("SIZE", str(size))):
        with cdp.Browser(root=folder) as browser:
            page = browser.open(harness.page_url(page_file, "download"))
            page.set_files("#source", [source])
            results.append(page.evaluate(script, timeout=1800))
    return tuple(results)


def engine_rows(options, native: str, size: int) -> None:
    """The same source patched once in each engine of --engines, a row printed as each ends."""
    with tempfile.TemporaryDirectory(prefix="vornbek-page-bench-", dir=options.disk) as folder:
        source = os.path.join(folder, "big.bin")
        md5 = make_source(source, size)
        arguments = ["big.bin", str(size), md5, str(size), "big-new.bin", f"{size - 2:08X}:ABCD"]
        digest = hashlib.md5()
        with open(source, "rb") as f:
            while piece := f.read(min(4 * MIB, size - 2 - f.tell())):
                digest.update(piece)
        digest.update(b"\xab\xcd")
        alone = native_run(native, folder, arguments)
        print(f"\n| engine: disk, {options.mib} MiB, served, the download checked | page | native vornbek |")
        print("|---|---|---|", flush=True)
        for engine in options.engines.split(","):
            why = harness.CHROMIUM_MISSING if engine == "chromium" else engines.missing(engine)
            seconds = None if why else engine_run(engine, options.page, folder, source, " ".join(arguments),
                                                  digest.hexdigest())
            print(f"| {engine} | {why or f'{seconds:.2f} s'} | {alone:.2f} s |", flush=True)
        load = os.getloadavg()
        print(f"- load average at the end: {load[0]:.2f}, {load[1]:.2f}, {load[2]:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", default="build/web/vornbek.html")
    parser.add_argument("--native", default="build/bench/vornbek")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--disk", default="/var/tmp")
    parser.add_argument("--sparse-gib", type=int, default=6)
    parser.add_argument("--codes", type=int, default=1000000)
    parser.add_argument("--rows", default="disk,tmpfs,floors,codes,sparse,engines",
                        help="the rows to measure, of disk, tmpfs, floors, codes, sparse and engines; all by default")
    parser.add_argument("--engines", default=",".join(harness.ENGINES), help="the engines of the engines row")
    options = parser.parse_args()
    engines.close_on_signals()  # a run stopped by a signal closes its browsers and removes its folders
    wanted = set(options.rows.split(","))
    unknown = wanted - {"disk", "tmpfs", "floors", "codes", "sparse", "engines"}
    if unknown:
        parser.error(f"no such row: {', '.join(sorted(unknown))}")
    native = os.path.abspath(options.native)
    size = options.mib * MIB
    rows = []
    notes = []

    def alternate(name: str, folder: str, source: str, arguments: list, small_kib: int) -> None:
        native_times, page_times, growths = [], [], []
        for _ in range(options.runs):
            native_times.append(native_run(native, folder, arguments))
            seconds, kib = page_run(options.page, folder, source, " ".join(arguments))
            page_times.append(seconds)
            growths.append(growth(kib, small_kib))
        page, alone = statistics.median(page_times), statistics.median(native_times)
        rows.append((name, f"{page:.2f} s", f"{alone:.2f} s", page / alone,
                     tuple(max(each) for each in zip(*growths))))
        notes.append(f"{name}: page {', '.join(f'{t:.2f}' for t in page_times)} s; "
                     f"native {', '.join(f'{t:.2f}' for t in native_times)} s")

    for where, root in (("disk", options.disk), ("tmpfs", "/dev/shm")):
        timed = where in wanted
        if not timed and not (where == "tmpfs" and "codes" in wanted):
            continue
        with tempfile.TemporaryDirectory(prefix="vornbek-page-bench-", dir=root) as folder:
            small = os.path.join(folder, "small.bin")
            small_md5 = make_source(small, MIB)
            _, small_kib = page_run(options.page, folder, small,
                                    f"small.bin {MIB} {small_md5} {MIB} small.bin {MIB - 2:08X}:ABCD")
            source = os.path.join(folder, "big.bin")
            md5 = make_source(source, size)
            arguments = ["big.bin", str(size), md5, str(size), "big-new.bin", f"{size - 2:08X}:ABCD"]
            if timed:
                alternate(f"{where}, {options.mib} MiB", folder, source, arguments, small_kib)
            read, digest = [], []
            for _ in range(3 if timed and "floors" in wanted else 0):
                seconds = floors(options.page, folder, source, size)
                read.append(seconds[0])
                digest.append(seconds[1])
            if read:
                notes.append(f"{where}, {options.mib} MiB floors in the same browser: the browser's reading "
                             f"{statistics.median(read):.2f} s ({', '.join(f'{t:.2f}' for t in read)}), "
                             f"the core's MD5 alone {statistics.median(digest):.2f} s "
                             f"({', '.join(f'{t:.2f}' for t in digest)})")
            if where == "tmpfs" and "codes" in wanted and options.codes > 0:
                # Codes a byte each, spread evenly: each its own run, none joined by vornbek-make's rule.
                step = size // options.codes
                codes = [(i * step, (i * 7 + 1) % 256) for i in range(options.codes)]
                line = " ".join(arguments[:5] + [f"{at:08X}:{value:02X}" for at, value in codes])
                expected = hashlib.md5()
                with open(source, "rb") as f:
                    data = bytearray(f.read())
                for at, value in codes:
                    data[at] = value
                expected.update(data)
                del data
                seconds, kib = page_run(options.page, folder, source, line, download=expected.hexdigest())
                times = [seconds] + [page_run(options.page, folder, source, line)[0] for _ in range(2)]
                rows.append((f"tmpfs, {options.mib} MiB, {options.codes:,} one-byte codes (the page alone; "
                             "the download checked)", f"{statistics.median(times):.2f} s", "", None,
                             growth(kib, small_kib)))
                notes.append(f"{options.codes:,} codes: page {', '.join(f'{t:.2f}' for t in times)} s")
    if "sparse" in wanted and options.sparse_gib > 0:
        with tempfile.TemporaryDirectory(prefix="vornbek-page-bench-", dir="/dev/shm") as folder:
            small = os.path.join(folder, "small.bin")
            small_md5 = make_source(small, MIB)
            _, small_kib = page_run(options.page, folder, small,
                                    f"small.bin {MIB} {small_md5} {MIB} small.bin {MIB - 2:08X}:ABCD")
            big = options.sparse_gib * GIB
            source = os.path.join(folder, "sparse.bin")
            md5 = sparse_source(source, big)
            arguments = ["sparse.bin", str(big), f"64:{md5}", str(big), "sparse-new.bin", f"{5 * GIB:010X}:ABCD"]
            alternate(f"tmpfs, {options.sparse_gib} GiB sparse, a code at 5 GiB", folder, source, arguments,
                      small_kib)
    load = os.getloadavg()
    print("| row | page | native vornbek | ratio | goal | renderers' growth over a 1 MiB run | goal "
          "| the browser's own growth |")
    print("|---|---|---|---|---|---|---|---|")
    for name, page, alone, ratio, (rendered, own) in rows:
        verdict = "" if ratio is None else f"{ratio:.2f} | ≤ {GOAL:.2f} {'met' if ratio <= GOAL else 'missed'}"
        print(f"| {name} | {page} | {alone} | {verdict or ' | '} "
              f"| {rendered:.1f} MiB | ≤ 64 {'met' if rendered <= 64 else 'missed'} | {own:.1f} MiB |")
    for note in notes:
        print(f"- {note}")
    print(f"- load average at the end: {load[0]:.2f}, {load[1]:.2f}, {load[2]:.2f}", flush=True)
    if "engines" in wanted:
        engine_rows(options, native, size)


if __name__ == "__main__":
    main()

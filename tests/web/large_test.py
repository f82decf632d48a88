"""Large results: one that does not fit in the room of the private file system (FullDisk), and a
1 GiB file patched within the renderers' memory (Big)."""
import hashlib
import os
import shlex
import subprocess
import tempfile
import time
import unittest

import harness
from harness import (BANNER, BIG, MIB, MISSING, SUCCESS, PageTest, cdp, chromium_only, md5_of, native, page_url,
                     peak_renderers)
from not_run import cannot_run


@unittest.skipIf(MISSING, MISSING)
class FullDisk(PageTest):
    """A result that does not fit in the private file system ends as on a full disk: the source is
    proven, then File error, and nothing is offered or left behind."""

    def test_result_larger_than_the_room(self):
        if os.geteuid() != 0:
            cannot_run(self, "mounting a small file system for the browser's profile needs root")
        with tempfile.TemporaryDirectory() as folder:
            room = os.path.join(folder, "room")
            os.mkdir(room)
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs", room]).returncode != 0:
                cannot_run(self, "no tmpfs could be mounted")
            try:
                source = os.path.join(folder, "big.bin")
                data = os.urandom(MIB) * 80
                with open(source, "wb") as f:
                    f.write(data)
                line = f"big.bin {len(data)} {hashlib.md5(data).hexdigest()} {len(data)} out.bin 00000000:41"
                for save in ("disk", "disk&wait=no"):
                    with self.subTest(save=save), harness.new_browser(root=room) as browser:
                        page = browser.open(page_url(harness.PAGE, save))
                        self.need_private_files(page)
                        self.run_line(page, source, line)
                        self.assertEqual(self.messages(page), [BANNER, "Compared successfully", "File error"])
                        self.assertIsNone(self.link(page))
                        names = page.evaluate("""navigator.storage.getDirectory().then(async (root) => {
                            const names = [];
                            for await (const [name] of root.entries()) names.push(name);
                            return names;
                        })""")
                        self.assertEqual(names, [])
            finally:
                subprocess.run(["umount", "-l", room])


@unittest.skipIf(MISSING, MISSING)
@unittest.skipUnless(BIG, "VORNBEK_WEB_BIG=0")
@chromium_only("the renderers' memory")
class Big(PageTest):
    def patch(self, folder: str, size: int) -> tuple:
        """Patches a file of size bytes, one random MiB over and over, with a code at its end, in a
        fresh browser; returns the page's seconds, the native seconds, and the renderers' peaks in
        KiB once the run has ended and once the download has too."""
        block = os.urandom(MIB)
        source = os.path.join(folder, "big.bin")
        digest = hashlib.md5()
        with open(source, "wb") as f:
            for _ in range(size // MIB):
                f.write(block)
                digest.update(block)
        line = f"vornbek big.bin {size} {digest.hexdigest()} {size} big-new.bin {size - 2:08X}:ABCD"
        started = time.monotonic()
        run = native(harness.NATIVE, shlex.split(line)[1:], folder, timeout=1800)
        native_seconds = time.monotonic() - started
        self.assertEqual(run.stdout.decode().splitlines(), SUCCESS)
        expected = md5_of(os.path.join(folder, "big-new.bin"))
        os.remove(os.path.join(folder, "big-new.bin"))
        with cdp.Browser(root=folder) as browser:
            browser.accept_dialogs = True  # go on where the page asks whether to
            page = browser.open(page_url(harness.PAGE, "download"))
            started = time.monotonic()
            self.run_line(page, source, line, timeout=1800)
            page_seconds = time.monotonic() - started
            for dialog in browser.events("Page.javascriptDialogOpening"):
                print(f"\nthe page asked, and the test went on: {dialog['message']}", flush=True)
            self.assertEqual(self.messages(page), SUCCESS)
            self.assertEqual(self.link(page)["name"], "big-new.bin")
            run_peaks = peak_renderers(browser)
            saved = self.download(browser, page, folder, timeout=1800)
            self.assertEqual(md5_of(saved), expected)
            os.remove(saved)
            peaks = peak_renderers(browser)
        os.remove(source)
        return page_seconds, native_seconds, run_peaks, peaks

    def test_one_gib(self):
        # On the disk, not in a tmpfs /tmp: the file, the browser's copy, the native result and the
        # download are 1 GiB each.
        with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(harness.PAGE))) as folder:
            _, _, small_run, small = self.patch(folder, MIB)
            page_seconds, native_seconds, big_run, big = self.patch(folder, 1 << 30)

        def pages(peaks: dict) -> int:
            """Chromium's own interface is no renderer of the page: shown, not counted."""
            return sum(kib for pid, kib in peaks.items() if not pid.endswith(" ui"))

        growth = (pages(big) - pages(small)) / 1024

        def mib(peaks: dict) -> str:
            each = ", ".join(f"{pid}: {kib / 1024:.1f}" for pid, kib in peaks.items())
            return f"{pages(peaks) / 1024:.1f} MiB ({each})"

        print(f"\nrenderers' peak resident memory in MiB, the sum of the page's (each):\n"
              f"  1 MiB: {mib(small_run)} at the run's end, {mib(small)} after the download\n"
              f"  1 GiB: {mib(big_run)} at the run's end, {mib(big)} after the download\n"
              f"  growth {growth:.1f} MiB\n"
              f"1 GiB: the page {page_seconds:.2f} s, the native tool {native_seconds:.2f} s", flush=True)
        self.assertLessEqual(growth, 64)

"""Runs cut short by a signal, a hard kill or Ctrl-C."""
import hashlib
import os
import signal
import subprocess
import tempfile
import unittest

from fixtures import ZERO_MD5, patched, sparse
from harness import (NOBODY, SUCCESS, WRITE_ERROR, build, cannot_run, give_to_nobody, lines_of, listing,
                     program_for_nobody, write_files)


class Interrupts(unittest.TestCase):
    """Runs cut short: whatever the moment, the file is the old one or the new one."""
    maxDiff = None

    def test_interrupted_write_leaves_old_or_new(self) -> None:
        """Signals at random moments: the file afterwards is the old or the new one, never a mix, and
        nothing of ours is left beside it."""
        if build.windows:
            self.skipTest("POSIX signals")
        import random
        import signal
        import time
        size = 24 << 20
        old = bytes(range(256)) * (size // 256)
        digest = hashlib.md5(old).hexdigest()
        codes = ["00000000:FF", f"{size - 1:08X}:EE", f"{size + 100:08X}:DD"]
        new = patched(old, size + 4096, (0, b"\xff"), (size - 1, b"\xee"), (size + 100, b"\xdd"))
        # mode: (destination, folder mode, as nobody, signals whose effect can be held off or undone)
        held = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGABRT,
                signal.SIGSEGV]
        modes = [
            ("replacement", "src.bin", 0o755, False, held + [signal.SIGKILL]),
            ("direct in place", "src.bin", 0o555, True, held),
            ("direct over another file", "dst.bin", 0o555, True, held),
        ]
        rng = random.Random(1234)
        for name, destination, folder_mode, as_nobody, signals in modes:
            if as_nobody and os.geteuid() != 0:
                with self.subTest(mode=name):
                    cannot_run(self, "runs as another user, which needs root", name)
                continue
            for trial in range(8):
                signal_number = signals[trial % len(signals)]
                with self.subTest(mode=name, signal=signal_number, trial=trial):
                    with tempfile.TemporaryDirectory() as folder:
                        files = {"src.bin": old}
                        if destination != "src.bin":
                            files[destination] = b"old destination" * 1000
                        write_files(folder, files)
                        before = dict(files)
                        if as_nobody:
                            give_to_nobody(folder)
                        os.chmod(folder, folder_mode)
                        drop = as_nobody and os.geteuid() == 0

                        def preexec():
                            if drop:
                                os.setgroups([])
                                os.setgid(NOBODY)
                                os.setuid(NOBODY)

                        command = (program_for_nobody() if drop else build.program) + [
                            "src.bin", str(size), digest, str(size + 4096), destination] + codes
                        try:
                            process = subprocess.Popen(command, cwd=folder, stdout=subprocess.PIPE,
                                                       stderr=subprocess.DEVNULL, preexec_fn=preexec)
                            # The window starts once the run has the source open, however busy the
                            # machine is at its start.
                            self.wait_until_open(process, "src.bin")
                            time.sleep(rng.uniform(0, 0.12))
                            process.send_signal(signal_number)
                            process.communicate(timeout=120)
                        finally:
                            os.chmod(folder, 0o755)
                        with open(os.path.join(folder, destination), "rb") as f:
                            after = f.read()
                        self.assertIn(after, (before[destination], new), "a mix of old and new")
                        self.assertEqual(listing(folder), {n.encode() for n in files}, "files left behind")

    @staticmethod
    def wait_until_open(process: subprocess.Popen, name: str) -> bool:
        """Waits until process holds a file called name open; False when it ended first."""
        import time
        while process.poll() is None:
            try:
                if any(os.readlink(f"/proc/{process.pid}/fd/{fd}").endswith("/" + name)
                       for fd in os.listdir(f"/proc/{process.pid}/fd")):
                    return True
            except OSError:
                pass
            time.sleep(0.001)
        return False

    def test_link_to_nothing_is_made_only_at_the_commit(self) -> None:
        """The file a link to nothing leads to is made when the new file is put in place, never
        before the digest: a hard kill while the source is hashed leaves nothing, and a file another
        program made there meanwhile is never replaced."""
        if build.windows:
            self.skipTest("a link to a file that does not exist yet is followed only on POSIX")
        import signal
        size = 1 << 30
        for name, digest, meanwhile in [
            ("killed during the digest", ZERO_MD5, None),
            ("made by another program meanwhile", hashlib.md5(bytes(size)).hexdigest(), b"written by another program"),
        ]:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                sparse(size)(folder)  # long enough to digest that what follows comes first
                os.mkdir(os.path.join(folder, "sub"))
                os.symlink("sub/target", os.path.join(folder, "link"))
                target = os.path.join(folder, "sub", "target")
                run = subprocess.Popen(build.program + ["big.bin", str(size), digest, "0", "link", "00000000:01"],
                                       cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                # The destination is opened before the source.
                self.assertTrue(self.wait_until_open(run, "big.bin"), "the run ended before it read")
                self.assertFalse(os.path.lexists(target), "made before the digest")
                if meanwhile is None:
                    run.send_signal(signal.SIGKILL)
                    run.communicate(timeout=120)
                    self.assertFalse(os.path.lexists(target))
                else:
                    with open(target, "wb") as f:
                        f.write(meanwhile)
                    self.assertEqual(lines_of(run.communicate(timeout=120)[0]), WRITE_ERROR)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), meanwhile)
                self.assertEqual(os.readlink(os.path.join(folder, "link")), "sub/target")

    def test_interrupt_while_the_new_file_is_written(self) -> None:
        """Ctrl-C while the new content is written: the run ends as interrupted, the source patched in
        place is whole, old or new, and nothing is left behind."""
        if not build.windows:
            self.skipTest("on POSIX the new file has no name to wait for")
        source = bytes(range(256)) * (256 * 1024)  # 64 MiB: written in many pieces
        digest = hashlib.md5(source).hexdigest()
        new = b"\xff" + source[1:]
        # On a busy machine the run may end before its new file is seen, or before the interrupt
        # comes: then it must have patched, and another attempt is made.
        interrupted = 0
        for attempt in range(6):
            with tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"src.bin": source})
                process = subprocess.Popen(
                    build.program + ["src.bin", str(len(source)), digest, str(len(source)), "src.bin",
                               "00000000:FF"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                while process.poll() is None:
                    if len(os.listdir(folder)) > 1:  # the new file is there: Wine sends SIGINT on as Ctrl-C
                        process.send_signal(signal.SIGINT)
                        break
                stdout, _ = process.communicate(timeout=600)
                with open(os.path.join(folder, "src.bin"), "rb") as f:
                    after = f.read()
                self.assertEqual(listing(folder), {b"src.bin"})
                if process.returncode == 0:
                    self.assertEqual(lines_of(stdout), SUCCESS)
                    self.assertEqual(after, new)
                    continue
                self.assertEqual(process.returncode & 0xFF, 0x3A)  # STATUS_CONTROL_C_EXIT, 0xC000013A
                self.assertNotIn("Patched successfully", lines_of(stdout))
                self.assertIn(after, [source, new])
                interrupted += 1
                if interrupted == 2:
                    break
        self.assertGreater(interrupted, 0, "no attempt was interrupted while its new file existed")

"""Runs that take turns on a file, and the wait for another program's lock."""
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from fixtures import FOO, FOO_EXAMPLE, FOO_MD5, assert_waited_once, fast_clock, hold_lock
from harness import HASH_DIFFERS, REASONS, SUCCESS, WRITE_ERROR, build, cannot_run, lines_of, listing, write_files


class Turns(unittest.TestCase):
    """Runs at once take turns; another program's lock or turn is waited for two minutes at most."""
    maxDiff = None

    def test_two_runs_at_once_take_turns(self) -> None:
        """Two runs patch one file in place at once: never two successes with one patch lost. The run
        that comes second waits for the first, then sees the first one's file."""
        import time
        # Each pair: whether the second run starts once the first one's new file shows, not with it.
        # Under Wine a run starts slowly next to the time it takes to patch a few MiB: there the file
        # is larger, and every other second run starts while the first one writes.
        if build.windows:
            data = bytes(range(256)) * 4096 * 48
            pairs = [False, True] * 4
        else:
            data = bytes(range(256)) * 4096 * 4
            pairs = [False] * 20
        digest = hashlib.md5(data).hexdigest()
        with tempfile.TemporaryDirectory() as folder:
            def start(i: int) -> subprocess.Popen:
                return subprocess.Popen(build.program + ["f.bin", str(len(data)), digest, str(len(data)), "f.bin",
                                                   f"{i:08X}:{0xA0 + i:02X}"], cwd=folder,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

            for trial, after_new_file in enumerate(pairs):
                write_files(folder, {"f.bin": data})
                first = start(0)
                while after_new_file and first.poll() is None and len(os.listdir(folder)) < 2:
                    time.sleep(0.005)
                runs = [first, start(1)]
                outputs = [lines_of(run.communicate(timeout=120)[0]) for run in runs]
                with open(os.path.join(folder, "f.bin"), "rb") as f:
                    after = f.read()
                succeeded = [i for i, lines in enumerate(outputs) if lines == SUCCESS]
                self.assertEqual(len(succeeded), 1, (trial, outputs))
                loser = 1 - succeeded[0]
                self.assertEqual(outputs[loser], HASH_DIFFERS, "the second run sees the first one's file")
                self.assertEqual(after[succeeded[0]], 0xA0 + succeeded[0], trial)
                self.assertEqual(listing(folder), {b"f.bin"})

    def test_a_lock_any_reader_may_hold_ends_the_wait(self) -> None:
        """Anyone who may read a file may hold a lock on it: a run waits two minutes for its turn, by
        its own clock, and not much longer, then says File error, and the reason names the holder. The
        clock runs fast here."""
        if build.windows or not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        if shutil.which("flock") is None:
            cannot_run(self, "flock(1) is not installed")
        for name, option in [("a shared lock", "-s"), ("an exclusive lock", "-x")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
                os.chmod(folder, 0o755)
                write_files(folder, {"foo.txt": FOO})
                path = os.path.join(folder, "foo.txt")
                os.chmod(path, 0o644)  # anyone may read it; only its owner may write it
                holder = hold_lock(path, option)
                span = os.path.join(aside, "span")
                try:
                    env = dict(os.environ, **fast_clock(span), **REASONS)
                    result = subprocess.run(build.program + ["foo.txt", "120", FOO_MD5, "120", "foo.txt",
                                                             "00000012:3456"],
                                            cwd=folder, env=env, capture_output=True, timeout=60)
                finally:
                    os.killpg(holder.pid, signal.SIGKILL)  # flock and the command it runs
                    holder.wait()
                self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
                assert_waited_once(self, span)
                self.assertIn(b"vornbek: waiting for another program to release the destination\n", result.stderr)
                self.assertIn(f"vornbek: cannot lock 'foo.txt': another program has held its lock for 120 seconds: "
                              f"process {holder.pid} ('flock')\n".encode(), result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), FOO)
                self.assertEqual(listing(folder), {b"foo.txt"})

    def test_a_turn_another_program_holds_ends_the_wait(self) -> None:
        """On Windows a run's turn is a mutex named after the file, which any program that learns the
        file's identity may hold, another user's in the global namespace too: a run waits two minutes
        at most, then says File error, and the reason says why. The holder is the test build keeping
        its turn, and the wait is cut to a second."""
        if not build.windows:
            self.skipTest("the turn's mutex is the Windows program's")
        if not build.hooked:
            cannot_run(self, "needs vornbek-hooked.exe, the Windows test build")
        import time
        arguments = ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"]
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            holder = subprocess.Popen(build.hooked + arguments, cwd=folder, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="hold-turn"))
            try:
                held = os.path.join(folder, "foo.txt.turn-held")
                while holder.poll() is None and not os.path.exists(held):
                    time.sleep(0.01)
                self.assertTrue(os.path.exists(held), "the holder ended without taking its turn")
                result = subprocess.run(build.hooked + arguments, cwd=folder, capture_output=True, timeout=300,
                                        env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="short-turn-wait", **REASONS))
            finally:
                holder.kill()
                holder.wait()
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertIn(b"vornbek: cannot lock 'foo.txt': another program has held its turn for 120 seconds",
                          result.stderr)
            with open(os.path.join(folder, "foo.txt"), "rb") as f:
                self.assertEqual(f.read(), FOO)

    def test_waiting_for_a_lock_is_told_on_a_terminal(self) -> None:
        """A run that waits for another program's lock says so on a terminal after about a second, and
        goes on once the lock is free; without a terminal it waits in silence."""
        if build.windows:
            self.skipTest("a pseudo-terminal is POSIX")
        import fcntl
        import pty
        import select
        import time
        for terminal in (True, False):
            with self.subTest(terminal=terminal), tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"foo.txt": FOO})
                master, slave = pty.openpty() if terminal else (-1, -1)
                holder = open(os.path.join(folder, "foo.txt"), "rb")
                try:
                    fcntl.flock(holder, fcntl.LOCK_EX)
                    run = subprocess.Popen(build.program + ["foo.txt", "120", FOO_MD5, "120", "foo.txt",
                                                            "00000012:3456"], cwd=folder, stdout=subprocess.PIPE,
                                           stderr=slave if terminal else subprocess.PIPE)
                    shown = b""
                    deadline = time.monotonic() + 10
                    while terminal and b"\n" not in shown and time.monotonic() < deadline:
                        if select.select([master], [], [], 0.1)[0]:
                            shown += os.read(master, 4096)
                    if not terminal:
                        time.sleep(1.5)
                    self.assertIsNone(run.poll(), "the run did not wait")
                    fcntl.flock(holder, fcntl.LOCK_UN)
                    stdout, stderr = run.communicate(timeout=120)
                finally:
                    holder.close()
                    if terminal:
                        os.close(slave)
                        os.close(master)
                self.assertEqual(lines_of(stdout), SUCCESS)
                if terminal:
                    self.assertIn(b"waiting for another program to release the destination", shown)
                else:
                    self.assertEqual(stderr, b"")
                with open(os.path.join(folder, "foo.txt"), "rb") as f:
                    self.assertEqual(f.read(), FOO_EXAMPLE)

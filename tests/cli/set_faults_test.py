"""Runs of a set that a crash, another program or another user can turn against it."""
import os
import shutil
import signal
import subprocess
import tempfile
from typing import Optional

from fixtures import LOCK_WAIT, assert_waited_once, fast_clock, hold_lock, md5_of
from harness import FILE_ERROR, NOBODY, REASONS, Case, build, cannot_run, lines_of, listing, run_tool, write_files
from set_fixtures import (LINE_ONE, LINE_TWO, ONE, ONE_NEW, SET, SET_FILES, TWO, TWO_NEW, UNTOUCHED, SetCase,
                          made_up_line, record_line, set_line)


class PatchSetFaults(SetCase):
    """Runs of a set that a crash, another program or another user can turn against it."""

    def run_in(self, folder: str, env: Optional[dict] = None) -> subprocess.CompletedProcess:
        return run_tool(Case("set", ["--set", "set.txt"], {}, [], env=dict(REASONS, **(env or {}))), folder)

    def contents(self, folder: str, name: str) -> bytes:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def test_a_record_never_vouches_for_files_the_run_did_not_place(self) -> None:
        # Records no run of this set wrote: one that names no file, one that leaves a line out, one that
        # names a line twice. (A record this user wrote, naming every line, is this user's word: followed.)
        a, b = ".vornbek-0123456789abcdef", ".vornbek-fedcba9876543210"
        head = "vornbek set record 3\ncommit\n"
        for text in [head, head + made_up_line(2, a),
                     head + made_up_line(2, a) + made_up_line(2, a) + made_up_line(4, b)]:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as folder:
                write_files(folder, dict(SET_FILES, **{self.record_name(): text.encode()}))
                os.chmod(os.path.join(folder, self.record_name()), 0o600)
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                self.assertEqual({name: self.contents(folder, name) for name in ("one.txt", "two.txt")}, UNTOUCHED)

    def test_a_set_with_other_line_ends_is_applied_whole_or_not_at_all(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, dict(SET_FILES, **{"set.txt": f"{LINE_ONE}\r{LINE_TWO}\r".encode()}))
            result = self.run_in(folder)
            patched = {name: self.contents(folder, name) for name in ("one.txt", "two.txt")}
            # A lone CR ends a line, as the page reads it too: the set is whole, and applied whole.
            self.assertEqual(patched, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}, result.stdout)

    def test_a_record_planted_by_another_user_moves_none_of_their_files(self) -> None:
        if build.windows:
            self.skipTest("the owners of POSIX files")
        if os.geteuid() != 0:
            cannot_run(self, "needs root, to run as one user beside the files of another")
        planted = b"not what the set makes\n"
        hidden = ".vornbek-0123456789abcdef"
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o1777)
            write_files(folder, dict(SET_FILES, **{hidden: planted}))
            # The planted file's own numbers: a record that names it as the new file.
            record = ("vornbek set record 3\ncommit\n" + made_up_line(2, ".vornbek-fedcba9876543210") +
                      record_line(4, hidden, os.path.join(folder, hidden), os.path.join(folder, "two.txt"))).encode()
            write_files(folder, {self.record_name(): record})
            for name in (self.record_name(), hidden):
                os.chown(os.path.join(folder, name), NOBODY, NOBODY)
            result = self.run_in(folder)
            info = os.stat(os.path.join(folder, "two.txt"))
            self.assertNotEqual((info.st_uid, self.contents(folder, "two.txt")), (NOBODY, planted), result.stdout)
            self.assertIn(b"it was not written by this user alone, so it is not followed", result.stderr)
            self.assertIn(b"is not followed, and nothing was changed: remove it to run the set", result.stderr)

    def test_a_crash_leaves_nothing_the_next_run_cannot_settle(self) -> None:
        self.needs_interpose()
        # (files before, where the crash comes, the files after the next run)
        rows = [
            (SET_FILES, {"VORNBEK_KILL_AT_FSYNC": "2"},  # the second line's flush
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
            (SET_FILES, {"VORNBEK_KILL_AT_RENAME": "1"},  # the record's first state
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
            (SET_FILES, {"VORNBEK_KILL_AT_RENAME": "3"},  # after the commit, before the first file's rename
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
            (SET_FILES, {"VORNBEK_KILL_AT_RENAME": "4"},  # between the two files' renames
             {"set.txt": SET, "one.txt": ONE_NEW, "two.txt": TWO_NEW}),
        ]
        for files, crash, after in rows:
            with self.subTest(crash=crash), tempfile.TemporaryDirectory() as folder:
                write_files(folder, files)
                crashed = self.run_in(folder, env=dict(crash, LD_PRELOAD=build.interpose))
                self.assertEqual(crashed.returncode, -signal.SIGKILL)
                self.run_in(folder)
                self.assertEqual(listing(folder), {name.encode() for name in after}, "files left behind")
                self.assertEqual({name: self.contents(folder, name) for name in after}, after)

    def test_a_write_to_a_destination_while_the_others_are_flushed_is_kept(self) -> None:
        self.needs_interpose()
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, SET_FILES)
            # The second line's new file is flushed after the first line's last look at one.txt.
            result = self.run_in(folder, env={"VORNBEK_WRITE_AT_NTH_FSYNC": os.path.join(folder, "one.txt") + "|2",
                                              "LD_PRELOAD": build.interpose})
            self.assertEqual(self.contents(folder, "one.txt")[:1], b"Z", result.stdout)

    def test_a_destination_taken_after_the_commit_is_not_reported_patched(self) -> None:
        self.needs_interpose()
        to_new = f"{LINE_ONE}\n{set_line('two.txt', TWO, len(TWO) + 4, 'new.txt')}\n".encode()
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"set.txt": to_new, "one.txt": ONE, "two.txt": TWO})
            new = os.path.join(folder, "new.txt")
            # Made just before one.txt's rename, so the second line cannot make new.txt.
            first = self.run_in(folder, env={"VORNBEK_CREATE_AT_RENAME": new + "|3", "LD_PRELOAD": build.interpose})
            self.assertEqual(lines_of(first.stdout)[-1], "File error", first.stderr)
            second = self.run_in(folder)
            # The file that took the name is another program's: the set says so, and leaves it.
            self.assertEqual((lines_of(second.stdout)[-1], self.contents(folder, "new.txt")),
                             ("File error", b"another\n"), second.stderr)
            self.assertIn(b"'new.txt' was made by another program after the earlier run found no file there",
                          second.stderr)

    def test_a_sets_waits_for_held_files_take_two_minutes_in_all(self) -> None:
        # Each file read-locked by another program (another user where this is root): the set's waits
        # share one budget of two minutes, by its own clock, however many files are held. The first held
        # file is waited for, and said to be; the others are tried once when the time is spent. Each held
        # line is named with its holder, and nothing is written. The clock runs fast here.
        self.needs_interpose()
        if shutil.which("flock") is None:
            cannot_run(self, "flock(1) is not installed")
        three = b"a third file\n"
        line_three = set_line("three.txt", three, len(three), "three.txt", "00000000:41")
        # (name, the set, the files held: those of lines 1, 2 and 4 of the set)
        rows = [
            ("two files held", SET, {"one.txt": 2, "two.txt": 4}),
            ("three files held", SET + f"{line_three}\n".encode(), {"one.txt": 2, "two.txt": 4, "three.txt": 5}),
        ]
        for name, text, held in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
                files = dict(SET_FILES, **{"set.txt": text, "three.txt": three})
                write_files(folder, files)
                os.chmod(folder, 0o755)
                for file in held:
                    os.chmod(os.path.join(folder, file), 0o644)  # anyone may read it and lock it
                holders = {file: hold_lock(os.path.join(folder, file), "-s") for file in held}
                span = os.path.join(aside, "span")
                try:
                    result = self.run_in(folder, env=fast_clock(span))
                finally:
                    for holder in holders.values():
                        os.killpg(holder.pid, signal.SIGKILL)  # flock and the command it runs
                        holder.wait()
                self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                assert_waited_once(self, span)
                said = result.stderr.decode().splitlines()
                for file, line in held.items():
                    self.assertIn(f"vornbek: line {line}: cannot lock '{file}': another program holds its lock, and "
                                  f"the set has waited {LOCK_WAIT} seconds in all: process {holders[file].pid} "
                                  f"('flock')", said)
                waits = [text for text in said if "waiting for another program" in text]
                self.assertEqual(len(waits), 1, said)
                self.assertIn(waits[0], [f"vornbek: line {line}: waiting for another program to release '{file}': "
                                         f"process {holders[file].pid} ('flock')" for file, line in held.items()])
                self.assertEqual(listing(folder), {n.encode() for n in files}, "files left behind")
                self.assertEqual({n: self.contents(folder, n) for n in files}, files)

    def test_a_sets_turns_other_programs_hold_end_within_one_wait(self) -> None:
        # On Windows each file's turn is held by another run (the test build keeping its turn), and the
        # set's waits, cut to one second in all, end after about one wait, not one a file. Wine's own
        # start is timed apart, by a run that waits for nothing.
        if not build.windows:
            self.skipTest("the turn's mutex is the Windows program's")
        if not build.hooked:
            cannot_run(self, "needs vornbek-hooked.exe, the Windows test build")
        import time
        three = b"a third file\n"
        text = SET + f"{set_line('three.txt', three, len(three), 'three.txt', '00000000:41')}\n".encode()
        files = dict(SET_FILES, **{"set.txt": text, "three.txt": three})
        held = {"one.txt": 2, "two.txt": 4, "three.txt": 5}
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, files)
            holders = []
            try:
                for file in held:
                    data = files[file]
                    holders.append(subprocess.Popen(
                        build.hooked + [file, str(len(data)), md5_of(data), str(len(data)), file], cwd=folder,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="hold-turn")))
                    while holders[-1].poll() is None and not os.path.exists(os.path.join(folder, file + ".turn-held")):
                        time.sleep(0.01)
                    self.assertIsNone(holders[-1].poll(), "a holder ended without taking its turn")
                started = time.monotonic()
                subprocess.run(build.hooked + ["--version"], capture_output=True, timeout=300)
                start_and_end = time.monotonic() - started
                started = time.monotonic()
                result = subprocess.run(build.hooked + ["--set", "set.txt"], cwd=folder, capture_output=True,
                                        timeout=300,
                                        env=dict(os.environ, VORNBEK_FAIL_FOR_TESTING="short-turn-wait", **REASONS))
                took = time.monotonic() - started
            finally:
                for holder in holders:
                    holder.kill()
                    holder.wait()
            self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
            for file, line in held.items():
                self.assertIn(f"vornbek: line {line}: cannot lock '{file}': another program holds its turn, and the set "
                              f"has waited {LOCK_WAIT} seconds in all".encode(), result.stderr)
                self.assertEqual(self.contents(folder, file), files[file])
            self.assertGreaterEqual(took, 1.0, "the wait ended early")
            self.assertLess(took - start_and_end, 2.0, "more than one wait's time")

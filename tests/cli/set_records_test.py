"""Records and turns of a set as a stale record, another folder, another user or a crash leave
them."""
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
from typing import Optional

from fixtures import assert_waited_once, fast_clock, hold_lock
from harness import (BANNER, FILE_ERROR, NOBODY, REASONS, SUCCESS, Case, build, cannot_run, lines_of, listing, run_tool,
                     write_files)
from set_fixtures import LINE_TWO, ONE, ONE_NEW, SET, SET_DONE, SET_FILES, TWO, TWO_NEW, UNTOUCHED, SetCase, set_line


class PatchSetRecordsLeft(SetCase):
    """Records and turns of a set as a stale record, another folder, another user or a crash leave them."""

    def run_in(self, folder: str, env: Optional[dict] = None, args: Optional[list] = None,
               as_nobody: bool = False) -> subprocess.CompletedProcess:
        return run_tool(Case("set", args or ["--set", "set.txt"], {}, [], env=dict(REASONS, **(env or {})),
                             as_nobody=as_nobody), folder)

    def contents(self, path: str) -> bytes:
        with open(path, "rb") as f:
            return f.read()

    def hidden_names(self, folder: str) -> dict:
        """The hidden name of each line's new file, as the record beside one.txt says."""
        with open(os.path.join(folder, self.record_name()), "r") as f:
            return {int(words[0]): words[1] for words in (line.split() for line in f.read().splitlines()[2:])
                    if words[0] != "folder"}

    def test_a_record_puts_in_place_only_the_files_it_made_over_destinations_as_proven(self) -> None:
        # Killed after the commit, before the first rename (3) or between the two files' renames (4); then
        # someone works in the folder before the next run. (what happens between, where the kill comes,
        # whether the next run finishes the set, what the files hold after, what the reasons say)
        self.needs_interpose()
        planted = b"not what the set makes\n"

        def plant(folder: str) -> None:
            # Another user's file under the hidden name that one.txt's new file left when it went in place.
            path = os.path.join(folder, self.hidden_names(folder)[2])
            write_files(folder, {os.path.basename(path): planted})
            if os.geteuid() == 0:
                os.chown(path, NOBODY, NOBODY)
            os.chmod(path, 0o666)

        def remove_new_file(folder: str) -> None:
            os.remove(os.path.join(folder, self.hidden_names(folder)[4]))

        def replace_new_file(folder: str) -> None:
            # The same bytes, as another file: only what the file is tells it from the one the run made.
            path = os.path.join(folder, self.hidden_names(folder)[4])
            data = self.contents(path)
            os.remove(path)
            write_files(folder, {os.path.basename(path): data})

        def write_two(folder: str) -> None:
            write_files(folder, {"two.txt": b"the owner's own words\n"})

        rows = [
            ("another user's file under a hidden name left free", plant, "4", True,
             {"one.txt": ONE_NEW, "two.txt": TWO_NEW}, b"which the earlier run did not make; it is left alone"),
            ("a new file removed", remove_new_file, "3", False, UNTOUCHED, b"is gone"),
            ("a new file replaced by a copy", replace_new_file, "3", False, UNTOUCHED,
             b"which the earlier run did not make, in place of the new file it made"),
            ("a destination written after the crash", write_two, "4", False,
             {"one.txt": ONE_NEW, "two.txt": b"the owner's own words\n"}, b"'two.txt' changed since the earlier run"),
        ]
        for name, between, kill, finished, after, said in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                os.chmod(folder, 0o1777)
                write_files(folder, SET_FILES)
                self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": kill, "LD_PRELOAD": build.interpose})
                names = self.hidden_names(folder)
                between(folder)
                left = listing(folder)
                result = self.run_in(folder)
                self.assertIn(said, result.stderr)
                self.assertEqual({n: self.contents(os.path.join(folder, n)) for n in after}, after, result.stderr)
                if finished:
                    self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2, result.stderr)
                    self.assertEqual(os.stat(os.path.join(folder, "one.txt")).st_uid, os.geteuid())
                    self.assertEqual(self.contents(os.path.join(folder, names[2])), planted)
                else:
                    # Nothing is replaced and nothing removed: the record still says what the run made.
                    self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                    self.assertIn(b"cannot vouch for every file it names; nothing was changed", result.stderr)
                    self.assertEqual(listing(folder), left)

    def test_what_a_run_cannot_remove_after_the_fact_is_said_and_the_next_run_removes(self) -> None:
        # In a folder that takes new names but lets none go. A new destination keeps its hidden name as
        # a second one; a set's record stays. Each is said, and the next run removes it.
        self.needs_interpose()
        fail = {"VORNBEK_FAIL_UNLINK": ".vornbek-", "LD_PRELOAD": build.interpose}
        with self.subTest("a new destination's hidden name"), tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"one.txt": ONE})
            first = run_tool(Case("new", ["one.txt", str(len(ONE)), hashlib.md5(ONE).hexdigest(), str(len(ONE)),
                                          "new.txt"], {}, [], env=dict(REASONS, **fail)), folder)
            self.assertEqual(lines_of(first.stdout), SUCCESS, first.stderr)
            self.assertIn(b"cannot remove the new file's hidden second name", first.stderr)
            self.assertEqual(len(listing(folder)), 3, "the hidden name is not left")
            again = run_tool(Case("again", ["new.txt", str(len(ONE)), hashlib.md5(ONE).hexdigest(), str(len(ONE)),
                                            "new.txt"], {}, [], env=REASONS), folder)
            self.assertEqual(lines_of(again.stdout), SUCCESS, again.stderr)
            self.assertEqual(listing(folder), {b"one.txt", b"new.txt"}, "files left behind")
            self.assertEqual(os.stat(os.path.join(folder, "new.txt")).st_nlink, 1)
        with self.subTest("a set's record"), tempfile.TemporaryDirectory() as folder:
            write_files(folder, SET_FILES)
            first = self.run_in(folder, env=fail)
            self.assertEqual(lines_of(first.stdout), SET_DONE, first.stderr)
            self.assertIn(b"the next run of the same set removes the record", first.stderr)
            self.assertIn(self.record_name().encode(), listing(folder))
            again = self.run_in(folder)
            self.assertEqual(lines_of(again.stdout), BANNER + ["Patched successfully"] * 2, again.stderr)
            self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")
            self.assertEqual({n: self.contents(os.path.join(folder, n)) for n in UNTOUCHED},
                             {"one.txt": ONE_NEW, "two.txt": TWO_NEW})

    def test_a_record_half_written_goes_with_the_next_run(self) -> None:
        # Killed before the record's first or second state took its name; the next run then stops at a
        # source that changed meanwhile, and says what the crash left is removed.
        self.needs_interpose()
        for crash in ("1", "2"):
            with self.subTest(crash=crash), tempfile.TemporaryDirectory() as folder:
                write_files(folder, SET_FILES)
                self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": crash, "LD_PRELOAD": build.interpose})
                write_files(folder, {"one.txt": b"changed\n"})
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout)[-1], "Different file size", result.stderr)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")

    def test_a_record_found_from_another_folder_is_finished_only_where_its_paths_name_the_same_files(self) -> None:
        # The first line names a file outside the folder the set runs in, so the record is found from
        # the folders "first" and "second" alike. Where the other line's path is relative it names
        # another file in each, and only a run from the folder the record was written in finishes it;
        # where every destination is absolute, a run from any folder does (the folder may be gone).
        self.needs_interpose()
        # (how the first line names shared/one.txt, whether the second line's paths are absolute)
        rows = [("absolute", False), ("../shared/one.txt", False), ("link/one.txt", False), ("absolute", True)]
        for first_path, all_absolute in rows:
            with self.subTest(first=first_path, all_absolute=all_absolute), tempfile.TemporaryDirectory() as top:
                shared, first, second = (os.path.join(top, name) for name in ("shared", "first", "second"))
                write_files(top, {"shared/one.txt": ONE, "first/two.txt": TWO, "second/two.txt": TWO})
                for folder in (first, second):
                    os.symlink("../shared", os.path.join(folder, "link"))
                one = os.path.join(shared, "one.txt")
                two = os.path.join(first, "two.txt") if all_absolute else "two.txt"
                named = one if first_path == "absolute" else first_path
                text = (f"{set_line(one, ONE, len(ONE), named, '00000000:544845')}\n"
                        f"{set_line(two, TWO, len(TWO) + 4, two)}\n").encode()
                write_files(top, {"set.txt": text})
                args = ["--set", os.path.join(top, "set.txt")]
                # Cut short in the first folder after the commit, before any rename.
                self.run_in(first, env={"VORNBEK_KILL_AT_RENAME": "3", "LD_PRELOAD": build.interpose}, args=args)
                record = os.path.join(shared, self.record_name(text))
                self.assertTrue(os.path.exists(record))
                result = self.run_in(second, args=args)
                if not all_absolute:
                    self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                    self.assertIn(b"waits for a run of the set from that folder; nothing was changed", result.stderr)
                    self.assertEqual(self.contents(os.path.join(second, "two.txt")), TWO)
                    self.assertTrue(os.path.exists(record))
                    result = self.run_in(first, args=args)
                self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2, result.stderr)
                self.assertEqual((self.contents(one), self.contents(os.path.join(first, "two.txt")),
                                  self.contents(os.path.join(second, "two.txt"))), (ONE_NEW, TWO_NEW, TWO))
                self.assertEqual(listing(first), {b"two.txt", b"link"}, "files left behind")
                self.assertEqual(listing(shared), {b"one.txt"}, "files left behind")

    def test_a_record_reached_through_a_link_from_another_folder_is_not_finished(self) -> None:
        # The run in first/ writes its record beside out/one.txt, a path that stays in first/, so the
        # record names no folder; second/out is a link to first/out, which finds that record while
        # second's two.txt is another file.
        self.needs_interpose()
        with tempfile.TemporaryDirectory() as top:
            first, second = os.path.join(top, "first"), os.path.join(top, "second")
            write_files(top, {"first/out/one.txt": ONE, "first/two.txt": TWO, "second/two.txt": TWO})
            os.symlink("../first/out", os.path.join(second, "out"))
            text = (f"{set_line('out/one.txt', ONE, len(ONE), 'out/one.txt', '00000000:544845')}\n"
                    f"{set_line('two.txt', TWO, len(TWO) + 4, 'two.txt')}\n").encode()
            write_files(top, {"set.txt": text})
            args = ["--set", os.path.join(top, "set.txt")]
            self.run_in(first, env={"VORNBEK_KILL_AT_RENAME": "3", "LD_PRELOAD": build.interpose}, args=args)
            result = self.run_in(second, args=args)
            self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
            self.assertEqual(self.contents(os.path.join(second, "two.txt")), TWO)
            result = self.run_in(first, args=args)
            self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2, result.stderr)
            self.assertEqual(listing(os.path.join(first, "out")), {b"one.txt"}, "files left behind")

    def test_a_record_is_not_finished_through_a_bind_mount_of_its_folder(self) -> None:
        # The run folder a/ is mounted again at mnt/m/: the same folder by its identity, but the second
        # line's "../x/two.txt" names x/two.txt from one and mnt/x/two.txt from the other.
        self.needs_interpose()
        if os.geteuid() != 0 or shutil.which("mount") is None:
            cannot_run(self, "needs root and mount(8), to mount a folder a second time")
        with tempfile.TemporaryDirectory() as top:
            write_files(top, {"shared/one.txt": ONE, "x/two.txt": TWO, "mnt/x/two.txt": TWO, "a/keep": b""})
            os.mkdir(os.path.join(top, "mnt", "m"))
            one = os.path.join(top, "shared", "one.txt")
            text = (f"{set_line(one, ONE, len(ONE), one, '00000000:544845')}\n"
                    f"{set_line('../x/two.txt', TWO, len(TWO) + 4, '../x/two.txt')}\n").encode()
            write_files(top, {"set.txt": text})
            args = ["--set", os.path.join(top, "set.txt")]
            mounted = os.path.join(top, "mnt", "m")
            if subprocess.run(["mount", "--bind", os.path.join(top, "a"), mounted]).returncode != 0:
                cannot_run(self, "mount --bind failed here")
            try:
                self.run_in(os.path.join(top, "a"), env={"VORNBEK_KILL_AT_RENAME": "3", "LD_PRELOAD": build.interpose},
                            args=args)
                result = self.run_in(mounted, args=args)
            finally:
                subprocess.run(["umount", mounted])
            self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
            self.assertEqual(self.contents(os.path.join(top, "mnt", "x", "two.txt")), TWO)

    def test_a_record_in_the_run_folder_is_finished_after_its_disk_comes_back_as_another_device(self) -> None:
        # After a crash the disk may come back under another device number (another loop device here,
        # another order of disks or of a btrfs's subvolumes after a restart): a record beside the set's
        # files, which only a run from that folder finds, is still finished.
        self.needs_interpose()
        if os.geteuid() != 0 or shutil.which("mkfs.ext4") is None or shutil.which("losetup") is None:
            cannot_run(self, "needs root, mkfs.ext4 and losetup, to mount a file system on two loop devices")
        with tempfile.TemporaryDirectory() as work:
            image, point = os.path.join(work, "fs.img"), os.path.join(work, "mnt")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            os.mkdir(point)
            if subprocess.run(["mkfs.ext4", "-q", image], capture_output=True).returncode != 0:
                cannot_run(self, "mkfs.ext4 failed here")
            devices = []
            try:
                for turn in range(2):
                    # The first device stays attached, so the second mount cannot reuse its number.
                    attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
                    if attached.returncode != 0:
                        cannot_run(self, "no loop device is free here")
                    devices.append(attached.stdout.strip())
                    if subprocess.run(["mount", devices[-1], point], capture_output=True).returncode != 0:
                        cannot_run(self, "cannot mount a loop device here")
                    try:
                        folder = os.path.join(point, "set")
                        if turn == 0:
                            write_files(folder, SET_FILES)
                            self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": "4", "LD_PRELOAD": build.interpose})
                        else:
                            result = self.run_in(folder)
                            self.assertEqual(lines_of(result.stdout), BANNER + ["Patched successfully"] * 2,
                                             result.stderr)
                            self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"},
                                             "files left behind")
                    finally:
                        subprocess.run(["umount", point], capture_output=True)
            finally:
                for device in devices:
                    subprocess.run(["losetup", "-d", device], capture_output=True)

    def test_write_only_destinations_are_finished_after_a_crash(self) -> None:
        # Files of mode 0200 are replaced by a run; the run after a crash between the renames must
        # finish them too, or the first stays new and the second old.
        self.needs_interpose()
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            text = (f"{set_line('src/one.txt', ONE, len(ONE), 'out/one.txt', '00000000:544845')}\n"
                    f"{set_line('src/two.txt', TWO, len(TWO) + 4, 'out/two.txt')}\n").encode()
            write_files(folder, {"set.txt": text, "src/one.txt": ONE, "src/two.txt": TWO,
                                 "out/one.txt": b"old\n", "out/two.txt": b"old\n"})
            for root, dirs, names in os.walk(folder):
                for name in dirs + names:
                    path = os.path.join(root, name)
                    if os.geteuid() == 0:
                        os.chown(path, NOBODY, NOBODY)
                    os.chmod(path, 0o755 if name in ("src", "out") else 0o644)
                if os.geteuid() == 0:
                    os.chown(root, NOBODY, NOBODY)
            for name in ("one.txt", "two.txt"):
                os.chmod(os.path.join(folder, "out", name), 0o200)
            # Killed between the two files' renames.
            self.run_in(folder, env={"VORNBEK_KILL_AT_RENAME": "4", "LD_PRELOAD": build.interpose}, as_nobody=True)
            result = self.run_in(folder, as_nobody=True)
            self.assertEqual([self.contents(os.path.join(folder, "out", name)) for name in ("one.txt", "two.txt")],
                             [ONE_NEW, TWO_NEW], result.stderr)
            self.assertEqual(listing(os.path.join(folder, "out")), {b"one.txt", b"two.txt"}, "files left behind")

    def test_a_name_another_user_made_beside_the_record_stops_no_set(self) -> None:
        # The record's name comes from the set's bytes, which anyone with the set knows; another user
        # makes a folder under the name the record is first written to, in a shared folder.
        if build.windows:
            self.skipTest("the owners of POSIX files")
        if os.geteuid() != 0:
            cannot_run(self, "needs root, to make a name as another user")
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o1777)
            write_files(folder, SET_FILES)
            made = os.path.join(folder, self.record_name() + ".new")
            os.mkdir(made)
            os.chown(made, NOBODY, NOBODY)
            result = self.run_in(folder)
            self.assertEqual(lines_of(result.stdout), SET_DONE, result.stderr)
            self.assertTrue(os.path.isdir(made), "another user's name was removed")
            # A file of theirs there is theirs too, whether the run writes a record or settles one.
            os.rmdir(made)
            write_files(folder, {os.path.basename(made): b"theirs\n"})
            os.chown(made, NOBODY, NOBODY)
            write_files(folder, SET_FILES)
            result = self.run_in(folder)
            self.assertEqual(lines_of(result.stdout), SET_DONE, result.stderr)
            self.assertEqual(self.contents(made), b"theirs\n")

    def test_the_folder_turn_another_program_holds(self) -> None:
        # Any user who may read the folder may hold its lock: the run says it waits for the set's turn
        # there, and who holds it, and gives up after two minutes, as for a file's lock. The clock runs
        # fast here. In a folder the user may write but not read, the run cannot take its turn; with no
        # file's lock to wait on either (its first file is new), it refuses, or two runs at once would
        # each write the one record.
        self.needs_interpose()
        if shutil.which("flock") is None:
            cannot_run(self, "flock(1) is not installed")
        new_first = f"{set_line('one.txt', ONE, len(ONE) + 4, 'new.txt')}\n{LINE_TWO}\n".encode()
        # (name, folder mode, the set, run as nobody, what the reasons hold)
        rows = [
            ("a folder the user may read", 0o755, SET, False, [b"vornbek: line 2: waiting for another program to "
                                                               b"release the set's turn in the folder of 'one.txt': "]),
            ("a folder the user may not read", 0o333, new_first, True, [b"take the set's turn in the folder of"]),
        ]
        for name, mode, text, as_nobody, reasons in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as aside:
                if as_nobody and os.geteuid() != 0:
                    # The folder must be another user's: its owner could make it readable again.
                    cannot_run(self, "runs as another user, which needs root", name)
                write_files(folder, dict(SET_FILES, **{"set.txt": text}))
                os.chmod(aside, 0o777)  # for the clock's report of a run as nobody
                span = os.path.join(aside, "span")
                if as_nobody:
                    for entry in ["."] + os.listdir(folder):
                        os.chown(os.path.join(folder, entry), NOBODY, NOBODY)
                os.chmod(folder, mode)
                holder = hold_lock(folder, "-s") if not as_nobody else None
                held = os.open(folder, os.O_RDONLY)  # root's, where nobody may not open the folder
                try:
                    if as_nobody:
                        import fcntl
                        fcntl.flock(held, fcntl.LOCK_SH)
                    result = self.run_in(folder, env=fast_clock(span), as_nobody=as_nobody)
                finally:
                    os.close(held)
                    if holder is not None:
                        os.killpg(holder.pid, signal.SIGKILL)  # flock and the command it runs
                        holder.wait()
                self.assertEqual(lines_of(result.stdout), FILE_ERROR, result.stderr)
                for reason in reasons:
                    self.assertIn(reason, result.stderr)
                if holder is not None:
                    self.assertIn(f"process {holder.pid} ('flock')\n".encode(), result.stderr)
                    assert_waited_once(self, span)
                os.chmod(folder, 0o755)
                self.assertEqual(listing(folder), {n.encode() for n in SET_FILES}, "files left behind")
                self.assertEqual({n: self.contents(os.path.join(folder, n)) for n in UNTOUCHED}, UNTOUCHED)

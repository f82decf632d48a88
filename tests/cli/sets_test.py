"""What a set leaves when a run of it was cut short, and two sets at once."""
import hashlib
import os
import resource
import signal
import subprocess
import tempfile
from typing import Optional

from harness import BANNER, FILE_ERROR, REASONS, Case, build, lines_of, listing, run_tool, write_files
from set_fixtures import (LINE_ONE, LINE_TWO, ONE, ONE_NEW, SET, SET_DONE, SET_FILES, TWO, TWO_NEW, UNTOUCHED, SetCase,
                          made_up_line, record_line, set_line)


class PatchSets(SetCase):
    """What a set leaves when a run of it was cut short, and two sets at once."""

    def hidden(self, digits: str) -> str:
        return f".vornbek-{digits}.tmp" if build.windows else f".vornbek-{digits}"

    def run_in(self, folder: str, env: Optional[dict] = None, returncode: int = 0) -> subprocess.CompletedProcess:
        result = run_tool(Case("set", ["--set", "set.txt"], {}, [], env=dict(REASONS, **(env or {}))), folder)
        self.assertEqual(result.returncode, returncode, result.stderr)
        return result

    def test_a_record_left_by_an_earlier_run(self) -> None:
        # (state, which lines' files still wait, what the run prints, what the lines' files hold after)
        a, b = "0123456789abcdef", "fedcba9876543210"
        rows = [
            ("commit", {a: ONE_NEW, b: TWO_NEW}, BANNER + ["Patched successfully"] * 2, "while it put the files"),
            ("commit", {b: TWO_NEW}, BANNER + ["Patched successfully"] * 2, "every file is in place now"),
            ("ready", {a: ONE_NEW, b: TWO_NEW}, SET_DONE, "before it changed any file"),
        ]
        for state, waiting, stdout, said in rows:
            with self.subTest(state=state, waiting=len(waiting)), tempfile.TemporaryDirectory() as folder:
                files = dict(SET_FILES)
                if state == "commit" and a not in waiting:
                    files["one.txt"] = ONE_NEW  # its rename was done
                files.update({self.hidden(name): data for name, data in waiting.items()})
                write_files(folder, files)

                record = os.path.join(folder, self.record_name())
                lines = ""
                for number, name, digits in ((2, "one.txt", a), (4, "two.txt", b)):
                    path = os.path.join(folder, name)
                    if digits in waiting:
                        lines += record_line(number, self.hidden(digits), os.path.join(folder, self.hidden(digits)),
                                             path)
                    else:  # in place already: the destination is the new file
                        lines += record_line(number, self.hidden(digits), path)
                with open(record, "w") as f:
                    f.write(f"vornbek set record 3\n{state}\n{lines}")
                os.chmod(record, 0o600)  # as the run writes it: this user's alone
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), stdout)
                self.assertIn(said.encode(), result.stderr)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")
                for name, data in {"one.txt": ONE_NEW, "two.txt": TWO_NEW}.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)

    def test_a_record_finishes_only_what_it_made_over_what_it_proved(self) -> None:
        # A committed record, both new files waiting; then someone works in the folder. The record names
        # each file by what it is, so a run finishes the set only where every file is the one it names.
        a, b = self.hidden("0123456789abcdef"), self.hidden("fedcba9876543210")

        def remove(folder: str) -> None:
            os.remove(os.path.join(folder, b))

        def replace(folder: str) -> None:
            os.remove(os.path.join(folder, b))
            write_files(folder, {b: b"not what the set makes, though as long as it\n"[:len(TWO_NEW)]})

        def write(folder: str) -> None:
            write_files(folder, {"two.txt": b"the owner's own words\n"})
            os.utime(os.path.join(folder, "two.txt"), (1, 1))

        def plant_beside_a_file_in_place(folder: str) -> None:
            # one.txt is the new file already; another program puts a file under the name it left.
            os.replace(os.path.join(folder, a), os.path.join(folder, "one.txt"))
            write_files(folder, {a: b"planted\n"})

        def link_to_its_new_file(folder: str) -> None:
            # two.txt becomes a link to its own new file's hidden name: the two are one file then.
            os.rename(os.path.join(folder, "two.txt"), os.path.join(folder, "two.bak"))
            os.symlink(b, os.path.join(folder, "two.txt"))

        # (what happens after the record, what the run prints, the files after, what the reasons say)
        rows = [
            (remove, FILE_ERROR, UNTOUCHED, b"is not the new file the earlier run made, and that file"),
            (replace, FILE_ERROR, UNTOUCHED, b"which the earlier run did not make, in place of the new file"),
            (write, FILE_ERROR, {"one.txt": ONE, "two.txt": b"the owner's own words\n"},
             b"'two.txt' changed since the earlier run proved it"),
            (plant_beside_a_file_in_place, BANNER + ["Patched successfully"] * 2,
             {"one.txt": ONE_NEW, "two.txt": TWO_NEW, a: b"planted\n"}, b"it is left alone"),
        ] + ([] if build.windows else [
            (link_to_its_new_file, FILE_ERROR, {"one.txt": ONE, b: TWO_NEW, "two.bak": TWO},
             b"'two.txt' leads, through a link, to " + b.encode()),
        ])
        for between, stdout, after, said in rows:
            with self.subTest(between.__name__), tempfile.TemporaryDirectory() as folder:
                write_files(folder, dict(SET_FILES, **{a: ONE_NEW, b: TWO_NEW}))
                record = os.path.join(folder, self.record_name())
                with open(record, "w") as f:
                    f.write("vornbek set record 3\ncommit\n" +
                            record_line(2, a, os.path.join(folder, a), os.path.join(folder, "one.txt")) +
                            record_line(4, b, os.path.join(folder, b), os.path.join(folder, "two.txt")))
                os.chmod(record, 0o600)
                between(folder)
                left = listing(folder)
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), stdout, result.stderr)
                self.assertIn(said, result.stderr)
                for name, data in after.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)
                if stdout == FILE_ERROR:  # nothing replaced, nothing removed
                    self.assertEqual(listing(folder), left)

    def test_a_record_that_names_other_files_is_not_followed(self) -> None:
        head = "vornbek set record 3\ncommit\n"
        a, b = self.hidden("0123456789abcdef"), self.hidden("fedcba9876543210")
        foreign = b"is not one this set's run writes; nothing was changed"
        rows = [(head + made_up_line(2, "../../etc/passwd") + made_up_line(4, a), foreign),
                (head + made_up_line(9, a), foreign), ("something else\n", foreign),
                # A folder that no run could have been in; a line's entry without what its file is.
                (head + "folder 1 x\n" + made_up_line(2, a) + made_up_line(4, b), foreign),
                (head + f"2 {a} over\n4 {b} over\n", foreign),
                # The version before named the new files without saying what they were: never guessed at.
                (f"vornbek set record 2\ncommit\n2 {a} over\n4 {b} over\n", b"written by an older vornbek")] + [
            # Names a Windows program could be led by: another folder, a drive, a stream, a case.
            (head + made_up_line(2, name) + made_up_line(4, b), foreign)
            for name in ["..\\..\\Windows\\win.ini", "C:" + a, a + ":x", self.hidden("0123456789ABCDEF")]]
        for text, said in rows:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as folder:
                write_files(folder, dict(SET_FILES, **{self.record_name(): text.encode()}))
                os.chmod(os.path.join(folder, self.record_name()), 0o600)
                result = self.run_in(folder)
                self.assertEqual(lines_of(result.stdout), FILE_ERROR)
                self.assertIn(said, result.stderr)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt", self.record_name().encode()})

    def test_an_interrupt_at_each_phase(self) -> None:
        if build.windows or not build.interpose:
            self.skipTest("signals are sent by the preloaded library of the POSIX build")
        # (where the signal comes, what the files hold after, whether a record is left)
        rows = [
            ({"VORNBEK_SIGNAL_AT_READ": "1"}, UNTOUCHED),   # proving the first line
            ({"VORNBEK_SIGNAL_AT_READ": "3"}, UNTOUCHED),   # proving the second line
            ({"VORNBEK_SIGNAL_AT_RENAME": "1"}, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}),  # the record's first state
            ({"VORNBEK_SIGNAL_AT_RENAME": "3"}, {"one.txt": ONE_NEW, "two.txt": TWO_NEW}),  # the first file's rename
        ]
        for env, after in rows:
            with self.subTest(env=env), tempfile.TemporaryDirectory() as folder:
                write_files(folder, SET_FILES)
                result = self.run_in(folder, env=dict(env, LD_PRELOAD=build.interpose), returncode=-signal.SIGTERM)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"two.txt"}, "files left behind")
                # Once the files go in place, the outcome is said before the interrupt takes effect.
                self.assertEqual("Patched successfully" in lines_of(result.stdout), after != UNTOUCHED, result.stdout)
                for name, data in after.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)

    def test_ctrl_c_leaves_every_file_old_or_every_file_new(self) -> None:
        if not build.windows:
            self.skipTest("Ctrl-C is the Windows program's; the POSIX build's signals are sent above")
        big = bytes(range(256)) * (256 * 1024)  # 64 MiB: proven in many pieces after line 1's file is made
        big_new = b"\xff" + big[1:]
        text = f"{LINE_ONE}\r\n{set_line('big.bin', big, len(big), 'big.bin', '00000000:FF')}\r\n".encode()
        # On a busy machine the run may end before a new file is seen, or before the interrupt comes:
        # then it must have patched both, and another attempt is made.
        interrupted = 0
        for attempt in range(6):
            with tempfile.TemporaryDirectory() as folder:
                write_files(folder, {"set.txt": text, "one.txt": ONE, "big.bin": big})
                process = subprocess.Popen(build.program + ["--set", "set.txt"], cwd=folder, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                while process.poll() is None:
                    if any(name.startswith(".vornbek-") for name in os.listdir(folder)):
                        process.send_signal(signal.SIGINT)  # Wine passes it on as Ctrl-C
                        break
                stdout, _ = process.communicate(timeout=600)
                self.assertEqual(listing(folder), {b"set.txt", b"one.txt", b"big.bin"}, "files left behind")
                after = []
                for name in ["one.txt", "big.bin"]:
                    with open(os.path.join(folder, name), "rb") as f:
                        after.append(f.read())
                patched = "Patched successfully" in lines_of(stdout)
                self.assertIn(after, [[ONE, big], [ONE_NEW, big_new]])
                self.assertEqual(after == [ONE_NEW, big_new], patched, lines_of(stdout))
                if process.returncode != 0:
                    self.assertEqual(process.returncode & 0xFF, 0x3A)  # STATUS_CONTROL_C_EXIT, 0xC000013A
                    interrupted += 1
                    if interrupted == 2:
                        break
        self.assertGreater(interrupted, 0, "no attempt was interrupted while a new file existed")

    def test_many_files_and_the_open_files_limit(self) -> None:
        if build.windows:
            self.skipTest("the limit on open files is POSIX's")
        # 300 lines hold about 1,800 files open at once: a soft limit of 64 is raised toward the hard
        # one; where the hard one is too low, the set says so before it writes anything.
        for hard, stdout in [(4096, BANNER + ["Compared successfully"] * 300 + ["Patched successfully"] * 300),
                             (256, FILE_ERROR)]:
            with self.subTest(hard=hard), tempfile.TemporaryDirectory() as folder:
                lines = []
                for i in range(300):
                    data = b"file %d\n" % i
                    write_files(folder, {f"f{i}.txt": data})
                    lines.append(set_line(f"f{i}.txt", data, len(data), f"f{i}.txt", "00000000:46"))
                write_files(folder, {"set.txt": "\n".join(lines).encode()})
                result = subprocess.run(build.program + ["--set", "set.txt"], cwd=folder, capture_output=True,
                                        env=dict(os.environ, **REASONS),
                                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard)))
                self.assertEqual(lines_of(result.stdout), stdout, result.stderr)
                with open(os.path.join(folder, "f7.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"File 7\n" if hard == 4096 else b"file 7\n")
                if hard == 256:
                    self.assertIn(b"more than the system lets this program have (ulimit -n)", result.stderr)

    def test_destinations_on_two_file_systems(self) -> None:
        # The record goes beside the first line's destination; each file is renamed in its own folder.
        places = [p for p in ("/dev/shm", "/var/tmp") if os.path.isdir(p)]
        if build.windows or len(places) < 2 or os.stat(places[0]).st_dev == os.stat(places[1]).st_dev:
            self.skipTest("needs /dev/shm and /var/tmp on two file systems")
        with tempfile.TemporaryDirectory(dir=places[0]) as first, tempfile.TemporaryDirectory(dir=places[1]) as second:
            write_files(first, {"one.txt": ONE})
            write_files(second, {"two.txt": TWO})
            one, two = os.path.join(first, "one.txt"), os.path.join(second, "two.txt")
            write_files(first, {"set.txt": f"{set_line(one, ONE, len(ONE), one, '00000000:544845')}\n"
                                           f"{set_line(two, TWO, len(TWO) + 4, two)}\n".encode()})
            result = self.run_in(first)
            self.assertEqual(lines_of(result.stdout), BANNER + ["Compared successfully"] * 2 + ["Patched successfully"] * 2)
            self.assertEqual((listing(first), listing(second)), ({b"one.txt", b"set.txt"}, {b"two.txt"}))
            for path, data in ((one, ONE_NEW), (two, TWO_NEW)):
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_two_sets_in_opposite_orders_take_turns(self) -> None:
        # Each takes the files' locks in one order, whatever its lines' order: neither waits forever, and
        # the second sees what the first wrote.
        reverse = f"{LINE_TWO}\n{LINE_ONE}\n".encode()
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, dict(SET_FILES, **{"reverse.txt": reverse}))
            big = os.path.join(folder, "big.bin")
            with open(big, "wb") as f:
                f.truncate(64 << 20)
            rows = []
            for name, text in [("set.txt", SET), ("reverse.txt", reverse)]:
                zeros = hashlib.md5(bytes(64 << 20)).hexdigest()
                line = f"vornbek big.bin {64 << 20} {zeros} {64 << 20} {name}.out"
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(text + line.encode() + b"\n")
                rows.append(name)
            runs = [subprocess.Popen(build.program + ["--set", name], cwd=folder, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, **REASONS)) for name in rows]
            outputs = [run.communicate(timeout=600) for run in runs]
            finished = sorted(lines_of(out)[-1] for out, _ in outputs)
            self.assertIn(finished[0], ["Different file hash", "Different file size"], outputs)
            self.assertEqual(finished[1], "Patched successfully", outputs)

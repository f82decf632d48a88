"""Faults a run must survive: another program's write, another user's link, a disk that cannot
flush or close, a reader that stops."""
import hashlib
import os
import subprocess
import tempfile
import unittest

from fixtures import FOO, FOO_EXAMPLE, FOO_MD5, chmod, mounted
from harness import (REASONS, SUCCESS, WRITE_ERROR, Case, build, cannot_run, give_to_nobody, lines_of, listing,
                     read_from, run_case, run_tool, write_files)


class Faults(unittest.TestCase):
    """What another program, another user or the disk does while a run goes on."""
    maxDiff = None

    def test_another_programs_write_is_seen(self) -> None:
        """Another program writes the destination while the run goes on, keeping its size: one byte
        just before the lock and one just after it, on file systems whose times are coarse, or one
        while the new file is flushed. The run says File error and the destination keeps that
        program's bytes."""
        if build.windows or not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        source = bytes(range(256)) * 64
        digest = hashlib.md5(source).hexdigest()
        old = b"o" * 5000
        # (file system, its options, when the other program writes, the byte it leaves at offset 0)
        rows = [("ext2", ["-q", "-F", "-I", "128"], "VORNBEK_WRITE_BEFORE_LOCK", b"Y"),
                ("ext2", ["-q", "-F", "-I", "256"], "VORNBEK_WRITE_BEFORE_LOCK", b"Y"),
                ("ext4", ["-q", "-F"], "VORNBEK_WRITE_AT_FSYNC", b"Z")]
        for kind, options, variable, byte in rows:
            point = mounted(self, kind, 8, options)
            for trial in range(3):
                with self.subTest(kind=kind, options=options, when=variable, trial=trial):
                    write_files(point, {"src.bin": source, "dst.bin": old})
                    env = dict(os.environ, LD_PRELOAD=build.interpose, **{variable: os.path.join(point, "dst.bin")})
                    result = subprocess.run(build.program + ["src.bin", str(len(source)), digest, str(len(source)),
                                                       "dst.bin", "00000000:FF"],
                                            cwd=point, env=env, capture_output=True, timeout=120)
                    self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
                    with open(os.path.join(point, "dst.bin"), "rb") as f:
                        self.assertEqual(f.read(), byte + old[1:])
                    self.assertEqual(listing(point) - {b"lost+found"}, {b"src.bin", b"dst.bin"})

    def test_the_largest_newsize_streams_until_the_reader_stops(self) -> None:
        """A pipe asked for 2^64 - 1 bytes gets them, the source and its code first, for as long as
        it reads; when it stops reading, the run says File error."""
        if build.windows:
            self.skipTest("descriptor 3 is POSIX")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            reader, writer = os.pipe()
            try:
                run = subprocess.Popen(build.program + ["foo.txt", "120", "64:" + FOO_MD5, "18446744073709551615",
                                                  "/dev/fd/3", "00000000:41"], cwd=folder, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, close_fds=False,
                                       preexec_fn=lambda: (os.close(reader), os.dup2(writer, 3)))
                os.close(writer)
                writer = -1
                got = read_from(reader, len(FOO) + (4 << 20))
            finally:
                if writer >= 0:
                    os.close(writer)
                os.close(reader)
            stdout, _ = run.communicate(timeout=120)
            self.assertEqual(got, b"A" + FOO[1:] + bytes(4 << 20))
            self.assertEqual(lines_of(stdout), WRITE_ERROR)

    def test_a_folder_the_disk_cannot_flush(self) -> None:
        """The new file is in place, but the folder that names it could not be made durable: that is
        no success, and the reason says what failed."""
        if build.windows or not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        with tempfile.TemporaryDirectory() as folder:
            write_files(folder, {"foo.txt": FOO})
            env = dict(os.environ, LD_PRELOAD=build.interpose, VORNBEK_FAIL_FOLDER_FLUSH="1", VORNBEK_REASONS="1")
            result = subprocess.run(build.program + ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"],
                                    cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertIn(b"cannot flush the folder of 'foo.txt': Input/output error", result.stderr)
            self.assertEqual(listing(folder), {b"foo.txt"})

    def test_the_new_name_is_flushed_where_the_folder_cannot_be(self) -> None:
        """In a folder its owner may write but not read, or on a file system that flushes no folder by
        itself, the rename is made durable by flushing the whole file system; when that fails too, or
        when the folder's flush says the file system turned read-only, the run says File error."""
        if build.windows or not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        fails = {"VORNBEK_FAIL_SYNCFS": "1"}
        # (name, folder mode, run as nobody, failures played, messages, reason)
        rows = [
            ("a folder the user may not read", 0o333, True, {}, SUCCESS, ""),
            ("a folder the user may not read, the file system's flush fails", 0o333, True, fails, WRITE_ERROR,
             "cannot flush the file system of 'foo.txt': Input/output error"),
            ("a file system that flushes no folder", 0o755, False, {"VORNBEK_FAIL_FOLDER_FLUSH": "EINVAL"},
             SUCCESS, ""),
            ("a file system that flushes no folder, nor itself", 0o755, False,
             {"VORNBEK_FAIL_FOLDER_FLUSH": "EOPNOTSUPP", **fails}, WRITE_ERROR,
             "cannot flush the file system of 'foo.txt': Input/output error"),
            ("a file system turned read-only after the rename", 0o755, False, {"VORNBEK_FAIL_FOLDER_FLUSH": "EROFS"},
             WRITE_ERROR, "cannot flush the folder of 'foo.txt': Read-only file system"),
        ]
        for name, mode, as_nobody, played, stdout, reason in rows:
            with self.subTest(name):
                # The new file is in place whatever the flush says; the run tells whether it is durable.
                case = Case(name, ["foo.txt", "120", FOO_MD5, "120", "foo.txt", "00000012:3456"], {"foo.txt": FOO},
                            stdout, {"foo.txt": FOO_EXAMPLE}, setup=chmod(".", mode), as_nobody=as_nobody,
                            stderr_has=reason, env={"LD_PRELOAD": build.interpose, **REASONS, **played})
                run_case(self, case)

    def test_a_direct_write_whose_close_fails(self) -> None:
        """The destination of a direct write is closed with a check: a close that fails, once every byte
        was written and flushed, is a failed write, and the reason says so."""
        if build.windows or not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        # (name, destination, files before, what standard error says besides the reason)
        rows = [
            ("over another file", "bar.txt", {"foo.txt": FOO, "bar.txt": b"old" * 100}, b"not whole-or-nothing"),
            ("in place", "foo.txt", {"foo.txt": FOO}, b"could not be put back as it was"),
        ]
        for name, destination, files, notice in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                write_files(folder, files)
                env = {"LD_PRELOAD": build.interpose, "VORNBEK_FAIL_CLOSE": os.path.join(folder, destination),
                       **REASONS}
                case = Case(name, ["foo.txt", "120", FOO_MD5, "120", destination, "00000012:3456"], files, [],
                            setup=chmod(".", 0o555), as_nobody=True, env=env)
                if os.geteuid() == 0:
                    give_to_nobody(folder)
                case.setup(folder)
                try:
                    result = run_tool(case, folder)
                finally:
                    os.chmod(folder, 0o700)
                self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
                self.assertIn(notice, result.stderr)
                self.assertIn(f"vornbek: cannot close '{destination}': Input/output error\n".encode(), result.stderr)
                with open(os.path.join(folder, destination), "rb") as f:
                    self.assertEqual(f.read(), FOO_EXAMPLE, "written, though its close failed")
                self.assertEqual(listing(folder), {n.encode() for n in files})

    def test_a_link_another_user_makes_in_a_shared_folder_is_not_followed(self) -> None:
        """In a sticky folder anyone may write, another user's link to nothing, made just after the
        run looked at the name, is not followed: the system would not follow it either."""
        if build.windows or not build.interpose:
            self.skipTest("needs the preloaded test library, which only an unsanitized POSIX build loads")
        if os.geteuid() != 0:
            cannot_run(self, "needs root")
        setting = "/proc/sys/fs/protected_symlinks"
        # The setting is the machine's: another run of this suite waits its turn for it.
        import fcntl
        turn = open(os.path.join(tempfile.gettempdir(), "vornbek-tests-protected-symlinks.lock"), "w")
        fcntl.flock(turn, fcntl.LOCK_EX)
        self.addCleanup(turn.close)
        with open(setting) as f:
            before = f.read().strip()
        with open(setting, "w") as f:
            f.write("1")
        self.addCleanup(lambda: open(setting, "w").write(before))
        with tempfile.TemporaryDirectory() as folder:
            os.chmod(folder, 0o755)
            shared = os.path.join(folder, "shared")
            os.mkdir(shared)
            os.chmod(shared, 0o1777)
            os.mkdir(os.path.join(folder, "secret"))
            victim = os.path.join(folder, "secret", "victim")
            link = os.path.join(shared, "evil")
            write_files(folder, {"foo.txt": FOO})
            env = dict(os.environ, LD_PRELOAD=build.interpose, VORNBEK_LINK_AFTER_LOOK=f"{link}|{victim}|2003")
            result = subprocess.run(build.program + ["foo.txt", "120", FOO_MD5, "120", link, "00000012:3456"],
                                    cwd=folder, env=env, capture_output=True, timeout=120)
            self.assertTrue(os.path.islink(link), "the link was made")
            self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
            self.assertFalse(os.path.lexists(victim))

"""Runs on file systems of their own: full, small, with clones, a drive's own."""
import hashlib
import os
import unittest

from fixtures import FOO, FOO_EXAMPLE, FOO_MD5, mounted, patched, tmpfs
from harness import SUCCESS, WRITE_ERROR, Case, build, give_to_nobody, lines_of, listing, run_tool, write_files


class FileSystems(unittest.TestCase):
    """Full and small file systems, clones on XFS, a drive-relative destination on a file system of its own."""
    maxDiff = None

    @staticmethod
    def fill(point: str, leave: int) -> None:
        """Fills the file system until about leave bytes are free (none at all for 0)."""
        with open(os.path.join(point, "filler"), "wb", buffering=0) as f:
            for chunk in (bytes(1 << 16), bytes(1 << 10)):
                while True:
                    stat_ = os.statvfs(point)
                    if leave and stat_.f_bavail * stat_.f_frsize <= leave + len(chunk):
                        break
                    try:
                        f.write(chunk)
                    except OSError:
                        break
        os.sync()

    def test_full_small_file_systems(self) -> None:
        """On full ext2 and ext4: the old content stays, and no block claimed is left claimed."""
        for kind in ("ext2", "ext4"):
            # case: (name, folder locked, destination, newsize over the source's size, room left)
            for name, locked, destination, grow, leave in [
                ("replacement in place", False, "src.bin", 0, 1 << 20),
                ("direct over another file", True, "dst.bin", 0, 1 << 20),
                ("direct over another file, room for the data alone", True, "dst.bin", 0, (6 << 20) + (8 << 10)),
                ("direct in place, growing into a full disk", True, "src.bin", 8 << 20, 0),
            ]:
                with self.subTest(kind=kind, case=name):
                    point = mounted(self, kind, 24, ["-q", "-F", "-m", "0"])  # no blocks kept for root
                    folder = os.path.join(point, "work")
                    os.mkdir(folder)
                    source = bytes(range(256)) * (6 << 12)  # 6 MiB
                    files = {"src.bin": source}
                    if destination != "src.bin":
                        files[destination] = b"old" * 1000
                    write_files(folder, files)
                    self.fill(point, leave)
                    if locked:
                        give_to_nobody(folder)
                        os.chmod(folder, 0o555)
                    os.sync()
                    free_before = os.statvfs(point).f_bfree
                    size = len(source)
                    case = Case("", ["src.bin", str(size), hashlib.md5(source).hexdigest(), str(size + grow),
                                     destination, "00000000:FF", f"{size + grow - 1:08X}:EE"], {}, [],
                                as_nobody=locked)
                    try:
                        result = run_tool(case, folder)
                    finally:
                        os.chmod(folder, 0o755)
                    self.assertEqual(lines_of(result.stdout), WRITE_ERROR, result.stderr)
                    for file, data in files.items():
                        with open(os.path.join(folder, file), "rb") as f:
                            self.assertEqual(f.read(), data, file)
                    self.assertEqual(listing(folder), set(n.encode() for n in files))
                    os.sync()
                    self.assertEqual(os.statvfs(point).f_bfree, free_before, "blocks left claimed")

    def test_clone_on_xfs(self) -> None:
        """On XFS with reflink, an in-place patch shares the source's blocks: the used space grows by
        about the patched blocks, not by the file."""
        point = mounted(self, "xfs", 512, ["-q", "-f", "-m", "reflink=1"])
        size = 64 << 20
        source = os.urandom(1 << 20) * 64
        digest = hashlib.md5(source).hexdigest()
        write_files(point, {"src.bin": source})
        os.sync()
        used_before = os.statvfs(point).f_bfree
        result = run_tool(Case("", ["src.bin", str(size), digest, str(size), "src.bin", "00000010:ABCD"],
                               {}, []), point)
        self.assertEqual(lines_of(result.stdout), SUCCESS)
        os.sync()
        grown = (used_before - os.statvfs(point).f_bfree) * os.statvfs(point).f_frsize
        self.assertLess(grown, 1 << 20, "the clone did not share the source's blocks")
        with open(os.path.join(point, "src.bin"), "rb") as f:
            self.assertEqual(f.read(), patched(source, size, (16, b"\xab\xcd")))

    def test_full_device_in_place(self) -> None:
        """A full file system: the write fails, the source stays whole, nothing is left behind."""
        small = tmpfs(self, "128k")
        source = bytes(range(256)) * 400  # 100 KiB: no room for a second copy
        digest = hashlib.md5(source).hexdigest()
        write_files(small, {"src.bin": source})
        result = run_tool(Case("", ["src.bin", str(len(source)), digest, "120000", "src.bin",
                                    "00000000:FF"], {}, []), small)
        self.assertEqual(lines_of(result.stdout), WRITE_ERROR)
        with open(os.path.join(small, "src.bin"), "rb") as f:
            self.assertEqual(f.read(), source)
        self.assertEqual(listing(small), {b"src.bin"})

    def test_drive_relative_destination_on_a_file_system_of_its_own(self) -> None:
        """"Z:bar.txt" is made in drive Z's current folder: its new file too, not the drive's root.

        The current folder is a file system of its own, so that a new file made anywhere else could
        not be moved in. Under Wine, Z: is /, and the current folder is the Unix one.
        """
        if not build.windows:
            self.skipTest("drive letters")
        own = tmpfs(self, "1m")
        write_files(own, {"foo.txt": FOO})
        result = run_tool(Case("", ["foo.txt", "120", FOO_MD5, "120", "Z:bar.txt", "00000012:3456"], {}, []),
                          own)
        self.assertEqual(lines_of(result.stdout), SUCCESS)
        with open(os.path.join(own, "bar.txt"), "rb") as f:
            self.assertEqual(f.read(), FOO_EXAMPLE)
        self.assertEqual(listing(own), {b"foo.txt", b"bar.txt"})

"""What a replacement keeps of the old file, whatever the folder passes on to a new one."""
import os
import stat
import subprocess
import tempfile
import unittest
from typing import Callable

from fixtures import FOO, FOO_EXAMPLE, FOO_MD5, mounted
from harness import SUCCESS, Case, build, lines_of, run_tool, write_files


class Attributes(unittest.TestCase):
    """A replacement is the old file with new bytes: owner, group, mode, access list, attributes, flags."""
    maxDiff = None

    @staticmethod
    def describe(path: str, kind: str) -> dict:
        """Everything a replacement must keep of a file: owner, group, mode, access list, extended
        attributes, inode flags (and on XFS its own flags and hints) and project."""
        def tool(*command) -> str:
            done = subprocess.run([*command, path], capture_output=True, text=True)
            return done.stdout.split()[0] if done.returncode == 0 and done.stdout else ""
        info = os.lstat(path)
        return {
            "owner": info.st_uid, "group": info.st_gid, "mode": oct(stat.S_IMODE(info.st_mode)),
            "access list": subprocess.run(["getfacl", "-cpn", path], capture_output=True, text=True).stdout,
            "attributes": {name: os.getxattr(path, name) for name in os.listxattr(path)},
            "flags": tool("lsattr", "-d"), "project": tool("lsattr", "-p", "-d"),
            # X says only that the file has extended attributes, which are compared above.
            "XFS flags": tool("xfs_io", "-r", "-c", "lsattr").replace("X", "-") if kind == "xfs" else "",
            "XFS hint": tool("xfs_io", "-r", "-c", "extsize") if kind == "xfs" else "",
        }

    def test_replacement_is_the_old_file_with_new_bytes(self) -> None:
        """Whatever the folder passes on to a new file, the replacement has exactly the old file's
        description; what it cannot be given is named on standard error."""
        if build.windows:
            self.skipTest("POSIX owners, access lists and inode flags")
        user = (2002, 2002, [])

        def run(command: list) -> Callable:
            return lambda folder: subprocess.run([part.replace("@", folder) for part in command], check=True,
                                                 capture_output=True)

        def owned(uid: int, gid: int, mode: int, name: str = "@/f") -> Callable:
            def change(folder: str) -> None:
                os.chown(name.replace("@", folder), uid, gid)
                os.chmod(name.replace("@", folder), mode)
            return change

        # (name, file system, setups in order (the file f in folder @ exists first), run as, what
        #  changes, what standard error names)
        rows = [
            ("a set-group folder, run by root", "ext4",
             [owned(0, 0, 0o664), owned(0, 3000, 0o2775, "@")], None, {}, ""),
            ("a set-group folder of a group the user is not in", "ext4",
             [owned(2002, 2002, 0o640), owned(0, 3000, 0o2777, "@")], user, {}, ""),
            ("a default access list", "ext4",
             [owned(0, 0, 0o640), run(["setfacl", "-d", "-m", "u:2002:rwx", "@"])], None, {}, ""),
            ("a default access list over a file with its own", "ext4",
             [owned(0, 0, 0o640), run(["setfacl", "-m", "u:2001:r", "@/f"]),
              run(["setfacl", "-d", "-m", "u:2002:rwx", "@"])], None, {}, ""),
            ("inheritable inode flags", "ext4", [run(["chattr", "+d", "+A", "+S", "@"])], None, {}, ""),
            ("inode flags of the file's own", "ext4", [run(["chattr", "+d", "@/f"])], None, {}, ""),
            ("inheritable inode flags on XFS", "xfs", [run(["chattr", "+d", "+A", "+S", "@"])], None, {}, ""),
            ("a project of the file's own", "xfs", [run(["chattr", "-p", "42", "@/f"])], None, {}, ""),
            ("a folder that passes on another project", "xfs", [run(["chattr", "-p", "42", "+P", "@"])], None,
             {"project": "42"}, "could not keep its project"),
            ("XFS's own flags and hints on the folder", "xfs",
             [run(["xfs_io", "-c", "chattr +f", "-c", "extsize 1m", "@"])], None, {}, ""),
            ("XFS's own flags on the file", "xfs", [run(["xfs_io", "-c", "chattr +f", "@/f"])], None, {}, ""),
            ("a default access list on XFS", "xfs", [run(["setfacl", "-d", "-m", "u:2002:rwx", "@"])], None, {}, ""),
            ("a no-copy-on-write folder", "btrfs", [run(["chattr", "+C", "@"])], None, {}, ""),
            ("a set-user file patched by a member of its group", "ext4",
             [owned(2001, 2100, 0o4775), owned(2002, 2002, 0o755, "@")], (2002, 2002, [2100]),
             {"owner": 2002, "mode": "0o775"},
             "could not keep its owner (it now belongs to you), its set-user or set-group bit"),
            ("an owner and a group the user cannot give", "ext4",
             [owned(2001, 2001, 0o666), owned(2002, 2002, 0o755, "@")], user,
             {"owner": 2002, "group": 2002, "mode": "0o606"},
             "could not keep its owner (it now belongs to you), its group (its new group has no permissions)"),
        ]
        options = {"ext4": ["-q", "-F", "-I", "256"], "xfs": ["-q", "-f"], "btrfs": ["-q", "-f"]}
        sizes = {"ext4": 16, "xfs": 300, "btrfs": 128}
        points = {}
        for name, kind, setups, run_as, changes, notice in rows:
            with self.subTest(name):
                if kind not in points:
                    points[kind] = mounted(self, kind, sizes[kind], options[kind])
                    os.chmod(os.path.dirname(points[kind]), 0o755)  # other users reach the folders too
                folder = tempfile.mkdtemp(dir=points[kind])
                os.chmod(folder, 0o755)
                write_files(folder, {"f": FOO})
                for setup in setups:
                    setup(folder)
                path = os.path.join(folder, "f")
                before = self.describe(path, kind)
                case = Case("", [path, "120", FOO_MD5, "120", path, "00000012:3456"], {}, [], run_as=run_as)
                result = run_tool(case, folder)
                self.assertEqual(lines_of(result.stdout), SUCCESS, result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), FOO_EXAMPLE)
                after = self.describe(path, kind)
                if changes:
                    # What cannot be kept is said, and nothing else changes.
                    self.assertEqual({k: after[k] for k in changes}, changes)
                    if "mode" in changes:  # the access list shows the mode's bits
                        if "group" in changes:
                            self.assertIn("group::---", after["access list"])
                        after["access list"] = before["access list"]
                    after.update({k: before[k] for k in changes})
                self.assertEqual(after, before)
                if notice:
                    self.assertIn(notice.encode(), result.stderr)
                    self.assertEqual(result.stderr.count(b"\n"), 1)
                else:
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(os.listdir(folder), ["f"])

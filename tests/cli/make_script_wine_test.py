"""The .cmd script and the folder set of the Windows build's vornbek-make.exe, run by Wine's cmd.exe
and vornbek.exe; tests/cli/run-under-wine runs them through make_test.py --windows-programs."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from make_fixtures import (FIFO, LINK, OTHER_LINK, TREE, TREE_LINES, TREE_UNMADE, WHOLE_HEAD, make_trees,
                           partial_set, tree_digests, tree_of, with_a_code_changed)
from make_harness import build, read_files, write_pair


CMD_NOT_FOUND = b"vornbek.exe is neither next to this script nor on the PATH"


class ScriptUnderWine(unittest.TestCase):
    """The .cmd script that vornbek-make.exe writes, run by Wine's cmd.exe with vornbek.exe beside it,
    on its PATH or nowhere, on the right source and a wrong one, and with a code changed by hand; and
    its set of two folders. Run by tests/cli/run-under-wine."""

    def test_cmd_script(self):
        make = os.path.join(build.windows_folder, "vornbek-make.exe")
        tool = os.path.join(build.windows_folder, "vornbek.exe")
        # Wine's drive Z: is the root of the file system.
        on_path = "Z:" + build.windows_folder.replace("/", "\\")
        temp = glob.glob(os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")),
                                      "drive_c", "users", "*", "Temp"))
        self.assertNotEqual(temp, [], "no temporary folder in the Wine prefix")
        name = "a (1) & b^ 'c'.bin"  # what cmd.exe would read as its own, outside quotes
        original, modified = b"original bytes", b"Original bytes, grown"
        # (where vornbek.exe is, what is wrong (None: nothing), exit status, what standard error holds).
        # A code changed by hand still proves the source: the new file's digest on the line refuses it.
        rows = [
            ("beside", None, 0, b""),
            ("beside", "another source", 1, b"Different file hash"),
            ("beside", "a code changed", 1, b"Compared successfully\r\nDifferent file hash"),
            ("on the PATH", None, 0, b""),
            ("on the PATH", "another source", 1, b"Different file hash"),
            ("nowhere", None, 1, CMD_NOT_FOUND),
        ]
        for where, wrong, status, says in rows:
            for in_place in (False, True):
                with self.subTest(where=where, wrong=wrong, in_place=in_place), \
                        tempfile.TemporaryDirectory() as folder:
                    write_pair(folder, name, original, "b.bin", modified)
                    options = ["--script", "--cmd"] + (["--in-place"] if in_place else [])
                    made = subprocess.run(["wine", make, *options, name, "b.bin"], cwd=folder,
                                          capture_output=True, timeout=120)
                    self.assertEqual(made.returncode, 0, made.stderr)
                    kit = os.path.join(folder, "kit")
                    os.mkdir(kit)
                    with open(os.path.join(kit, "patch.cmd"), "wb") as f:
                        f.write(with_a_code_changed(made.stdout) if wrong == "a code changed" else made.stdout)
                    if where == "beside":
                        shutil.copy(tool, kit)
                    env = dict(os.environ, WINEPATH=on_path if where == "on the PATH" else "")
                    env.pop("VORNBEK_REASONS", None)
                    destination = name if in_place else "b.bin"
                    if wrong == "another source":
                        with open(os.path.join(folder, name), "r+b") as f:
                            f.write(b"O")
                    elif not in_place:
                        os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                    before = read_files(folder, (name, "b.bin"))
                    ran = subprocess.run(["wine", "cmd", "/c", "kit\\patch.cmd"], cwd=folder, env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertEqual(ran.stdout, b"")
                    self.assertIn(says, ran.stderr)
                    after = read_files(folder, (name, "b.bin"))
                    if status == 0:
                        self.assertEqual(after[destination], modified)
                    else:
                        self.assertEqual(after, before, "a failed run changed a file")
                    left = [path for folder in temp for path in glob.glob(os.path.join(folder, "vornbek-*"))]
                    self.assertEqual(left, [], "the script left its record of vornbek's output behind")

    def make_cmd_script(self, folder, *arguments) -> bytes:
        made = subprocess.run(["wine", os.path.join(build.windows_folder, "vornbek-make.exe"), "--script", "--cmd",
                               *arguments], cwd=folder, capture_output=True, timeout=120)
        self.assertEqual((made.returncode, made.stderr), (0, b""))
        return made.stdout

    def test_cmd_script_looks_beside_its_own_file_alone(self):
        """vornbek.exe next to the script runs only when cmd.exe runs the script as a batch file,
        however it is named. Its lines read from standard input run nothing: there %~dp0, a variable
        not set and a for variable stay as they stand and name files here. A decoy vornbek.exe here
        is the real one, which would patch; on the PATH it is vornbek-make.exe, which would fail."""
        tool = os.path.join(build.windows_folder, "vornbek.exe")
        # (how the script is run, cmd.exe's arguments (none: the script is piped in), where the script
        # is, the folder of the vornbek.exe next to it (None: decoys here), exit status, what standard
        # error holds)
        rows = [
            ("read from standard input", [], None, None, 1, b"This script runs as a batch file"),
            ("by its path", ["/c", "kit\\patch.cmd"], "kit/patch.cmd", "kit", 0, b""),
            ("by its name, here", ["/c", "patch.cmd"], "patch.cmd", ".", 0, b""),
            ("by its name alone, here", ["/c", "patch"], "patch.cmd", ".", 0, b""),
            ("in a folder named ~root", ["/c", "~root\\patch.cmd"], "~root/patch.cmd", "~root", 0, b""),
            ("named -patch.cmd", ["/c", "-patch.cmd"], "-patch.cmd", ".", 0, b""),
        ]
        with tempfile.TemporaryDirectory() as decoys:
            shutil.copy(os.path.join(build.windows_folder, "vornbek-make.exe"), os.path.join(decoys, "vornbek.exe"))
            for how, arguments, script_at, beside, status, says in rows:
                with self.subTest(how=how), tempfile.TemporaryDirectory() as folder:
                    write_pair(folder, "a.bin", b"original", "b.bin", b"Original")
                    script = self.make_cmd_script(folder, "a.bin", "b.bin")
                    os.remove(os.path.join(folder, "b.bin"))  # the script must make it again
                    if script_at is None:
                        for decoy in ("%~dp0vornbek.exe", "%vornbek%", "%vornbek%.exe", "%%~$PATH:P"):
                            shutil.copy(tool, os.path.join(folder, decoy))
                        with open(os.path.join(decoys, "patch.cmd"), "wb") as f:
                            f.write(script)
                    else:
                        os.makedirs(os.path.join(folder, os.path.dirname(script_at)), exist_ok=True)
                        with open(os.path.join(folder, script_at), "wb") as f:
                            f.write(script)
                        shutil.copy(tool, os.path.join(folder, beside))
                    env = dict(os.environ, WINEPATH="Z:" + decoys.replace("/", "\\"))
                    env.pop("VORNBEK_REASONS", None)
                    # From a file: Wine's cmd.exe reads nothing from a pipe.
                    with open(os.path.join(decoys, "patch.cmd") if script_at is None else os.devnull, "rb") as lines:
                        ran = subprocess.run(["wine", "cmd", *arguments], stdin=lines, cwd=folder, env=env,
                                             capture_output=True, timeout=120)
                    self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertIn(says, ran.stderr)
                    self.assertEqual(read_files(folder, ["b.bin"]), {} if status else {"b.bin": b"Original"})

    def test_cmd_script_with_names(self):
        """Names that a POSIX shell would expand or a program read as an option are plain words to
        cmd.exe: the script patches the file so named."""
        for name in ("~", "~root\\x", "-", "-n", "--help"):
            for in_place in (False, True):
                with self.subTest(name=name, in_place=in_place), tempfile.TemporaryDirectory() as folder:
                    path = name.replace("\\", "/")
                    os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
                    write_pair(folder, path, b"abc", "modified.bin", b"abd!")
                    options = ["--in-place"] if in_place else []
                    script = self.make_cmd_script(folder, *options, "--", name, "modified.bin")
                    with open(os.path.join(folder, "patch.cmd"), "wb") as f:
                        f.write(script)
                    shutil.copy(os.path.join(build.windows_folder, "vornbek.exe"), folder)
                    if not in_place:
                        os.remove(os.path.join(folder, "modified.bin"))
                    env = dict(os.environ, WINEPATH="")
                    env.pop("VORNBEK_REASONS", None)
                    ran = subprocess.run(["wine", "cmd", "/c", "patch.cmd"], cwd=folder, env=env,
                                         capture_output=True, timeout=120)
                    self.assertEqual((ran.returncode, ran.stdout), (0, b""), ran.stderr)
                    destination = path if in_place else "modified.bin"
                    self.assertEqual(read_files(folder, [path, "modified.bin"]),
                                     {path: b"abc", "modified.bin": b"abd!", destination: b"abd!"})

    def test_folder_set(self):
        """vornbek-make.exe over two folders, its listing Win32's: the same set as on Linux, less the link
        and the pipe, its lines ended in CR LF; no set where a difference has no line, and with --partial
        the set all the same. vornbek.exe applies the whole set, new files from NUL among its lines."""
        make = os.path.join(build.windows_folder, "vornbek-make.exe")
        digests = tree_digests()
        cmd_lines = TREE_LINES.format(p="\\", n="NUL", q='"', **digests)
        rows = [row for row in TREE if LINK not in row[1:] and FIFO not in row[1:] and OTHER_LINK not in row[1:]]
        unmade = [each for each in TREE_UNMADE if each[0] != "moved-link"]
        whole = [row for row in rows if row[0].split("/")[0] not in dict(unmade)]
        # (rows, options, the set, exit status)
        cases = [(rows, ("--partial",), partial_set(unmade, cmd_lines, cmd=True), 1), (rows, (), "", 1),
                 (whole, (), WHOLE_HEAD.format(c="REM") + cmd_lines, 0)]
        for rows, options, expected, status in cases:
            with self.subTest(options=options, rows=len(rows)), tempfile.TemporaryDirectory() as folder:
                make_trees(folder, rows)
                made = subprocess.run(["wine", make, "--cmd", *options, "old", "new"], cwd=folder, capture_output=True,
                                      timeout=120)
                self.assertEqual(made.stdout.decode().replace("\r\n", "\n"), expected)
                self.assertEqual(made.returncode, status, made.stderr)
                if status != 0:
                    continue
                self.assertTrue(made.stdout.endswith(b"\r\n"))
                with open(os.path.join(folder, "the.set"), "wb") as f:
                    f.write(made.stdout)
                ran = subprocess.run(["wine", os.path.join(build.windows_folder, "vornbek.exe"), "--set", "..\\the.set"],
                                     cwd=os.path.join(folder, "old"), capture_output=True, timeout=120)
                self.assertEqual(ran.stdout.replace(b"\r\n", b"\n").splitlines()[-1], b"Patched successfully",
                                 ran.stdout)
                self.assertEqual(tree_of(os.path.join(folder, "old")), tree_of(os.path.join(folder, "new")))

    def test_cmd_scripts_run_at_once(self):
        """Scripts started in the same second, when cmd.exe's %RANDOM% starts alike in each: every
        one keeps its own record of vornbek's output and ends as its own run did."""
        make = os.path.join(build.windows_folder, "vornbek-make.exe")
        original, modified = b"original bytes", b"Original bytes, grown"
        with tempfile.TemporaryDirectory() as top:
            runs = []
            for i in range(6):
                folder = os.path.join(top, str(i))
                os.mkdir(folder)
                write_pair(folder, "a.bin", original, "b.bin", modified)
                made = subprocess.run(["wine", make, "--script", "--cmd", "a.bin", "b.bin"], cwd=folder,
                                      capture_output=True, timeout=120)
                self.assertEqual(made.returncode, 0, made.stderr)
                with open(os.path.join(folder, "patch.cmd"), "wb") as f:
                    f.write(made.stdout)
                shutil.copy(os.path.join(build.windows_folder, "vornbek.exe"), folder)
                os.remove(os.path.join(folder, "b.bin"))
                right = i % 2 == 0
                if not right:
                    with open(os.path.join(folder, "a.bin"), "r+b") as f:
                        f.write(b"O")
                runs.append((folder, right))
            env = dict(os.environ, WINEPATH="")
            env.pop("VORNBEK_REASONS", None)
            started = [subprocess.Popen(["wine", "cmd", "/c", "patch.cmd"], cwd=folder, env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for folder, _ in runs]
            for (folder, right), run in zip(runs, started):
                _, stderr = run.communicate(timeout=120)
                with self.subTest(folder=os.path.basename(folder), right=right):
                    patched = os.path.exists(os.path.join(folder, "b.bin"))
                    self.assertEqual((run.returncode, patched), (0, True) if right else (1, False), stderr)

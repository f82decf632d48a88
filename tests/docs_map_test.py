#!/usr/bin/env python3
"""docs/development.md's map of the code against the tree it maps.

The map is a table, a row per folder. It must name every folder of the code (each folder under
src/, web/ and tests/, and each top folder), and every file it names must still be there: a map that
sends a newcomer to a file that moved is worse than none. The folders of the page's and the
Worker's scripts are maps themselves: each of their scripts is named in its row.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
# Folders every file of which the row names, since the row tells what each of them is for.
NAMED_FILE_BY_FILE = ("web/page", "web/worker")
# A word in backticks that names a file: a name with one of the code's extensions.
FILE_NAME = re.compile(r"^[\w./-]+\.(?:h|cpp|c|js|py|cmake|txt|html|css|md)$")
ROW = re.compile(r"^\| `([^`]+)` \|(.*)\|\s*$")


def tracked_files(root: pathlib.Path) -> list:
    """The repository's files, relative to root: what git tracks, or, outside a clone, what the
    folder holds but what builds leave."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], capture_output=True, check=True)
        return [pathlib.PurePosixPath(name) for name in listed.stdout.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        return [pathlib.PurePosixPath(path.relative_to(root).as_posix()) for path in root.rglob("*")
                if path.is_file() and not any(part.startswith(("build", ".git")) for part in path.parts)]


def near(folder: str, row: str) -> bool:
    """Whether folder is row's folder, one in it, or one it sits in."""
    return folder == row or folder.startswith(row + "/") or row.startswith(folder + "/")


def map_rows(text: str) -> dict:
    """Each row of the "Code layout" table: its folder and the words in backticks it holds."""
    section = text.split("## Code layout", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        match = ROW.match(line)
        if match:
            rows[match.group(1)] = re.findall(r"`([^`]+)`", match.group(2))
    return rows


class CodeMap(unittest.TestCase):
    def setUp(self) -> None:
        self.files = tracked_files(REPOSITORY)
        self.rows = map_rows((REPOSITORY / "docs" / "development.md").read_text(encoding="utf-8"))

    def test_every_folder_of_the_code_has_a_row(self) -> None:
        folders = set()
        for path in self.files:
            folder = str(path.parent)
            if folder != "." and folder.split("/")[0] not in ("src", "web", "tests"):
                folder = folder.split("/")[0]  # a deeper folder elsewhere is its top folder's concern
            folders.add(folder)
        folders.discard(".")
        self.assertEqual(sorted(folders - set(self.rows)), [], "folders the map does not name")

    def test_every_file_the_map_names_is_there(self) -> None:
        for folder, words in self.rows.items():
            for word in filter(FILE_NAME.match, words):
                with self.subTest(folder=folder, name=word):
                    # A name with a folder is the repository's path; a bare name is a file of the
                    # row's folder, of a folder in it, or of a folder it sits in (web's assemble.py).
                    found = any(str(path) == word if "/" in word else
                                path.name == word and near(str(path.parent), folder) for path in self.files)
                    self.assertTrue(found, f"the map's row for {folder} names {word}, which is not there")

    def test_the_scripts_rows_name_each_script(self) -> None:
        for folder in NAMED_FILE_BY_FILE:
            with self.subTest(folder=folder):
                scripts = {path.name for path in self.files if str(path.parent) == folder}
                self.assertEqual(sorted(scripts - set(self.rows.get(folder, []))), [],
                                 f"scripts of {folder} its row does not name")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repository", type=pathlib.Path, default=REPOSITORY)
    options, rest = parser.parse_known_args()
    REPOSITORY = options.repository.resolve()
    unittest.main(argv=[sys.argv[0]] + rest)

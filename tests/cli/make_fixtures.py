"""What the folder-set tests of vornbek-make are made of: a tree of every kind of difference on each
side, the lines and the heads of its sets, what standard error says of what no line makes, and the
trees made and read back."""
import os
import re
import stat

from make_harness import md5_upper


FOLDER = "folder"  # a row's entry that is a folder
LINK = "link"  # a row's entry that is a symbolic link to changed.bin
OTHER_LINK = "other link"  # a row's entry that is a symbolic link to same.bin
FIFO = "fifo"  # a row's entry that is a named pipe
HARD_LINK = "hard link"  # (HARD_LINK, path): a row's entry that is a hard link to an earlier row's file, on its side

# A tree on each side: (path, what ORIGINAL has there, what MODIFIED has there), None where it has
# nothing. Folders on the way are made as they are needed.
TREE = [
    ("changed.bin", b"abc", b"abd"),
    ("same.bin", b"same", b"same"),
    ("left.bin", b"x", None),
    ("right.bin", None, b"y"),
    ("nested/deeper/file.txt", b"one", b"One"),
    ("nested/same.txt", b"s", b"s"),
    ("new-folder/n", None, b"n"),
    ("it's a name.txt", b"q", b"Q"),
    ("empty", b"", b"grown"),
    ("link", LINK, LINK),
    ("moved-link", LINK, OTHER_LINK),
    ("a-b", b"1", b"2"),  # before a/c: the order is the whole path's bytes, and - is before /
    ("a/c", b"1", b"2"),
    ("kind", FOLDER, b"file"),
    ("only-left", FOLDER, None),
    ("shorter.bin", b"long", b"lo"),
    ("fifo", FIFO, FIFO),
]
# TREE's differences that no line makes, in the order of their paths, and why.
TREE_UNMADE = [
    ("kind", "it is a folder in ORIGINAL and a file in MODIFIED; a line patches a file's bytes, and turns no "
     "folder into a file or a file into a folder"),
    ("left.bin", "it is only in ORIGINAL (a file); no line removes anything"),
    ("moved-link", "it is a symbolic link in ORIGINAL and in MODIFIED, with another target; vornbek-make follows "
     "no symbolic link, and no line makes one"),
    ("new-folder", "it is only in MODIFIED (a folder); a line makes only a file, in a folder that is there"),
    ("only-left", "it is only in ORIGINAL (a folder); no line removes anything"),
    ("shorter.bin", "'new/shorter.bin' is shorter than 'old/shorter.bin'; vornbek never makes a file shorter "
     "than its source"),
]
# TREE's lines, with {p} for the path separator and {n} for the empty source of each form; tree_digests()
# fills in the digests.
TREE_LINES = """\
vornbek a-b 1 {d1} 1 a-b md5={d2} 00000000:32
vornbek a{p}c 1 {d1} 1 a{p}c md5={d2} 00000000:32
vornbek changed.bin 3 {dabc} 3 changed.bin md5={dabd} 00000002:64
vornbek empty 0 {dempty} 5 empty md5={dgrown} 00000000:67726F776E
vornbek {q}it's a name.txt{q} 1 {dq} 1 {q}it's a name.txt{q} md5={dQ} 00000000:51
vornbek nested{p}deeper{p}file.txt 3 {done} 3 nested{p}deeper{p}file.txt md5={dOne} 00000000:4F
vornbek {n} 0 {dempty} 1 right.bin md5={dy} 00000000:79
"""


def tree_digests() -> dict:
    """The digests that TREE_LINES names: each file's before, and after as its line's md5= says."""
    return {"dempty": md5_upper(b""), "d1": md5_upper(b"1"), "d2": md5_upper(b"2"), "dabc": md5_upper(b"abc"),
            "dabd": md5_upper(b"abd"), "dgrown": md5_upper(b"grown"), "dq": md5_upper(b"q"), "dQ": md5_upper(b"Q"),
            "done": md5_upper(b"one"), "dOne": md5_upper(b"One"), "dy": md5_upper(b"y")}


WHOLE_HEAD = ("{c} A vornbek set made by vornbek-make: it turns the files of 'old' into those of 'new'. "
              "Run it in 'old' with: vornbek --set FILE\n"
              "{c} vornbek-make follows no symbolic link; every difference between the folders has a line below.\n")
PARTIAL_HEAD = ("{c} A partial vornbek set made by vornbek-make --partial: it turns the files of 'old' into those "
                "of 'new' but for {count}, which it leaves as {they}. Run it in 'old' with: vornbek --set FILE\n")
NO_SET = ("vornbek-make: no set written: {count} no line, and a set that leaves them would not make MODIFIED; "
          "vornbek-make --partial writes it all the same\n")
PARTIAL = "vornbek-make: the set is partial: {count} no line; its first comments say which\n"


def count_of(unmade) -> dict:
    """The words a head and standard error use for so many differences without a line."""
    return {"count": "%d difference%s" % (len(unmade), "" if len(unmade) == 1 else "s"),
            "they": "it is" if len(unmade) == 1 else "they are"}


def partial_set(unmade, lines: str, cmd: bool = False) -> str:
    """The text of a partial set that leaves unmade, the (path, why) of each, and holds lines."""
    comment = "REM" if cmd else "#"
    text = PARTIAL_HEAD.format(c=comment, **count_of(unmade))
    for path, why in unmade:
        text += "%s no line for '%s': %s\n" % (comment, path.replace("/", "\\") if cmd else path, why)
    return text + lines


def unmade_said(unmade, partial: bool) -> bytes:
    """What standard error says of a folder pair with the differences unmade, and with or without
    --partial."""
    said = "".join("vornbek-make: no line for '%s': %s\n" % each for each in unmade)
    counted = count_of(unmade)["count"] + (" has" if len(unmade) == 1 else " have")
    return (said + (PARTIAL if partial else NO_SET).format(count=counted)).encode()


def make_trees(folder: str, rows) -> None:
    """Makes folder/old and folder/new from rows of (path, original, modified)."""
    for side, index in (("old", 1), ("new", 2)):
        os.makedirs(os.path.join(folder, side))
        for row in rows:
            entry, path = row[index], os.path.join(folder, side, row[0])
            if entry is None:
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if entry == FOLDER:
                os.makedirs(path)
            elif entry in (LINK, OTHER_LINK):
                os.symlink("changed.bin" if entry == LINK else "same.bin", path)
            elif entry == FIFO:
                os.mkfifo(path)  # no writer ever comes: the walk must not open it
            elif isinstance(entry, tuple) and entry[0] == HARD_LINK:
                os.link(os.path.join(folder, side, entry[1]), path)
            else:
                with open(path, "wb") as f:
                    f.write(entry)


def tree_of(root: str) -> dict:
    """Every entry under root by its path: a file's bytes, a link's target, or what else it is."""
    found = {}
    for top, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(top, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = ("folder",)
            elif stat.S_ISFIFO(os.lstat(path).st_mode):
                found[key] = ("fifo",)
            else:
                with open(path, "rb") as f:
                    found[key] = ("file", f.read())
    return found


def with_a_code_changed(text: bytes) -> bytes:
    """text with the last digit of its last patch code changed, as a slip of a hand that copies it
    might: the source still proves, and the file the line makes is no longer MODIFIED."""
    last = list(re.finditer(rb"\b[0-9A-F]{8,16}:[0-9A-F]+", text))[-1]
    digit = text[last.end() - 1:last.end()]
    other = b"%X" % ((int(digit, 16) + 1) % 16)
    return text[:last.end() - 1] + other + text[last.end():]

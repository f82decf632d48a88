"""A set's record in a crash state that the runners made real: its files are written anew, while on a
disk a file keeps its number, owner and times through a power loss. So that the next run of the set
judges the state as it would judge the disk, the record's numbers are carried over to the files that
stand for them."""
import os


def carry_over(record_path, dests, content_of, new_of, old_of, path_of):
    """Rewrites the record at record_path (a made-real crash state's) so that each line's new file and
    proven destination are named by the numbers their stand-ins have. dests[i] is the destination of
    the set's line i + 1; content_of(name) is what the state holds under a name (None for nothing);
    new_of(dest) and old_of(dest) are a destination's bytes after the set and before it (None for a
    new one); path_of(name) is where the state made that name real. A file the state does not hold
    is named by the number 0, which no file has."""
    with open(record_path) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines[2:], start=2):
        words = line.split(" ")
        if len(words) < 8 or words[0] == "folder":
            continue
        dest = dests[int(words[0]) - 1]
        hidden = os.path.join(os.path.dirname(dest), words[1])
        # The new file: under its hidden name, which no other file ever has, or in place.
        made = hidden if content_of(hidden) is not None else dest if content_of(dest) == new_of(dest) else None
        words[3:8] = stand_in(path_of(made) if made else None, words[3:8], made=True)
        if words[2] == "over":
            proven = dest if old_of(dest) is not None and content_of(dest) == old_of(dest) else None
            words[8:13] = stand_in(path_of(proven) if proven else None, words[8:13], made=False)
        lines[i] = " ".join(words)
    with open(record_path, "w") as f:
        f.write("\n".join(lines))


def stand_in(path, words, made):
    """A look's words ("VOLUME FILE OWNER SIZE MODIFIED", or "VOLUME FILE SIZE MODIFIED CHANGED")
    for the file at path: its size as the record says, the rest as the file has it."""
    if path is None:
        return [words[0], "0"] + words[2:]
    info = os.lstat(path)
    if made:
        return [str(info.st_dev), str(info.st_ino), str(info.st_uid), words[3], str(info.st_mtime_ns)]
    return [str(info.st_dev), str(info.st_ino), words[2], str(info.st_mtime_ns), str(info.st_ctime_ns)]

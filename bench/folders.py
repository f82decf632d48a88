#!/usr/bin/env python3
"""vornbek-make on two folders in the shape of a documentation tree, against `diff -rq` on the same two.

About 6,000 small files (most of 1 to 30 KB, some larger, a few past a piece of 1 MiB) in about 80
folders up to four deep; the copy has five files edited in place and two grown. The files are read
once before the timing, so both programs find them in the page cache. Runs of
`vornbek-make old new >/dev/null` alternate with `diff -rq old new >/dev/null` in the trees' folder;
prints the median wall time of each and their ratio beside the goal.
Usage: bench/folders.py --program build/bench/vornbek-make [--folder /dev/shm] [--pairs 9] [--files 6000]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 1.5


def folders(rng, count):
    """Returns count relative folder paths, a tree of them up to four deep."""
    paths = [""]
    while len(paths) < count + 1:
        parent = rng.choice([p for p in paths if p.count("/") < 3])
        name = f"{rng.choice(['guide', 'api', 'ref', 'howto', 'topics', 'images', 'intro'])}{len(paths):02d}"
        paths.append(f"{parent}/{name}" if parent else name)
    return paths


def size_of(rng):
    """A file's size as a documentation tree has them: most small pages, some larger, a few large."""
    roll = rng.random()
    if roll < 0.9:
        return rng.randint(1_000, 30_000)
    if roll < 0.995:
        return rng.randint(30_000, 150_000)
    return rng.randint(150_000, 1_500_000)


def make_trees(folder, count):
    """Writes old/ with count files and new/ as its copy with 5 files edited in place and 2 grown; returns
    the number of files that differ."""
    rng = random.Random(20261214)
    places = folders(rng, 80)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
    text = (" ".join(rng.choice(words) for _ in range(600_000)) + "\n").encode()
    names = []
    for i in range(count):
        place = rng.choice(places)
        name = os.path.join(place, f"page{i:05d}.html")
        size = size_of(rng)
        start = rng.randrange(0, len(text) - size)
        path = os.path.join(folder, "old", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text[start:start + size])
        names.append(name)
    shutil.copytree(os.path.join(folder, "old"), os.path.join(folder, "new"))
    changed = rng.sample(names, 7)
    for k, name in enumerate(changed):
        path = os.path.join(folder, "new", name)
        with open(path, "r+b") as f:
            size = os.fstat(f.fileno()).st_size
            if k < 5:  # a few words rewritten, the size kept
                f.seek(rng.randrange(0, size - 16))
                f.write(b"edited here")
            else:  # a paragraph added at the end
                f.seek(size)
                f.write(b"\n<p>A paragraph added at the end of the page.</p>\n")
    return len(changed)


def timed(command, cwd, output=subprocess.DEVNULL):
    """Runs command in cwd; returns its wall time, its CPU time and its exit status (and its output, when
    output is subprocess.PIPE)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=output, stderr=subprocess.DEVNULL)
    said = process.stdout.read() if process.stdout else b""
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if process.stdout:
        process.stdout.close()
    return elapsed, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status), said


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--folder", default="/dev/shm")
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--files", type=int, default=6000)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    with tempfile.TemporaryDirectory(dir=options.folder, prefix="vornbek-folders-") as folder:
        differing = make_trees(folder, options.files)
        make = [program, "old", "new"]
        diff = ["diff", "-rq", "old", "new"]
        # Once each untimed: the page cache holds both trees, and the outputs show the work is the same.
        _, _, status, said = timed(make, folder, subprocess.PIPE)
        lines = [line for line in said.splitlines() if line.startswith(b"vornbek ")]
        if status != 0 or len(lines) != differing:
            sys.exit(f"vornbek-make: status {status}, {len(lines)} lines for {differing} files that differ")
        _, _, status, said = timed(diff, folder, subprocess.PIPE)
        if status != 1 or len(said.splitlines()) != differing:
            sys.exit(f"diff -rq: status {status}, {len(said.splitlines())} files said to differ")
        wall = {"make": [], "diff": []}
        cpu = {"make": [], "diff": []}
        for _ in range(options.pairs):
            for kind, command in (("make", make), ("diff", diff)):
                elapsed, used, _, _ = timed(command, folder)
                wall[kind].append(elapsed)
                cpu[kind].append(used)
    m, d = statistics.median(wall["make"]), statistics.median(wall["diff"])
    cm, cd = statistics.median(cpu["make"]), statistics.median(cpu["diff"])
    verdict = "met" if m / d <= GOAL else "missed"
    print(f"{options.files} files, {differing} differing: vornbek-make {m:.3f} s ({cm:.3f} CPU-s), diff -rq {d:.3f} s "
          f"({cd:.3f} CPU-s), ratio {m / d:.2f} (goal ≤ {GOAL}: {verdict}; CPU {cm / cd:.2f}); medians of "
          f"{options.pairs} alternating runs, load {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()

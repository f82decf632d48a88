#!/usr/bin/env python3
"""Two builds of vornbek against each other, for a change meant to cost nothing: each patches the
same file in place (a code that writes the byte already there), in turn, and the medians are set
side by side. (Peak memory is end_to_end.py's: a child's maximum counts its parent's before exec.)

    bench/compare_builds.py BEFORE AFTER [--pairs 5]
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time

MIB = 1 << 20


def make(path, size):
    block = bytes((i * 131 + 7) % 251 for i in range(MIB))
    md5 = hashlib.md5()
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
            md5.update(block)
        rest = block[:size % MIB]
        f.write(rest)
        md5.update(rest)
    return md5.hexdigest(), "00000000:%02X" % block[0]


def run(program, path, size, md5, code):
    """Wall time of one run, which must patch."""
    start = time.perf_counter()
    process = subprocess.Popen([program, path, str(size), md5, str(size), path, code],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read()
    status = process.wait()
    elapsed = time.perf_counter() - start
    process.stdout.close()
    if status != 0 or out.splitlines()[-1:] != [b"Patched successfully"]:
        sys.exit(f"{program} did not patch {path}: {out!r}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--pairs", type=int, default=5)
    options = parser.parse_args()
    rows = [("tmpfs, 256 MiB", "/dev/shm", 256 * MIB, options.pairs),
            ("tmpfs, 1 GiB", "/dev/shm", 1024 * MIB, options.pairs),
            ("disk, 256 MiB", "/var/tmp", 256 * MIB, options.pairs),
            ("120-byte patch", "/dev/shm", 120, 40)]
    print("| row | before | after |\n|---|---|---|")
    for label, folder, size, pairs in rows:
        path = os.path.join(folder, f"vornbek-compare-{os.getpid()}.bin")
        md5, code = make(path, size)
        times = {options.before: [], options.after: []}
        try:
            for i in range(pairs):
                order = (options.before, options.after) if i % 2 == 0 else (options.after, options.before)
                for program in order:
                    times[program].append(run(program, path, size, md5, code))
        finally:
            os.remove(path)
        unit, scale = ("ms", 1e3) if size < MIB else ("s", 1)
        shown = [f"{statistics.median(times[p]) * scale:.3f} {unit}"
                 for p in (options.before, options.after)]
        print(f"| {label} (median of {pairs}) | {shown[0]} | {shown[1]} |")


if __name__ == "__main__":
    main()

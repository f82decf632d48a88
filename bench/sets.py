#!/usr/bin/env python3
"""A set against the same lines run one by one: a thousand files of 64 KiB, and two files of 1 GiB.

Each row patches every file in place, one byte each, alternating the set (`vornbek --set`) with the
lines run one after another; the files are put back between runs, outside the timing. Prints the
median wall time of each and the peak resident memory (for the lines, the largest of any one run).
Usage: bench/sets.py --program build/bench/vornbek [--folder /dev/shm] [--pairs 3] [--big-mib 1024]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def run(command, cwd):
    """Runs command; returns its wall time and peak resident memory in KiB, and its last line."""
    # GNU time measures the program alone: a forked Python counts its own pages until the exec.
    with tempfile.NamedTemporaryFile("r") as measured:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured.name] + command, cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        peak = int(measured.read().split()[-1])
    last = result.stdout.decode().splitlines()[-1] if result.stdout else ""
    return elapsed, peak, last, result.returncode


def make_row(folder, count, size):
    """Writes count files of size bytes and the lines that change one byte in each; returns the lines."""
    lines = []
    for i in range(count):
        name = f"f{i:04d}.bin"
        data = os.urandom(min(size, 1 << 20)) * (size // min(size, 1 << 20))
        with open(os.path.join(folder, "originals", name), "wb") as f:
            f.write(data)
        digest = hashlib.md5(data).hexdigest()
        lines.append(["vornbek", name, str(size), digest, str(size), name, f"{size // 2:08X}:{(data[size // 2] ^ 0xFF):02X}"])
    with open(os.path.join(folder, "set.txt"), "w") as f:
        f.write("".join(" ".join(words) + "\n" for words in lines))
    return lines


def restore(folder):
    work = os.path.join(folder, "work")
    for name in os.listdir(os.path.join(folder, "originals")):
        shutil.copyfile(os.path.join(folder, "originals", name), os.path.join(work, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--folder", default="/dev/shm")
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--big-mib", type=int, default=1024)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    print(f"load {os.getloadavg()[0]:.2f}")
    for label, count, size in [("1000 files of 64 KiB", 1000, 64 << 10),
                               (f"2 files of {options.big_mib} MiB", 2, options.big_mib << 20)]:
        with tempfile.TemporaryDirectory(dir=options.folder) as folder:
            os.mkdir(os.path.join(folder, "originals"))
            work = os.path.join(folder, "work")
            os.mkdir(work)
            lines = make_row(folder, count, size)
            shutil.move(os.path.join(folder, "set.txt"), os.path.join(work, "set.txt"))
            times = {"set": [], "lines": []}
            memory = {"set": 0, "lines": 0}
            for _ in range(options.pairs):
                for kind in ("set", "lines"):
                    restore(folder)
                    if kind == "set":
                        elapsed, peak, last, status = run([program, "--set", "set.txt"], work)
                        assert last == "Patched successfully" and status == 0, last
                    else:
                        elapsed = 0.0
                        peak = 0
                        for words in lines:
                            one, one_peak, last, status = run([program] + words[1:], work)
                            assert last == "Patched successfully" and status == 0, last
                            elapsed += one
                            peak = max(peak, one_peak)
                    times[kind].append(elapsed)
                    memory[kind] = max(memory[kind], peak)
            s, l = statistics.median(times["set"]), statistics.median(times["lines"])
            print(f"{label}: set {s:.3f} s, {memory['set'] / 1024:.1f} MiB; the lines one by one {l:.3f} s, "
                  f"{memory['lines'] / 1024:.1f} MiB at most; set/lines {s / l:.2f}")


if __name__ == "__main__":
    main()

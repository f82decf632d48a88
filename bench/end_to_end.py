#!/usr/bin/env python3
"""End-to-end timing of vornbek against the limit of its job, on tmpfs.

For each source size, the tool (newsize 4 KiB larger, one patch code) alternates with `openssl md5`
on the same file, and with a plain shell pipeline doing the same job (md5sum, cp, truncate, dd).
The previous run's output is removed before each run, so that no contender pays for memory its
predecessor still holds (on a virtual machine, first touch of memory just freed is slow). It
prints the median wall times, their ratios and the tool's peak resident memory. A 120-byte patch is
compared with `md5sum` on the same file, for the cost of start-up.
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def timed(command, **kwargs):
    """Runs command; returns its wall time and peak resident memory in KiB."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    output = process.stdout.read()
    process.stdout.close()
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"{command[0]} failed with status {process.returncode}")
    return elapsed, usage.ru_maxrss, output


def make_source(folder, size):
    path = os.path.join(folder, f"src-{size}.bin")
    md5 = hashlib.md5()
    with open(path, "wb") as f:
        chunk = os.urandom(MIB)
        for i in range(0, size, MIB):
            piece = chunk[: min(MIB, size - i)]
            f.write(piece)
            md5.update(piece)
    return path, md5.hexdigest()


def compare(program, folder, size, pairs):
    source, digest = make_source(folder, size)
    destination = os.path.join(folder, "dst.bin")
    newsize = size + 4096
    offset = size // 2
    tool = [program, source, str(size), digest, str(newsize), destination, f"{offset:08X}:AB"]
    reference = ["openssl", "md5", source]
    shell = ["bash", "-c",
             f'[ "$(md5sum < "$1" | cut -c1-32)" = {digest} ] && cp "$1" "$2" && truncate -s {newsize} "$2"'
             f' && printf "\\xab" | dd of="$2" bs=1 seek={offset} conv=notrunc status=none',
             "pipeline", source, destination]
    times = {"tool": [], "openssl": [], "pipeline": []}
    peak = 0

    def fresh():
        # Every contender starts without the last one's output holding memory.
        if os.path.exists(destination):
            os.remove(destination)

    timed(tool)  # warm the page cache and the binary
    for _ in range(pairs):
        fresh()
        elapsed, rss, output = timed(tool)
        if b"Patched successfully" not in output:
            sys.exit(f"the tool failed: {output!r}")
        times["tool"].append(elapsed)
        peak = max(peak, rss)
        fresh()
        times["openssl"].append(timed(reference)[0])
        fresh()
        times["pipeline"].append(timed(shell)[0])
    os.remove(source)
    os.remove(destination)
    medians = {k: statistics.median(v) for k, v in times.items()}
    fastest = {k: min(v) for k, v in times.items()}
    return medians, fastest, peak, newsize


def small_patch(program, folder, runs):
    data = bytes(range(120))
    source = os.path.join(folder, "small.bin")
    with open(source, "wb") as f:
        f.write(data)
    digest = hashlib.md5(data).hexdigest()
    tool = [program, source, "120", digest, "120", os.path.join(folder, "small-out.bin"), "00000012:3456"]
    reference = ["md5sum", source]
    tool_times, reference_times = [], []
    for _ in range(runs):
        tool_times.append(timed(tool)[0])
        reference_times.append(timed(reference)[0])
    return statistics.median(tool_times), statistics.median(reference_times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--folder", default="/dev/shm", help="a tmpfs folder for the files")
    parser.add_argument("--sizes", default="256,1024", help="source sizes in MiB")
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    with tempfile.TemporaryDirectory(dir=args.folder, prefix="vornbek-bench-") as folder:
        print("| source | | vornbek | openssl md5 | ratio | shell pipeline | ratio | peak memory | imageSize + 8 MiB |")
        print("|---|---|---|---|---|---|---|---|---|")
        for mib in (int(s) for s in args.sizes.split(",")):
            medians, fastest, peak, newsize = compare(program, folder, mib * MIB, args.pairs)
            for label, t in (("median", medians), ("fastest", fastest)):
                print(f"| {mib} MiB | {label} | {t['tool']:.3f} s | {t['openssl']:.3f} s | "
                      f"{t['tool'] / t['openssl']:.2f} | {t['pipeline']:.3f} s | "
                      f"{t['tool'] / t['pipeline']:.2f} | {peak / 1024:.1f} MiB | "
                      f"{(newsize + 8 * MIB) / MIB:.1f} MiB |", flush=True)
        tool, reference = small_patch(program, folder, 40)
        print()
        print("| 120-byte patch | vornbek | md5sum | ratio |")
        print("|---|---|---|---|")
        print(f"| median of 40 | {tool * 1000:.2f} ms | {reference * 1000:.2f} ms | {tool / reference:.2f} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""End-to-end timing of vornbek against the limit of its job: one MD5 pass over the same file.

Every row patches a file in place (destination = source) with a code that writes the bytes already
there, so that every run sees the same file. Runs of the tool alternate with `openssl md5` on the
same file; the table gives the median of each, their ratio against the goal, and the tool's peak
resident memory. Folders: tmpfs, the machine's disk, and (as root) XFS with reflink on a loop
device, where the used space must grow by no more than the patched blocks. A 120-byte patch is
compared with `md5sum` on the same file, for the cost of start-up. The cost of the new file's digest:
a line with md5= against the same line without it, on tmpfs and on the disk, alternating.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def timed(command, cwd=None):
    """Runs command; returns its wall time, peak resident memory in KiB and its output."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.stdout.close()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed with status {status}")
    return elapsed, usage.ru_maxrss, output


def make_source(folder, size):
    path = os.path.join(folder, f"src-{size >> 20}.bin")
    md5 = hashlib.md5()
    chunk = os.urandom(MIB)
    with open(path, "wb") as f:
        for i in range(0, size, MIB):
            piece = chunk[: min(MIB, size - i)]
            f.write(piece)
            md5.update(piece)
    os.sync()
    return path, md5.hexdigest(), chunk


def make_sparse_source(folder, size):
    """A file of size zero bytes that takes no room; its digest is that of the zeros."""
    path = os.path.join(folder, f"sparse-{size >> 20}.bin")
    with open(path, "wb") as f:
        f.truncate(size)
    md5 = hashlib.md5()
    zeros = bytes(64 * MIB)
    for i in range(0, size, len(zeros)):
        md5.update(zeros[: min(len(zeros), size - i)])
    return path, md5.hexdigest(), bytes(MIB)


def code_for(offset, byte):
    """A patch code: 8 digits of offset below 4 GiB, whole pairs of them from there on."""
    digits = 8
    while offset >> (4 * digits):
        digits += 2
    return f"{offset:0{digits}X}:{byte:02X}"


def in_place(program, folder, size, pairs, label, goal, sparse=False):
    """One row: the tool in place against `openssl md5`, alternating, medians of pairs runs. Returns
    the peak memory in KiB and the tool's median time."""
    source, digest, chunk = (make_sparse_source if sparse else make_source)(folder, size)
    offset = size // 2 + size // 3
    same = chunk[offset % MIB]
    marked = "64:" + digest if size > 0xFFFFFFFF else digest
    tool = [program, source, str(size), marked, str(size), source, code_for(offset, same)]
    reference = ["openssl", "md5", source]
    timed(tool)  # warm the page cache and the binary
    tool_times, reference_times = [], []
    for _ in range(pairs):
        elapsed, _, output = timed(tool)
        if b"Patched successfully" not in output:
            sys.exit(f"the tool failed: {output!r}")
        tool_times.append(elapsed)
        reference_times.append(timed(reference)[0])
    peak = peak_of(tool)
    os.remove(source)
    tool_median, reference_median = statistics.median(tool_times), statistics.median(reference_times)
    ratio = tool_median / reference_median
    print(f"| {label} | {size >> 20} MiB | {tool_median:.3f} s | {reference_median:.3f} s | {ratio:.2f} | "
          f"≤ {goal:.2f} | {'met' if ratio <= goal else 'MISSED'} | {peak / 1024:.1f} MiB |", flush=True)
    return peak, tool_median


def peak_of(command):
    """The peak resident memory of command in KiB, from a run of its own under /usr/bin/time: the
    rusage of a child started from Python would count Python's own pages from before the exec."""
    measured = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
    return int(measured.stderr.strip().splitlines()[-1])


def with_result_digest(program, folder, size, pairs, label, goal):
    """Two rows: a line with md5= against the same line without it, in place, in turn, medians of
    pairs runs each, in time and in peak memory. The code is at offset 0 and changes the byte there,
    so the new file's digest parts from the source's at the first block and both take every byte;
    after each run the byte is put back, so every run sees the same file."""
    source, digest, chunk = make_source(folder, size)
    changed = chunk[0] ^ 0xFF
    result_digest = hashlib.md5(bytes([changed]))
    with open(source, "rb") as f:
        f.seek(1)
        while piece := f.read(16 * MIB):
            result_digest.update(piece)
    without = [program, source, str(size), digest, str(size), source, f"00000000:{changed:02X}"]
    lines = {True: without + [f"md5={result_digest.hexdigest().upper()}"], False: without}

    def run(with_digest):
        """Runs the line under /usr/bin/time: its wall time, peak resident memory in KiB and CPU time."""
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + lines[with_digest], capture_output=True)
        elapsed = time.perf_counter() - start
        # The run replaced the file: the byte goes back into the new one.
        with open(source, "r+b") as f:
            f.write(chunk[:1])
        if b"Patched successfully" not in done.stdout:
            sys.exit(f"the tool failed: {done.stdout!r}")
        peak, user, system = done.stderr.decode().strip().splitlines()[-1].split()
        return elapsed, int(peak), float(user) + float(system)

    run(True)  # warm the page cache and the binary
    times, peaks, cpu = {True: [], False: []}, {True: [], False: []}, {True: [], False: []}
    # With, without, without, with, …: on this machine's disk a plain alternation made every run
    # without md5= faster than that line run alone (ratios of 1.31 and 1.47, where eight runs of each
    # line alone took the same median time); in this order each line has both places.
    for pair in range(pairs):
        for with_digest in ((True, False) if pair % 2 == 0 else (False, True)):
            elapsed, peak, seconds = run(with_digest)
            times[with_digest].append(elapsed)
            peaks[with_digest].append(peak)
            cpu[with_digest].append(seconds)
    os.remove(source)
    with_median, without_median = statistics.median(times[True]), statistics.median(times[False])
    ratio = with_median / without_median
    peak_with, peak_without = statistics.median(peaks[True]), statistics.median(peaks[False])
    print(f"| {label} | {size >> 20} MiB | {with_median:.3f} s | {without_median:.3f} s | {ratio:.2f} | "
          f"≤ {goal:.2f} | {'met' if ratio <= goal else 'MISSED'} | {max(peaks[True]) / 1024:.1f} MiB |", flush=True)
    # The work itself, whoever else has the cores: the second lane's share of the time above.
    cpu_with, cpu_without = statistics.median(cpu[True]), statistics.median(cpu[False])
    print(f"| {label}: CPU time, user and system, medians | | {cpu_with:.2f} s | {cpu_without:.2f} s | "
          f"{cpu_with / cpu_without:.2f} | | | |", flush=True)
    # The lane adds a copy of the digest's state and a window of a few KiB on the stack. The peaks of
    # one line's runs spread over some 250 KiB (the pages of the libraries and stacks touched).
    same = abs(peak_with - peak_without) <= 256
    print(f"| {label}: peak memory with md5= against without, medians | | {peak_with:,.0f} KiB | "
          f"{peak_without:,.0f} KiB | | the same (within 256 KiB) | {'met' if same else 'MISSED'} | |", flush=True)
    return max(peaks[True] + peaks[False])


def xfs_reflink(program, size, pairs):
    """The XFS row, on a loop device; also checks that the used space grows by the patched blocks."""
    if os.geteuid() != 0 or shutil.which("mkfs.xfs") is None:
        print("| XFS reflink | | skipped: needs root and mkfs.xfs | | | | | |")
        return 0
    work = tempfile.mkdtemp(prefix="vornbek-xfs-", dir="/var/tmp")
    image, point = os.path.join(work, "xfs.img"), os.path.join(work, "mnt")
    os.mkdir(point)
    try:
        with open(image, "wb") as f:
            f.truncate(size * 2 + (512 << 20))
        subprocess.run(["mkfs.xfs", "-q", "-f", "-m", "reflink=1", image], check=True)
        subprocess.run(["mount", "-o", "loop", image, point], check=True)
        try:
            source, digest, chunk = make_source(point, size)
            offset = size // 2
            tool = [program, source, str(size), digest, str(size), source,
                    f"{offset:08X}:{chunk[offset % MIB]:02X}"]
            os.sync()
            free_before = os.statvfs(point).f_bfree
            timed(tool)
            os.sync()
            grown = (free_before - os.statvfs(point).f_bfree) * os.statvfs(point).f_frsize
            # XFS copies a shared block on write in extents of its cowextsize, 32 blocks by default:
            # the one patched block costs one such extent.
            extent = 32 * os.statvfs(point).f_bsize
            print(f"| XFS reflink, used space after one run | | grew by {grown >> 10} KiB | "
                  f"| | ≤ the patched blocks ({extent >> 10} KiB: one copy-on-write extent) | "
                  f"{'met' if grown <= extent else 'MISSED'} | |")
            os.remove(source)
            return in_place(program, point, size, pairs, "XFS reflink (loop device)", 1.10)[0]
        finally:
            subprocess.run(["umount", point], check=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def small_patch(program, folder, runs):
    data = bytes(range(120))
    source = os.path.join(folder, "small.bin")
    with open(source, "wb") as f:
        f.write(data)
    digest = hashlib.md5(data).hexdigest()
    tool = [program, source, "120", digest, "120", source, f"00000012:{data[18]:02X}"]
    reference = ["md5sum", source]
    tool_times, reference_times = [], []
    for _ in range(runs):
        tool_times.append(timed(tool)[0])
        reference_times.append(timed(reference)[0])
    tool_median, reference_median = statistics.median(tool_times), statistics.median(reference_times)
    ratio = tool_median / reference_median
    print(f"| 120-byte patch against md5sum (median of {runs}) | 120 B | {tool_median * 1000:.2f} ms | "
          f"{reference_median * 1000:.2f} ms | {ratio:.2f} | ≤ 1.50 | {'met' if ratio <= 1.5 else 'MISSED'} | |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tmpfs", default="/dev/shm", help="a tmpfs folder")
    parser.add_argument("--disk", default="/var/tmp", help="a folder on the machine's disk")
    parser.add_argument("--sizes", default="256,1024", help="tmpfs source sizes in MiB")
    parser.add_argument("--disk-size", type=int, default=256, help="disk source size in MiB")
    parser.add_argument("--xfs-size", type=int, default=1024, help="XFS source size in MiB")
    parser.add_argument("--sparse-size", type=int, default=6144, help="sparse tmpfs source size in MiB")
    parser.add_argument("--digest-size", type=int, default=1024,
                        help="source size in MiB of the rows with md5= against without, tmpfs and disk")
    parser.add_argument("--digest-only", action="store_true", help="only the rows with md5= against without")
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    print("| case | source | vornbek | reference | ratio | goal | | peak memory |")
    print("|---|---|---|---|---|---|---|---|")
    peaks = []
    per_gib = {}
    with tempfile.TemporaryDirectory(dir=args.tmpfs, prefix="vornbek-bench-") as folder:
        if not args.digest_only:
            for mib in (int(s) for s in args.sizes.split(",")):
                peak, median = in_place(program, folder, mib * MIB, args.pairs, "tmpfs, against openssl md5", 1.10)
                peaks.append(peak)
                per_gib[mib] = median / (mib / 1024)
            # Past 4 GiB: the same pace, the same memory.
            peak, median = in_place(program, folder, args.sparse_size * MIB, args.pairs,
                                    "tmpfs, sparse, past 4 GiB, against openssl md5", 1.10, sparse=True)
            peaks.append(peak)
            sparse_per_gib = median / (args.sparse_size / 1024)
            for mib, seconds in per_gib.items():
                print(f"| time per GiB: sparse {args.sparse_size >> 10} GiB against {mib} MiB | | "
                      f"{sparse_per_gib:.3f} s | {seconds:.3f} s | {sparse_per_gib / seconds:.2f} | | | |")
            small_patch(program, folder, 40)
        peaks.append(with_result_digest(program, folder, args.digest_size * MIB, args.pairs,
                                        "tmpfs, md5= against without, a code at 0", 1.15))
    with tempfile.TemporaryDirectory(dir=args.disk, prefix="vornbek-bench-") as folder:
        if not args.digest_only:
            peaks.append(in_place(program, folder, args.disk_size * MIB, args.pairs,
                                  "disk, against openssl md5", 1.25)[0])
        peaks.append(with_result_digest(program, folder, args.digest_size * MIB, args.pairs,
                                        "disk, md5= against without, a code at 0", 1.15))
    if not args.digest_only:
        peaks.append(xfs_reflink(program, args.xfs_size * MIB, args.pairs))
    peak = max(peaks) / 1024
    print(f"| peak resident memory, every size | | {peak:.1f} MiB | | | ≤ 20 MiB | "
          f"{'met' if peak <= 20 else 'MISSED'} | |")


if __name__ == "__main__":
    main()

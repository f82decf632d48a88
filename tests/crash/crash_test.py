#!/usr/bin/env python3
"""The crash tests under ctest: the program holds in every crash state of every write path, and each
runner fails every broken variant it exists to catch (each variant's first failing state is printed).

run-trace-test records the run's system calls on tmpfs (O_TMPFILE and linkat) and on XFS (clones),
the path a user's run takes; run-crash-test plays it on crashfs (FUSE: the hidden-name fallback),
frozen and killed after every operation. Exit 77 (skipped) when a runner says root, strace or FUSE is
missing. The broken variants need the LD_PRELOAD library (--skip-flush): without it the test fails,
unless --sanitized says this is a sanitizer build, where the library cannot be loaded first and the
plain build runs the variants."""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from not_run import in_ci, record  # noqa: E402
RUNNERS = {"crashfs": os.path.join(HERE, "run-crash-test"), "trace": os.path.join(HERE, "run-trace-test")}


def skip(mode):
    return ["--preload", "{skip}", "--env", "VORNBEK_SKIP_FLUSH=" + mode]


TRACE = ["--fs", "tmpfs", "--case", "replace-in-place"]
# A set whose record's folder is not the folder of all its files: only there can a folder flushed
# late show, as the other folder's names reach the disk on their own.
SET = ["--fs", "tmpfs", "--case", "set-two-folders"]

# (what is broken, the runner, its options, the program[, what the failure must say]): each must fail.
VARIANTS = [
    ("the new file is not flushed before it is put in place",
     "crashfs", skip("files") + ["--case", "replace-in-place"], "{program}"),
    ("the folder is not flushed after the rename",
     "crashfs", skip("folders") + ["--case", "replace-in-place"], "{program}"),
    ("a plain overwrite in place (truncate, write, flush)",
     "crashfs", ["--case", "replace-in-place"], os.path.join(HERE, "plain-overwrite")),
    ("the documented gap: a direct write in place over two pages",
     "crashfs", ["--case", "direct-two-pages"], "{program}"),
    ("the anonymous new file is not flushed", "trace", skip("anonymous") + TRACE, "{program}"),
    ("the new file is flushed only after the rename", "trace", skip("rename-first") + TRACE, "{program}"),
    ("the folder is not flushed after the rename (O_TMPFILE)", "trace", skip("folders") + TRACE, "{program}"),
    ("the file system is not flushed where the folder cannot be (a folder of mode 0333)", "trace",
     skip("file-system") + ["--fs", "tmpfs", "--case", "replace-unreadable-folder"], "{program}"),
    ("the new file's mode, owner and attributes are set after the rename",
     "trace", skip("attributes-late") + TRACE, "{program}"),
    ("a plain overwrite in place (truncate, write, flush)", "trace", TRACE, os.path.join(HERE, "plain-overwrite")),
    ("a plain overwrite in place, truncated through /proc/self/fd", "trace",
     ["--fs", "tmpfs", "--case", "direct-in-place", "--env", "VORNBEK_TRUNCATE_THROUGH=proc"],
     os.path.join(HERE, "plain-overwrite")),
    ("a call the runner does not model (futimens of the new file)", "trace", skip("unmodelled") + TRACE,
     "{program}"),
    ("a set's record is never put in place", "trace", skip("record-dropped") + SET, "{program}",
     "a mix of old and new files and no record"),
    ("a set's hidden files are not flushed into their folders before its record says commit", "trace",
     skip("names-late") + SET, "{program}", "the next run of the set left"),
    ("the run that finishes a set's earlier run flushes no folder", "trace", skip("settle-unflushed") + SET,
     "{program}", "the next run after a record that says commit", "a mix of old and new files"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--crashfs")
    parser.add_argument("--skip-flush", help="the LD_PRELOAD library of the broken variants")
    parser.add_argument("--sanitized", action="store_true",
                        help="a sanitizer build: the variants that preload a library are the plain build's")
    options = parser.parse_args()
    if not options.sanitized and not (options.skip_flush and os.path.isfile(options.skip_flush)):
        print("FAILED: no --skip-flush library (%s), so the broken variants cannot be run" % options.skip_flush)
        return 1

    def command(runner, extra, program):
        argv = [sys.executable, RUNNERS[runner]]
        if runner == "crashfs" and options.crashfs:
            argv += ["--crashfs", options.crashfs]
        return argv + [a.format(skip=options.skip_flush) for a in extra] + [program.format(program=options.program)]

    for runner in RUNNERS:
        print("== every write path of", options.program, "with", runner, flush=True)
        run = subprocess.run(command(runner, [], "{program}"), stdout=subprocess.PIPE, text=True)
        print(run.stdout, end="", flush=True)
        # A runner that cannot run here (no root, FUSE, strace), or part of one (a file system that
        # cannot be made), says so on a line of its own: it is listed as not run.
        for line in run.stdout.splitlines():
            if line.startswith("SKIPPED"):
                record("crash_states (%s)" % runner, line[len("SKIPPED"):].lstrip(" :"))
        if run.returncode == 77 or "SKIPPED" in run.stdout:
            if in_ci():
                print("CI=true requires every power-loss runner to run in full")
                return 1
            if run.returncode == 77:
                return 77
        if run.returncode != 0:
            return run.returncode

    failed = []
    for what, runner, extra, program, *because in VARIANTS:
        if "{skip}" in extra and options.sanitized:
            print("== left to the plain build (its library is not loaded under sanitizers):", what, flush=True)
            continue
        print("== must fail (%s): %s" % (runner, what), flush=True)
        run = subprocess.run(command(runner, extra, program), capture_output=True, text=True)
        print(run.stdout, end="")
        # Caught by what it breaks, never by a run that could not start or did not succeed.
        if run.returncode != 1 or "FAILED:" not in run.stdout or "did not succeed" in run.stdout or \
                not all(text in run.stdout for text in because):
            print("   NOT CAUGHT (exit status %d)" % run.returncode, run.stderr)
            failed.append(what)
    if failed:
        print("The crash test missed:", "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

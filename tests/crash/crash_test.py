#!/usr/bin/env python3
"""The crash test under ctest: the program holds in every crash state of every write path, and the
test fails each broken variant it exists to catch (each variant's first failing state is printed).
Exit 77 (skipped) when run-crash-test says FUSE or root is missing."""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from not_run import in_ci, record  # noqa: E402
RUNNER = os.path.join(HERE, "run-crash-test")

# (what is broken, how, the case): each must fail.
VARIANTS = [
    ("the new file is not flushed before it is put in place",
     ["--preload", "{skip}", "--env", "VORNBEK_SKIP_FLUSH=files"], "{program}", "replace-in-place"),
    ("the folder is not flushed after the rename",
     ["--preload", "{skip}", "--env", "VORNBEK_SKIP_FLUSH=folders"], "{program}", "replace-in-place"),
    ("a plain overwrite in place (truncate, write, flush)",
     [], os.path.join(HERE, "plain-overwrite"), "replace-in-place"),
    ("the documented gap: a direct write in place over two pages",
     [], "{program}", "direct-two-pages"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--crashfs")
    parser.add_argument("--skip-flush", help="the LD_PRELOAD library; without it those variants are left out")
    options = parser.parse_args()
    base = [sys.executable, RUNNER] + (["--crashfs", options.crashfs] if options.crashfs else [])

    print("== every write path of", options.program, flush=True)
    run = subprocess.run(base + [options.program], stdout=subprocess.PIPE, text=True)
    print(run.stdout, end="", flush=True)
    if run.returncode == 77:
        reason = run.stdout.strip().splitlines()[-1] if run.stdout.strip() else "no reason given"
        record("crash_states (the power-loss test)", reason)
        if in_ci():
            print("CI=true requires the power-loss test to run")
            return 1
    if run.returncode != 0:
        return run.returncode

    failed = []
    for what, extra, program, case in VARIANTS:
        if "{skip}" in extra and not options.skip_flush:
            print("== skipped (no preload in this build):", what, flush=True)
            continue
        argv = base + [a.format(skip=options.skip_flush) for a in extra] + ["--case", case,
                                                                           program.format(program=options.program)]
        print("== must fail:", what, flush=True)
        run = subprocess.run(argv, capture_output=True, text=True)
        print(run.stdout, end="")
        if run.returncode != 1 or "FAILED:" not in run.stdout:
            print("   NOT CAUGHT (exit status %d)" % run.returncode, run.stderr)
            failed.append(what)
    if failed:
        print("The crash test missed:", "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What a test could not do here is said, never passed over as a pass.

A test that cannot run on this machine (no root, a tool not installed, a file system that will not
mount, no browser) calls cannot_run(). The reason is added to the file that VORNBEK_SKIPPED names,
which scripts/test-all prints in its summary, and the test is skipped. With CI=true, where
everything is installed and the run is root, it fails instead: a skip there hides a missing test.
Cases that mean nothing for a build (POSIX signals under the Windows program) are not skips of
this kind and do not come here.
"""
import os
import unittest


def in_ci() -> bool:
    return os.environ.get("CI") == "true"


def record(name: str, reason: str) -> None:
    """Adds "name: reason" to the list of what did not run."""
    path = os.environ.get("VORNBEK_SKIPPED")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(f"{name}: {reason}\n")


def cannot_run(test: unittest.TestCase, reason: str, row: str = "") -> None:
    """Skips test with reason, recorded; under CI=true, fails it. Called within the subTest of one
    row of a test's table, with that row's name, it skips or fails that row alone."""
    record(f"{test.id()} [{row}]" if row else test.id(), reason)
    if in_ci():
        test.fail(f"{row + ': ' if row else ''}cannot run here, and CI=true requires it: {reason}")
    test.skipTest(reason)

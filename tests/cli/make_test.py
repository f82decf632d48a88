#!/usr/bin/env python3
"""vornbek-make through the built programs: every test of it, with the same options.

The tests are a file a feature over one harness (make_harness.py; the folder trees in
make_fixtures.py): the round trip (the line vornbek-make prints, run by a POSIX shell with the built
vornbek on its PATH, makes MODIFIED exactly), refusals, folder sets, scripts, and the page that
--html writes. A class named on the command line runs alone:
  python3 tests/cli/make_test.py --make build/default/vornbek-make --tool build/default/vornbek \
      --interpose build/default/tests/libvornbek_interpose.so --page build/default/page/vornbek.html [RoundTrip]
  python3 tests/cli/make_test.py --windows-programs build/windows   (the .cmd script, under Wine alone)
"""
import unittest

from make_harness import build, main
from make_page_test import FolderPage, Page, WithoutPage
from make_refusals_test import LostOutput, Refusals
from make_round_trip_test import ChangedByHand, PastFourGiB, RoundTrip
from make_script_test import Script
from make_script_wine_test import ScriptUnderWine
from make_sets_test import FolderSets, OneLineSet

# The test classes that main() runs, from this module's names.
__all__ = ["RoundTrip", "PastFourGiB", "Refusals", "FolderSets", "LostOutput", "ChangedByHand", "OneLineSet", "Script",
           "ScriptUnderWine", "Page", "FolderPage", "WithoutPage"]


def load_tests(loader, tests, pattern):
    """Under run-under-wine, the .cmd script alone; elsewhere everything else."""
    wanted = unittest.TestSuite()
    for group in tests:
        for test in group:
            if isinstance(test, ScriptUnderWine) == bool(build.windows_folder):
                wanted.addTest(test)
    return wanted


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the built vornbek as a user would: every command-line test, with the same options.

The tests are a file a feature over one harness (harness.py, which says what a case is): the table
of single runs (table_test.py over the rows in table_*.py), interrupts, turns, faults, attributes,
file systems, and sets (sets_test.py, set_faults_test.py, set_records_test.py). A class named on
the command line runs alone:
  python3 tests/cli/cli_test.py --program build/default/vornbek \
      --interpose build/default/tests/libvornbek_interpose.so [PatchSets | Turns.test_two_runs_at_once_take_turns]
  python3 tests/cli/cli_test.py --launcher "wine vornbek.exe" --windows [--hooked "wine vornbek-hooked.exe"]
"""
from attributes_test import Attributes
from faults_test import Faults
from file_systems_test import FileSystems
from harness import main
from interrupts_test import Interrupts
from set_faults_test import PatchSetFaults
from set_records_test import PatchSetRecordsLeft
from sets_test import PatchSets
from table_test import CommandLine
from turns_test import Turns

# The test classes that main() runs, from this module's names.
__all__ = ["CommandLine", "Interrupts", "Turns", "Faults", "Attributes", "FileSystems", "PatchSets", "PatchSetFaults",
           "PatchSetRecordsLeft"]

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The README's examples, run as a user runs them: in order, twice, then the Quick start.

Every `$` line of the sh blocks under "Usage" and "vornbek-make" is a command, and the lines under it, up to the next
command or comment, are what it must print. They run in one shell from a copy of the project's
example folder, with the built vornbek and vornbek-make first on the PATH; the Quick start's own run
follows, with the built vornbek where its command looks for it. Each pass must print what the README
shows, and the bundled example must come out as it went in.
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = ""
MAKE = ""
README = ""
SUCCESS = ["Vornbek", "Compared successfully", "Patched successfully"]
# The sections whose examples run, in the README's order.
EXAMPLE_SECTIONS = ["Usage", "vornbek-make"]


def section(text: str, heading: str) -> str:
    """Returns the part of text under the "## heading" line, up to the next heading of that level."""
    match = re.search(r"^## " + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not match:
        raise AssertionError(f"the README has no section {heading!r}")
    return match.group(1)


def sh_blocks(text: str) -> list:
    return re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)


def examples(text: str) -> list:
    """Returns (command, the lines it must print) for each `$` line of the example sections, in order."""
    steps = []
    for block in (block for name in EXAMPLE_SECTIONS for block in sh_blocks(section(text, name))):
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif line.strip() and not line.startswith("#"):
                if not steps:
                    raise AssertionError(f"output before any command: {line!r}")
                steps[-1][1].append(line)
    return steps


def quick_start_run(text: str) -> str:
    """Returns the Quick start's first command less its build steps: the run of the bundled example."""
    first = sh_blocks(section(text, "Quick start"))[0].strip()
    steps = [step for step in first.split(" && ") if not step.startswith("cmake ")]
    return " && ".join(steps)


class ReadmeExamples(unittest.TestCase):
    def test_examples_in_order_twice_then_quick_start(self):
        with open(README, encoding="utf-8") as f:
            text = f.read()
        steps = examples(text)
        self.assertGreaterEqual(len(steps), 16, "the README's examples were not found")
        quick = quick_start_run(text)
        self.assertIn("../build/release/vornbek ", quick)
        example = os.path.join(os.path.dirname(README), "example", "foo.txt")
        with tempfile.TemporaryDirectory(prefix="vornbek-readme-") as folder:
            # The project's folder as the examples see it: its example, and the release build's place.
            project = os.path.join(folder, "project")
            os.makedirs(os.path.join(project, "example"))
            os.makedirs(os.path.join(project, "build", "release"))
            shutil.copy(example, os.path.join(project, "example", "foo.txt"))
            os.symlink(PROGRAM, os.path.join(project, "build", "release", "vornbek"))
            tools = os.path.join(folder, "bin")
            os.mkdir(tools)
            os.symlink(PROGRAM, os.path.join(tools, "vornbek"))
            os.symlink(MAKE, os.path.join(tools, "vornbek-make"))
            # One shell for both passes and the Quick start, as a user types them; each command's
            # output to a file of its own.
            outputs = os.path.join(folder, "out")
            os.mkdir(outputs)
            commands = [command for _ in range(2) for command, _ in steps] + [quick]
            script = "".join(f"{{ {command}\n}} >'{outputs}/{i}' 2>'{outputs}/{i}.err'\n"
                             for i, command in enumerate(commands))
            environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], TMPDIR=folder)
            environment.pop("VORNBEK_REASONS", None)
            done = subprocess.run(["bash", "-u"], input=script.encode(), cwd=project, env=environment,
                                  capture_output=True, timeout=600)
            self.assertEqual(done.returncode, 0, done.stderr)
            expected = [lines for _ in range(2) for _, lines in steps] + [SUCCESS]
            for i, (command, lines) in enumerate(zip(commands, expected)):
                with self.subTest(run=i // len(steps) + 1, command=command):
                    with open(os.path.join(outputs, str(i)), encoding="utf-8") as f:
                        self.assertEqual(f.read().splitlines(), lines)
            # The Quick start wrote bar.txt: foo.txt with 0x34 0x56 at offsets 18 and 19.
            with open(os.path.join(project, "example", "foo.txt"), "rb") as f:
                original = f.read()
            self.assertTrue(filecmp.cmp(example, os.path.join(project, "example", "foo.txt"), shallow=False),
                            "the examples changed the bundled example")
            with open(os.path.join(project, "example", "bar.txt"), "rb") as f:
                self.assertEqual(f.read(), original[:18] + b"\x34\x56" + original[20:])


def main() -> None:
    global PROGRAM, MAKE, README
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--make", required=True)
    parser.add_argument("--readme", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    MAKE = os.path.abspath(options.make)
    README = os.path.abspath(options.readme)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()

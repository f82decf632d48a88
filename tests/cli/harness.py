"""The harness of the command-line tests: the build under test, the lines a run prints, a case of a
table and how it runs.

A case names the arguments, the files before the run, the lines expected on standard output and the
files after it. Every case runs in a fresh folder, and no file beyond the expected ones may be left
there. The launch command is configurable (--program, or --launcher for a command line such as
"wine vornbek.exe"), so the same tests run against any build of the tool. The tests, a file a
feature, are the *_test.py files beside this one; cli_test.py runs them all.
"""
import argparse
import atexit
import os
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# What a test could not do here is said, never passed over as a pass: the tests say it through this.
from not_run import cannot_run  # noqa: E402,F401


@dataclass
class Build:
    """The build under test, as the command line names it: main() sets it before any test runs."""
    program: list = field(default_factory=list)  # the command line that starts the tool
    crlf: bool = False  # its lines end in CR LF
    sanitized: bool = False  # it has sanitizers, under which a limit on the address space means nothing
    windows: bool = False  # the program is the Windows build: cases marked posix_only are passed over
    hooked: list = field(default_factory=list)  # the Windows test build that fails the calls a case names;
                                                 # without it such cases are passed over
    interpose: str = ""  # the library that plays another program inside the tool, where the build can load it


build = Build()

USAGE = [
    "",
    "Usage",
    "vornbek source size hash newsize destination code...",
    "source          Path of unpatched source file.",
    "size            Size of unpatched source file.",
    "hash            MD5 hash of unpatched source file.",
    "newsize         Size of patched file.",
    "destination     Path of patched output file.",
    "code...         Any number of patch codes.",
    "",
    "Patch code format",
    "offset:data...",
    "offset          Offset address of source file in byte by 8 hexadecimal numbers.",
    "                It must not exceed new patched size.",
    "data...         Byte code expressed by multiples of 2 hexadecimal numbers.",
    "                This data replace or overwrite the original at the offset.",
    "",
    "Example",
    "vornbek foo.txt 120 0123456789ABCDEF0123456789ABCDEF 120 bar.txt 00000012:3456",
    "",
]
BANNER = ["Vornbek"]
INVALID = BANNER + ["Invalid arguments"] + USAGE
SUCCESS = BANNER + ["Compared successfully", "Patched successfully"]
SIZE_DIFFERS = BANNER + ["Different file size"]
HASH_DIFFERS = BANNER + ["Different file hash"]
FILE_ERROR = BANNER + ["File error"]
WRITE_ERROR = BANNER + ["Compared successfully", "File error"]
MEMORY_ERROR = BANNER + ["Memory error"]


@dataclass
class Case:
    name: str
    args: list                     # after the program path; str or bytes
    files: dict                    # name -> bytes, before the run
    stdout: list                   # expected lines
    after: dict = field(default_factory=dict)  # name -> bytes, or None for "must not exist"
    posix_only: str = ""           # why the case means nothing on Windows, where it does not
    windows_only: str = ""         # why the case means nothing on POSIX, where it does not
    setup: Optional[Callable] = None    # setup(folder) before the run
    check: Optional[Callable] = None    # check(test, folder) after the run
    limits: dict = field(default_factory=dict)  # resource -> soft and hard limit for the run
    argv0: Optional[str] = None    # the program path the tool sees, where not the real one
    unsanitized: bool = False      # needs a build without sanitizers (address space limits)
    stdout_mode: str = "pipe"      # "closed": no descriptor 1 at all; "readonly": one that takes no write
    umask: Optional[int] = None
    as_nobody: bool = False        # run as an ordinary user, so that permissions bind (root ignores them)
    run_as: Optional[tuple] = None  # (uid, gid, supplementary groups) to run as, when root
    as_root: bool = False          # run by root, about what root may do: only where the tests run as root
    stderr_has: str = ""           # text standard error must hold; empty: standard error stays empty
    pipe_fd3: Optional[bytes] = None  # descriptor 3 is a pipe, which must receive exactly these bytes
    env: dict = field(default_factory=dict)  # added to the environment of the run
    injected: str = ""             # Win32 calls that the Windows test build fails (VORNBEK_FAIL_FOR_TESTING);
                                   # the case runs against that build alone
    stderr_lines: int = 1          # lines on standard error when stderr_has is set


REASONS = {"VORNBEK_REASONS": "1"}


def to_path(name) -> bytes:
    return name if isinstance(name, bytes) else name.encode()


def write_files(folder: str, files: dict) -> None:
    for name, data in files.items():
        path = os.path.join(folder.encode(), to_path(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def listing(folder: str) -> set:
    found = set()
    for root, dirs, names in os.walk(folder.encode()):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            found.add(os.path.relpath(os.path.join(root, name), folder.encode()))
    return found


NOBODY = 65534
_nobody_folder: list = []  # a folder of mode 0755 that holds what an ordinary user runs


def readable_copy(path: str) -> str:
    """A copy of path that an ordinary user may read and run, wherever the build lives (a clone in a
    folder of mode 0700 included)."""
    if not _nobody_folder:
        _nobody_folder.append(tempfile.mkdtemp(prefix="vornbek-cli-"))
        os.chmod(_nobody_folder[0], 0o755)
        atexit.register(shutil.rmtree, _nobody_folder[0], True)
    copy = os.path.join(_nobody_folder[0], os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
    return copy


def program_for_nobody() -> list:
    """A copy of the program that an ordinary user may run, wherever the build lives."""
    return [readable_copy(build.program[0])] + build.program[1:]


def run_tool(case: Case, cwd: str) -> subprocess.CompletedProcess:
    root = os.geteuid() == 0
    identity = case.run_as if case.run_as else (NOBODY, NOBODY, []) if case.as_nobody else None
    drop = identity is not None and root
    pipe = os.pipe() if case.pipe_fd3 is not None else None

    def preexec():
        for which, value in case.limits.items():
            resource.setrlimit(which, (value, value))
        if case.umask is not None:
            os.umask(case.umask)
        if case.stdout_mode == "closed":
            os.close(1)
        if pipe:
            os.close(pipe[0])
            os.dup2(pipe[1], 3)
        if drop:
            os.setgroups(identity[2])
            os.setgid(identity[1])
            os.setuid(identity[0])

    program = build.hooked if case.injected else program_for_nobody() if drop else build.program
    command = program + [to_path(a) for a in case.args]
    env = dict(case.env, VORNBEK_FAIL_FOR_TESTING=case.injected) if case.injected else case.env
    if drop and env.get("LD_PRELOAD") == build.interpose:
        env = dict(env, LD_PRELOAD=readable_copy(build.interpose))
    executable = None
    if case.argv0 is not None:
        executable = command[0]
        command = [case.argv0] + command[1:]
    stdout = subprocess.PIPE
    if case.stdout_mode == "readonly":
        stdout = open(os.devnull, "rb")
    try:
        result = subprocess.run(command, cwd=cwd, executable=executable, stdout=stdout,
                                env=dict(os.environ, **env) if env else None,
                                stderr=subprocess.PIPE, preexec_fn=preexec, timeout=600,
                                close_fds=pipe is None)
        if pipe:
            os.close(pipe[1])
            with os.fdopen(pipe[0], "rb") as reader:
                result.piped = reader.read()
            pipe = None
        return result
    finally:
        if stdout is not subprocess.PIPE:
            stdout.close()
        if pipe:
            os.close(pipe[0])
            os.close(pipe[1])


def lines_of(stdout: Optional[bytes]) -> list:
    if stdout is None:
        return []
    newline = b"\r\n" if build.crlf else b"\n"
    assert stdout.endswith(newline) or not stdout, stdout
    return [line.decode() for line in stdout.split(newline)[:-1]]


def read_from(fd: int, wanted: Optional[int] = None) -> bytes:
    """Reads fd until its end (a closed terminal reads as an error), or until wanted bytes came."""
    got = b""
    while wanted is None or len(got) < wanted:
        try:
            chunk = os.read(fd, 4096 if wanted is None else wanted - len(got))
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got


def run_on_a_terminal(args: list, cwd: str):
    """Runs the tool with standard error on a pseudo-terminal, VORNBEK_REASONS unset; returns the
    result and what the terminal showed."""
    import pty
    master, slave = pty.openpty()
    try:
        env = {k: v for k, v in os.environ.items() if k != "VORNBEK_REASONS"}
        result = subprocess.run(build.program + args, cwd=cwd, stdout=subprocess.PIPE, stderr=slave, env=env,
                                timeout=600)
        os.close(slave)
        slave = -1
        shown = read_from(master)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
    return result, shown


def give_to_nobody(folder: str) -> None:
    for root, dirs, names in os.walk(folder):
        for name in dirs + names:
            os.lchown(os.path.join(root, name), NOBODY, NOBODY)
    os.chown(folder, NOBODY, NOBODY)


def run_case(test: unittest.TestCase, case: Case) -> None:
    """Runs case in a fresh folder and checks its standard output and error and the files after it."""
    with tempfile.TemporaryDirectory() as folder:
        write_files(folder, case.files)
        if case.as_nobody and os.geteuid() == 0:
            give_to_nobody(folder)
        if case.setup:
            case.setup(folder)
        before = listing(folder)
        try:
            result = run_tool(case, folder)
        finally:
            os.chmod(folder, 0o700)  # a case may have locked the folder
        test.assertEqual(result.returncode, 0)
        if case.stderr_has:
            test.assertIn(case.stderr_has.encode(), result.stderr)
            test.assertEqual(result.stderr.count(b"\n"), case.stderr_lines, "lines on standard error")
        else:
            test.assertEqual(result.stderr, b"")
        test.assertEqual(lines_of(result.stdout), case.stdout)
        if case.pipe_fd3 is not None:
            test.assertEqual(result.piped, case.pipe_fd3)
        expected = set(before)
        for name, data in case.after.items():
            path = os.path.join(folder.encode(), to_path(name))
            if data is None:
                test.assertFalse(os.path.lexists(path), name)
                expected.discard(to_path(name))
            elif data is ...:
                expected.add(to_path(name))  # too large or too deep to read here: check() does
            else:
                with open(path, "rb") as f:
                    test.assertEqual(f.read(), data, name)
                expected.add(to_path(name))
        test.assertEqual(listing(folder), expected, "files left behind")
        if case.check:
            case.check(test, folder)


def key_containers() -> list:
    """The key containers of Wine's RSA provider, the user's and the machine's, as reg lists them.

    The launcher without the program runs another Windows program in the same place (Wine's prefix).
    """
    found = []
    for key in (r"HKCU\Software\Wine\Crypto\RSA", r"HKLM\Software\Wine\Crypto\RSA"):
        listed = subprocess.run(build.program[:-1] + ["reg", "query", key, "/s"], capture_output=True)
        found += [line for line in listed.stdout.decode(errors="replace").splitlines()
                  if line.startswith("HKEY_")]
    return found


CONTAINERS_AT_START: list = []  # the key containers there were before the first case ran


def no_new_key_container(test, folder: str) -> None:
    # Compared with the start of the table, not with this case's start: the first run of a tool that
    # makes a container would make it in an earlier case.
    test.assertEqual(key_containers(), CONTAINERS_AT_START)


def main() -> None:
    """Takes the build under test from the command line, then runs the tests of the program's __main__
    module (the classes it holds), or those the rest of the command line names."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", help="path of the built vornbek")
    parser.add_argument("--launcher", help="command line that starts the tool, e.g. 'wine x.exe'")
    parser.add_argument("--crlf", action="store_true", help="lines end in CR LF")
    parser.add_argument("--sanitized", action="store_true", help="the build has sanitizers")
    parser.add_argument("--interpose", default="", help="path of the preloaded test library")
    parser.add_argument("--windows", action="store_true",
                        help="the Windows build: lines end in CR LF, POSIX-only cases are passed over")
    parser.add_argument("--hooked", help="command line that starts the Windows test build, which fails the "
                        "Win32 calls named in VORNBEK_FAIL_FOR_TESTING, e.g. 'wine vornbek-hooked.exe'")
    options, rest = parser.parse_known_args()
    build.program = shlex.split(options.launcher) if options.launcher else [os.path.abspath(options.program)]
    build.crlf = options.crlf or options.windows
    build.windows = options.windows
    build.hooked = shlex.split(options.hooked) if options.hooked else []
    if build.windows:
        CONTAINERS_AT_START.extend(key_containers())
    build.sanitized = options.sanitized
    build.interpose = os.path.abspath(options.interpose) if options.interpose else ""
    unittest.main(argv=[sys.argv[0]] + rest)

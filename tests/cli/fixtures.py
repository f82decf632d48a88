"""What the tests' cases are made of: the files they patch, what a case sets up before its run and
checks after it, another program's lock, the fast clock, and file systems of their own."""
import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from typing import Callable

from harness import NOBODY, build, cannot_run

FOO = bytes((i * 37 + 11) % 256 for i in range(120))
FOO_MD5 = hashlib.md5(FOO).hexdigest().upper()
EMPTY_MD5 = hashlib.md5(b"").hexdigest()
HELLO_CODE = "00000000:68656C6C6F0A"  # hello and a line feed
ZERO_MD5 = "0" * 32
GIB4 = 1 << 32


def patched(data: bytes, size: int, *writes) -> bytes:
    """data zero-extended to size, with (offset, bytes) writes over it."""
    out = bytearray(data) + bytes(max(0, size - len(data)))
    for offset, chunk in writes:
        out[offset:offset + len(chunk)] = chunk
    return bytes(out)


FOO_EXAMPLE = patched(FOO, 120, (18, b"\x34\x56"))
# Large enough to be loaded in several pieces while the digest is computed.
LARGE = bytes((i * 131 + 17) % 251 for i in range(9 * 1024 * 1024 + 77))
LARGE_MD5 = hashlib.md5(LARGE).hexdigest()
TWELVE = b"twelve bytes"
TWELVE_MD5 = hashlib.md5(TWELVE).hexdigest()
# The MD5 digest of 4 GiB - 1 zero bytes, as md5sum prints it for a sparse file of that size.
ZEROS_4G_MD5 = "c654ebc4b3472cfa01ade24bbbbc6d3e"
GIB2_5 = 5 << 29
GIB5 = 5 << 30
GIB6 = 6 << 30
ZEROS_6G_MD5 = "58cf638a733f919007b4287cf5396d0c"
ZEROS_2_5G_MD5 = "68bb4c82dda8a649124a651e432ff594"
# A folder whose path is longer than the 260 characters Windows programs long took for the limit.
DEEP = "/".join(["d" * 50] * 8)


def md5_of(data: bytes) -> str:
    return hashlib.md5(data).hexdigest().upper()


def chmod(name: str, mode: int) -> Callable:
    def change(folder: str) -> None:
        os.chmod(os.path.join(folder, name), mode)
    return change


def symlink(link: str, target: str) -> Callable:
    def make(folder: str) -> None:
        os.symlink(target, os.path.join(folder, link))
    return make


def dated(name: str, seconds: int) -> Callable:
    """Gives name a modification time of whole seconds, as an archive or a FAT folder would."""
    def change(folder: str) -> None:
        os.utime(os.path.join(folder, name), ns=(seconds * 10**9, seconds * 10**9))
    return change


def mode_is(name: str, mode: int) -> Callable:
    def check(test, folder: str) -> None:
        test.assertEqual(oct(os.stat(os.path.join(folder, name)).st_mode & 0o7777), oct(mode))
    return check


def link_is(link: str, target: str) -> Callable:
    def check(test, folder: str) -> None:
        test.assertEqual(os.readlink(os.path.join(folder, link)), target)
    return check


def char_device(path: str) -> Callable:
    def check(test, folder: str) -> None:
        test.assertTrue(stat.S_ISCHR(os.stat(path).st_mode), path)
    return check


def hardlink(name: str, alias: str) -> Callable:
    def make(folder: str) -> None:
        os.link(os.path.join(folder, name), os.path.join(folder, alias))
    return make


def link_chain(name: str, length: int, target: str) -> Callable:
    """name -> name.1 -> ... -> name.<length-1> -> target: length links in all."""
    def make(folder: str) -> None:
        names = [name] + [f"{name}.{i}" for i in range(1, length)] + [target]
        for link, to in zip(names, names[1:]):
            os.symlink(to, os.path.join(folder, link))
    return make


def owned(uid: int, gid: int, modes: dict) -> Callable:
    """Gives the case folder and everything in it to uid:gid, then sets the given modes ("." is the
    folder itself)."""
    def make(folder: str) -> None:
        for root, dirs, names in os.walk(folder):
            for name in dirs + names:
                os.lchown(os.path.join(root, name), uid, gid)
        os.chown(folder, uid, gid)
        for name, mode in modes.items():
            os.chmod(os.path.join(folder, name), mode)
    return make


def sticky_folder(owner_of_file: int) -> Callable:
    """A world-writable sticky folder "s", owned by root, with s/f.bin owned by someone else, 0666."""
    def make(folder: str) -> None:
        os.chmod(folder, 0o755)
        os.chmod(os.path.join(folder, "foo.txt"), 0o644)
        os.chmod(os.path.join(folder, "s"), 0o1777)
        os.chown(os.path.join(folder, "s", "f.bin"), owner_of_file, owner_of_file)
        os.chmod(os.path.join(folder, "s", "f.bin"), 0o666)
    return make


def with_attributes(name: str) -> Callable:
    """name gets a user attribute and an access list entry for another user."""
    def make(folder: str) -> None:
        path = os.path.join(folder, name)
        os.setxattr(path, "user.origin", b"kept")
        subprocess.run(["setfacl", "-m", "u:2001:rw", path], check=True)
    return make


def attributes_kept(name: str) -> Callable:
    def check(test, folder: str) -> None:
        path = os.path.join(folder, name)
        test.assertEqual(os.getxattr(path, "user.origin"), b"kept")
        acl = subprocess.run(["getfacl", "-cp", path], capture_output=True, text=True).stdout
        test.assertIn("user:2001:rw-", acl)
    return check


def owner_is(name: str, uid: int, gid: int, mode: int) -> Callable:
    def check(test, folder: str) -> None:
        info = os.stat(os.path.join(folder, name))
        test.assertEqual((info.st_uid, info.st_gid, oct(info.st_mode & 0o7777)), (uid, gid, oct(mode)))
    return check


# A destination path just short of PATH_MAX (4096 with its NUL), relative to the case folder: any
# name the tool built from it would be too long.
LONG_FOLDERS = ["d" * 200] * 20
LONG_PATH = "/".join(LONG_FOLDERS) + "/" + "b" * (4095 - 201 * 20)


def walk_long(folder: str, create: bool) -> int:
    """Opens the deep folder of LONG_PATH one name at a time; returns its descriptor."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for name in LONG_FOLDERS:
        if create:
            os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    return fd


def long_folders(folder: str) -> None:
    os.close(walk_long(folder, create=True))


def long_path_holds(data: bytes) -> Callable:
    def check(test, folder: str) -> None:
        fd = walk_long(folder, create=False)
        try:
            file = os.open(LONG_PATH.rsplit("/", 1)[1], os.O_RDONLY, dir_fd=fd)
            with os.fdopen(file, "rb") as f:
                test.assertEqual(f.read(), data)
            test.assertEqual(os.listdir(fd), [LONG_PATH.rsplit("/", 1)[1]], "files left behind")
        finally:
            os.close(fd)
    return check


def sparse_result(name: str, size: int, head: bytes, tail: bytes) -> Callable:
    """name is size bytes long, starts with head, ends with tail, and its zeros take no blocks."""
    def check(test, folder: str) -> None:
        path = os.path.join(folder, name)
        info = os.stat(path)
        test.assertEqual(info.st_size, size)
        test.assertLess(info.st_blocks * 512, 1 << 20, "the zeros took blocks")
        with open(path, "rb") as f:
            test.assertEqual(f.read(len(head)), head)
            f.seek(size - len(tail))
            test.assertEqual(f.read(), tail)
    return check


def read_at(path: str, offset: int, count: int) -> bytes:
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(count)


def sparse(size: int) -> Callable:
    def make(folder: str) -> None:
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.truncate(size)
    return make


def hold_lock(path: str, option: str) -> subprocess.Popen:
    """Starts flock(1) holding path's lock (option -s or -x) for ten minutes, as another user where
    this is root, in a session of its own (end it with its group); returns once the lock is held."""
    import fcntl
    import time

    def as_another_user():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

    holder = subprocess.Popen(["flock", option, path, "sleep", "600"], preexec_fn=as_another_user,
                              start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    probe = os.open(path, os.O_RDONLY)
    try:
        while holder.poll() is None:
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(probe, fcntl.LOCK_UN)
                time.sleep(0.01)
            except BlockingIOError:
                break
    finally:
        os.close(probe)
    return holder


# How long a run waits for its turn, or a set for all of its turns together, in seconds.
LOCK_WAIT = 120


def fast_clock(span: str) -> dict:
    """The environment of a run whose clock and sleeps run a thousand times as fast, which writes to
    span how long its clock ran (see interpose.c)."""
    return {"LD_PRELOAD": build.interpose, "VORNBEK_FAST_CLOCK": "1", "VORNBEK_CLOCK_SPAN": span}


def assert_waited_once(test: unittest.TestCase, span: str) -> None:
    """The run's own clock shows it waited the whole two minutes, and not much more: one wait's time
    in all, however many turns it waited for."""
    with open(span) as f:
        waited = int(f.read()) / 1000
    test.assertGreaterEqual(waited, LOCK_WAIT, "the wait ended early")
    test.assertLess(waited, LOCK_WAIT * 1.5, "more than one wait's time")


def mounted(test: unittest.TestCase, kind: str, size_mib: int, options: list):
    """A file system of kind on a loop device, mounted in a fresh folder; unmounted by cleanup."""
    if build.windows:
        test.skipTest("the POSIX build's file systems")
    if os.geteuid() != 0:
        cannot_run(test, "mounting a file system needs root")
    if shutil.which(f"mkfs.{kind}") is None:
        cannot_run(test, f"mkfs.{kind} is not installed")
    work = tempfile.mkdtemp(prefix="vornbek-fs-")
    test.addCleanup(shutil.rmtree, work, True)
    image = os.path.join(work, "fs.img")
    with open(image, "wb") as f:
        f.truncate(size_mib << 20)
    made = subprocess.run([f"mkfs.{kind}", *options, image], capture_output=True)
    if made.returncode != 0:
        cannot_run(test, f"mkfs.{kind} failed: {made.stderr.decode(errors='replace')[:200]}")
    point = os.path.join(work, "mnt")
    os.mkdir(point)
    if subprocess.run(["mount", "-o", "loop", image, point], capture_output=True).returncode != 0:
        cannot_run(test, f"cannot loop-mount {kind} here")
    test.addCleanup(subprocess.run, ["umount", "-l", point], capture_output=True)
    return point


def tmpfs(test: unittest.TestCase, size: str) -> str:
    """A small tmpfs mounted in a fresh folder; unmounted by cleanup."""
    if os.geteuid() != 0:
        cannot_run(test, "mounting a small file system needs root")
    work = tempfile.mkdtemp(prefix="vornbek-tmpfs-")
    test.addCleanup(shutil.rmtree, work, True)
    point = os.path.join(work, "mnt")
    os.mkdir(point)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", point],
                      capture_output=True).returncode != 0:
        cannot_run(test, "cannot mount a tmpfs here")
    test.addCleanup(subprocess.run, ["umount", point], check=True)
    return point

/* A library the command-line tests preload into the tool, to play another program at chosen system
 * calls. Each action is set by an environment variable naming a file, and happens once:
 *   VORNBEK_WRITE_BEFORE_LOCK  one byte 'X' is written at offset 0 just before the tool's first
 *                              flock, and one byte 'Y' just after the lock is held, at the tool's
 *                              first read after it: two writes by another program around the lock.
 * The file keeps its size. Failures of the library's own calls are ignored. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

static int gLocked; /* the tool holds its lock; the next read writes 'Y' */

static void WriteByte(char byte) {
  const char* path = getenv("VORNBEK_WRITE_BEFORE_LOCK");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!pwrite(fd, &byte, 1, 0);
  close(fd);
}

int flock(int fd, int operation) {
  static int (*real)(int, int);
  static int seen;
  if (real == NULL) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  if (!seen && (operation & LOCK_EX)) {
    seen = 1;
    WriteByte('X');
  }
  int result = real(fd, operation);
  if (result == 0 && (operation & LOCK_EX) && gLocked == 0) gLocked = 1;
  return result;
}

static void AfterLock(void) {
  if (gLocked == 1) {
    gLocked = 2;
    WriteByte('Y');
  }
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  AfterLock();
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == NULL) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  AfterLock();
  return real(fd, buffer, count, offset);
}

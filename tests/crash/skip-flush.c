// Loaded with LD_PRELOAD, makes a program skip some of its flushes, so that the crash test can show
// it catches what they guard against. VORNBEK_SKIP_FLUSH says which:
//   files    fsync and fdatasync of a regular file do nothing (the new file is put in place unflushed)
//   folders  fsync of a folder does nothing (the rename is reported before it is durable)
// Either way the call says it succeeded.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Skipped(int fd) {
  const char* which = getenv("VORNBEK_SKIP_FLUSH");
  struct stat info;
  if (which == NULL || fstat(fd, &info) != 0) return 0;
  if (strcmp(which, "files") == 0) return S_ISREG(info.st_mode);
  if (strcmp(which, "folders") == 0) return S_ISDIR(info.st_mode);
  return 0;
}

int fsync(int fd) {
  if (Skipped(fd)) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (Skipped(fd)) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

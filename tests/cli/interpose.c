/* A library the command-line tests preload into the tool, to play another program at chosen system
 * calls. Each action is set by an environment variable naming a file, and happens once:
 *   VORNBEK_WRITE_BEFORE_LOCK  one byte 'X' is written at offset 0 just before the tool's first
 *                              flock, and one byte 'Y' just after the lock is held, at the tool's
 *                              first read after it: two writes by another program around the lock.
 *   VORNBEK_WRITE_AT_FSYNC     one byte 'Z' is written at offset 0 while the tool's first fsync runs.
 *   VORNBEK_FAIL_FOLDER_FLUSH  when set, every fsync of a folder fails: with EINVAL, EOPNOTSUPP or
 *                              EROFS when the value names one, otherwise with EIO, as a failing
 *                              disk's.
 *   VORNBEK_FAIL_SYNCFS        when set, every syncfs fails with EIO, as on a disk that failed a write.
 *   VORNBEK_FAIL_CLOSE         a path: the close of a descriptor open for writing on that file
 *                              closes it, then fails with EIO, as a late error of the disk would.
 *   VORNBEK_FAST_CLOCK         when set, the monotonic clock runs a thousand times as fast from the
 *                              tool's first look at it, and each of the tool's sleeps takes a
 *                              thousandth of what it asks: a wait of two minutes passes in 0.12 s,
 *                              looked at as often as a real one.
 *   VORNBEK_CLOCK_SPAN         a path: when the tool ends, the time its monotonic clock (the fast one
 *                              with VORNBEK_FAST_CLOCK) showed from its first look to the first look
 *                              after its last sleep (to its last look, if it never slept) is written
 *                              there, in whole milliseconds: how long the tool waited by its own
 *                              clock, without the work it did once its waiting was over, which the
 *                              fast clock would count a thousand times over on a busy machine.
 *   VORNBEK_LINK_AFTER_LOOK    "path|target|uid": once the tool's look at path (an O_PATH open)
 *                              found nothing, path becomes a link to target owned by uid, as if
 *                              that user made it just then.
 *   VORNBEK_CHANGE_AT_READ     "path|n": just before the tool's nth positional read, the first
 *                              byte of path is inverted, as another program's write in place.
 *   VORNBEK_SIGNAL_AT_READ     "n": SIGTERM is sent to the tool just before its nth positional read.
 *   VORNBEK_SIGNAL_AT_RENAME   "n": SIGTERM is sent to the tool just before its nth renameat.
 *   VORNBEK_LINK_BEFORE_OPEN   "path|target": just before the tool opens path, path is removed
 *                              and becomes a link to target, as if another program swapped it.
 *   VORNBEK_KILL_AT_RENAME     "n": SIGKILL, which no program can hold, just before the nth renameat:
 *                              a crash at that point.
 *   VORNBEK_KILL_AT_FSYNC      "n": SIGKILL just before the tool's nth fsync.
 *   VORNBEK_WRITE_AT_NTH_FSYNC "path|n": one byte 'Z' is written at offset 0 of path just before
 *                              the tool's nth fsync, as another program's write.
 *   VORNBEK_CREATE_AT_RENAME   "path|n": path is made, holding "another\n", just before the tool's
 *                              nth renameat, as another program would make it.
 *   VORNBEK_FAIL_UNLINK        "prefix": every unlinkat of a name that starts with prefix fails with
 *                              EPERM, as in a folder that takes new names but lets none go.
 * Files keep their size. Failures of the library's own calls are ignored. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int gLocked; /* the tool holds its lock; the next read writes 'Y' */

static void WriteByteTo(const char* variable, char byte) {
  const char* path = getenv(variable);
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!pwrite(fd, &byte, 1, 0);
  close(fd);
}

static void WriteByte(char byte) { WriteByteTo("VORNBEK_WRITE_BEFORE_LOCK", byte); }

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

static void ChangeAtRead(void) {
  static int reads, done;
  const char* setting = getenv("VORNBEK_CHANGE_AT_READ");
  const char* count = setting == NULL ? NULL : strrchr(setting, '|');
  if (done || count == NULL || ++reads != atoi(count + 1)) return;
  done = 1;
  char path[4096];
  snprintf(path, sizeof path, "%.*s", (int)(count - setting), setting);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  unsigned char byte;
  if (fd < 0) return;
  if (pread(fd, &byte, 1, 0) == 1) {
    byte = (unsigned char)~byte;
    (void)!pwrite(fd, &byte, 1, 0);
  }
  close(fd);
}

/* Sends SIGTERM to the tool when *calls, counted up, reaches the number the variable names. */
static void SignalAt(const char* variable, int* calls) {
  const char* setting = getenv(variable);
  if (setting != NULL && ++*calls == atoi(setting)) kill(getpid(), SIGTERM);
}

/* Splits "path|n" into path and n; false when the variable is not set that way. */
static int PathAndCount(const char* variable, char* path, size_t size, int* count) {
  const char* setting = getenv(variable);
  const char* bar = setting == NULL ? NULL : strrchr(setting, '|');
  if (bar == NULL) return 0;
  snprintf(path, size, "%.*s", (int)(bar - setting), setting);
  *count = atoi(bar + 1);
  return 1;
}

/* Ends the tool with SIGKILL when *calls, counted up, reaches the number the variable names. */
static void KillAt(const char* variable, int* calls) {
  const char* setting = getenv(variable);
  if (setting != NULL && ++*calls == atoi(setting)) kill(getpid(), SIGKILL);
}

static void CreateAtRename(void) {
  static int calls;
  char path[4096];
  int count;
  if (!PathAndCount("VORNBEK_CREATE_AT_RENAME", path, sizeof path, &count) || ++calls != count) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, "another\n", 8);
  close(fd);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  static int calls;
  if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  static int kills;
  SignalAt("VORNBEK_SIGNAL_AT_RENAME", &calls);
  KillAt("VORNBEK_KILL_AT_RENAME", &kills);
  CreateAtRename();
  return real(fromFolder, from, toFolder, to);
}

static void AfterLock(void) {
  static int reads;
  SignalAt("VORNBEK_SIGNAL_AT_READ", &reads);
  ChangeAtRead();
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

int fsync(int fd) {
  static int (*real)(int);
  static int seen;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  struct stat info;
  const char* folderFailure = getenv("VORNBEK_FAIL_FOLDER_FLUSH");
  if (folderFailure != NULL && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = strcmp(folderFailure, "EINVAL") == 0       ? EINVAL
            : strcmp(folderFailure, "EOPNOTSUPP") == 0 ? EOPNOTSUPP
            : strcmp(folderFailure, "EROFS") == 0      ? EROFS
                                                       : EIO;
    return -1;
  }
  static int kills, writes;
  KillAt("VORNBEK_KILL_AT_FSYNC", &kills);
  char path[4096];
  int count;
  if (PathAndCount("VORNBEK_WRITE_AT_NTH_FSYNC", path, sizeof path, &count) && ++writes == count) {
    int other = open(path, O_WRONLY | O_CLOEXEC);
    if (other >= 0) {
      (void)!pwrite(other, "Z", 1, 0);
      close(other);
    }
  }
  int result = real(fd);
  if (!seen) {
    seen = 1;
    WriteByteTo("VORNBEK_WRITE_AT_FSYNC", 'Z');
  }
  return result;
}

int syncfs(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  if (getenv("VORNBEK_FAIL_SYNCFS") != NULL) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int close(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const char* path = getenv("VORNBEK_FAIL_CLOSE");
  struct stat mine, named;
  int flags = path != NULL ? fcntl(fd, F_GETFL) : -1;
  int failing = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fstat(fd, &mine) == 0 && stat(path, &named) == 0 &&
                mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  int result = real(fd);
  if (failing && result == 0) {
    errno = EIO;
    return -1;
  }
  return result;
}

/* The monotonic clock at the tool's first and last looks at it, and at its first look after its
 * last sleep, as the tool saw it, in nanoseconds. */
static long long gFirstLook = -1, gLastLook = -1, gLookAfterSleep = -1;
static volatile int gSlept;

int clock_gettime(clockid_t clock, struct timespec* now) {
  static int (*real)(clockid_t, struct timespec*);
  static long long start = -1;
  if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  int result = real(clock, now);
  if (result != 0 || clock != CLOCK_MONOTONIC) return result;
  long long at = now->tv_sec * 1000000000LL + now->tv_nsec;
  if (getenv("VORNBEK_FAST_CLOCK") != NULL) {
    if (start < 0) start = at;
    at = start + (at - start) * 1000;
    now->tv_sec = (time_t)(at / 1000000000LL);
    now->tv_nsec = (long)(at % 1000000000LL);
  }
  if (gFirstLook < 0) gFirstLook = at;
  gLastLook = at;
  if (gSlept) {
    gSlept = 0;
    gLookAfterSleep = at;
  }
  return 0;
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static int (*real)(const struct timespec*, struct timespec*);
  if (real == NULL) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
  if (request == NULL || getenv("VORNBEK_FAST_CLOCK") == NULL) return real(request, remaining);
  long long asked = (request->tv_sec * 1000000000LL + request->tv_nsec) / 1000;
  struct timespec shorter = {(time_t)(asked / 1000000000LL), (long)(asked % 1000000000LL)};
  const int result = real(&shorter, NULL);
  gSlept = 1;
  return result;
}

__attribute__((destructor)) static void ReportClockSpan(void) {
  const char* path = getenv("VORNBEK_CLOCK_SPAN");
  if (path == NULL || gFirstLook < 0) return;
  FILE* report = fopen(path, "w");
  if (report == NULL) return;
  fprintf(report, "%lld\n", ((gLookAfterSleep >= 0 ? gLookAfterSleep : gLastLook) - gFirstLook) / 1000000);
  fclose(report);
}

/* After a failed look at the path named in VORNBEK_LINK_AFTER_LOOK, makes the link. */
static void LinkAfterLook(const char* path, int flags, int result) {
  static int done;
  const char* setting = getenv("VORNBEK_LINK_AFTER_LOOK");
  if (done || result >= 0 || setting == NULL || (flags & O_PATH) == 0) return;
  char copy[4096];
  strncpy(copy, setting, sizeof copy - 1);
  copy[sizeof copy - 1] = 0;
  char* target = strchr(copy, '|');
  if (target == NULL) return;
  *target++ = 0;
  char* uid = strchr(target, '|');
  if (uid == NULL || strcmp(copy, path) != 0) return;
  *uid++ = 0;
  done = 1;
  if (symlink(target, copy) == 0) (void)!lchown(copy, (uid_t)atoi(uid), (gid_t)-1);
}

/* Before the open of the path named in VORNBEK_LINK_BEFORE_OPEN, swaps it for the link. */
static void LinkBeforeOpen(const char* path) {
  static int done;
  const char* setting = getenv("VORNBEK_LINK_BEFORE_OPEN");
  const char* target = setting == NULL ? NULL : strchr(setting, '|');
  if (done || target == NULL || strncmp(setting, path, (size_t)(target - setting)) != 0 ||
      path[target - setting] != 0) {
    return;
  }
  done = 1;
  if (unlink(path) == 0) (void)!symlink(target + 1, path);
}

static int OpenWith(const char* name, const char* path, int flags, va_list rest) {
  static int (*real)(const char*, int, ...);
  static int (*real64)(const char*, int, ...);
  int (**which)(const char*, int, ...) = strcmp(name, "open") == 0 ? &real : &real64;
  if (*which == NULL) *which = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  LinkBeforeOpen(path);
  int result = (*which)(path, flags, mode);
  int saved = errno;
  LinkAfterLook(path, flags, result);
  errno = saved;
  return result;
}

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int result = OpenWith("open", path, flags, rest);
  va_end(rest);
  return result;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  int result = OpenWith("open64", path, flags, rest);
  va_end(rest);
  return result;
}

int unlinkat(int folder, const char* name, int flags) {
  static int (*real)(int, const char*, int);
  if (real == NULL) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
  const char* prefix = getenv("VORNBEK_FAIL_UNLINK");
  const char* last = strrchr(name, '/');
  last = last == NULL ? name : last + 1;
  if (prefix != NULL && prefix[0] != '\0' && strncmp(last, prefix, strlen(prefix)) == 0) {
    errno = EPERM;
    return -1;
  }
  return real(folder, name, flags);
}

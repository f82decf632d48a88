// Loaded with LD_PRELOAD, makes a program skip or misplace some of its flushes and attribute changes,
// so that the crash tests can show they catch what the right order guards against.
// VORNBEK_SKIP_FLUSH says which:
//   files             fsync and fdatasync of any regular file do nothing
//   folders           fsync of a folder does nothing (the rename is reported before it is durable)
//   file-system       syncfs does nothing (where the folder cannot be flushed, the same)
//   anonymous         fsync and fdatasync of a regular file without a name (O_TMPFILE) do nothing
//   rename-first      the new file's flush waits until it has been put in place, then happens
//   attributes-late   the new file's fchmod, fchown and fsetxattr wait until it has been put in
//                     place, then happen; meanwhile fstat shows the file as if they had
//   unmodelled        the new file's flush first sets its times (futimens), which no crash test
//                     models: a runner must refuse the run rather than pass it
//   record-dropped    a set's record is never put in place: the rename of its `.new` file over
//                     `.vornbek-set-*` does nothing
//   names-late        while a set's record says "ready" (from its first rename to the next), fsync of
//                     a folder does nothing: the hidden names wait for later flushes, if any
//   settle-unflushed  until a set's record is put in place, fsync of a folder does nothing: a run
//                     that applies a set flushes no folder before that, so only a run that finishes
//                     an earlier run's record (and puts none of its own in place) loses its flushes
// The new file is a regular file without a name (O_TMPFILE) or under a hidden `.vornbek-` name; it is
// put in place by a rename, or by a link to a name that is not hidden. Every skipped or deferred call
// says it succeeded.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static int Mode(const char* name) {
  const char* which = getenv("VORNBEK_SKIP_FLUSH");
  return which != NULL && strcmp(which, name) == 0;
}

static int RealFstat(int fd, struct stat* info) {
  int (*real)(int, struct stat*) = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
  return real(fd, info);
}

static int IsHidden(const char* path) {
  const char* last = strrchr(path, '/');
  return strncmp(last != NULL ? last + 1 : path, ".vornbek-", 9) == 0;
}

static int IsRecord(const char* path) {
  const char* last = strrchr(path, '/');
  return strncmp(last != NULL ? last + 1 : path, ".vornbek-set-", 13) == 0;
}

// How many times a set's record has been put in place.
static int gRecords = 0;

static int IsNewFile(int fd) {
  struct stat info;
  if (RealFstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  if (info.st_nlink == 0) return 1;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return 0;
  path[length] = '\0';
  return IsHidden(path);
}

// What waits for the new file to be put in place: a handle of our own on it, and the calls.
static int gHeld = -1;
static int gFlush = 0;
static int gHasMode = 0, gHasOwner = 0;
static mode_t gMode;
static uid_t gUid;
static gid_t gGid;
static struct {
  char* name;
  void* value;
  size_t size;
  int flags;
} gAttributes[32];
static int gAttributeCount = 0;

static int Hold(int fd) {
  if (gHeld < 0) gHeld = dup(fd);
  return gHeld >= 0;
}

static int Held(int fd) {
  struct stat a, b;
  return gHeld >= 0 && RealFstat(gHeld, &a) == 0 && RealFstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The new file is in place: what waited happens now, in the order the program asked for it.
static void Release(void) {
  if (gHeld < 0) return;
  if (gHasOwner) fchown(gHeld, gUid, gGid);
  for (int i = 0; i < gAttributeCount; ++i) {
    fsetxattr(gHeld, gAttributes[i].name, gAttributes[i].value, gAttributes[i].size, gAttributes[i].flags);
  }
  if (gHasMode) fchmod(gHeld, gMode);
  if (gFlush) {
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    real(gHeld);
  }
  close(gHeld);
  gHeld = -1;
}

static int Skipped(int fd) {
  struct stat info;
  if (Mode("unmodelled") && IsNewFile(fd)) futimens(fd, NULL);
  if (Mode("rename-first") && IsNewFile(fd) && Hold(fd)) {
    gFlush = 1;
    return 1;
  }
  if (RealFstat(fd, &info) != 0) return 0;
  if (Mode("anonymous")) return S_ISREG(info.st_mode) && info.st_nlink == 0;
  if (Mode("files")) return S_ISREG(info.st_mode);
  if (Mode("folders")) return S_ISDIR(info.st_mode);
  if (Mode("names-late")) return S_ISDIR(info.st_mode) && gRecords == 1;
  if (Mode("settle-unflushed")) return S_ISDIR(info.st_mode) && gRecords == 0;
  return 0;
}

int fsync(int fd) {
  if (Skipped(fd)) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}

int syncfs(int fd) {
  if (Mode("file-system")) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  return real(fd);
}

int fdatasync(int fd) {
  if (Skipped(fd)) return 0;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

static int Deferred(int fd) { return Mode("attributes-late") && IsNewFile(fd) && Hold(fd); }

int fchmod(int fd, mode_t mode) {
  if (Deferred(fd)) {
    gHasMode = 1;
    gMode = mode;
    return 0;
  }
  int (*real)(int, mode_t) = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  return real(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
  if (Deferred(fd)) {
    struct stat info;
    RealFstat(fd, &info);
    gHasOwner = 1;
    gUid = uid == (uid_t)-1 ? info.st_uid : uid;
    gGid = gid == (gid_t)-1 ? info.st_gid : gid;
    return 0;
  }
  int (*real)(int, uid_t, gid_t) = (int (*)(int, uid_t, gid_t))dlsym(RTLD_NEXT, "fchown");
  return real(fd, uid, gid);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Deferred(fd) && gAttributeCount < 32) {
    gAttributes[gAttributeCount].name = strdup(name);
    gAttributes[gAttributeCount].value = malloc(size + 1);
    memcpy(gAttributes[gAttributeCount].value, value, size);
    gAttributes[gAttributeCount].size = size;
    gAttributes[gAttributeCount].flags = flags;
    ++gAttributeCount;
    return 0;
  }
  int (*real)(int, const char*, const void*, size_t, int) =
      (int (*)(int, const char*, const void*, size_t, int))dlsym(RTLD_NEXT, "fsetxattr");
  return real(fd, name, value, size, flags);
}

// The program checks what its changes did: it sees them as made.
int fstat(int fd, struct stat* info) {
  const int result = RealFstat(fd, info);
  if (result == 0 && Mode("attributes-late") && Held(fd)) {
    if (gHasOwner) {
      info->st_uid = gUid;
      info->st_gid = gGid;
    }
    if (gHasMode) info->st_mode = (info->st_mode & ~07777) | (gMode & 07777);
  }
  return result;
}

int renameat(int from, const char* old, int to, const char* name) {
  if (Mode("record-dropped") && IsRecord(name)) return 0;
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  const int result = real(from, old, to, name);
  if (result == 0 && IsRecord(name)) ++gRecords;
  if (result == 0) Release();
  return result;
}

int renameat2(int from, const char* old, int to, const char* name, unsigned flags) {
  int (*real)(int, const char*, int, const char*, unsigned) =
      (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  const int result = real(from, old, to, name, flags);
  if (result == 0) Release();
  return result;
}

int linkat(int from, const char* old, int to, const char* name, int flags) {
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  const int result = real(from, old, to, name, flags);
  if (result == 0 && !IsHidden(name)) Release();
  return result;
}

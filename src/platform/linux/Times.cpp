// Times on Linux: how fine a file system keeps them, and the wait until a write is sure to change
// them, so that the check before the commit sees any write by another program.
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/linux/Handles.h"

namespace {

// Seconds between the modification times the file system of fd can keep, where it keeps whole ones.
time_t TimeStep(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) == 0 && system.f_type == MSDOS_SUPER_MAGIC) return 2;
  return 1;
}

// How fine the times of the file system of fd are, in nanoseconds, judged from times it gave: whole
// seconds (two at a time on FAT) when every one is, otherwise the largest power of ten that divides
// them all. A guess that is too coarse only makes a wait longer.
std::int64_t TimeGranularity(int fd, const struct stat& info) {
  constexpr std::int64_t kSecond = 1000000000;
  if (info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0) return kSecond * TimeStep(fd);
  std::int64_t step = 1;
  while (step < kSecond && info.st_mtim.tv_nsec % (step * 10) == 0 && info.st_ctim.tv_nsec % (step * 10) == 0) {
    step *= 10;
  }
  return step;
}

// True where the kernel gives a changed file a time finer than its clock's tick once its times were
// looked at (Linux 6.13 and later, on tmpfs, XFS and btrfs): a write after our look then always
// shows, and no wait is needed. ext4 shares its mark with ext2, which does not, and is not counted.
bool StampsEveryChange(int fd) {
  static const bool recentKernel = [] {
    struct utsname system;
    int major = 0, minor = 0;
    return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 13));
  }();
  struct statfs where;
  return recentKernel && fstatfs(fd, &where) == 0 &&
         (where.f_type == TMPFS_MAGIC || where.f_type == XFS_SUPER_MAGIC || where.f_type == BTRFS_SUPER_MAGIC);
}

}  // namespace

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void WaitOutTimes(int fd, const struct stat& info) {
  const std::int64_t latest = std::max(Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim));
  if (latest < 0) return;
  // A granule is 2 seconds at most (FAT's): once the coarse clock is that far past the latest time,
  // the wait below would end at once, and the file system need not be asked how fine its times are.
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && Nanoseconds(now) - latest >= 2 * kSecond) return;
  const std::int64_t step = TimeGranularity(fd, info);
  if (step == 1 && StampsEveryChange(fd)) return;
  const std::int64_t until = latest - latest % step + step;
  while (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0) {
    const std::int64_t at = Nanoseconds(now);
    if (at >= until || latest > at + 1000000000) return;
    // The coarse clock moves a tick at a time: look again in a fraction of one.
    const std::int64_t rest = std::min<std::int64_t>(until - at, 250000);
    struct timespec pause = {static_cast<time_t>(rest / 1000000000), static_cast<long>(rest % 1000000000)};
    nanosleep(&pause, nullptr);
  }
}

bool SameTimes(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

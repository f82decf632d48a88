// The POSIX process: its start-up (standard descriptors, signals, and the argument bytes turned into
// UTF-16), and its limit of open files, which a set raises.
#include "platform/posix/Entry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/portable/ArgumentText.h"

namespace {

// A descriptor 0, 1 or 2 that the caller closed would be handed to the next file we open, and a
// console message would then land inside that file. Park /dev/null on each of them first.
bool gOutputClosed = false;

void OccupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) gOutputClosed = true;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

}  // namespace

bool StandardOutputWasClosed() { return gOutputClosed; }

int RunWithArguments(int argc, char** argv, EntryRoutine run) {
  OccupyStandardDescriptors();
  // A file-size limit or a closed pipe must end in a failed call that we report, not in death
  // halfway through a write.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::u16string> texts;
  texts.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) texts.push_back(BytesToUtf16(argv[i]));
  std::vector<const WCHAR*> arguments;
  arguments.reserve(texts.size() + 1);
  for (const auto& text : texts) arguments.push_back(text.c_str());
  arguments.push_back(nullptr);
  return run(argc, arguments.data());
}

bool MakeRoomForOpenFiles(std::size_t count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count) return true;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(count)
                                                        : std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(count));
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 && wanted >= count;
}

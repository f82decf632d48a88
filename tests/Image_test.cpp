// The file image operations against real files: sizes, the exact load, and the destination write
// interrupted by a signal.
#include "image/Image.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::u16string Text(const fs::path& path) {
  const std::string bytes = path.string();
  return {bytes.begin(), bytes.end()};
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ImageFiles : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vornbek-image-" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path Make(const std::string& name, const std::string& contents) {
    std::ofstream(folder_ / name, std::ios::binary) << contents;
    return folder_ / name;
  }
  fs::path folder_;
};

TEST_F(ImageFiles, ProbeGivesTheFullSize) {
  EXPECT_EQ(ProbeFileSize(Text(Make("ten", "0123456789")).c_str()), 10u);
  EXPECT_EQ(ProbeFileSize(Text(folder_ / "missing").c_str()), 0u);
  EXPECT_EQ(ProbeFileSize(Text(folder_).c_str()), 0u) << "a folder is not a file";
  const fs::path big = Make("big", "");
  fs::resize_file(big, (1ull << 32) + 5);  // sparse
  EXPECT_EQ(ProbeFileSize(Text(big).c_str()), (1ull << 32) + 5);
}

TEST_F(ImageFiles, LoadNeedsExactlyTheProbedBytes) {
  const std::u16string path = Text(Make("ten", "0123456789"));
  std::string buffer(12, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
  EXPECT_TRUE(ReadFileExact(path.c_str(), 10, bytes));
  EXPECT_EQ(buffer.substr(0, 10), "0123456789");
  // The file changed size after it was probed: longer or shorter than expected is not the file.
  EXPECT_FALSE(ReadFileExact(path.c_str(), 9, bytes));
  EXPECT_FALSE(ReadFileExact(path.c_str(), 11, bytes));
  EXPECT_FALSE(ReadFileExact(Text(folder_ / "missing").c_str(), 0, bytes));
  EXPECT_TRUE(ReadFileExact(Text(Make("empty", "")).c_str(), 0, bytes));
}

TEST_F(ImageFiles, LoadInPiecesWhileSomeoneWaits) {
  std::string contents(9 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 4096);
  const std::u16string path = Text(Make("large", contents));
  const auto size = static_cast<std::uint32_t>(contents.size());

  struct Case {
    const char* name;
    std::uint32_t count;  // what the probe said
    bool exact;
  };
  for (const Case& c : {Case{"exact", size, true}, Case{"file grew", size - 1, false},
                        Case{"file shrank", size + 1, false}, Case{"small", 10, false}}) {
    SCOPED_TRACE(c.name);
    Image image = AllocateImage(c.count);
    ASSERT_TRUE(image);
    SourceLoad load(path.c_str(), c.count, image.get());
    std::uint32_t seen = 0;
    for (std::uint32_t wanted = 1; wanted <= c.count; wanted += 3u << 20) {
      const std::uint32_t there = load.WaitFor(wanted);
      EXPECT_GE(there, seen) << "progress never goes back";
      EXPECT_LE(there, c.count);
      seen = there;
    }
    EXPECT_EQ(load.Finish(), c.exact);
    if (c.exact) {
      EXPECT_EQ(load.WaitFor(c.count), c.count);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(image.get()), c.count), contents);
    }
  }
  const std::u16string missingPath = Text(folder_ / "missing");  // must outlive the load
  Image image = AllocateImage(8 << 20);
  SourceLoad missing(missingPath.c_str(), 8 << 20, image.get());
  EXPECT_EQ(missing.WaitFor(8 << 20), 0u) << "a load that cannot start ends at once";
  EXPECT_FALSE(missing.Finish());
}

TEST_F(ImageFiles, ZeroByteImageIsValid) {
  const Image image = AllocateImage(0);
  ASSERT_TRUE(image);
  const fs::path out = Make("out", "old contents");
  EXPECT_TRUE(WriteImage(Text(out).c_str(), image.get(), 0));
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(ImageFiles, SignalDuringTheWriteLeavesTheOldFile) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    const fs::path out = Make("out", "old contents");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HANDLE file = CreateReplacementFileW(Text(out).c_str(), 3);
      DWORD written = 0;
      if (file == INVALID_HANDLE_VALUE || !WriteFile(file, "new", 3, &written, nullptr)) _exit(2);
      raise(signalNumber);
      _exit(3);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_EQ(Contents(out), "old contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
        << "the temporary file was left behind";
  }
}

TEST_F(ImageFiles, CleanupIsDisarmedOnceTheWriteIsDone) {
  const fs::path out = Make("out", "old");
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  ASSERT_TRUE(WriteImage(Text(out).c_str(), bytes, 3));
  struct sigaction action;
  sigaction(SIGTERM, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
  EXPECT_EQ(Contents(out), "new");
}

}  // namespace

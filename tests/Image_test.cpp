// The new file against real files: the probe, the stream that hashes what it writes, the zero
// extension as a hole, the codes' order, and a source that changes while it is read.
#include "image/Image.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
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

std::string Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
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
  // Streams source into destination with codes, as a run does; returns the digest of what was
  // streamed, or an empty string when the stream or the publication failed.
  std::string Patch(const fs::path& source, const fs::path& destination, std::uint32_t imageSize,
                    const std::vector<PatchCode>& codes, const Progress& progress = nullptr) {
    const std::u16string sourcePath = Text(source), destinationPath = Text(destination);
    ImageWriter writer(destinationPath.c_str());
    SourceFile file;
    const auto size = static_cast<std::uint32_t>(ProbeFileSize(file, sourcePath.c_str()));
    writer.Prepare(file, size, std::max(size, imageSize));
    EXPECT_EQ(writer.mode(), WriteMode::kReplace);
    const ProviderContext provider;
    DigestStream digest(provider);
    if (writer.Stream(digest, progress) != StreamResult::kDone) return "";
    std::uint8_t computed[kDigestSize];
    EXPECT_TRUE(digest.Finish(computed));
    if (!writer.Publish(codes, provider, computed, nullptr)) return "";
    return std::string(reinterpret_cast<char*>(computed), kDigestSize);
  }
  fs::path folder_;
};

TEST_F(ImageFiles, ProbeGivesTheFullSize) {
  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t size;
  };
  const fs::path big = Make("big", "");
  fs::resize_file(big, (1ull << 32) + 5);  // sparse
  for (const Case& c : {Case{"ten bytes", Make("ten", "0123456789"), 10},
                        Case{"missing", folder_ / "missing", 0}, Case{"a folder is not a file", folder_, 0},
                        Case{"not cut to 32 bits", big, (1ull << 32) + 5}}) {
    SCOPED_TRACE(c.name);
    SourceFile source;
    EXPECT_EQ(ProbeFileSize(source, Text(c.path).c_str()), c.size);
  }
}

TEST_F(ImageFiles, StreamsPiecesAndWritesCodesInOrder) {
  // Several pieces, the last one short, so that the overlapped stream runs.
  std::string contents(2 * kPieceSize + 12345, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 4096);
  const fs::path source = Make("source", contents);
  const fs::path out = Make("out", "old");
  const auto size = static_cast<std::uint32_t>(contents.size());
  const std::vector<PatchCode> codes = {{0, {1, 1}}, {1, {2}}, {size + 4, {9}}};
  EXPECT_EQ(Patch(source, out, size + 8, codes), Md5Of(contents)) << "the digest is the source's alone";
  std::string expected = contents + std::string(8, '\0');
  expected[0] = 1;
  expected[1] = 2;
  expected[size + 4] = 9;
  EXPECT_EQ(Contents(out), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2)
      << "only the source and the destination";
}

TEST_F(ImageFiles, ZerosBecomeAHole) {
  const fs::path source = Make("source", "twelve bytes");
  const fs::path out = folder_ / "out";
  const std::uint32_t imageSize = 256u << 20;
  ASSERT_NE(Patch(source, out, imageSize, {{imageSize - 1, {0xAB}}}), "");
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), imageSize);
  EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, 1u << 20) << "the zeros took blocks";
  std::ifstream in(out, std::ios::binary);
  std::string head(12, '\0');
  in.read(head.data(), 12);
  EXPECT_EQ(head, "twelve bytes");
  in.seekg(imageSize - 2);
  EXPECT_EQ(in.get(), 0);
  EXPECT_EQ(in.get(), 0xAB);
}

TEST_F(ImageFiles, SourceChangedBetweenPiecesPublishesWhatWasHashed) {
  struct Case {
    const char* name;
    std::uint64_t changeAfter;  // bytes streamed when the source changes
    std::size_t changeAt;       // where
    bool grows;                 // the change appends instead of overwriting
  };
  for (const Case& c : {Case{"a piece not yet read", kPieceSize, 2 * kPieceSize + 5, false},
                        Case{"a piece already read", 2 * kPieceSize, 5, false},
                        Case{"the source grows", kPieceSize, 0, true}}) {
    SCOPED_TRACE(c.name);
    const std::string original(3 * kPieceSize, 'o');
    const fs::path source = Make("source", original);
    const fs::path out = folder_ / "out";
    fs::remove(out);
    bool changed = false;
    const std::string digest =
        Patch(source, out, 0, {}, [&](std::uint64_t done, std::uint64_t) {
          if (changed || done < c.changeAfter) return;
          changed = true;
          std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
          if (c.grows) {
            file.seekp(0, std::ios::end);
          } else {
            file.seekp(static_cast<std::streamoff>(c.changeAt));
          }
          file.put('X');
        });
    ASSERT_TRUE(changed);
    if (c.grows) {
      EXPECT_EQ(digest, "") << "a source that does not end where it was measured fails";
      EXPECT_FALSE(fs::exists(out));
    } else {
      // Whatever the stream saw, the published file is exactly what the digest covers.
      ASSERT_NE(digest, "");
      EXPECT_EQ(Md5Of(Contents(out)), digest);
    }
  }
}

TEST_F(ImageFiles, NothingIsWrittenBeforeThePublication) {
  const fs::path source = Make("source", "data");
  const fs::path out = Make("out", "old");
  {
    const std::u16string sourcePath = Text(source), outPath = Text(out);
    ImageWriter writer(outPath.c_str());
    SourceFile file;
    ASSERT_EQ(ProbeFileSize(file, sourcePath.c_str()), 4u);
    writer.Prepare(file, 4, 4);
    const ProviderContext provider;
    DigestStream digest(provider);
    ASSERT_EQ(writer.Stream(digest, nullptr), StreamResult::kDone);
    EXPECT_EQ(Contents(out), "old");
  }  // a run that ends here, as on a wrong digest, leaves everything as it was
  EXPECT_EQ(Contents(out), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

}  // namespace

// The new file against real files: the probe, the stream that hashes what it writes, the zero
// extension as a hole, the codes' order, and a source that changes while it is read.
#include "image/Image.h"
#include "platform/TestHooks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each byte of the path becomes one code unit.
std::u16string Text(const fs::path& path) {
  const std::string bytes = path.string();
  return {bytes.begin(), bytes.end()};
}

// The whole file as bytes; a file that cannot be opened reads as empty.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A one-shot OpenSSL MD5, independent of DigestStream, to check what the stream hashed.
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
  fs::path Make(const std::string& name, const std::string& contents) {
    std::ofstream(folder_ / name, std::ios::binary) << contents;
    return folder_ / name;
  }
  // Resets all three test hooks, so a test that stops halfway leaves none of them on for the next.
  void TearDown() override {
    RefuseNewFilesForTesting(false);
    FailDestinationWritesForTesting(0, 0);
    FailDestinationCloseForTesting(false);
    fs::remove_all(folder_);
  }
  // Streams source into destination with codes, as a run does, by the write mode expected; returns
  // the digest of what was streamed, or an empty string when the stream or the publication failed.
  // betweenPasses runs after the digest, before the publication.
  std::string Patch(const fs::path& source, const fs::path& destination, std::uint32_t imageSize,
                    const std::vector<PatchCode>& codes, const Progress& progress = nullptr,
                    WriteMode mode = WriteMode::kReplace, const std::function<void()>& betweenPasses = nullptr,
                    bool* restoreFailed = nullptr, Status* failure = nullptr) {
    const std::u16string sourcePath = Text(source), destinationPath = Text(destination);
    const ProviderContext provider;
    ImageWriter writer(destinationPath.c_str());
    SourceFile file;
    // The probe gives 64 bits; the cast to 32 bits is exact for the small sources these tests use.
    const auto size = static_cast<std::uint32_t>(ProbeFileSize(file, sourcePath.c_str()));
    // The image size is never below the source's, so an imageSize of 0 keeps the source's length.
    writer.Prepare(file, size, std::max(size, imageSize), provider);
    // Cases that call RefuseNewFilesForTesting(true) expect the direct or stream modes; all others
    // expect kReplace.
    EXPECT_EQ(writer.mode(), mode);
    DigestStream digest(provider);
    PieceRing ring;
    EXPECT_TRUE(ring.Allocate());
    // The source is read through the ring into the digest. If the stream does not finish, nothing
    // is published and its status is the reason.
    if (writer.Stream(digest, ring, progress) != StreamResult::kDone) {
      if (failure != nullptr) *failure = writer.StreamStatus();
      return "";
    }
    std::uint8_t computed[kDigestSize];
    EXPECT_TRUE(digest.Finish(computed));
    // Runs where a changed source can still reach the publication: after the digest is final,
    // before any code is written.
    if (betweenPasses) betweenPasses();
    const bool published = writer.Publish(codes, ring, progress);
    // Both are read whatever Publish returned, so a failed publication still reports its reason
    // and whether putting back failed.
    if (restoreFailed != nullptr) *restoreFailed = writer.RestoreFailed();
    if (failure != nullptr) *failure = writer.WriteStatus();
    if (!published) return "";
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
  // resize_file makes a sparse file of 4 GiB + 5 bytes without writing them. The probe must report
  // all 64 bits, while a missing path and a folder give 0.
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
  // The pattern varies within each 4096-byte block and between blocks, so a misplaced run of bytes
  // shows.
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 + i / 4096);
  const fs::path source = Make("source", contents);
  const fs::path out = Make("out", "old");
  const auto size = static_cast<std::uint32_t>(contents.size());
  // The second code overwrites the second byte the first code wrote, so expected[1] is 2: codes
  // are applied in order. The third lands in the 8-byte zero extension, at size + 4.
  const std::vector<PatchCode> codes = {{0, {1, 1}}, {1, {2}}, {size + 4, {9}}};
  EXPECT_EQ(Patch(source, out, size + 8, codes), Md5Of(contents)) << "the digest is the source's alone";
  std::string expected = contents + std::string(8, '\0');
  expected[0] = 1;
  expected[1] = 2;
  expected[size + 4] = 9;
  EXPECT_EQ(Contents(out), expected);
  // Exactly two entries: no temporary file is left beside the destination.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2)
      << "only the source and the destination";
}

TEST_F(ImageFiles, ZerosBecomeAHole) {
  const fs::path source = Make("source", "twelve bytes");
  const fs::path out = folder_ / "out";
  // A 256 MiB image from a 12-byte source, with one byte written at its end.
  const std::uint32_t imageSize = 256u << 20;
  ASSERT_NE(Patch(source, out, imageSize, {{imageSize - 1, {0xAB}}}), "");
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), imageSize);
  // st_blocks counts 512-byte units. The file is 256 MiB long yet holds under 1 MiB of blocks, so
  // the zeros were never written.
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
  // The progress callback changes the source once changeAfter bytes have been streamed: a byte
  // ahead of the read, a byte already read, or one byte appended.
  for (const Case& c : {Case{"a piece not yet read", kPieceSize, 2 * kPieceSize + 5, false},
                        Case{"a piece already read", 2 * kPieceSize, 5, false},
                        Case{"the source grows", kPieceSize, 0, true}}) {
    SCOPED_TRACE(c.name);
    const std::string original(3 * kPieceSize, 'o');
    const fs::path source = Make("source", original);
    const fs::path out = folder_ / "out";
    fs::remove(out);
    bool changed = false;
    Status failure;
    const std::string digest = Patch(
        source, out, 0, {},
        [&](std::uint64_t done, std::uint64_t) {
          // The source changes once only, on the first report at or past changeAfter.
          if (changed || done < c.changeAfter) return;
          changed = true;
          // in | out opens the file without truncating it, so only one byte changes.
          std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
          if (c.grows) {
            file.seekp(0, std::ios::end);
          } else {
            file.seekp(static_cast<std::streamoff>(c.changeAt));
          }
          file.put('X');
        },
        WriteMode::kReplace, nullptr, nullptr, &failure);
    ASSERT_TRUE(changed);
    // A grown source fails, publishes nothing, and names the source. An overwritten byte still
    // publishes a file whose MD5 equals the digest returned.
    if (c.grows) {
      EXPECT_EQ(digest, "") << "a source that does not end where it was measured fails";
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(failure.file(), source.string()) << "the reason names the source";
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
    const ProviderContext provider;
    ImageWriter writer(outPath.c_str());
    SourceFile file;
    ASSERT_EQ(ProbeFileSize(file, sourcePath.c_str()), 4u);
    writer.Prepare(file, 4, 4, provider);
    DigestStream digest(provider);
    PieceRing ring;
    ASSERT_TRUE(ring.Allocate());
    ASSERT_EQ(writer.Stream(digest, ring, nullptr), StreamResult::kDone);
    // After the stream the destination is untouched. The writer is then destroyed without Publish,
    // which leaves the old file and no extra entry.
    EXPECT_EQ(Contents(out), "old");
  }  // a run that ends here, as on a wrong digest, leaves everything as it was
  EXPECT_EQ(Contents(out), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// A pattern that differs in every piece, so that a piece written in the wrong place shows.
std::string Pattern(std::size_t size) {
  std::string contents(size, '\0');
  // i / kPieceSize adds the piece index, so equal offsets in different pieces hold different
  // bytes.
  for (std::size_t i = 0; i < size; ++i) contents[i] = static_cast<char>(i * 13 + i / kPieceSize);
  return contents;
}

TEST_F(ImageFiles, DirectPathsWriteThePatchedFile) {
  struct Case {
    const char* name;
    WriteMode mode;
    std::uint32_t grow;  // bytes past the source's end
  };
  for (const Case& c : {Case{"over another file", WriteMode::kDirectOver, 0},
                        Case{"over another file, growing", WriteMode::kDirectOver, 9},
                        Case{"in place", WriteMode::kDirectInPlace, 0},
                        Case{"in place, growing", WriteMode::kDirectInPlace, 9},
                        Case{"a pipe, growing past a piece", WriteMode::kStream, kPieceSize + 9}}) {
    SCOPED_TRACE(c.name);
    // With new files refused, the expected mode is the direct one named by the case.
    RefuseNewFilesForTesting(true);
    const std::string contents = Pattern(3 * kPieceSize + 7);
    const auto size = static_cast<std::uint32_t>(contents.size());
    const fs::path source = Make("source", contents);
    // An old destination longer than the new file: none of its bytes may show through. A pipe is
    // read as it is written.
    fs::path out = c.mode == WriteMode::kDirectInPlace ? source : Make("out", std::string(4 * kPieceSize, 'o'));
    std::string piped;
    std::thread reader;
    if (c.mode == WriteMode::kStream) {
      out = folder_ / "pipe";
      // The reader thread opens the FIFO and reads until the writer closes it, so the pipe has a
      // reader while Patch writes into it.
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
      reader = std::thread([&] { piped = Contents(out); });
    }
    // One code at offset 1, one across the first piece boundary (kPieceSize - 1 and kPieceSize),
    // and one on the last byte of the grown file.
    const std::vector<PatchCode> codes = {{1, {0xAA, 0xBB}}, {kPieceSize - 1, {1, 2}}, {size + c.grow - 1, {0xEE}}};
    ASSERT_EQ(Patch(source, out, size + c.grow, codes, nullptr, c.mode), Md5Of(contents));
    // Joined before piped is read, since the thread writes it.
    if (reader.joinable()) reader.join();
    std::string expected = contents + std::string(c.grow, '\0');
    expected[1] = '\xAA';
    expected[2] = '\xBB';
    expected[kPieceSize - 1] = 1;
    expected[kPieceSize] = 2;
    expected[size + c.grow - 1] = '\xEE';
    EXPECT_EQ(c.mode == WriteMode::kStream ? piped : Contents(out), expected);
    fs::remove(out);
  }
}

TEST_F(ImageFiles, DirectWriteNeverWritesAPieceTheDigestDidNotTake) {
  struct Case {
    const char* name;
    std::size_t changeAt;  // where the source changes after the digest
  };
  for (const Case& c : {Case{"the first piece", 10}, Case{"a later piece", 5 * kPieceSize + 3}}) {
    SCOPED_TRACE(c.name);
    RefuseNewFilesForTesting(true);
    const std::string contents = Pattern(6 * kPieceSize);
    const fs::path source = Make("source", contents);
    const std::string old(6 * kPieceSize, 'o');
    const fs::path out = Make("out", old);
    Status failure;
    const std::string digest = Patch(
        source, out, 0, {}, nullptr, WriteMode::kDirectOver,
        [&] {
          std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
          file.seekp(static_cast<std::streamoff>(c.changeAt));
          file.put('X');
        },
        nullptr, &failure);
    EXPECT_EQ(digest, "") << "the run fails";
    // The reason says the source changed.
    EXPECT_NE(std::string(failure.whatHappened()).find("changed"), std::string::npos) << failure.whatHappened();
    EXPECT_EQ(failure.file(), source.string()) << "the reason names the source, not the destination";
    const std::string after = Contents(out);
    ASSERT_EQ(after.size(), old.size());
    // The changed piece's start: a change at 10 gives 0, one at 5 * kPieceSize + 3 gives 5 *
    // kPieceSize.
    const std::size_t piece = c.changeAt / kPieceSize * kPieceSize;
    // From that piece on the old 'o' bytes stay, while every piece before it holds the source's
    // bytes, checked against the digest before being written.
    EXPECT_EQ(after.substr(piece), old.substr(piece)) << "the changed piece and those after it are not written";
    EXPECT_EQ(after.substr(0, piece), contents.substr(0, piece)) << "what was written was verified";
  }
}

TEST_F(ImageFiles, DirectWriteInPlacePutsTheOldBytesBack) {
  struct Case {
    const char* name;
    // failFrom counts direct writes from 1, the new length. 3 fails a code's write and 5 the
    // flush; 100 failures make the putting back fail as well.
    int failFrom;         // the direct write that fails first (1: the new length)
    int failures;         // how many fail from there
    bool restoreFails;
  };
  for (const Case& c : {Case{"a code's write fails", 3, 1, false}, Case{"the flush fails", 5, 1, false},
                        Case{"putting back fails too", 3, 100, true}}) {
    SCOPED_TRACE(c.name);
    RefuseNewFilesForTesting(true);
    const std::string contents = Pattern(kPieceSize + 100);
    const auto size = static_cast<std::uint32_t>(contents.size());
    const fs::path source = Make("source", contents);
    FailDestinationWritesForTesting(c.failFrom, c.failures);
    bool restoreFailed = false;
    Status failure;
    EXPECT_EQ(Patch(source, source, size + 50, {{0, {0xAA}}, {size - 1, {0xBB, 0xCC}}, {size + 10, {1}}}, nullptr,
                    WriteMode::kDirectInPlace, nullptr, &restoreFailed, &failure),
              "");
    // The hook is off before the source is read back or removed.
    FailDestinationWritesForTesting(0, 0);
    EXPECT_EQ(restoreFailed, c.restoreFails);
    // The reason stays the first write's EIO, even after the putting back ran.
    EXPECT_EQ(failure.systemCode(), EIO) << "the reason survives";
    EXPECT_EQ(failure.file(), source.string());
    // The original bytes and length are checked only when putting them back succeeded.
    if (!c.restoreFails) {
      EXPECT_EQ(Contents(source), contents) << "the old bytes and length are back";
    }
    fs::remove(source);
  }
}

TEST_F(ImageFiles, DirectWriteWhoseCloseFailsIsAFailedWrite) {
  struct Case {
    const char* name;
    WriteMode mode;
  };
  for (const Case& c : {Case{"over another file", WriteMode::kDirectOver},
                        Case{"in place", WriteMode::kDirectInPlace}, Case{"a pipe", WriteMode::kStream}}) {
    SCOPED_TRACE(c.name);
    RefuseNewFilesForTesting(true);
    // Every destination close fails. The run must fail with "close", EIO and the destination's
    // path, in each mode.
    FailDestinationCloseForTesting(true);
    const std::string contents = Pattern(kPieceSize + 5);
    const auto size = static_cast<std::uint32_t>(contents.size());
    const fs::path source = Make("source", contents);
    fs::path out = c.mode == WriteMode::kDirectInPlace ? source : Make("out", "old");
    std::thread reader;
    if (c.mode == WriteMode::kStream) {
      out = folder_ / "pipe";
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
      // The FIFO is only drained, so the writer is not left without a reader.
      reader = std::thread([&] { Contents(out); });
    }
    bool restoreFailed = false;
    Status failure;
    EXPECT_EQ(Patch(source, out, size, {{0, {0xAA}}}, nullptr, c.mode, nullptr, &restoreFailed, &failure), "");
    if (reader.joinable()) reader.join();
    EXPECT_STREQ(failure.operation(), "close");
    EXPECT_EQ(failure.systemCode(), EIO);
    EXPECT_EQ(failure.file(), out.string());
    // In place, the bytes written cannot be put back through a descriptor that is gone: said.
    EXPECT_EQ(restoreFailed, c.mode == WriteMode::kDirectInPlace);
    // The hook is turned off before the files are removed.
    FailDestinationCloseForTesting(false);
    fs::remove(out);
    fs::remove(source);
  }
}

}  // namespace

// PairReader over real files of several pieces: the two digests it owes, whenever it waits for the
// first difference and wherever the files part, and the outcomes of a writer that takes no codes.
#include "make/FilePair.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// The reader takes each file a MiB at a time: the sizes below put a difference in the first or the
// third piece, or none anywhere.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Each byte of the path becomes one code unit.
std::u16string PathText(const fs::path& path) {
  const std::string bytes = path.string();
  return {bytes.begin(), bytes.end()};
}

// A one-shot OpenSSL MD5 that is independent of the reader, used to check the two digests it
// writes.
std::string Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

const auto* Bytes(const std::string& data) { return reinterpret_cast<const std::uint8_t*>(data.data()); }

// The codes of a writer given both files whole, in one piece.
Text CodesOfWhole(const std::string& original, const std::string& modified) {
  // The reference codes: a writer with no limit, given both files whole in one Add. The piecewise
  // reader must produce the same codes.
  PatchCodeWriter writer;
  writer.Add(Bytes(original), static_cast<std::uint32_t>(original.size()), Bytes(modified),
             static_cast<std::uint32_t>(modified.size()));
  return writer.codes();
}

using Identical = PairReader::Identical;
using Outcome = PairReader::Outcome;

TEST(PairReader, OwesBothDigestsOfEveryPairItMakesALineFor) {
  // A fixed seed keeps base the same each run. 2 MiB + 512 KiB + 3 bytes spans three pieces, the
  // third one short.
  std::mt19937 random(20261214);
  std::string base(2 * kMiB + kMiB / 2 + 3, '\0');
  for (char& b : base) b = static_cast<char>(random());
  const auto changed = [&base](std::initializer_list<std::size_t> offsets) {
    std::string out = base;
    // Each listed byte is complemented, so it always differs from base.
    for (std::size_t offset : offsets) out[offset] = static_cast<char>(~out[offset]);
    return out;
  };
  std::string data(kMiB + kMiB / 2, '\0');
  for (char& b : data) b = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string original;
    std::string modified;
    std::size_t longest;
    Identical identical;
    Outcome outcome;
    bool digested;  // md5 and modifiedMd5 hold the two files' digests; otherwise both are as they were
    bool emptySource = false;  // the original is no file: the pair makes modified from nothing
  };
  // longest is passed to the writer, and 0 is the writer that takes no codes. Identical files fill
  // the digests only under kDigest. Differing files that read through fill both. Under kTooLong
  // both digests are left as they were.
  const Case cases[] = {
      {"identical", base, base, SIZE_MAX, Identical::kNoDigest, Outcome::kRead, false},
      {"identical, digest asked for", base, base, SIZE_MAX, Identical::kDigest, Outcome::kRead, true},
      {"identical, a writer that takes no codes", base, base, 0, Identical::kNoDigest, Outcome::kRead, false},
      {"both empty, digest asked for", "", "", SIZE_MAX, Identical::kDigest, Outcome::kRead, true},
      {"first difference in the third piece", base, changed({2 * kMiB + 7}), SIZE_MAX, Identical::kNoDigest,
       Outcome::kRead, true},
      {"first difference in the third piece, digest asked for", base, changed({2 * kMiB + 7}), SIZE_MAX,
       Identical::kDigest, Outcome::kRead, true},
      {"on the last byte of the second piece", base, changed({2 * kMiB - 1}), SIZE_MAX, Identical::kNoDigest,
       Outcome::kRead, true},
      {"on the first byte of the second piece, digest asked for", base, changed({kMiB}), SIZE_MAX,
       Identical::kDigest, Outcome::kRead, true},
      {"in the first piece and the third", base, changed({5, 2 * kMiB + 9}), SIZE_MAX, Identical::kNoDigest,
       Outcome::kRead, true},
      {"one piece, its last byte", base.substr(0, 1000), changed({999}).substr(0, 1000), SIZE_MAX,
       Identical::kNoDigest, Outcome::kRead, true},
      {"grown by data", base, base + "tail", SIZE_MAX, Identical::kNoDigest, Outcome::kRead, true},
      {"grown by more than a piece of data, digest asked for", base, base + data, SIZE_MAX, Identical::kDigest,
       Outcome::kRead, true},
      {"changed and grown by a piece of zeros", base, changed({3}) + std::string(kMiB, '\0'), SIZE_MAX,
       Identical::kDigest, Outcome::kRead, true},
      {"grown by zeros alone, a writer that takes no codes", base, base + std::string(kMiB + 1, '\0'), 0,
       Identical::kNoDigest, Outcome::kRead, true},
      {"a new file from nothing", "", data, SIZE_MAX, Identical::kDigest, Outcome::kRead, true, true},
      {"a new file of zeros from nothing, a writer that takes no codes", "", std::string(kMiB + 5, '\0'), 0,
       Identical::kNoDigest, Outcome::kRead, true, true},
      {"first difference in the third piece, a writer that takes no codes", base, changed({2 * kMiB + 7}), 0,
       Identical::kNoDigest, Outcome::kTooLong, false},
      {"grown by data, a writer that takes no codes", base, base + "tail", 0, Identical::kNoDigest,
       Outcome::kTooLong, false},
  };
  // A per-process folder, removed at the end.
  const fs::path folder = fs::temp_directory_path() / ("vornbek-file-pair-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const ProviderContext provider;
  // One provider and one reader serve every case, so each case also checks that the reader works
  // again after the outcome before it.
  PairReader reader(provider);
  ASSERT_TRUE(reader.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // trunc rewrites both files for each case, so a shorter case leaves no tail from a longer one.
    std::ofstream(folder / "original", std::ios::binary | std::ios::trunc) << c.original;
    std::ofstream(folder / "modified", std::ios::binary | std::ios::trunc) << c.modified;
    const std::u16string originalPath = PathText(folder / "original"), modifiedPath = PathText(folder / "modified");
    FilePair pair;
    // A null original path stands for no source file, and the pair builds modified from nothing.
    pair.originalPath = c.emptySource ? nullptr : originalPath.c_str();
    pair.modifiedPath = modifiedPath.c_str();
    // Both files must open: OpenPair yields no value then.
    ASSERT_FALSE(OpenPair(&pair).has_value());
    PatchCodeWriter codes(c.longest);
    std::uint8_t md5[kDigestSize];
    std::uint8_t modifiedMd5[kDigestSize];
    // 0xEE fill: a digest the reader did not write shows up as untouched.
    std::memset(md5, 0xEE, sizeof md5);
    std::memset(modifiedMd5, 0xEE, sizeof modifiedMd5);
    Text failure;
    ASSERT_EQ(reader.Read(&pair, &codes, md5, modifiedMd5, &failure, c.identical), c.outcome);
    // The codes are compared with the whole-file writer's only when the pair was read through.
    if (c.outcome == Outcome::kRead) {
      EXPECT_EQ(codes.codes(), CodesOfWhole(c.original, c.modified));
    }
    const std::string untouched(kDigestSize, '\xEE');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(md5), kDigestSize), c.digested ? Md5Of(c.original) : untouched);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(modifiedMd5), kDigestSize),
              c.digested ? Md5Of(c.modified) : untouched);
  }
  fs::remove_all(folder);
}

}  // namespace

// The digest stage through the whole run, with the CryptoAPI layer made to fail one call at a time.
#include "digest/Digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/TestHooks.h"
#include "run/Run.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = "The quick brown fox jumps over the lazy dog";
// The digest that the hash argument must match for kSource; RunTool passes it, or a changed copy,
// as the fourth word.
const char16_t kSourceMd5[] = u"9e107d9d372bb6826bd81d3542a419d6";

// The source after the run's patch code 00000000:5A.
std::string Patched() {
  std::string out = kSource;
  // The run's code 00000000:5A writes 0x5A, which is 'Z', at offset 0.
  out[0] = 'Z';
  return out;
}

class DigestRun : public testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id, so test processes running at once do not share files.
    folder_ = fs::temp_directory_path() / ("vornbek-digest-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "src", std::ios::binary) << kSource;
    // Everything the run prints collects in console_ until TearDown stops the capture.
    CaptureConsoleForTesting(&console_);
  }
  void TearDown() override {
    CaptureConsoleForTesting(nullptr);
    // Any injected CryptoAPI failure still pending is dropped, so a case that stops early cannot
    // fail calls in the next test.
    ClearCryptFailureForTesting();
    fs::remove_all(folder_);
  }

  // Runs "vornbek src <size> <hash> <newsize> dst 00000000:5A" and returns the console lines.
  std::vector<std::string> RunTool(const std::u16string& hash, const std::u16string& newsize = u"43") {
    const std::string src = (folder_ / "src").string(), dst = (folder_ / "dst").string();
    // Each byte of a path becomes one code unit; size 43 is kSource's length.
    const std::vector<std::u16string> args = {u"vornbek", {src.begin(), src.end()}, u"43", hash,
                                              newsize, {dst.begin(), dst.end()}, u"00000000:5A"};
    std::vector<const WCHAR*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // argv ends with a null pointer, as a system's argument vector does, but Words reads only the
    // count given.
    argv.push_back(nullptr);
    console_.clear();
    // Every run here must exit with 0, including the failing ones. Afterwards every provider and
    // hash it opened must have been released.
    EXPECT_EQ(::Run(Words(static_cast<int>(args.size()), argv.data())), 0);
    EXPECT_EQ(LiveCryptHandlesForTesting(), 0) << "a provider or hash was not released";
    std::vector<std::string> lines;
    std::string line;
    // Splits the capture at each '\n'; text after the last newline is not returned.
    for (char c : console_) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return lines;
  }

  std::string Destination() {
    std::ifstream in(folder_ / "dst", std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
  }

  fs::path folder_;
  std::string console_;
};

const std::vector<std::string> kSuccess = {"Vornbek", "Compared successfully", "Patched successfully"};
const std::vector<std::string> kMemoryError = {"Vornbek", "Memory error"};
const std::vector<std::string> kHashDiffers = {"Vornbek", "Different file hash"};

TEST_F(DigestRun, MatchingDigestInEitherCase) {
  // The same digest in lower, upper and mixed case must all match, so the comparison ignores
  // letter case.
  for (std::u16string hash : {std::u16string(kSourceMd5), std::u16string(u"9E107D9D372BB6826BD81D3542A419D6"),
                              std::u16string(u"9e107D9D372bb6826BD81d3542a419D6")}) {
    EXPECT_EQ(RunTool(hash), kSuccess);
    EXPECT_EQ(Destination(), Patched());
  }
}

// A new size of 64 appends 64 - 43 = 21 zero bytes after patching. The digest still matches, so
// only the source's 43 bytes are hashed.
TEST_F(DigestRun, ZeroExtensionIsNotHashed) {
  EXPECT_EQ(RunTool(kSourceMd5, u"64"), kSuccess);
  EXPECT_EQ(Destination(), Patched() + std::string(64 - 43, '\0'));
}

TEST_F(DigestRun, EveryByteOfTheDigestCounts) {
  for (std::size_t i = 0; i < 32; ++i) {
    std::u16string hash = kSourceMd5;
    // Each of the 32 digits is changed in turn, '0' to '1' and any other to '0'. Every change must
    // fail the compare and leave no destination.
    hash[i] = hash[i] == u'0' ? u'1' : u'0';
    EXPECT_EQ(RunTool(hash), kHashDiffers) << i;
    EXPECT_EQ(Destination(), "<none>");
  }
}

// Selects which call fails: the nth call of kind call. For kGetHashParam, param picks which
// parameter query counts; other calls give 0.
struct FaultCase {
  const char* name;
  CryptCall call;
  int nth;
  DWORD param;
  std::vector<std::string> lines;
};

// NewMd5HashObject makes the first hash and asks its size; Reset asks its algorithm and makes the
// second, asking its size again; then the data goes in and the value comes out.
const FaultCase kFaults[] = {
    {"no provider: the hash cannot be made on it", CryptCall::kAcquireContext, 1, 0, kMemoryError},
    {"first hash not made", CryptCall::kCreateHash, 1, 0, kMemoryError},
    {"first hash size unknown", CryptCall::kGetHashParam, 1, HP_HASHSIZE, kMemoryError},
    {"algorithm query in Reset: the first hash is used", CryptCall::kGetHashParam, 1, HP_ALGID, kSuccess},
    {"second hash not made: no digest to compare", CryptCall::kCreateHash, 2, 0, kMemoryError},
    {"second hash size unknown: the new hash is used", CryptCall::kGetHashParam, 2, HP_HASHSIZE, kSuccess},
    {"data not taken: no digest to compare", CryptCall::kHashData, 1, 0, kMemoryError},
    {"value not fetched: no digest to compare", CryptCall::kGetHashParam, 1, HP_HASHVAL, kMemoryError},
};

// The destination is removed before each case, so a file left by an earlier case cannot pass the
// check. Cases expected to succeed must still write the patched file.
TEST_F(DigestRun, PlatformFailuresEndTheRunCleanly) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    fs::remove(folder_ / "dst");
    FailCryptCallForTesting(c.call, c.nth, c.param);
    EXPECT_EQ(RunTool(kSourceMd5), c.lines);
    EXPECT_EQ(Destination(), c.lines == kSuccess ? Patched() : "<none>");
    // Cleared per case, so a failure that never fired does not carry into the next one.
    ClearCryptFailureForTesting();
  }
}

// When the provider cannot be acquired, the run still goes on to the hash, and only then reports a
// memory error.
TEST_F(DigestRun, NoProviderAtAll) {
  // The run goes on until the hash cannot be made on a zero provider.
  FailCryptCallForTesting(CryptCall::kAcquireContext, 1);
  EXPECT_EQ(RunTool(kSourceMd5), kMemoryError);
  EXPECT_EQ(Destination(), "<none>");
  // A run that ends earlier prints its own message as usual.
  FailCryptCallForTesting(CryptCall::kAcquireContext, 1);
  // "nohash" is refused while the arguments are checked, before any hash is made, so the second
  // line is the argument error. The first line is the banner.
  EXPECT_EQ(RunTool(u"nohash")[1], "Invalid arguments");
}

// Pins down what the run needs from the CryptoAPI layer. Another algorithm and a zero provider are
// refused. MD5 reports its id and a 16-byte size. The value needs a 16-byte buffer. No data is
// taken once the value is fetched. Every handle is released.
TEST(CryptLayer, MeansWhatTheRunReliesOn) {
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, 0));
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(provider, 0x8004 /* SHA-1 */, 0, 0, &hash));
  EXPECT_FALSE(CryptCreateHash(0, CALG_MD5, 0, 0, &hash));
  ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
  DWORD value = 0, length = sizeof value;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(value, CALG_MD5);
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &length, 0));
  EXPECT_EQ(value, 16u);
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));
  BYTE digest[16];
  length = 15;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) << "buffer too small";
  length = 16;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0));
  // The first and last bytes of the digest of "abc".
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
  EXPECT_FALSE(CryptHashData(hash, digest, 1, 0)) << "no data after the value was fetched";
  EXPECT_TRUE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
  EXPECT_EQ(LiveCryptHandlesForTesting(), 0);
}

}  // namespace

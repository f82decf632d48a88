// The new file's digest taken beside the source's: for codes in order and in none, over each other,
// across the lane's windows and the stream's pieces, in the zero extension, and with no code at all.
#include "image/ResultLane.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "image/Pieces.h"

namespace {

// Hashes the whole string at once with OpenSSL's one-shot call and returns the raw digest bytes,
// so the result compares directly with the bytes the lane and stream write out.
std::string Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// A length of 0 gives an empty code, which changes no byte in Image.
PatchCode Code(FileOffset offset, std::size_t length, std::uint8_t fill) {
  return {offset, std::vector<std::uint8_t>(length, fill)};
}

// The new file as it is written: the source, zeros to imageSize, each code over it in argument order.
std::string Image(const std::string& source, std::size_t imageSize, const std::vector<PatchCode>& codes) {
  // Growing pads with zeros from the source's end up to imageSize, which is the zero extension the
  // lane must hash.
  std::string image = source;
  image.resize(imageSize, '\0');
  // Codes are applied in list order, so a later one overwrites an earlier one: with 100+50 of 1,
  // 120+4 of 2 and 90+20 of 3, bytes 90..109 are 3, 110..119 are 1, 120..123 are 2, and 124..149
  // are 1.
  for (const PatchCode& code : codes) {
    // Unchecked indexing: every code must end at or before imageSize.
    for (std::size_t i = 0; i < code.bytes.size(); ++i) image[code.offset + i] = static_cast<char>(code.bytes[i]);
  }
  return image;
}

struct Case {
  const char* name;
  std::size_t imageSize;  // past the source's kSourceSize where it grows
  std::vector<PatchCode> codes;
};

// The loop below therefore feeds three pieces: kPieceSize, kPieceSize, then 4099 bytes.
constexpr std::size_t kSourceSize = 2 * kPieceSize + 4099;  // three pieces, the last not whole

TEST(ResultLane, DigestOfEveryNewFileMatchesOracle) {
  const std::size_t n = kSourceSize;
  const Case kCases[] = {
      {"no code: the source's digest", n, {}},
      {"no code, growing", n + 5000, {}},
      {"a code at offset 0", n, {Code(0, 4, 0xAB)}},
      {"the last byte", n, {Code(n - 1, 1, 0x01)}},
      {"across a piece's end and a window's", n, {Code(kPieceSize - 3, 4100, 0x5A)}},
      {"longer than a piece", n, {Code(100, kPieceSize + 77, 0x11)}},
      {"many in order, some in one block", n,
       {Code(10, 2, 1), Code(12, 3, 2), Code(63, 2, 3), Code(4095, 2, 4), Code(9000, 1, 5), Code(n - 2, 2, 6)}},
      {"in order with empty codes among them", n, {Code(n - 10, 0, 0), Code(70, 2, 1), Code(n - 9, 0, 0), Code(80, 1, 2)}},
      {"out of order", n, {Code(kPieceSize + 5, 3, 1), Code(7, 2, 2)}},
      {"over each other: the later wins", n, {Code(100, 50, 1), Code(120, 4, 2), Code(90, 20, 3)}},
      {"in the zero extension only", n + kPieceSize + 9, {Code(n + 3, 2, 0xEE), Code(n + kPieceSize + 6, 2, 0xDD)}},
      {"across the source's end", n + 100, {Code(n - 2, 6, 0x77)}},
      {"out of order in the extension", n + 300, {Code(n + 200, 2, 1), Code(n + 10, 2, 2), Code(n + 11, 1, 3)}},
  };
  // A fixed seed gives the same source on every run, so any failure can be repeated.
  std::mt19937 random(40);
  std::string source(kSourceSize, '\0');
  for (char& c : source) c = static_cast<char>(random());
  const ProviderContext provider;
  // One buffer is reused for every piece. Scratch is the work area that TakeZeros fills for the
  // extension.
  std::vector<std::uint8_t> piece(kPieceSize);
  std::vector<std::uint8_t> scratch(kPieceSize);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const PatchCodeList codes(c.codes);
    ResultLane lane(codes, kSourceSize, c.imageSize);
    // The lane hashes the new file on its own and also passes the source bytes to this stream,
    // whose digest must match the plain source.
    DigestStream digest(provider);
    for (std::size_t at = 0; at < kSourceSize; at += kPieceSize) {
      const std::size_t count = std::min<std::size_t>(kPieceSize, kSourceSize - at);
      std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), count, piece.begin());
      lane.Take(digest, at, piece.data(), static_cast<std::uint32_t>(count));
    }
    // The callback records the last done offset it reports. It must reach imageSize when the file
    // grows, and stay 0 otherwise.
    FileOffset told = 0;
    ASSERT_TRUE(lane.TakeZeros(digest, scratch.data(), static_cast<std::uint32_t>(scratch.size()),
                               [&](FileOffset done, FileOffset) { told = done; }));
    // True only once every code has been taken, including those in the extension.
    EXPECT_TRUE(lane.Complete());
    EXPECT_EQ(told, c.imageSize > kSourceSize ? c.imageSize : 0u);
    std::uint8_t made[kDigestSize];
    std::uint8_t ofSource[kDigestSize];
    ASSERT_TRUE(lane.Finish(made));
    ASSERT_TRUE(digest.Finish(ofSource));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ofSource), kDigestSize), Md5Of(source));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(made), kDigestSize),
              Md5Of(Image(source, c.imageSize, c.codes)));
  }
}

}  // namespace

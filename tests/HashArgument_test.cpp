/*
 * Tests the hash argument in both directions. DigestText finds where the 32 hex digits begin,
 * given the line's two sizes. AppendHashArgument writes the digest, with a "64:" mark exactly when
 * either size needs more than 32 bits. The reading cases cover a plain digest, a correct mark, a
 * mark on sizes that fit in 32 bits, a cut-short or different mark, and 15 or 17 pairs. Each case
 * expects a pointer into the argument or null.
 */
#include "patch/HashArgument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint8_t kDigest[kHashArgumentPairs] = {0xBF, 0x25, 0x72, 0xD7, 0x34, 0xC6, 0x11, 0xB0,
                                                      0xE8, 0xC2, 0x24, 0x1A, 0x1D, 0xD9, 0x06, 0x14};
// The smallest size that needs more than 32 bits.
constexpr FileOffset k4GiB = 0x100000000;

// Reading: where the digest starts in each hash argument, by the line's sizes.
TEST(HashArgument, DigestText) {
  struct Case {
    const char* name;
    std::u16string hash;
    FileOffset size, newsize;
    int digestAt;  // -1: no digest
  } const kCases[] = {
      {"plain, small sizes", u"bf2572d734c611b0e8c2241a1dd90614", 120, 120, 0},
      {"plain, a long size", u"bf2572d734c611b0e8c2241a1dd90614", k4GiB, 120, 0},
      {"marked, a long size", u"64:bf2572d734c611b0e8c2241a1dd90614", k4GiB, 120, 3},
      {"marked, a long new size", u"64:bf2572d734c611b0e8c2241a1dd90614", 120, k4GiB, 3},
      {"marked, both within 32 bits", u"64:bf2572d734c611b0e8c2241a1dd90614", 0xFFFFFFFF, 0xFFFFFFFF, -1},
      {"marked, 15 pairs", u"64:bf2572d734c611b0e8c2241a1dd906", k4GiB, k4GiB, -1},
      {"the mark cut short", u"64", k4GiB, k4GiB, -1},
      {"another mark", u"32:bf2572d734c611b0e8c2241a1dd90614", k4GiB, k4GiB, -1},
      {"17 pairs", u"bf2572d734c611b0e8c2241a1dd9061400", 120, 120, -1},
  };
  // An unmarked digest is accepted even with a long size. A mark is accepted only when a size is
  // long: with both at 0xFFFFFFFF it is refused.
  for (const Case& c : kCases) {
    // The test's char16_t text is handed to DigestText as WCHAR.
    const WCHAR* hash = reinterpret_cast<const WCHAR*>(c.hash.c_str());
    const WCHAR* digest = DigestText(hash, c.size, c.newsize);
    if (c.digestAt < 0) {
      EXPECT_EQ(digest, nullptr) << c.name;
    } else {
      // The result points into hash itself: at offset 0 when plain, at 3 just past "64:".
      EXPECT_EQ(digest, hash + c.digestAt) << c.name;
    }
  }
}

// Writing: the mark exactly where a size needs more than 32 bits, and what is written reads back.
TEST(HashArgument, WrittenAndReadBack) {
  struct Case {
    FileOffset size, newsize;
    std::u16string expected;
  } const kCases[] = {
      {120, 120, u"BF2572D734C611B0E8C2241A1DD90614"},
      {0xFFFFFFFF, 0xFFFFFFFF, u"BF2572D734C611B0E8C2241A1DD90614"},
      {k4GiB, 0, u"64:BF2572D734C611B0E8C2241A1DD90614"},
      {0, k4GiB, u"64:BF2572D734C611B0E8C2241A1DD90614"},
  };
  for (const Case& c : kCases) {
    Text hash;
    // Written in upper case, and marked here only where size or newsize is 4 GiB.
    AppendHashArgument(hash, kDigest, c.size, c.newsize);
    EXPECT_EQ(std::u16string(hash.begin(), hash.end()), c.expected);
    // Read back with the same sizes it was written for.
    EXPECT_NE(DigestText(hash.c_str(), c.size, c.newsize), nullptr);
  }
}

}  // namespace

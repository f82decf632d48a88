#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "text/Digits.h"
#include "text/Hex.h"
#include "text/PathParts.h"
#include "text/Utf16.h"
#include "text/Utf8.h"

namespace {

TEST(Hex, DigitsAndBytes) {
  std::string lower;
  AppendHexDigits(lower, 0x0123456789ABCDEF, 16, HexCase::kLower);
  EXPECT_EQ(lower, "0123456789abcdef");
  Text upper;
  AppendHexDigits(upper, 0x9B, 4);  // the high digits of a short value are zeros
  AppendHexDigits(upper, 0x12345, 2);  // only the low digits are written
  EXPECT_EQ(upper, Text(u"009B45"));
  std::string pairs;
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  AppendHexBytes(pairs, bytes, sizeof bytes);
  EXPECT_EQ(pairs, "000FA0FF");
}

// A hidden name's digits are those the writer gives in one case: the other case, or a neighbour of a
// digit range, is no digit of it.
TEST(Hex, TextOfOneCase) {
  struct Case {
    std::string_view text;
    HexCase hexCase;
    bool hex;
  };
  const Case kCases[] = {
      {"0123456789abcdef", HexCase::kLower, true},  {"0123456789ABCDEF", HexCase::kUpper, true},
      {"09aF", HexCase::kLower, false},             {"09aF", HexCase::kUpper, false},
      {"", HexCase::kLower, true},                  {"0g", HexCase::kLower, false},
      {"0G", HexCase::kUpper, false},               {"/", HexCase::kLower, false},
      {":", HexCase::kLower, false},                {"`", HexCase::kLower, false},
      {"@", HexCase::kUpper, false},                {"0\xE0", HexCase::kLower, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsHexText(c.text, c.hexCase), c.hex) << c.text;
  }
}

// Each digit's value, and what one more digit does at the edge of 64 bits.
TEST(Digits, ValuesAndTheLastDigitThatFits) {
  EXPECT_EQ(HexDigitValue(u'f'), 15);
  EXPECT_EQ(HexDigitValue(U'F'), 15);
  EXPECT_EQ(HexDigitValue(u'g'), -1);
  EXPECT_EQ(HexDigitValue(u'\uFF10'), -1);  // a full-width 0 is no ASCII digit
  EXPECT_EQ(DigitValue(u'7', 8), 7);
  EXPECT_EQ(DigitValue(u'8', 8), -1);
  EXPECT_EQ(DigitValue(u'a', 10), -1);
  EXPECT_EQ(DigitValue(u'A', 16), 10);
  std::uint64_t value = 1844674407370955161;  // UINT64_MAX / 10
  std::uint64_t kept = value;
  EXPECT_FALSE(AppendDigit(&kept, 6, 10));
  EXPECT_EQ(kept, value);  // untouched when it does not fit
  EXPECT_TRUE(AppendDigit(&value, 5, 10));
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_FALSE(AppendDigit(&value, 0, 10));
}

TEST(Utf16ToUtf8, PairsAndLoneSurrogates) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string utf8;
  } const kCases[] = {
      {"empty", u"", ""},
      {"ASCII", u"a.txt", "a.txt"},
      {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"a pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate", std::u16string{u'a', char16_t{0xD83D}, u'b'}, "a\xEF\xBF\xBD" "b"},
      {"a lone low surrogate", std::u16string{char16_t{0xDC80}}, "\xEF\xBF\xBD"},
      {"a high one last", std::u16string{u'a', char16_t{0xD800}}, "a\xEF\xBF\xBD"},
      {"a NUL within", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const WCHAR*>(c.text.data()), c.text.size()), c.utf8) << c.name;
  }
}

// The rows of tests/last_path_parts.txt, which the page's script is tested against too.
TEST(LastPathPart, AgreesWithThePage) {
  std::ifstream rows(VORNBEK_TESTS_DIR "/last_path_parts.txt");
  ASSERT_TRUE(rows) << "cannot read last_path_parts.txt";
  int count = 0;
  for (std::string line; std::getline(rows, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string path = line.substr(0, tab);
    EXPECT_EQ(LastPathPart(path, IsSlashOrBackslash), line.substr(tab + 1)) << path;
    EXPECT_EQ(LastPathPart(std::string_view(path), IsSlashOrBackslash), line.substr(tab + 1)) << path;
    // The folder part, its separator kept, is all that comes before.
    EXPECT_EQ(PathBeforeLastPart(path, IsSlashOrBackslash) + line.substr(tab + 1), path) << path;
    ++count;
  }
  EXPECT_GT(count, 10);
}

// The characters at the edges of the pairs' range, split and joined back; a pair's halves apart or
// the wrong way round are no pair.
TEST(Utf16, SplitsAndJoinsSurrogatePairs) {
  struct Case {
    std::uint32_t codePoint;
    std::u16string units;
  } const kCases[] = {
      {0x41, u"A"},
      {0xFFFF, std::u16string{char16_t{0xFFFF}}},
      {0x10000, std::u16string{char16_t{0xD800}, char16_t{0xDC00}}},
      {0x1F600, std::u16string{char16_t{0xD83D}, char16_t{0xDE00}}},
      {0x10FFFF, std::u16string{char16_t{0xDBFF}, char16_t{0xDFFF}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.codePoint);
    std::u16string units;
    AppendUtf16(units, c.codePoint);
    EXPECT_EQ(units, c.units);
    if (units.size() == 2) {
      EXPECT_TRUE(IsSurrogatePair(units[0], units[1]));
      EXPECT_FALSE(IsSurrogatePair(units[1], units[0]));
      EXPECT_EQ(JoinSurrogates(units[0], units[1]), c.codePoint);
    }
  }
  const Text text = {u'a', WCHAR(0xD83D), WCHAR(0xDE00), WCHAR(0xD83D)};
  EXPECT_TRUE(SurrogatePairAt(text, 1));
  EXPECT_FALSE(SurrogatePairAt(text, 2));
  EXPECT_FALSE(SurrogatePairAt(text, 3)) << "a high surrogate last has no other half";
}

}  // namespace

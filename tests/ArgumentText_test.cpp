#include "platform/portable/ArgumentText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Case {
  std::string bytes;
  std::u16string text;
};

const Case kCases[] = {
    {"", u""},
    {"foo.txt", u"foo.txt"},
    {"f\xC3\xB6\xC3\xB6", u"f\u00F6\u00F6"},
    {"\xE2\x98\x83", u"\u2603"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},                 // a surrogate pair
    {"\xFF", u"\xDCFF"},                                 // not UTF-8: escaped
    {"a\xC3", u"a\xDCC3"},                               // truncated sequence
    {"\xC0\xB0", u"\xDCC0\xDCB0"},                       // overlong '0' is not a digit
    {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},             // an encoded surrogate is not UTF-8
    {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},   // beyond U+10FFFF
    {"\xEF\xBC\x91", u"\uFF11"},                         // full-width 1 stays a full-width 1
};

TEST(ArgumentText, ConvertsBothWays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(BytesToUtf16(c.bytes), c.text);
    EXPECT_EQ(Utf16ToBytes(c.text.c_str()), c.bytes);
  }
}

TEST(ArgumentText, AnyBytesSurviveTheRoundTrip) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 12, '\0');
    // Bias towards the bytes that make UTF-8 interesting.
    for (char& b : bytes) b = static_cast<char>(random() % 3 ? 0x80 + random() % 0x80 : 1 + random() % 0xFF);
    EXPECT_EQ(Utf16ToBytes(BytesToUtf16(bytes).c_str()), bytes);
  }
}

// The words' texts as ForEach gives them from first on, each with its position.
std::vector<std::pair<int, std::u16string>> Read(const Words& words, int first) {
  std::vector<std::pair<int, std::u16string>> read;
  words.ForEach(first, [&read](int position, const WCHAR* word) { read.emplace_back(position, word); });
  return read;
}

struct PackedCase {
  const char* name;
  std::string texts;
  int held;
  std::vector<std::u16string> words;
};

const PackedCase kPackedCases[] = {
    {"no words", "", 6, {}},
    {"one empty word", std::string(1, '\0'), 6, {u""}},
    {"a last word without its NUL", std::string("vornbek\0a.bin\0" "12", 16), 6, {u"vornbek", u"a.bin", u"12"}},
    {"fewer held than words", std::string("a\0b\0\0d\0", 7), 2, {u"a", u"b", u"", u"d"}},
    {"words that are not ASCII, held and not", std::string("\xC3\xB6\0\xFF\0\xE2\x98\x83\0", 9), 1,
     {u"\u00F6", u"\xDCFF", u"\u2603"}},
};

TEST(PackedWords, ReadsEachWordAsBytesToUtf16Does) {
  for (const PackedCase& c : kPackedCases) {
    SCOPED_TRACE(c.name);
    const PackedWords words(c.texts, c.held);
    ASSERT_EQ(words.size(), static_cast<int>(c.words.size()));
    const int held = std::min<int>(c.held, words.size());
    EXPECT_EQ(words.held(), held);
    for (int position = 0; position < held; ++position) EXPECT_EQ(std::u16string(words[position]), c.words[position]);
    for (int first = 0; first <= words.size(); ++first) {
      std::vector<std::pair<int, std::u16string>> expected;
      for (int position = first; position < words.size(); ++position) expected.emplace_back(position, c.words[position]);
      EXPECT_EQ(Read(words, first), expected) << "from " << first;
    }
  }
}

// A word longer than a piece comes in pieces that each end before an ASCII byte, so that a
// character's bytes are never cut (and a byte that is not UTF-8 is the same unit), and that join
// into the word as BytesToUtf16 makes it.
TEST(PackedWords, GivesALongWordInPiecesThatJoinIntoIt) {
  std::string long_word(kWordPiece - 1, 'a');
  long_word += "\xE2\x98\x83\xE2\x98\x83\xFF\xE2\x98";  // a character across the piece's end, then bytes not UTF-8
  long_word += std::string(kWordPiece + 10, 'b');
  const std::string texts = std::string("vornbek\0", 8) + long_word + '\0' + std::string(2 * kWordPiece, 'c');
  const PackedWords words(texts, 1);
  std::vector<std::u16string> joined(3);
  std::vector<std::vector<std::size_t>> lengths(3);
  words.ForEachPiece(0, [&](int position, TextView piece, bool) {
    joined[position].append(piece);
    lengths[position].push_back(piece.size());
  });
  EXPECT_EQ(joined[0], u"vornbek");
  EXPECT_EQ(joined[1], BytesToUtf16(long_word));
  EXPECT_EQ(joined[2], std::u16string(2 * kWordPiece, u'c'));
  EXPECT_EQ(lengths[1], (std::vector<std::size_t>{kWordPiece + 4, kWordPiece, 10}));
  EXPECT_EQ(lengths[2], (std::vector<std::size_t>{kWordPiece, kWordPiece}));
}

}  // namespace

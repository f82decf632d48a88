#include "platform/portable/ArgumentText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

}  // namespace

#include "patch/HexPairs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::u16string text;
  std::vector<std::uint8_t> bytes;  // what the decoding pass stores; its size is the count
};

const Case kCases[] = {
    {u"", {}},
    {u"3456", {0x34, 0x56}},
    {u"ABcd", {0xAB, 0xCD}},
    {u"abCD", {0xAB, 0xCD}},
    {u"123", {0x12}},                             // a lone digit is not a pair
    {u"12:34", {0x12}},                           // text after the stop is never looked at
    {u"0g", {}},
    {u"g0", {}},
    {u"00000012:3456", {0x00, 0x00, 0x00, 0x12}},
    {u"0123456789ABCDEF0123456789abcdef",
     {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    {u"\uFF11\uFF12", {}},                        // full-width digits are not digits
    {u"1\u0132", {}},                             // nor is a code unit whose low byte is a digit
    {u"G0/:@`", {}},                              // the neighbours of the digit ranges
    {u"9FfA", {0x9F, 0xFA}},
};

TEST(DecodeHexPairs, CountsAndDecodesLeadingPairs) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(DecodeHexPairs(c.text.c_str(), nullptr), c.bytes.size());
    std::vector<std::uint8_t> out(c.bytes.size() + 4, 0xEE);
    EXPECT_EQ(DecodeHexPairs(c.text.c_str(), out.data()), c.bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + c.bytes.size()), c.bytes);
    // Nothing is stored beyond the counted pairs.
    for (std::size_t i = c.bytes.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  }
}

TEST(AppendHexPairs, WritesUpperCasePairsThatReadBack) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    Text text = u"x";  // appended to, never replaced
    AppendHexPairs(text, c.bytes.data(), c.bytes.size());
    ASSERT_EQ(text.size(), 1 + 2 * c.bytes.size());
    for (std::size_t i = 1; i < text.size(); ++i) {
      EXPECT_TRUE((text[i] >= u'0' && text[i] <= u'9') || (text[i] >= u'A' && text[i] <= u'F'));
    }
    std::vector<std::uint8_t> back(c.bytes.size());
    EXPECT_EQ(DecodeHexPairs(text.c_str() + 1, back.data()), c.bytes.size());
    EXPECT_EQ(back, c.bytes);
  }
}

}  // namespace

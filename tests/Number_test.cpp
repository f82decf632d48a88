#include "run/Number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::u16string text;
  FileOffset value;
};

const Case kCases[] = {
    {u"120", 120},
    {u"0x78", 120},
    {u"0X78", 120},
    {u"0170", 120},
    {u"+0x78", 120},
    {u" 120", 120},
    {u"\t\n\v\f\r 120", 120},
    {u"12abc", 12},
    {u"abc", 0},
    {u"", 0},
    {u"0x", 0},
    {u"0xg", 0},
    {u"08", 0},       // a leading 0 selects base 8; 8 is not an octal digit
    {u"0", 0},
    {u"-0", 0},
    {u"-1", 4294967295u},
    {u"-4294967176", 120},
    {u"4294967295", 4294967295u},
    // Past 32 bits, the value itself, where 4294967295 was before: only what needs the room changes.
    {u"4294967296", 4294967296u},
    {u"6442450944", 6442450944u},
    {u"18446744073709551615", 18446744073709551615u},
    {u"18446744073709551616", 18446744073709551615u},  // past 64 bits: the largest
    {u"99999999999999999999999999", 18446744073709551615u},
    // Just below the limit, in each base: the last digit must not saturate the value.
    {u"18446744073709551614", 18446744073709551614u},
    {u"18446744073709551610", 18446744073709551610u},
    {u"0xFFFFFFFFFFFFFFFE", 18446744073709551614u},
    {u"0xFFFFFFFFFFFFFFF0", 18446744073709551600u},
    {u"01777777777777777777776", 18446744073709551614u},
    {u"01777777777777777777770", 18446744073709551608u},
    {u"01777777777777777777777", 18446744073709551615u},
    {u"02000000000000000000000", 18446744073709551615u},
    {u"-99999999999", 1},  // past 32 bits behind a minus sign: 1
    {u"-18446744073709551615", 1},
    {u"0xFFFFFFFF", 4294967295u},
    {u"0x100000000", 4294967296u},
    {u"0x180000000", 6442450944u},
    {u"0xFFFFFFFFFFFFFFFF", 18446744073709551615u},
    {u"0x10000000000000000", 18446744073709551615u},
    {u"037777777777", 4294967295u},
    {u"040000000000", 4294967296u},
    {u"00000012:34", 10},  // octal 12, the colon ends the number
    {u"+-5", 0},           // one sign only
    {u"- 5", 0},
    {u"\u00A0" u"5", 0},   // only ASCII white space is skipped
    {u"\u0661\u0662", 0},  // only ASCII digits count
    {u"\uFF15", 0},
};

TEST(ConvertSize, FollowsAutomaticBaseRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(ConvertSize(c.text.c_str()), c.value);
  }
}

// Whether the whole argument is a number, for the note on a newsize that is not: text the
// conversion stops in, or has no digit in, is not.
TEST(IsWholeSize, TheWholeTextIsTheNumber) {
  const struct {
    std::u16string text;
    bool whole;
  } rows[] = {
      {u"120", true},     {u"0x78", true},   {u"0170", true},    {u"0", true},       {u" +120 ", true},
      {u"-1", true},      {u"bar.txt", false}, {u"120abc", false}, {u"0189", false},  {u"0x", false},
      {u"", false},       {u"- 5", false},   {u"12 3", false},   {u"\u0661", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
    EXPECT_EQ(IsWholeSize(row.text.c_str()), row.whole);
  }
}

}  // namespace

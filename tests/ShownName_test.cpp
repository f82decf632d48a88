#include "text/ShownName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
  std::u16string path;
  std::u16string shown;
};

const ShownCase kShownCases[] = {
    {u"foo.txt", u"'foo.txt'"},
    {u"it's \u00f6", u"'it's \u00f6'"},
    {u"m\rvornbek x; touch PWNED #", u"'m\\x0Dvornbek x; touch PWNED #'"},
    {u"\x1b[2K\n\x7f", u"'\\x1B[2K\\x0A\\x7F'"},
    {u"csi\u009b", u"'csi\\u009B'"},
    {u"byte\xdc9b\xdcff", u"'byte\\x9B\xdcff'"},
    {u"exe\u202etxt.bin", u"'exe\\u202Etxt.bin'"},
    {u"\u061c\u200e\u2069", u"'\\u061C\\u200E\\u2069'"},
    {u"", u"''"},
    {u"\u0080\u009f\u00a0", u"'\\u0080\\u009F\u00a0'"},
    {u"\xdc80\xdc9f\xdca0", u"'\\x80\\x9F\xdca0'"},
    {u"\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068", u"'\\u200F\\u202A\\u202B\\u202C\\u202D\\u2066\\u2067\\u2068'"},
    {u"\u200d\u2029\u206a", u"'\u200d\u2029\u206a'"},  // neighbours of the controls stay
    {u"a\\x41'", u"'a\\x41''"},                      // for reading only: nothing is escaped twice
    {u"\U0001F600", u"'\U0001F600'"},
};

TEST(ShownName, WritesOutEveryControlCharacter) {
  for (const ShownCase& c : kShownCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(ShownName(c.path), c.shown);
  }
}

TEST(ShownName, LeavesNoControlRawInAnyCodeUnit) {
  for (std::uint32_t unit = 1; unit <= 0xFFFF; ++unit) {
    const Text shown = ShownName(Text(1, static_cast<WCHAR>(unit)));
    for (const WCHAR c : shown) {
      ASSERT_FALSE(IsTerminalControl(c) || IsBidirectionalControl(c)) << std::hex << unit;
    }
  }
}

}  // namespace

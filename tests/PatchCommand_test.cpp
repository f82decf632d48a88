#include "make/PatchCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RunCase {
  const char* name;
  std::string original;
  std::string modified;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // offset, length
};

const RunCase kRunCases[] = {
    {"identical", "abcdef", "abcdef", {}},
    {"both empty", "", "", {}},
    {"one byte", "abcdef", "abXdef", {{2, 1}}},
    {"first and last byte", "abcdefg", "XbcdefY", {{0, 1}, {6, 1}}},
    {"gap of four is bridged", "aaaaaaaaaa", "Xaaaaxaaaa", {{0, 6}}},
    {"gap of five is not", "aaaaaaaaaaa", "XaaaaaXaaaa", {{0, 1}, {6, 1}}},
    {"zero tail needs no code", "abc", std::string("abc\0\0\0", 6), {}},
    {"data in the tail", "abc", std::string("abc\0\0Z", 6), {{5, 1}}},
    {"tail near the end of the original is bridged", "abc", std::string("abX\0Z", 5), {{2, 3}}},
    {"empty original", "", std::string("\0\0Q", 3), {{2, 1}}},
};

TEST(FindChangedRuns, CoversEveryDifferingByteWithMergedRuns) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.name);
    const auto runs = FindChangedRuns(reinterpret_cast<const std::uint8_t*>(c.original.data()),
                                      static_cast<std::uint32_t>(c.original.size()),
                                      reinterpret_cast<const std::uint8_t*>(c.modified.data()),
                                      static_cast<std::uint32_t>(c.modified.size()));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const ChangedRun& r : runs) got.emplace_back(r.offset, r.length);
    EXPECT_EQ(got, c.runs);
  }
}

struct QuoteCase {
  std::u16string path;
  Quoting quoting;
  std::optional<std::u16string> word;
};

const QuoteCase kQuoteCases[] = {
    {u"foo.txt", Quoting::kPosixShell, u"foo.txt"},
    {u"/tmp/a-b_c,d+e@f%g=h", Quoting::kPosixShell, u"/tmp/a-b_c,d+e@f%g=h"},
    {u"my file", Quoting::kPosixShell, u"'my file'"},
    {u"it's", Quoting::kPosixShell, u"'it'\\''s'"},
    {u"$HOME`x`*", Quoting::kPosixShell, u"'$HOME`x`*'"},
    {u"", Quoting::kPosixShell, u"''"},
    {u"f\u00f6\u00f6", Quoting::kPosixShell, u"'f\u00f6\u00f6'"},
    {u"00000012:3456", Quoting::kPosixShell, u"./00000012:3456"},  // else vornbek applies it as a code
    {u"0000001:23", Quoting::kPosixShell, u"0000001:23"},
    {u"C:\\dir\\foo.txt", Quoting::kWindowsCmd, u"C:\\dir\\foo.txt"},
    {u"my file.txt", Quoting::kWindowsCmd, u"\"my file.txt\""},
    {u"a&b|c<d>e^f", Quoting::kWindowsCmd, u"\"a&b|c<d>e^f\""},
    {u"dir name\\", Quoting::kWindowsCmd, u"\"dir name\\\\\""},
    {u"100%", Quoting::kWindowsCmd, std::nullopt},
    {u"wow!", Quoting::kWindowsCmd, std::nullopt},
    {u"a\"b", Quoting::kWindowsCmd, std::nullopt},
    {u"00000012:3456", Quoting::kWindowsCmd, u"./00000012:3456"},
    // A terminal acts on these instead of showing them: the line shown would not be the line run.
    {u"m\rvornbek x 1 0 1 y; touch PWNED #", Quoting::kPosixShell, std::nullopt},
    {u"a\x1b[2Kb", Quoting::kPosixShell, std::nullopt},
    {u"two\nlines", Quoting::kPosixShell, std::nullopt},
    {u"del\x7f", Quoting::kPosixShell, std::nullopt},
    {u"csi\u009b2K", Quoting::kPosixShell, std::nullopt},
    {u"byte\xdc9b", Quoting::kPosixShell, std::nullopt},  // the lone byte 0x9B of a name not in UTF-8
    {u"byte\xdcff", Quoting::kPosixShell, u"'byte\xdcff'"},  // 0xFF is no control; it stays
    {u"nbsp\u00a0", Quoting::kPosixShell, u"'nbsp\u00a0'"},
    {u"m\rx", Quoting::kWindowsCmd, std::nullopt},
    {u"csi\u009b", Quoting::kWindowsCmd, std::nullopt},
    {u"del\x7f", Quoting::kWindowsCmd, std::nullopt},
};

TEST(QuotePath, MakesOneSafeWord) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(QuotePath(c.path, c.quoting), c.word);
  }
}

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
};

TEST(ShownPath, WritesOutEveryControlCharacter) {
  for (const ShownCase& c : kShownCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(ShownPath(c.path), c.shown);
  }
}

TEST(BuildCommand, SpellsOutTheWholeLine) {
  const std::uint8_t md5[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::uint8_t modified[0x20] = {};
  modified[0x12] = 0x34;
  modified[0x13] = 0x56;
  modified[0x1F] = 0xFF;
  const Text line = BuildCommand(u"foo.txt", 20, md5, u"'bar baz'", modified, 0x20, {{0x12, 2}, {0x1F, 1}});
  EXPECT_EQ(line, u"vornbek foo.txt 20 0123456789ABCDEF0123456789ABCDEF 32 'bar baz' 00000012:3456 0000001F:FF");
}

}  // namespace

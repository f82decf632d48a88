#include "set/SetText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text as the program holds it, from ASCII and UTF-16 literals alike.
Text T(const std::u16string& text) { return Text(text.begin(), text.end()); }

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> words;  // empty with a non-empty why: refused
  std::string why = "";
};

const SplitCase kSplitCases[] = {
    {u"vornbek a 1 H 1 b", {u"vornbek", u"a", u"1", u"H", u"1", u"b"}},
    {u"  vornbek\t'a b'  \"c d\"\r", {u"vornbek", u"a b", u"c d"}},          // blanks, quotes, a CR
    {u"vornbek 'it'\\''s'", {u"vornbek", u"it's"}},                         // a POSIX shell's quote in quotes
    {u"vornbek \"C:\\Games\\x.dat\" C:\\a\\b", {u"vornbek", u"C:\\Games\\x.dat", u"C:\\a\\b"}},  // Windows paths
    {u"vornbek \"C:\\dir\\\\\"", {u"vornbek", u"C:\\dir\\"}},                // cmd.exe's doubled last backslash
    {u"vornbek a\\ b \\$x \"\\$y \\`z\"", {u"vornbek", u"a b", u"$x", u"$y `z"}},
    {u"vornbek a#b # a comment", {u"vornbek", u"a#b"}},                     // # only starts a word's comment
    {u"vornbek ''", {u"vornbek", u""}},                                      // an empty word is a word
    {u"x a#b '#c' \"#d\"", {u"x", u"a#b", u"#c", u"#d"}},                   // a quoted # is the name's
    {u"'x;y' \"a&b|c\"", {u"x;y", u"a&b|c"}},                              // quoted, they are characters
    {u"", {}},
    {u"vornbek a; rm b", {}, "it holds more than one command (an unquoted ;)"},
    {u"vornbek a | b", {}, "it holds more than one command (an unquoted |)"},
    {u"vornbek 'a", {}, "it ends inside quotes"},
    {u"vornbek \"a", {}, "it ends inside quotes"},
    {std::u16string(u"vornbek a\0b", 11), {},
     "it holds a NUL character, or on Windows a byte that is not UTF-8, which no command line can"},
};

TEST(SplitSetLine, SplitsAsAShellWouldAndRefusesWhatIsNotOneCommand) {
  for (const SplitCase& c : kSplitCases) {
    std::vector<Text> words;
    std::string why;
    const bool split = SplitSetLine(T(c.line), &words, &why);
    EXPECT_EQ(split, c.why.empty()) << std::string(c.line.begin(), c.line.end());
    EXPECT_EQ(why, c.why);
    if (!split) continue;
    std::vector<Text> expected;
    for (const std::u16string& word : c.words) expected.push_back(T(word));
    EXPECT_EQ(words, expected) << std::string(c.line.begin(), c.line.end());
  }
}

TEST(ReadSetText, KeepsVornbekLinesWithTheirNumbers) {
  std::vector<SetLine> lines;
  std::string why;
  ASSERT_TRUE(ReadSetText(T(u"# made by hand\r\n\r\nREM for cmd\n:: also\nrem\n  vornbek a\n"
                            u"C:\\Tools\\VORNBEK.EXE b\n./vornbek c # done\nremark d\n"),
                          &lines, &why) == false);
  EXPECT_EQ(why, "line 9 is not a vornbek line: its first word is not vornbek, and it is not a comment (# or REM)");
  ASSERT_TRUE(ReadSetText(T(u"# made by hand\r\n\r\nREM for cmd\n:: also\nrem\n  vornbek a\n"
                            u"C:\\Tools\\VORNBEK.EXE b\n./vornbek c # done"),
                          &lines, &why));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].number, 6u);
  EXPECT_EQ(lines[1].number, 7u);
  EXPECT_EQ(lines[2].number, 8u);
  EXPECT_EQ(lines[2].words, (std::vector<Text>{T(u"./vornbek"), T(u"c")}));
}

TEST(ReadSetText, PassesOverAByteOrderMark) {
  std::vector<SetLine> lines;
  std::string why;
  ASSERT_TRUE(ReadSetText(T(u"\uFEFFvornbek a\n"), &lines, &why)) << why;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].words, (std::vector<Text>{T(u"vornbek"), T(u"a")}));
}

TEST(ReadSetText, NamesTheLineThatCannotBeSplit) {
  std::vector<SetLine> lines;
  std::string why;
  EXPECT_FALSE(ReadSetText(T(u"vornbek a\nvornbekx b\n"), &lines, &why));
  EXPECT_EQ(why.substr(0, 30), "line 2 is not a vornbek line: ");
  EXPECT_FALSE(ReadSetText(T(u"vornbek a\n\nvornbek 'b\n"), &lines, &why));
  EXPECT_EQ(why, "line 3: it ends inside quotes");
}

}  // namespace

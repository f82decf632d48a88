// The line a person pastes into the page, as the core reads it for the page: its prompt, its words
// and the program's name among them; and a set's paths as the page compares them.
#include "set/PastedLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "set/SetPaths.h"

namespace {

Text T(const std::u16string& text) { return Text(text.begin(), text.end()); }

std::vector<Text> Ts(const std::vector<std::u16string>& texts) {
  std::vector<Text> out;
  for (const std::u16string& text : texts) out.push_back(T(text));
  return out;
}

struct PromptCase {
  std::string line;
  std::size_t end;  // where the command starts
};

// A prompt is left out only where the program's name follows it: "$x" and "$ foo.bin" stay.
const PromptCase kPromptCases[] = {
    {"vornbek a", 0},
    {"$ vornbek a", 2},
    {"  # vornbek a", 4},
    {"user@host:~/games$ vornbek a", 19},
    {"[user@host my games]# vornbek a", 22},
    {"[a]x$ vornbek a", 6},                       // no ] then $ or #: the last $ of the first word
    {"C:\\Program Files> vornbek.exe a", 18},
    {"PS C:\\Games> vornbek a", 13},
    {"PS /home/me>\tvornbek a", 13},
    {"~/games% ./vornbek a", 9},
    {"> \"C:\\Tools\\vornbek.exe\" a", 2},           // a quoted program's path
    {"$x foo.bin", 0},
    {"$ foo.bin 120", 0},
    {"C:\\> C:\\Tools\\vornbek a", 5},
    {"a\xC2\xA0$ vornbek", 0},                      // a no-break space ends the prompt's word: no prompt
    {"$\nvornbek a", 0},                            // the program's name on the next line
    {"[a\n]$ vornbek", 0},                          // a prompt's bracket closes on its own line
};

TEST(PastedLine, LeavesOutAPromptBeforeTheProgramsName) {
  for (const PromptCase& c : kPromptCases) EXPECT_EQ(PromptEnd(c.line), c.end) << c.line;
}

struct ReadCase {
  std::string line;
  std::vector<std::u16string> words;  // every word, "vornbek" first
  bool named;
  SplitFault::Kind fault = SplitFault::Kind::kNone;
  char mark = 0;
};

const ReadCase kReadCases[] = {
    {"vornbek a 1 H 1 b 00:41", {u"vornbek", u"a", u"1", u"H", u"1", u"b", u"00:41"}, true},
    {"a 1 H 1 b", {u"vornbek", u"a", u"1", u"H", u"1", u"b"}, false},
    {"$ /usr/bin/vornbek 'a b'", {u"vornbek", u"a b"}, true},
    {"VORNBEK.EXE a", {u"vornbek", u"a"}, true},
    {"vornbek a \\\nb \\\r\nc", {u"vornbek", u"a", u"b", u"c"}, true},         // lines joined by a backslash
    {"vornbek a\\\nb", {u"vornbek", u"ab"}, true},                               // inside a word too
    {"vornbek a # a comment\n\n  # another\n", {u"vornbek", u"a"}, true},      // blank lines and comments after
    {"# made by hand\nvornbek a", {u"vornbek", u"a"}, true},                    // a comment before
    {"vornbek 'a\nb'", {u"vornbek", u"a\nb"}, true},                             // a line feed in quotes
    {"", {u"vornbek"}, false},
    {"vornbek a\nvornbek b", {}, true, SplitFault::Kind::kLinesOfTheirOwn},
    {"vornbek a\n\xC3\xA9", {}, true, SplitFault::Kind::kLinesOfTheirOwn},       // a word outside ASCII too
    {"vornbek a; vornbek b", {}, true, SplitFault::Kind::kCommandMark, ';'},
    {"vornbek a && b", {}, true, SplitFault::Kind::kCommandMark, '&'},
    {"vornbek 'a", {}, true, SplitFault::Kind::kOpenQuote},
    {std::string("vornbek a # \0 in a comment", 26), {}, false, SplitFault::Kind::kNul},
};

TEST(PastedLine, ReadsAShellsWordsOverSeveralLinesAndRefusesASecondCommand) {
  for (const ReadCase& c : kReadCases) {
    PastedLine line;
    const SplitFault fault = ReadPastedLine(c.line, AppendTextFromUtf8, 3, &line);
    EXPECT_EQ(fault.kind, c.fault) << c.line;
    EXPECT_EQ(fault.mark, c.mark) << c.line;
    if (fault.found()) continue;
    EXPECT_EQ(line.named, c.named) << c.line;
    std::vector<Text> words;
    PastedLineWords(line, AppendTextFromUtf8).ForEach(0, [&words](int, const WCHAR* word) {
      words.emplace_back(word);
    });
    EXPECT_EQ(words, Ts(c.words)) << c.line;
    EXPECT_EQ(line.count, static_cast<int>(c.words.size())) << c.line;
    // The first three at hand, as the run reads them by position.
    const std::vector<Text> held(words.begin(), words.begin() + std::min<std::size_t>(3, words.size()));
    EXPECT_EQ(line.held, held) << c.line;
  }
}

TEST(PastedLine, ReadsAWordFromItsPlaceWhereTheNameIsPutFirst) {
  PastedLine line;
  ASSERT_FALSE(ReadPastedLine("a 1 H 1 b 00:41 00:42", AppendTextFromUtf8, 2, &line).found());
  std::vector<std::pair<int, Text>> from;
  PastedLineWords(line, AppendTextFromUtf8).ForEach(5, [&from](int position, const WCHAR* word) {
    from.emplace_back(position, word);
  });
  EXPECT_EQ(from, (std::vector<std::pair<int, Text>>{{5, T(u"b")}, {6, T(u"00:41")}, {7, T(u"00:42")}}));
}

struct PartsCase {
  std::u16string path;
  std::vector<std::u16string> parts;  // empty: not inside the folder
  std::u16string key;
};

const PartsCase kPartsCases[] = {
    {u"a.bin", {u"a.bin"}, u"a.bin"},
    {u"data/./old/../b.bin", {u"data", u"b.bin"}, u"data/b.bin"},
    {u".\\data\\\\b.bin", {u"data", u"b.bin"}, u"data/b.bin"},
    {u"/etc/passwd", {}, u"/etc/passwd"},
    {u"\\\\server\\share", {}, u"\\\\server\\share"},
    {u"C:x.bin", {}, u"C:x.bin"},
    {u"../up.bin", {}, u"../up.bin"},
    {u"a/../../up.bin", {}, u"a/../../up.bin"},
    {u"a/..", {}, u"a/.."},
};

TEST(SetPaths, TakesAPathInsideTheFolderAsAShellWould) {
  for (const PartsCase& c : kPartsCases) {
    const std::optional<std::vector<Text>> parts = PartsInFolder(T(c.path));
    EXPECT_EQ(parts.value_or(std::vector<Text>()), Ts(c.parts)) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(PathKey(T(c.path)), T(c.key));
  }
}

struct EdgeCase {
  std::vector<SetLinePaths> lines;
  SetEdge::Kind kind;
  std::size_t line;
  std::size_t other;
};

TEST(SetPaths, RefusesLinesThatMeetAtAFile) {
  const auto paths = [](bool empty, const char16_t* source, const char16_t* destination) {
    return SetLinePaths{0, empty, PathKey(T(source)), PathKey(T(destination))};
  };
  const EdgeCase cases[] = {
      {{paths(false, u"a", u"a"), paths(false, u"b", u"c")}, SetEdge::Kind::kNone, 0, 0},
      {{paths(false, u"a", u"b"), paths(false, u"./b", u"c")}, SetEdge::Kind::kReadsWritten, 1, 0},
      {{paths(false, u"a", u"x/b"), paths(false, u"c", u"x/../x/b")}, SetEdge::Kind::kBothWrite, 1, 0},
      // The empty source is no file of the folder, whatever a line writes.
      {{paths(false, u"a", u"/dev/null"), paths(true, u"/dev/null", u"c")}, SetEdge::Kind::kNone, 0, 0},
      // A line reads what a later line writes: each source is proven as it is before the set.
      {{paths(false, u"a", u"b"), paths(false, u"c", u"a")}, SetEdge::Kind::kNone, 0, 0},
  };
  for (const EdgeCase& c : cases) {
    const SetEdge edge = FindSetEdge(c.lines);
    EXPECT_EQ(edge.kind, c.kind);
    if (edge.kind == SetEdge::Kind::kNone) continue;
    EXPECT_EQ(edge.line, c.line);
    EXPECT_EQ(edge.other, c.other);
  }
}

}  // namespace

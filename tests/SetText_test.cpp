#include "set/SetText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

namespace {

// Text as the program holds it, from ASCII and UTF-16 literals alike.
Text T(const std::u16string& text) { return Text(text.begin(), text.end()); }

// A set's bytes made text as the Windows build makes them, here on any system: each byte that is not
// UTF-8 (which this system's conversion writes as a lone code unit 0xDC80 to 0xDCFF) a NUL.
void NulForNonUtf8(Text& out, std::string_view bytes) {
  const std::size_t from = out.size();
  AppendTextFromUtf8(out, bytes);
  for (std::size_t i = from; i < out.size(); ++i) {
    const bool afterHigh = i > from && out[i - 1] >= 0xD800 && out[i - 1] <= 0xDBFF;
    if (out[i] >= 0xDC80 && out[i] <= 0xDCFF && !afterHigh) out[i] = 0;
  }
}

// Every word of a line, as a run reads them.
std::vector<Text> AllWords(const SetLine& line, ConvertUtf8 convert = AppendTextFromUtf8) {
  std::vector<Text> words;
  SetLineWords(line, convert).ForEach(0, [&words](int, const WCHAR* word) { words.emplace_back(word); });
  return words;
}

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
  ASSERT_TRUE(ReadSetText("# made by hand\r\n\r\nREM for cmd\n:: also\nrem\n  vornbek a\n"
                          "C:\\Tools\\VORNBEK.EXE b\n./vornbek c # done\nremark d\n",
                          AppendTextFromUtf8, 6, &lines, &why) == false);
  EXPECT_EQ(why, "line 9 is not a vornbek line: its first word is not vornbek, and it is not a comment (# or REM)");
  ASSERT_TRUE(ReadSetText("# made by hand\r\n\r\nREM for cmd\n:: also\nrem\n  vornbek a\n"
                          "C:\\Tools\\VORNBEK.EXE b\n./vornbek c # done",
                          AppendTextFromUtf8, 6, &lines, &why));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].number, 6u);
  EXPECT_EQ(lines[1].number, 7u);
  EXPECT_EQ(lines[2].number, 8u);
  EXPECT_EQ(AllWords(lines[2]), (std::vector<Text>{T(u"./vornbek"), T(u"c")}));
}

TEST(ReadSetText, PassesOverAByteOrderMark) {
  std::vector<SetLine> lines;
  std::string why;
  ASSERT_TRUE(ReadSetText("\xEF\xBB\xBFvornbek a\n", AppendTextFromUtf8, 6, &lines, &why)) << why;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(AllWords(lines[0]), (std::vector<Text>{T(u"vornbek"), T(u"a")}));
}

TEST(ReadSetText, NamesTheLineThatCannotBeSplit) {
  std::vector<SetLine> lines;
  std::string why;
  EXPECT_FALSE(ReadSetText("vornbek a\nvornbekx b\n", AppendTextFromUtf8, 6, &lines, &why));
  EXPECT_EQ(why.substr(0, 30), "line 2 is not a vornbek line: ");
  EXPECT_FALSE(ReadSetText("vornbek a\n\nvornbek 'b\n", AppendTextFromUtf8, 6, &lines, &why));
  EXPECT_EQ(why, "line 3: it ends inside quotes");
}

constexpr char kNulWhy[] = "it holds a NUL character, or on Windows a byte that is not UTF-8, which no command line can";

struct ReadLine {
  std::size_t number;
  std::vector<std::u16string> words;
};

struct ReadCase {
  const char* name;
  std::string bytes;
  ConvertUtf8 convert;
  std::vector<ReadLine> lines;  // none, with a why: refused
  std::string why = "";
};

const ReadCase kReadCases[] = {
    {"characters outside ASCII, in quotes and out",
     "vornbek caf\xC3\xA9 'd\xC3\xA9j\xC3\xA0 vu' \xF0\x9F\x98\x80 x\xE2\x98\x83\\ y\n", AppendTextFromUtf8,
     {{1, {u"vornbek", u"caf\u00E9", u"d\u00E9j\u00E0 vu", u"\U0001F600", u"x\u2603 y"}}}},
    // A quote between a character's bytes cuts it there, as in the set's whole text: two bytes that are
    // not UTF-8 on their own, never the character they would make side by side.
    {"a quote between a character's bytes", "vornbek \xC3'\xA9' \"\xE2\x98\"\x83\n", AppendTextFromUtf8,
     {{1, {u"vornbek", u"\xDCC3\xDCA9", u"\xDCE2\xDC98\xDC83"}}}},
    {"a byte that is not UTF-8 names that byte here", "vornbek caf\xE9.txt\n", AppendTextFromUtf8,
     {{1, {u"vornbek", u"caf\xDCE9.txt"}}}},
    {"on Windows it refuses its line", "# x\nvornbek caf\xE9.txt\n", NulForNonUtf8, {},
     std::string("line 2: ") + kNulWhy},
    {"on Windows in quotes too", "vornbek 'caf\xE9'\n", NulForNonUtf8, {}, std::string("line 1: ") + kNulWhy},
    {"on Windows not in a comment", "REM caf\xE9\r\nvornbek a # caf\xE9\r\n:: \xFF\r\n# \xC3\r\n", NulForNonUtf8,
     {{2, {u"vornbek", u"a"}}}},
    {"on Windows a whole character is none", "vornbek caf\xC3\xA9 \xF0\x90\x82\x80\n", NulForNonUtf8,
     {{1, {u"vornbek", u"caf\u00E9", u"\U00010080"}}}},  // U+10080 ends in the unit 0xDC80
    {"the first fault of a line is said", "vornbek a; caf\xE9\n", NulForNonUtf8, {},
     "line 1: it holds more than one command (an unquoted ;)"},
    {"lines end in LF, CR LF or a CR alone", "vornbek a\rvornbek b\r\n\rvornbek c", AppendTextFromUtf8,
     {{1, {u"vornbek", u"a"}}, {2, {u"vornbek", u"b"}}, {4, {u"vornbek", u"c"}}}},
    {"a line of codes, and one of the program alone", "vornbek s 1 h 1 d 00000000:AB \"00000001:CD\"\nvornbek\n",
     AppendTextFromUtf8,
     {{1, {u"vornbek", u"s", u"1", u"h", u"1", u"d", u"00000000:AB", u"00000001:CD"}}, {2, {u"vornbek"}}}},
};

TEST(ReadSetText, ReadsEachWordFromTheSetsBytesAsFromItsWholeText) {
  constexpr int kHeld = 2;
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    std::vector<SetLine> lines;
    std::string why;
    EXPECT_EQ(ReadSetText(c.bytes, c.convert, kHeld, &lines, &why), c.why.empty());
    EXPECT_EQ(why, c.why);
    if (!c.why.empty()) continue;
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::vector<Text> expected;
      for (const std::u16string& word : c.lines[i].words) expected.push_back(T(word));
      EXPECT_EQ(lines[i].number, c.lines[i].number);
      EXPECT_EQ(lines[i].count, static_cast<int>(expected.size()));
      EXPECT_EQ(AllWords(lines[i], c.convert), expected);
      // The first words at hand by position, as the line holds them; the rest only as they are read.
      const SetLineWords words(lines[i], c.convert);
      ASSERT_EQ(words.held(), std::min<int>(kHeld, words.size()));
      for (int position = 0; position < words.held(); ++position) {
        EXPECT_EQ(Text(words[position]), expected[static_cast<std::size_t>(position)]);
      }
      std::vector<int> positions;
      std::vector<int> expectedPositions;
      words.ForEach(1, [&](int position, const WCHAR* word) {
        positions.push_back(position);
        EXPECT_EQ(Text(word), expected[static_cast<std::size_t>(position)]);
      });
      for (int position = 1; position < words.size(); ++position) expectedPositions.push_back(position);
      EXPECT_EQ(positions, expectedPositions);
    }
  }
}

// Each word's pieces as ForEachPiece gives them from first on, each piece's length and the word
// they join into.
struct Pieced {
  std::vector<Text> words;
  std::vector<std::vector<std::size_t>> lengths;
};
Pieced InPieces(const Words& words, int first) {
  Pieced pieced;
  bool starts = true;
  words.ForEachPiece(first, [&](int position, TextView piece, bool last) {
    if (starts) {
      EXPECT_EQ(position, first + static_cast<int>(pieced.words.size()));
      pieced.words.emplace_back();
      pieced.lengths.emplace_back();
    }
    pieced.words.back().append(piece);
    pieced.lengths.back().push_back(piece.size());
    starts = last;
  });
  EXPECT_TRUE(starts) << "a word without its last piece";
  return pieced;
}

// A word far longer than a piece (a code of a file's worth of digits) comes in pieces of at most
// kWordPiece units, never whole, and they join into the word that ForEach gives; a run of
// characters outside ASCII is never cut.
TEST(SetLineWords, GivesALongWordInPiecesThatJoinIntoIt) {
  const std::string digits(2 * kWordPiece + 3, 'A');
  const std::string accents(kWordPiece / 2 + 1, 'x');
  std::string snowmen;
  for (std::size_t i = 0; i < kWordPiece / 3 + 7; ++i) snowmen += "\xE2\x98\x83";
  const std::string bytes = "vornbek s 1 h 1 d 00000000:" + digits + " '" + accents + "\xC3\xA9" + accents + "' " +
                            snowmen + " \"\" 00000001:CD\n";
  std::vector<SetLine> lines;
  std::string why;
  ASSERT_TRUE(ReadSetText(bytes, AppendTextFromUtf8, 6, &lines, &why)) << why;
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].count, 11);
  const SetLineWords words(lines[0], AppendTextFromUtf8);
  const std::vector<Text> all = AllWords(lines[0]);
  for (int first : {0, 6, 7}) {
    const Pieced pieced = InPieces(words, first);
    EXPECT_EQ(pieced.words, std::vector<Text>(all.begin() + first, all.end()));
    for (const std::vector<std::size_t>& lengths : pieced.lengths) {
      for (std::size_t length : lengths) EXPECT_LE(length, kWordPiece);
    }
  }
  const Pieced pieced = InPieces(words, 6);
  EXPECT_EQ(pieced.lengths[0].size(), 3u);  // the code of 2 * kWordPiece + 12 digits
  EXPECT_EQ(pieced.words[0].size(), digits.size() + 9);
  EXPECT_EQ(pieced.words[1].size(), 2 * accents.size() + 1);
  EXPECT_EQ(pieced.words[2].size(), snowmen.size() / 3);
  EXPECT_EQ(pieced.words[3], Text());
  EXPECT_EQ(pieced.lengths[3], std::vector<std::size_t>{0});  // an empty word is one empty piece
}

}  // namespace

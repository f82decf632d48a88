#include "make/PageObject.h"
#include "make/PatchCodeWriter.h"
#include "make/PatchCommand.h"
#include "make/Quoting.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "text/PathParts.h"
#include "text/ShownName.h"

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

// The codes for runs as they should come out: each run's offset and its bytes in modified.
Text ExpectedCodes(const std::string& modified, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  char code[16];
  std::string codes;
  for (const auto& [offset, length] : runs) {
    std::snprintf(code, sizeof code, " %08X:", offset);
    codes += code;
    for (std::uint32_t i = 0; i < length; ++i) {
      std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(modified[offset + i]));
      codes += code;
    }
  }
  return Text(codes.begin(), codes.end());
}

// Feeds both files to writer in pieces of the given sizes, the last one repeated to the end. Past the
// original's end its piece holds stale bytes, as a reused buffer does: modified's own, so that taking
// them for the original's hides every change there.
bool Feed(PatchCodeWriter& writer, const std::string& original, const std::string& modified,
          const std::vector<std::uint32_t>& pieces) {
  const auto* is = reinterpret_cast<const std::uint8_t*>(modified.data());
  const auto size = static_cast<std::uint32_t>(modified.size());
  const auto originalSize = static_cast<std::uint32_t>(original.size());
  bool taken = true;
  for (std::uint32_t offset = 0, k = 0; offset < size; ++k) {
    const std::uint32_t count = std::min(pieces[std::min<std::size_t>(k, pieces.size() - 1)], size - offset);
    const std::uint32_t originalCount = offset < originalSize ? std::min(count, originalSize - offset) : 0;
    std::vector<std::uint8_t> was(is + offset, is + offset + count);
    std::copy_n(original.begin() + offset, originalCount, was.begin());
    taken = writer.Add(was.data(), originalCount, is + offset, count) && taken;
    offset += count;
  }
  return taken;
}

TEST(PatchCodeWriter, CoversEveryDifferingByteWithMergedRunsInAnyPieces) {
  const std::vector<std::vector<std::uint32_t>> splits = {{1u << 20}, {1}, {2}, {3, 1}, {5, 64, 7}, {100, 1}};
  for (const RunCase& c : kRunCases) {
    for (const auto& pieces : splits) {
      SCOPED_TRACE(std::string(c.name) + ", first piece " + std::to_string(pieces[0]));
      PatchCodeWriter writer;
      EXPECT_TRUE(Feed(writer, c.original, c.modified, pieces));
      EXPECT_EQ(writer.codes(), ExpectedCodes(c.modified, c.runs));
    }
  }
}

TEST(PatchCodeWriter, MatchesTheWholeFileRuleOnLongRandomFiles) {
  // Sparse and dense changes, so that gaps of every length meet the piece borders and long equal
  // stretches meet the original's end at every alignment, with a tail of zeros and data behind it.
  std::mt19937 random(20261212);
  for (int round = 0; round < 40; ++round) {
    std::string original(random() % 5000, '\0');
    for (char& b : original) b = static_cast<char>(random());
    std::string modified = original + std::string(random() % 3000 + 1, '\0');
    for (std::uint32_t n = random() % 300; n > 0; --n) modified[random() % modified.size()] = static_cast<char>(random());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t i = 0; i < modified.size(); ++i) {
      if (modified[i] == (i < original.size() ? original[i] : '\0')) continue;
      if (!runs.empty() && i - (runs.back().first + runs.back().second) <= kLongestBridgedGap) {
        runs.back().second = i + 1 - runs.back().first;
      } else {
        runs.emplace_back(i, 1);
      }
    }
    for (const auto& pieces : std::vector<std::vector<std::uint32_t>>{{1u << 20}, {1}, {63}, {100, 7}}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", first piece " + std::to_string(pieces[0]));
      PatchCodeWriter writer;
      EXPECT_TRUE(Feed(writer, original, modified, pieces));
      EXPECT_EQ(writer.codes(), ExpectedCodes(modified, runs));
    }
  }
}

TEST(PatchCodeWriter, StopsOnceTheCodesPassTheLimit) {
  // Two codes, " 00000002:58" and " 0000000C:58": 24 characters.
  const std::string original(20, 'a');
  std::string modified = original;
  modified[2] = modified[12] = 'X';
  struct Case {
    std::size_t longest;
    bool taken;
  };
  for (const Case& c : {Case{24, true}, Case{23, false}, Case{12, false}, Case{0, false}}) {
    SCOPED_TRACE(c.longest);
    PatchCodeWriter writer(c.longest);
    EXPECT_EQ(Feed(writer, original, modified, {1u << 20}), c.taken);
  }

  // A piece that changes every byte: the codes stop near the limit, not at 2 MiB of digits.
  const std::string zeros(1u << 20, '\0');
  const std::string ones(1u << 20, '\1');
  PatchCodeWriter writer(100);
  EXPECT_FALSE(Feed(writer, zeros, ones, {1u << 20}));
  EXPECT_LE(writer.codes().size(), 102u);
  EXPECT_FALSE(Feed(writer, "", "\1", {1})) << "a stopped writer takes nothing more";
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
    // sh reads a word that starts with ~ as a home folder ("~user/x" as another user's), and bash one
    // after = or : too; quoted, each names the file it spells. A ~ anywhere is quoted alike.
    {u"~", Quoting::kPosixShell, u"'~'"},
    {u"~user/x", Quoting::kPosixShell, u"'~user/x'"},
    {u"~/x", Quoting::kPosixShell, u"'~/x'"},
    {u"~+", Quoting::kPosixShell, u"'~+'"},
    {u"a=~/x", Quoting::kPosixShell, u"'a=~/x'"},
    {u"a:~/x", Quoting::kPosixShell, u"'a:~/x'"},
    {u"a~b", Quoting::kPosixShell, u"'a~b'"},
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
    // Reordered around a bidirectional control, the line shown is not the line run.
    {u"a\u202eb.bin", Quoting::kPosixShell, std::nullopt},
    {u"\u2066x\u2069", Quoting::kPosixShell, std::nullopt},
    {u"a\u202eb.bin", Quoting::kWindowsCmd, std::nullopt},
    // cmd.exe reads a batch file in the console's code page, not in UTF-8.
    {u"f\u00f6\u00f6", Quoting::kWindowsCmd, std::nullopt},
    {u"nbsp\u00a0", Quoting::kWindowsCmd, std::nullopt},
    {u"byte\xdcff", Quoting::kWindowsCmd, std::nullopt},
    {u"tilde~#+@", Quoting::kWindowsCmd, u"tilde~#+@"},  // ASCII to the last character
};

TEST(QuotePath, MakesOneSafeWord) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(QuotePath(c.path, c.quoting), c.word);
  }
}

// Each character that the shell acts on is quoted on its own, first in the word and within it: a
// row that holds several passes with any one of them left bare.
TEST(QuotePath, QuotesEachCharacterTheShellActsOn) {
  struct Case {
    Quoting quoting;
    std::u16string characters;
    char16_t quote;
  };
  const Case cases[] = {
      // Ends or splits the word, expands, redirects, starts a comment, a home folder or a history event
      // (bash), or runs a command; the single quote has its own row above.
      {Quoting::kPosixShell, u" |&;<>()$`\\\"*?[]{}#~!", u'\''},
      // Runs another command, redirects, escapes; and in a block of a batch file, ) ends the block.
      {Quoting::kWindowsCmd, u" &|<>^()", u'"'},
  };
  for (const Case& c : cases) {
    for (const char16_t character : c.characters) {
      const std::u16string alone(1, character);
      for (const std::u16string& path : {alone + u"x", u"x" + alone + u"y"}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(QuotePath(path, c.quoting), c.quote + path + c.quote);
      }
    }
  }
}

TEST(HoldsBidirectionalControl, TakesEveryOneAndNoNeighbour) {
  struct Case {
    char16_t c;
    bool control;
  };
  const Case cases[] = {
      {0x061C, true},  {0x200E, true},  {0x200F, true},  {0x202A, true},  {0x202B, true},
      {0x202C, true},  {0x202D, true},  {0x202E, true},  {0x2066, true},  {0x2067, true},
      {0x2068, true},  {0x2069, true},  {0x061B, false}, {0x200D, false}, {0x2010, false},
      {0x2029, false}, {0x202F, false}, {0x2065, false}, {0x206A, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    const Text path = Text(u"a") + c.c + u"b";
    EXPECT_EQ(HoldsBidirectionalControl(path), c.control);
    EXPECT_EQ(QuotePath(path, Quoting::kPosixShell).has_value(), !c.control);
    EXPECT_EQ(ShownName(path).find(c.c) == Text::npos, c.control) << "written out, never raw";
  }
}

TEST(BuildCommand, SpellsOutTheWholeLine) {
  const std::uint8_t md5[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::uint8_t original[20] = {};
  std::uint8_t modified[0x20] = {};
  modified[0x12] = 0x34;
  modified[0x13] = 0x56;
  modified[0x1F] = 0xFF;
  const std::uint8_t modifiedMd5[16] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                                        0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
  PatchCodeWriter codes;
  ASSERT_TRUE(codes.Add(original, 20, modified, 0x20));
  const Text line = BuildCommand(u"foo.txt", 20, md5, u"'bar baz'", 0x20, modifiedMd5, codes.codes());
  EXPECT_EQ(line, u"vornbek foo.txt 20 0123456789ABCDEF0123456789ABCDEF 32 'bar baz' "
                  u"md5=FEDCBA98765432100F1E2D3C4B5A6978 00000012:3456 0000001F:FF");
  // A line without codes still says what it makes.
  EXPECT_EQ(BuildCommand(u"a", 20, md5, u"b", 20, md5, u""),
            u"vornbek a 20 0123456789ABCDEF0123456789ABCDEF 20 b md5=0123456789ABCDEF0123456789ABCDEF");
}

TEST(CommandWords, MarksTheDigestOnlyWhereASizeNeedsMoreThan32Bits) {
  const std::uint8_t md5[16] = {0xBF, 0x25, 0x72, 0xD7, 0x34, 0xC6, 0x11, 0xB0,
                                0xE8, 0xC2, 0x24, 0x1A, 0x1D, 0xD9, 0x06, 0x14};
  const std::uint8_t modifiedMd5[16] = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04,
                                        0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};
  // The new file's digest is never marked: its md5= says what it is, at any size.
  const LeadingWords small = {u"a b",        u"120", u"BF2572D734C611B0E8C2241A1DD90614", u"4294967295",
                              u"./00000012:34", u"md5=D41D8CD98F00B204E9800998ECF8427E"};
  EXPECT_EQ(CommandWords(u"a b", 120, md5, u"./00000012:34", 0xFFFFFFFF, modifiedMd5), small);
  const LeadingWords large = {u"a", u"120", u"64:BF2572D734C611B0E8C2241A1DD90614", u"4294967296", u"b",
                              u"md5=D41D8CD98F00B204E9800998ECF8427E"};
  EXPECT_EQ(CommandWords(u"a", 120, md5, u"b", 0x100000000, modifiedMd5), large);
}

struct LastPartCase {
  std::u16string path;
  std::u16string part;         // on POSIX, where a backslash is part of a name
  std::u16string windowsPart;  // on Windows, where it separates folders
};

const LastPartCase kLastPartCases[] = {
    {u"foo.bin", u"foo.bin", u"foo.bin"},
    {u"dir/sub/foo.bin", u"foo.bin", u"foo.bin"},
    {u"/foo.bin", u"foo.bin", u"foo.bin"},
    {u"C:\\dir\\foo.bin", u"C:\\dir\\foo.bin", u"foo.bin"},
    {u"dir/a\\b.bin", u"a\\b.bin", u"b.bin"},
    {u"a\\", u"a\\", u""},
    {u"dir/", u"", u""},
    {u"00000012:34", u"00000012:34", u"00000012:34"},
};

TEST(LastPathPart, TakesWhatFollowsTheLastSeparatorOfTheSystem) {
  const bool windows = IsPathSeparator(u'\\');
  EXPECT_TRUE(IsPathSeparator(u'/'));
  for (const LastPartCase& c : kLastPartCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(LastPathPart(c.path, IsPathSeparator), windows ? c.windowsPart : c.part);
  }
}

struct JsonCase {
  std::u16string text;
  std::string json;
};

const JsonCase kJsonCases[] = {
    {u"", "\"\""},
    {u"plain name-1.bin ~!@#$%^*()_+={}[]|:;,.?/`", "\"plain name-1.bin ~!@#$%^*()_+={}[]|:;,.?/`\""},
    // Nothing that could end the script element or start markup, nor a quote or an escape.
    {u"</script><img src=x onerror=alert(1)>.bin",
     "\"\\u003C/script\\u003E\\u003Cimg src=x onerror=alert(1)\\u003E.bin\""},
    {u"&'\"\\", "\"\\u0026\\u0027\\u0022\\u005C\""},
    {u"<!--", "\"\\u003C!--\""},
    {u"tab\tesc\x1b del\x7f", "\"tab\\u0009esc\\u001B del\\u007F\""},
    {u"f\u00f6\u00f6 \u65e5\u672c", "\"f\\u00F6\\u00F6 \\u65E5\\u672C\""},
    // JavaScript before 2019 took these two as line ends even inside a string.
    {u"\u2028\u2029", "\"\\u2028\\u2029\""},
    {u"\U0001F600", "\"\\uD83D\\uDE00\""},  // a character beyond the BMP, as its pair of code units
    {u"byte\xdcff", "\"byte\\uDCFF\""},     // the lone byte 0xFF of a POSIX name not in UTF-8
};

TEST(AppendJsonString, WritesPrintableAsciiAndEscapesTheRest) {
  for (const JsonCase& c : kJsonCases) {
    SCOPED_TRACE(c.json);
    std::string out = "[";
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, "[" + c.json);
  }
}

TEST(BuiltInObject, HoldsTheNamesTheSizeAndEveryWordWithEachCodeApart) {
  const std::uint8_t md5[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::uint8_t modifiedMd5[16] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                                        0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
  const LeadingWords words = CommandWords(u"a'b", 20, md5, u"./00000012:34", 32, modifiedMd5);
  EXPECT_EQ(BuiltInObject(u"a'b", u"00000012:34", 20, words, u" 00000012:3456 0000001F:FF"),
            "{\"original\":\"a\\u0027b\",\"modified\":\"00000012:34\",\"size\":\"20\",\"arguments\":[\"a\\u0027b\","
            "\"20\",\"0123456789ABCDEF0123456789ABCDEF\",\"32\",\"./00000012:34\","
            "\"md5=FEDCBA98765432100F1E2D3C4B5A6978\",\"00000012:3456\",\"0000001F:FF\"]}");
  EXPECT_EQ(BuiltInObject(u"a", u"b", 0, CommandWords(u"a", 0, md5, u"b", 0, modifiedMd5), u""),
            "{\"original\":\"a\",\"modified\":\"b\",\"size\":\"0\",\"arguments\":[\"a\",\"0\","
            "\"0123456789ABCDEF0123456789ABCDEF\",\"0\",\"b\",\"md5=FEDCBA98765432100F1E2D3C4B5A6978\"]}");
  // Past 2^53 a JSON number would reach the page's script rounded: the size is text, every digit kept.
  const std::string huge = BuiltInObject(u"a", u"b", 0x7FFFFFFFFFFFFFFF,
                                         CommandWords(u"a", 0x7FFFFFFFFFFFFFFF, md5, u"b", 0x7FFFFFFFFFFFFFFF,
                                                      modifiedMd5),
                                         u"");
  EXPECT_NE(huge.find("\"size\":\"9223372036854775807\","), std::string::npos) << huge;
}

}  // namespace

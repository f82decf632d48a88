#include "patch/PatchCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "patch/HexPairs.h"
#include "platform/portable/ArgumentText.h"

namespace {

struct Write {
  std::uint32_t offset;
  std::vector<std::uint8_t> bytes;
};

struct Case {
  const char* name;
  std::uint32_t imageSize;
  std::vector<std::u16string> arguments;
  std::vector<Write> writes;  // applied in order to a zero image; empty: the image stays zero
  std::uint32_t window = 0;   // when not 0, the codes are also applied window by window of this size
};

const Case kCases[] = {
    {"usage example", 120, {u"00000012:3456"}, {{18, {0x34, 0x56}}}},
    {"ends exactly at the end", 10, {u"00000008:AABB"}, {{8, {0xAA, 0xBB}}}},
    {"one byte past the end", 10, {u"00000008:AABBCC"}, {}},
    {"offset at the end", 10, {u"0000000A:FF"}, {}},
    {"offset far past the end", 10, {u"FFFFFFFF:00"}, {}},
    {"offset that would wrap", 10, {u"FFFFFFFF:0011223344556677"}, {}},
    {"last byte", 10, {u"00000009:7F"}, {{9, {0x7F}}}},
    {"no colon", 120, {u"00000012-3456"}, {}},
    {"seven digits", 120, {u"0000012:34"}, {}},
    {"nine digits", 120, {u"000000123:45"}, {}},
    {"ten digits below 4 GiB", 120, {u"0000001234:56"}, {}},
    {"ten digits past the image", 120, {u"0100000000:56"}, {}},
    {"empty data", 120, {u"00000000:"}, {}},
    {"no data at all", 120, {u"00000000"}, {}},
    {"non-hex data", 120, {u"00000000:zz"}, {}},
    {"odd digit ignored", 120, {u"00000000:123"}, {{0, {0x12}}}},
    {"data stops at non-hex", 120, {u"00000000:12zz34"}, {{0, {0x12}}}},
    {"lower case", 120, {u"0000001a:ff"}, {{26, {0xFF}}}},
    {"later code wins", 120, {u"00000000:1111", u"00000001:22"}, {{0, {0x11, 0x22}}}},
    {"order matters", 120, {u"00000001:22", u"00000000:1111"}, {{0, {0x11, 0x11}}}},
    {"digest is not a code", 120, {u"0123456789ABCDEF0123456789ABCDEF"}, {}},
    {"full-width digits", 120, {u"0000000\uFF11:34"}, {}},
    {"empty image", 0, {u"00000000:", u"00000000:11"}, {}},
    {"several in a row", 120, {u"prog", u"x", u"00000002:AB", u"junk", u"00000004:CDEF"},
     {{2, {0xAB}}, {4, {0xCD, 0xEF}}}},
    {"code that spans two windows", 20, {u"00000006:AABBCC"}, {{6, {0xAA, 0xBB, 0xCC}}}, 8},
    {"codes wholly before and after a window", 24, {u"00000001:11", u"00000014:22"},
     {{1, {0x11}}, {20, {0x22}}}, 8},
    {"overlapping codes across a window boundary", 16, {u"00000006:11111111", u"00000007:2222"},
     {{6, {0x11, 0x11, 0x11, 0x11}}, {7, {0x22, 0x22}}}, 8},
    {"overlap across a boundary, the earlier code wider", 16, {u"00000007:2222", u"00000006:11111111"},
     {{7, {0x22, 0x22}}, {6, {0x11, 0x11, 0x11, 0x11}}}, 8},
    {"windows past 0, the last one short", 10, {u"00000007:AABBCC"}, {{7, {0xAA, 0xBB, 0xCC}}}, 3},
    {"one-byte windows", 6, {u"00000001:01020304"}, {{1, {1, 2, 3, 4}}}, 1},
};

// A list's codes, to compare.
std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> Listed(const PatchCodeList& codes) {
  std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> listed;
  for (const PatchCodeRef code : codes) listed.emplace_back(code.offset, std::vector(code.bytes.begin(), code.bytes.end()));
  return listed;
}

TEST(ApplyPatchCodes, WritesOnlyCodesThatFit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Guard bytes on both sides catch a write outside the image.
    std::vector<std::uint8_t> buffer(c.imageSize + 2, 0xEE);
    std::uint8_t* image = buffer.data() + 1;
    std::fill(image, image + c.imageSize, 0);
    std::vector<const WCHAR*> arguments;
    for (const auto& a : c.arguments) arguments.push_back(a.c_str());

    ApplyPatchCodes(static_cast<int>(arguments.size()), arguments.data(), image, c.imageSize);

    std::vector<std::uint8_t> expected(c.imageSize, 0);
    for (const Write& w : c.writes) std::copy(w.bytes.begin(), w.bytes.end(), expected.begin() + w.offset);
    EXPECT_EQ(std::vector<std::uint8_t>(image, image + c.imageSize), expected);
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);

    // The same codes read from the words as the page gives them, UTF-8 one after another, none held.
    const PatchCodeList codes =
        CollectPatchCodes(static_cast<int>(arguments.size()), arguments.data(), c.imageSize);
    std::string packed;
    for (const auto& a : c.arguments) packed += Utf16ToBytes(a.c_str()) + '\0';
    EXPECT_EQ(Listed(CollectPatchCodes(PackedWords(packed, 0), c.imageSize)), Listed(codes));

    if (c.window == 0) continue;
    // The stream's way: each window in a buffer of its own, at its offset in the new file.
    std::vector<std::uint8_t> pieced(c.imageSize, 0);
    for (std::uint32_t start = 0; start < c.imageSize; start += c.window) {
      const std::uint32_t count = std::min(c.window, c.imageSize - start);
      std::vector<std::uint8_t> window(count, 0);
      ApplyPatchCodes(codes, start, window.data(), count);
      std::copy(window.begin(), window.end(), pieced.begin() + start);
    }
    EXPECT_EQ(pieced, expected);
  }
}

TEST(ApplyPatchCodes, ScansEveryPositionFromTheProgramPath) {
  std::vector<std::uint8_t> image(32, 0);
  const WCHAR* arguments[] = {u"00000000:01", u"00000001:02", u"0123456789ABCDEF0123456789ABCDEF",
                              u"00000012:34", u"00000003:04", u"00000005:06"};
  ApplyPatchCodes(6, arguments, image.data(), 32);
  EXPECT_EQ(image[0], 0x01);
  EXPECT_EQ(image[1], 0x02);
  EXPECT_EQ(image[18], 0x34);
  EXPECT_EQ(image[3], 0x04);
  EXPECT_EQ(image[5], 0x06);
}

struct WindowCase {
  const char* name;
  std::vector<PatchCode> codes;
  FileOffset windowStart;
  std::vector<std::uint8_t> window;  // what a window of zeros of this size holds afterwards
};

constexpr FileOffset kTop = ~FileOffset{0};  // the last offset there is
constexpr FileOffset k4GiB = FileOffset{1} << 32;

const WindowCase kWindowCases[] = {
    {"code inside a window past 0", {{10, {1, 2}}}, 8, {0, 0, 1, 2, 0, 0}},
    {"code wholly before", {{0, {1, 2, 3}}}, 3, {0, 0, 0, 0}},
    {"code wholly after", {{7, {1}}}, 3, {0, 0, 0, 0}},
    {"code that runs into the window", {{2, {1, 2, 3, 4}}}, 4, {3, 4, 0, 0}},
    {"code that runs out of the window", {{6, {1, 2, 3, 4}}}, 4, {0, 0, 1, 2}},
    {"code that covers the window and more", {{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}}, 3, {4, 5, 6, 7}},
    {"empty code", {{4, {}}}, 4, {0, 0}},
    {"empty window", {{4, {1, 2}}}, 4, {}},
    {"overlap across the start, later wins", {{2, {1, 1, 1, 1}}, {4, {2, 2}}}, 3, {1, 2, 2, 0}},
    {"overlap across the start, earlier loses", {{4, {2, 2}}, {2, {1, 1, 1, 1}}}, 3, {1, 1, 1, 0}},
    {"past 4 GiB", {{k4GiB + 2, {9}}, {2, {1}}}, k4GiB, {0, 0, 9, 0}},
    {"across 4 GiB", {{k4GiB - 2, {1, 2, 3, 4}}}, k4GiB - 1, {2, 3, 4, 0}},
    {"ends at the last offset", {{kTop - 1, {7, 8}}, {0, {5}}}, kTop - 3, {0, 0, 7, 8}},
    {"code at the last offset, window before it", {{kTop, {7, 8, 9}}}, kTop - 5, {0, 0, 0, 0, 0}},
};

TEST(ApplyPatchCodes, WritesThePartOfEachCodeInTheWindow) {
  for (const WindowCase& c : kWindowCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> buffer(c.window.size() + 2, 0xEE);
    std::uint8_t* window = buffer.data() + 1;
    std::fill(window, window + c.window.size(), 0);
    ApplyPatchCodes(c.codes, c.windowStart, window, static_cast<std::uint32_t>(c.window.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(window, window + c.window.size()), c.window);
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);
  }
}

struct FormCase {
  std::u16string text;
  bool form;                        // vornbek takes it for a code
  FileOffset offset = 0;            // what the reader reads, when it is one
  std::vector<std::uint8_t> bytes = {};
  std::u16string written = {};      // what the writer writes for that code
};

const FormCase kFormCases[] = {
    {u"00000012:3456", true, 0x12, {0x34, 0x56}, u"00000012:3456"},
    {u"0000001a:ff", true, 0x1A, {0xFF}, u"0000001A:FF"},  // written in upper case
    {u"FFFFFFFF:", true, 0xFFFFFFFF, {}, u"FFFFFFFF:"},
    {u"00000000:123", true, 0, {0x12}, u"00000000:12"},
    {u"00000000:12zz34", true, 0, {0x12}, u"00000000:12"},
    {u"00000012:3456/file name", true, 0x12, {0x34, 0x56}, u"00000012:3456"},
    {u"00000000::", true, 0, {}, u"00000000:"},
    // From 4 GiB on, as many whole pairs as the offset needs, up to 16 digits; written shortest.
    {u"0100000000:AB", true, 0x100000000, {0xAB}, u"0100000000:AB"},
    {u"000100000000:AB", true, 0x100000000, {0xAB}, u"0100000000:AB"},
    {u"017FFFFFFF:ab", true, 0x17FFFFFFF, {0xAB}, u"017FFFFFFF:AB"},
    {u"0123456789AB:CD", true, 0x0123456789AB, {0xCD}, u"0123456789AB:CD"},
    {u"FFFFFFFFFFFFFFFF:", true, 0xFFFFFFFFFFFFFFFF, {}, u"FFFFFFFFFFFFFFFF:"},
    // A longer offset below 4 GiB, an odd count of digits, or more than 16 is no code.
    {u"0000000012:34", false},
    {u"0000000000000012:34", false},
    {u"00FFFFFFFF:34", false},
    {u"100000000:AB", false},
    {u"00100000000:AB", false},
    {u"010000000000000000:AB", false},
    {u"", false},
    {u"00000000", false},
    {u"0000000:12", false},
    {u"000000123:45", false},
    {u"00000012-3456", false},
    {u"0000000\uFF11:34", false},
    {u"./00000012:3456", false},  // how vornbek-make writes a path of that form
    {u" 00000012:3456", false},
};

TEST(PatchCodeForm, RecognisesReadsAndWritesBack) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(HasPatchCodeForm(c.text.c_str()), c.form);
    PatchCode code{7, {7}};
    ASSERT_EQ(DecodePatchCode(c.text.c_str(), &code), c.form);
    if (!c.form) {
      EXPECT_EQ(code.offset, 7u) << "left untouched";
      EXPECT_EQ(code.bytes, std::vector<std::uint8_t>{7});
      continue;
    }
    EXPECT_EQ(code.offset, c.offset);
    EXPECT_EQ(code.bytes, c.bytes);
    Text written = u" ";  // appended to, never replaced
    AppendPatchCode(written, code);
    EXPECT_EQ(written, u" " + c.written);
    PatchCode back;
    ASSERT_TRUE(DecodePatchCode(c.written.c_str(), &back));
    EXPECT_EQ(back.offset, c.offset);
    EXPECT_EQ(back.bytes, c.bytes);
  }
}

// What a reader made of text given to it in pieces of at most step units: whether it is a code, and
// its offset and bytes.
struct Read {
  bool code;
  FileOffset offset;
  std::vector<std::uint8_t> bytes;
  bool whole;
  bool operator==(const Read&) const = default;
};
Read ReadInPieces(const std::u16string& text, std::size_t step) {
  std::vector<std::uint8_t> bytes;
  PatchCodeReader reader;
  reader.Start(&bytes);
  for (std::size_t at = 0; at < text.size(); at += step) reader.Add(TextView(text).substr(at, step));
  if (text.empty()) reader.Add(TextView());
  return reader.IsCode() ? Read{true, reader.offset(), bytes, reader.DataIsWhole()} : Read{false, 0, {}, false};
}

TEST(PatchCodeReader, ReadsInPiecesWhatDecodePatchCodeReadsWhole) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const Read whole = ReadInPieces(c.text, c.text.size() + 1);
    EXPECT_EQ(whole.code, c.form);
    EXPECT_EQ(whole.offset, c.offset);
    EXPECT_EQ(whole.bytes, c.bytes);
    // A code's data is whole where it writes back as it was read, its offset aside.
    const std::u16string data = c.text.substr(c.text.find(u':') + 1);
    const std::u16string written = c.written.substr(c.written.find(u':') + 1);
    const bool same = std::equal(data.begin(), data.end(), written.begin(), written.end(),
                                 [](char16_t a, char16_t b) { return std::toupper(a) == std::toupper(b); });
    EXPECT_EQ(whole.whole, c.form && same);
    for (std::size_t step = 1; step <= c.text.size(); ++step) EXPECT_EQ(ReadInPieces(c.text, step), whole) << step;
  }
}

TEST(PatchCodeReader, CountsWithoutBytesAndStartsAfresh) {
  PatchCodeReader reader;
  std::vector<std::uint8_t> bytes{9};
  reader.Start(&bytes);
  reader.Add(u"0100000000:ABCD");
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9, 0xAB, 0xCD}));  // appended to what was there
  reader.Start(nullptr);
  reader.Add(u"00000002:");
  reader.Add(u"0102");
  EXPECT_TRUE(reader.IsCode());
  EXPECT_EQ(reader.offset(), 2u);
  EXPECT_EQ(reader.size(), 2u);
  EXPECT_EQ(bytes.size(), 3u);
}

// A code far longer than a piece, as a set's line or the page gives it: read a piece at a time into
// a list made to its measure.
TEST(CollectPatchCodes, ReadsACodeLongerThanAPieceFromThePagesWords) {
  std::vector<std::uint8_t> data(3 * kWordPiece + 5);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  Text code = u"00000003:";
  AppendHexPairs(code, data.data(), data.size());
  const std::string packed = std::string("vornbek\0", 8) + Utf16ToBytes((code + u"F").c_str()) + '\0' + "00000001:AB";
  for (const FileOffset imageSize : {FileOffset{data.size() + 3}, FileOffset{data.size() + 2}}) {
    const PatchCodeList codes = CollectPatchCodes(PackedWords(packed, 0), imageSize);
    std::vector<std::pair<FileOffset, std::vector<std::uint8_t>>> expected;
    if (imageSize == data.size() + 3) expected.emplace_back(3, data);  // it fits, or is skipped whole
    expected.push_back({1, {0xAB}});
    EXPECT_EQ(Listed(codes), expected);
  }
}

}  // namespace

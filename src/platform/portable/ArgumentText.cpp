// UTF-8 <-> UTF-16 with escaped bytes, for arguments, paths and a set's text.
#include "platform/portable/ArgumentText.h"

#include <algorithm>
#include <cstdint>

#include "platform/Files.h"
#include "text/Utf16.h"
#include "text/Utf8.h"

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one UTF-8 character at the start of bytes. Returns its length, or 0 when the bytes there
// are not a valid, shortest-form encoding of a Unicode scalar value.
std::size_t DecodeUtf8(std::string_view bytes, std::uint32_t* codePoint) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length;
  std::uint32_t value;
  std::uint32_t smallest;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!IsContinuation(byte)) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || IsSurrogate(value)) return 0;
  *codePoint = value;
  return length;
}

// Appends the UTF-16 form of bytes to out.
void AppendAsUtf16(std::u16string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::uint32_t codePoint = 0;
    std::size_t length = DecodeUtf8(bytes, &codePoint);
    if (length == 0) {
      // Only bytes 0x80 to 0xFF can fail to decode, so the escapes are 0xDC80 to 0xDCFF: lone low
      // surrogates, which valid UTF-8 never produces.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[0])));
      length = 1;
    } else {
      AppendUtf16(out, codePoint);
    }
    bytes.remove_prefix(length);
  }
}

// The number of words in texts: one for each NUL, and one for text after the last NUL.
int CountWords(std::string_view texts) {
  std::size_t count = 0;
  for (const char byte : texts) count += byte == '\0' ? 1 : 0;
  if (!texts.empty() && texts.back() != '\0') ++count;
  return static_cast<int>(count);
}

// The word at the start of *texts, which then starts past it and its NUL.
std::string_view NextWord(std::string_view* texts) {
  const std::size_t end = texts->find('\0');
  const std::string_view word = texts->substr(0, end);
  texts->remove_prefix(end == std::string_view::npos ? texts->size() : end + 1);
  return word;
}

}  // namespace

std::u16string BytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  AppendAsUtf16(out, bytes);
  return out;
}

void AppendTextFromUtf8(Text& out, std::string_view bytes) { AppendAsUtf16(out, bytes); }

std::string Utf16ToBytes(const char16_t* text) {
  std::string out;
  out.reserve(std::char_traits<char16_t>::length(text));  // enough for ASCII, which most paths are
  for (const char16_t* p = text; *p != 0; ++p) {
    const char16_t unit = *p;
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (IsSurrogatePair(unit, p[1])) {  // p[1] is there: the NUL at the end at worst
      AppendUtf8(out, JoinSurrogates(unit, p[1]));
      ++p;
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(unit - kEscapeBase));
    } else {
      // Any other lone surrogate cannot come from BytesToUtf16; it is written as its own three bytes.
      AppendUtf8(out, unit);
    }
  }
  return out;
}

PackedWords::PackedWords(std::string_view texts, int held) : Words(CountWords(texts)), texts_(texts) {
  if (held > size()) held = size();
  heldTexts_.reserve(static_cast<std::size_t>(held));
  for (int position = 0; position < held; ++position) heldTexts_.push_back(BytesToUtf16(NextWord(&texts)));
  for (const std::u16string& text : heldTexts_) heldWords_.push_back(text.c_str());
  Hold(held, heldWords_.data());
}

void PackedWords::ForEach(int first, const Take& take) const { JoinPieces(first, take); }

void PackedWords::ForEachPiece(int first, const TakePiece& take) const {
  std::string_view texts = texts_;
  std::u16string piece;  // each piece's text in turn, in one buffer
  for (int position = 0; position < size(); ++position) {
    std::string_view bytes = NextWord(&texts);
    if (position < first) continue;
    if (position < held()) {
      take(position, (*this)[position], true);
      continue;
    }
    // A piece ends before an ASCII byte, which is a character of its own: the bytes before it become
    // the same text as they would in the whole word.
    do {
      std::size_t end = std::min(bytes.size(), kWordPiece);
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
      piece.clear();
      AppendAsUtf16(piece, bytes.substr(0, end));
      bytes.remove_prefix(end);
      take(position, piece, bytes.empty());
    } while (!bytes.empty());
  }
}

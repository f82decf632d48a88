// Lossless conversion between the bytes of POSIX arguments and paths and the UTF-16 text the
// system works on. Valid UTF-8 becomes the same characters; every other byte b becomes the lone code
// unit 0xDC00 + b and converts back to b, so any byte string survives the round trip.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/Words.h"

std::u16string BytesToUtf16(std::string_view bytes);
// Converts NUL-terminated UTF-16 text back to the bytes it came from.
std::string Utf16ToBytes(const char16_t* text);

// Words given as texts of bytes one after another, each ended by a NUL (the last may end with the
// texts instead), as the page gives a line's words; each converted as BytesToUtf16 converts. The
// first held are converted at once; the others one at a time as ForEach reads them, or a piece at a
// time as ForEachPiece does, so that the words are never held twice. The caller holds texts as long
// as the words are read.
class PackedWords : public Words {
 public:
  PackedWords(std::string_view texts, int held);
  void ForEach(int first, const Take& take) const override;
  void ForEachPiece(int first, const TakePiece& take) const override;

 private:
  std::string_view texts_;
  std::vector<std::u16string> heldTexts_;
  std::vector<const WCHAR*> heldWords_;
};

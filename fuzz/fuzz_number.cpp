// ConvertSize: never misbehaves, and keeps the relations its rules imply.
#include <cstdlib>

#include "FuzzText.h"
#include "run/Number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = FuzzText(data, size);
  const FileOffset value = ConvertSize(text.c_str());
  // Leading white space is skipped; a character that is a digit in no base ends the number.
  if (ConvertSize((u" \t" + text).c_str()) != value) std::abort();
  if (ConvertSize((text + u"@").c_str()) != value) std::abort();
  const bool bare = text.empty() || (text[0] != u'+' && text[0] != u'-' && text[0] != u' ' &&
                                     (text[0] < u'\t' || text[0] > u'\r'));
  if (bare) {
    if (ConvertSize((u"+" + text).c_str()) != value) std::abort();
    // A minus sign negates a 32-bit value modulo 2^32, and makes anything longer 1.
    const FileOffset negated = value > 0xFFFFFFFF ? 1 : FileOffset{std::uint32_t{0} - static_cast<std::uint32_t>(value)};
    if (ConvertSize((u"-" + text).c_str()) != negated) std::abort();
  }
  return 0;
}

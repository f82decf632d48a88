// ConvertUnsigned: never misbehaves, and keeps the relations its rules imply.
#include <cstdlib>

#include "FuzzText.h"
#include "run/Number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = FuzzText(data, size);
  const std::uint32_t value = ConvertUnsigned(text.c_str());
  // Leading white space is skipped; a character that is a digit in no base ends the number.
  if (ConvertUnsigned((u" \t" + text).c_str()) != value) std::abort();
  if (ConvertUnsigned((text + u"@").c_str()) != value) std::abort();
  const bool bare = text.empty() || (text[0] != u'+' && text[0] != u'-' && text[0] != u' ' &&
                                     (text[0] < u'\t' || text[0] > u'\r'));
  if (bare) {
    if (ConvertUnsigned((u"+" + text).c_str()) != value) std::abort();
    if (ConvertUnsigned((u"-" + text).c_str()) != 0u - value) std::abort();
  }
  return 0;
}

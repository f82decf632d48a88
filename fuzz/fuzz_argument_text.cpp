// Any argument bytes survive the trip to UTF-16 and back, and only valid UTF-8 becomes characters.
#include <cstdlib>
#include <string>

#include "platform/portable/ArgumentText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (char& b : bytes) {
    if (b == 0) b = 1;  // an argument never holds a NUL
  }
  const std::u16string text = BytesToUtf16(bytes);
  if (Utf16ToBytes(text.c_str()) != bytes) std::abort();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) std::abort();
      ++i;  // a complete pair
    } else if (unit >= 0xDC00 && unit <= 0xDFFF && (unit < 0xDC80 || unit > 0xDCFF)) {
      std::abort();  // the only lone surrogates are the escapes of bytes 0x80 to 0xFF
    }
  }
  return 0;
}

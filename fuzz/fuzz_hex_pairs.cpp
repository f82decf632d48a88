// DecodeHexPairs against a plain model: counting and decoding agree, and nothing is stored past the
// counted pairs.
#include <cstdlib>
#include <vector>

#include "FuzzText.h"
#include "patch/HexPairs.h"

namespace {
int Digit(char16_t c) {
  for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
    for (int i = 0; i < 16; ++i) {
      if (c == static_cast<char16_t>(digits[i])) return i;
    }
  }
  return -1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = FuzzText(data, size);
  std::vector<std::uint8_t> model;
  for (std::size_t i = 0; i + 1 < text.size() && Digit(text[i]) >= 0 && Digit(text[i + 1]) >= 0; i += 2) {
    model.push_back(static_cast<std::uint8_t>(Digit(text[i]) * 16 + Digit(text[i + 1])));
  }
  const std::uint32_t count = DecodeHexPairs(text.c_str(), nullptr);
  if (count != model.size()) std::abort();
  std::vector<std::uint8_t> out(count);  // exactly the room the count asks for: ASan sees any overrun
  if (DecodeHexPairs(text.c_str(), out.data()) != count || out != model) std::abort();
  return 0;
}

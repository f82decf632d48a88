// ApplyPatchCodes against a simple model over random images and arguments. The image sits between
// guard bytes, and ASan watches the rest: no write may land outside it.
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "patch/PatchCodes.h"

namespace {

int Digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The rules, written plainly in 64-bit arithmetic: 8 digits, a colon, pairs that must all fit.
void Model(const std::u16string& argument, std::vector<std::uint8_t>& image) {
  if (argument.size() < 9 || argument[8] != u':') return;
  std::uint64_t offset = 0;
  for (int i = 0; i < 8; ++i) {
    if (Digit(argument[i]) < 0) return;
    offset = offset * 16 + static_cast<unsigned>(Digit(argument[i]));
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 9; i + 1 < argument.size() && Digit(argument[i]) >= 0 && Digit(argument[i + 1]) >= 0;
       i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(Digit(argument[i]) * 16 + Digit(argument[i + 1])));
  }
  if (offset >= image.size() || offset + bytes.size() > image.size()) return;
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t imageSize = (data[0] | (data[1] << 8)) % 300;
  data += 2;
  size -= 2;
  // Arguments are the input's bytes split at 0xFF; a few bytes widen to likely code units.
  std::vector<std::u16string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0xFF) {
      arguments.emplace_back();
    } else if (b == 0) {
      arguments.back().push_back(u'\uFF10');  // a full-width zero, not a digit
    } else {
      arguments.back().push_back(b == 0xFE ? u':' : static_cast<char16_t>(b));
    }
  }
  std::vector<const WCHAR*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());

  std::vector<std::uint8_t> expected(imageSize);
  for (std::uint32_t i = 0; i < imageSize; ++i) expected[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> buffer(imageSize + 2, 0xEE);
  std::copy(expected.begin(), expected.end(), buffer.begin() + 1);
  for (const auto& a : arguments) Model(a, expected);

  ApplyPatchCodes(static_cast<int>(argv.size()), argv.data(), buffer.data() + 1, imageSize);
  if (buffer.front() != 0xEE || buffer.back() != 0xEE) std::abort();
  if (!std::equal(expected.begin(), expected.end(), buffer.begin() + 1)) std::abort();
  return 0;
}

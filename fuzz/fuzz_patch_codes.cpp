// ApplyPatchCodes against a simple model over random images and arguments, whole and window by
// window, and the reader against the writer. The image sits between guard bytes, and ASan watches
// the rest: no write may land outside it.
#include <cstdlib>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "patch/PatchCodes.h"

namespace {

// What the writer writes for a code reads back as the same code, never longer than the argument it
// came from (an offset is written in as few pairs as it needs); and the reader took every complete
// pair after the colon as data, so the character after the data completes none.
void CheckReadBack(const std::u16string& argument, const PatchCode& code) {
  Text written;
  AppendPatchCode(written, code);
  PatchCode back;
  if (!DecodePatchCode(written.c_str(), &back) || back.offset != code.offset || back.bytes != code.bytes) {
    std::abort();
  }
  if (written.size() > argument.size()) std::abort();
  const std::size_t colon = argument.find(u':');
  if (colon == std::u16string::npos) std::abort();
  if (DecodeHexPairs(argument.c_str() + colon + 1, nullptr) != code.bytes.size()) std::abort();
  // Before the colon, only the offset's digits: whole pairs of them.
  if (colon % 2 != 0 || DecodeHexPairs(argument.c_str(), nullptr) != colon / 2) std::abort();
}

// The rules, written plainly in 64-bit arithmetic: a code that all fits is applied.
void Model(const std::u16string& argument, std::vector<std::uint8_t>& image) {
  PatchCode code;
  const bool decoded = DecodePatchCode(argument.c_str(), &code);
  if (decoded != HasPatchCodeForm(argument.c_str())) std::abort();
  if (!decoded) return;
  CheckReadBack(argument, code);
  const std::uint64_t offset = code.offset;
  if (offset >= image.size() || offset + code.bytes.size() > image.size()) return;
  std::copy(code.bytes.begin(), code.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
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

  std::vector<std::uint8_t> original(imageSize);
  for (std::uint32_t i = 0; i < imageSize; ++i) original[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> expected = original;
  for (const auto& a : arguments) Model(a, expected);

  std::vector<std::uint8_t> buffer(imageSize + 2, 0xEE);
  std::copy(original.begin(), original.end(), buffer.begin() + 1);
  ApplyPatchCodes(static_cast<int>(argv.size()), argv.data(), buffer.data() + 1, imageSize);
  if (buffer.front() != 0xEE || buffer.back() != 0xEE) std::abort();
  if (!std::equal(expected.begin(), expected.end(), buffer.begin() + 1)) std::abort();

  // The stream's way gives the same bytes: the codes applied window by window, in windows of random
  // sizes, the whole image moved past 4 GiB or up against the last offset there is, where an offset
  // plus a length would wrap. The sizes come from the input, so that a failure repeats.
  // The input's FNV-1a hash starts the generator.
  std::uint64_t inputHash = 14695981039346656037u;
  for (std::size_t i = 0; i < size; ++i) inputHash = (inputHash ^ data[i]) * 1099511628211u;
  std::mt19937_64 random(inputHash);
  const FileOffset bases[] = {0, (FileOffset{1} << 32) - imageSize / 2, 0 - FileOffset{imageSize}};
  const FileOffset base = bases[random() % 3];
  PatchCodeList codes;
  for (const PatchCodeRef code : CollectPatchCodes(static_cast<int>(argv.size()), argv.data(), imageSize)) {
    codes.Add(code.offset + base, code.bytes);
  }
  std::vector<std::uint8_t> pieced = original;
  for (std::uint32_t start = 0; start < imageSize;) {
    const auto longest = static_cast<std::uint32_t>(random() % 2 == 0 ? 8 : 300);
    const std::uint32_t count =
        std::min(1 + static_cast<std::uint32_t>(random() % longest), imageSize - start);
    // Exactly the window's room: ASan sees any write outside it.
    std::vector<std::uint8_t> window(pieced.begin() + start, pieced.begin() + start + count);
    ApplyPatchCodes(codes, base + start, window.data(), count);
    std::copy(window.begin(), window.end(), pieced.begin() + start);
    start += count;
  }
  if (pieced != expected) std::abort();
  return 0;
}

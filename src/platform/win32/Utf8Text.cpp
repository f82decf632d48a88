// The text of a file's UTF-8 bytes on Windows, where names are UTF-16 and a byte that is not UTF-8
// names no file.
#include <windows.h>

#include "platform/Files.h"

namespace {

// Appends the text of count bytes at from to text; false, text as it was, where they are not all UTF-8.
bool AppendExact(const char* from, std::size_t count, Text* text) {
  if (count == 0) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, from, static_cast<int>(count),
                                         /*lpWideCharStr=*/nullptr, /*cchWideChar=*/0);
  if (length <= 0) return false;
  const std::size_t at = text->size();
  text->resize(at + static_cast<std::size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, from, static_cast<int>(count), text->data() + at,
                             length) == length;
}

}  // namespace

void AppendTextFromUtf8(Text& out, std::string_view bytes) {
  // One call where the bytes are far smaller than what it takes, and all UTF-8.
  if (bytes.size() < 0x7FFFFFFF && AppendExact(bytes.data(), bytes.size(), &out)) return;
  // Text made up for a byte that is not UTF-8 (U+FFFD, as the system's conversion puts) could name a
  // file of its own, a new destination even. It becomes a NUL, which refuses any vornbek line that
  // holds it before anything is read; in a comment it is passed over. A character at a time, so that
  // the rest keep their places.
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                               : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length != 0 && i + length <= bytes.size() && AppendExact(bytes.data() + i, length, &out)) {
      i += length;
    } else {
      out.push_back(0);
      ++i;
    }
  }
}

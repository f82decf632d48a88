// The page's object: the command's words and codes, and the names, as JSON strings of printable ASCII.
#include "make/PageObject.h"

#include <algorithm>
#include <cstdint>

#include "text/Hex.h"

void AppendJsonString(std::string& out, const Text& text) {
  out.push_back('"');
  AppendJsonCharacters(out, text);
  out.push_back('"');
}

void AppendJsonCharacters(std::string& out, const Text& text) {
  for (WCHAR c : text) {
    const auto unit = static_cast<std::uint16_t>(c);
    if (unit >= 0x20 && unit < 0x7F && !IsOneOf(c, u"<>&'\"\\")) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    out += "\\u";
    AppendHexDigits(out, unit, 4);
  }
}

std::string BuiltInObject(const Text& original, const Text& modified, FileOffset originalSize,
                          const LeadingWords& words, const Text& codes) {
  std::string object = "{\"original\":";
  AppendJsonString(object, original);
  object += ",\"modified\":";
  AppendJsonString(object, modified);
  // The size as text: a script reads a JSON number as a double, exact only up to 2^53.
  object += ",\"size\":\"" + std::to_string(originalSize) + "\",\"arguments\":[";
  const char* separator = "";
  for (const Text& word : words) {
    object += separator;
    AppendJsonString(object, word);
    separator = ",";
  }
  // The codes are each after a space, and hold none.
  for (std::size_t start = 0; start < codes.size();) {
    const std::size_t end = std::min(codes.find(u' ', start + 1), codes.size());
    object += ",";
    AppendJsonString(object, codes.substr(start + 1, end - start - 1));
    start = end;
  }
  object += "]}";
  return object;
}

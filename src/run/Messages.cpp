// Console output of the messages and the usage text.
#include "run/Messages.h"

#include <string>

#include "platform/Platform.h"

void PrintMessage(const char* message) { WriteConsoleLine(message); }

void PrintNotice(const char* notice) {
  const std::string text(notice);
  WriteTextLine(/*toError=*/true, std::basic_string<WCHAR>(text.begin(), text.end()).c_str());
}

void PrintUsage() {
  // Names fill a field of 16 characters; descriptions start in column 17.
  static constexpr const char* kUsage[] = {
      "",
      "Usage",
      "vornbek source size hash newsize destination code...",
      "source          Path of unpatched source file.",
      "size            Size of unpatched source file.",
      "hash            MD5 hash of unpatched source file.",
      "newsize         Size of patched file.",
      "destination     Path of patched output file.",
      "code...         Any number of patch codes.",
      "",
      "Patch code format",
      "offset:data...",
      "offset          Offset address of source file in byte by 8 hexadecimal numbers.",
      "                It must not exceed new patched size.",
      "data...         Byte code expressed by multiples of 2 hexadecimal numbers.",
      "                This data replace or overwrite the original at the offset.",
      "",
      "Example",
      "vornbek foo.txt 120 0123456789ABCDEF0123456789ABCDEF 120 bar.txt 00000012:3456",
      "",
  };
  for (const char* line : kUsage) WriteConsoleLine(line);
}

// The vornbek command of vornbek-make: its words, and the line a shell runs.
#include "make/PatchCommand.h"

#include <string>

#include "patch/HashArgument.h"
#include "patch/ResultDigest.h"
#include "text/Ascii.h"

// Builds each word as UTF-16 text, with both sizes as decimal ASCII. The array's order is the
// order the words appear on the line, and BuildCommand and BuiltInObject both use it as given.
LeadingWords CommandWords(const Text& original, FileOffset originalSize, const std::uint8_t md5[16],
                          const Text& modified, FileOffset modifiedSize, const std::uint8_t modifiedMd5[16]) {
  Text hash;
  AppendHashArgument(hash, md5, originalSize, modifiedSize);
  Text size;
  AppendAscii(size, std::to_string(originalSize));
  Text newSize;
  AppendAscii(newSize, std::to_string(modifiedSize));
  Text newHash;
  AppendResultDigestArgument(newHash, modifiedMd5);
  return {original, size, hash, newSize, modified, newHash};
}

Text BuildCommand(const Text& quotedOriginal, FileOffset originalSize, const std::uint8_t md5[16],
                  const Text& quotedModified, FileOffset modifiedSize, const std::uint8_t modifiedMd5[16],
                  const Text& codes) {
  Text line;
  AppendAscii(line, kProgramName);
  for (const Text& word :
       CommandWords(quotedOriginal, originalSize, md5, quotedModified, modifiedSize, modifiedMd5)) {
    line.push_back(u' ');
    line += word;
  }
  // No separator is added here because PatchCodeWriter already starts each code with a space.
  // Empty codes leave the line ending at the digest word.
  line += codes;
  return line;
}

// The new file's digest on a line: one more argument, "md5=" and the MD5 of the file the line makes
// as 32 hex digits, anywhere after the destination. vornbek checks the new file against it before
// naming or writing anything; a program that does not know it passes it over, as it passes over any
// argument that is not a patch code (none starts with a letter other than a hex digit's).
#pragma once

#include <cstdint>

#include "patch/HashArgument.h"
#include "text/Text.h"
#include "text/Words.h"

// What the words after the destination hold of the new file's digest.
struct ResultDigest {
  enum class Found {
    kNone,     // no argument starts with "md5="
    kDigest,   // exactly one, and it is whole: digest holds it
    kDamaged,  // one starts with "md5=" but is not 32 hex digits after it (position says which)
    kTwice,    // two or more start with "md5=" (position is the second)
  };
  Found found = Found::kNone;
  int position = 0;  // the argument's position, where one was found
  std::uint8_t digest[kHashArgumentPairs] = {};
};

// Reads the words from position first on, a piece at a time: a word of any length costs nothing.
// "md5=" may be written in either case, and the digits too.
ResultDigest FindResultDigest(const Words& words, int first);

// True when word starts with "md5=", in either case: the form of the new file's digest, whole or not.
bool HasResultDigestPrefix(const WCHAR* word);

// Appends the argument for digest: "md5=", then the digest as upper-case hex pairs, as the source's
// digest is written.
void AppendResultDigestArgument(Text& out, const std::uint8_t digest[kHashArgumentPairs]);

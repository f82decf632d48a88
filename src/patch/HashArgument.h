// The hash argument of a vornbek line: the source's MD5 digest as hex pairs, after the mark `64:` on
// a line whose size or new size needs more than 32 bits. Read by vornbek, written by vornbek-make.
#pragma once

#include <cstdint>

#include "platform/FileOffset.h"
#include "text/Text.h"

// The digest's length in bytes: the hash argument holds this many hex pairs.
constexpr std::uint32_t kHashArgumentPairs = 16;

// True when a line with these sizes needs the mark: either needs more than 32 bits. A program that
// reads sizes as 32-bit numbers counts no 16 pairs in a marked hash and refuses the line ("Invalid
// arguments") instead of writing a file of 4 GiB less one byte.
bool NeedsLongSizesMark(FileOffset size, FileOffset newsize);

// Returns where the digest's pairs start in hash: hash itself when it starts with 16 pairs, just
// after the mark when it is marked and the line needs the mark, else nullptr (no digest). Either way
// the pairs may be followed by more text, which DecodeHexPairs counts.
//   "bf25...0614"     any sizes                   -> the whole argument
//   "64:bf25...0614"  size or newsize past 32 bits -> the text after "64:"
//   "64:bf25...0614"  both within 32 bits          -> nullptr
const WCHAR* DigestText(const WCHAR* hash, FileOffset size, FileOffset newsize);

// Appends the hash argument for digest on a line with these sizes: the mark where NeedsLongSizesMark,
// then the digest as upper-case hex pairs.
void AppendHashArgument(Text& out, const std::uint8_t digest[kHashArgumentPairs], FileOffset size,
                        FileOffset newsize);

// The vornbek command that vornbek-make writes: its words before the patch codes, and the whole line,
// with the limits a line has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/FileOffset.h"
#include "text/Text.h"

// The program's name, first on every line BuildCommand writes.
constexpr char kProgramName[] = "vornbek";

// cmd.exe's limit on a line it reads; the system's own limit comes from LongestCommandLine.
constexpr std::size_t kLongestCmdLine = 8191;

// Why a line or a page cannot hold every change, whatever the limit: said after a "too long" refusal.
constexpr char kWhyTooLong[] =
    ": each changed byte takes two digits, and an inserted byte shifts every byte after it, which the "
    "codes can only rewrite, not move";

// The words of the vornbek command that come before its patch codes: source, size, hash, newsize,
// destination and the new file's digest ("md5=" and 32 hex digits).
using LeadingWords = std::array<Text, 6>;

// Returns those words for the command that turns original into modified, the paths as given. The hash
// is the original's digest md5 in hex, marked "64:" where either size needs more than 32 bits; the last
// word is modifiedMd5, the digest of the file the command makes, which vornbek checks before it writes.
LeadingWords CommandWords(const Text& original, FileOffset originalSize, const std::uint8_t md5[16],
                          const Text& modified, FileOffset modifiedSize, const std::uint8_t modifiedMd5[16]);

// Returns the vornbek command line that turns original into modified, given the patch codes that
// PatchCodeWriter wrote: the program's name, the words and the codes, each after a space.
Text BuildCommand(const Text& quotedOriginal, FileOffset originalSize, const std::uint8_t md5[16],
                  const Text& quotedModified, FileOffset modifiedSize, const std::uint8_t modifiedMd5[16],
                  const Text& codes);

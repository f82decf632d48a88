// The pieces of vornbek-make: the changed runs between two files and the command line that applies
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

using Text = std::basic_string<WCHAR>;

struct ChangedRun {
  std::uint32_t offset;
  std::uint32_t length;
};

// A separate code costs a space, 8 offset digits and a colon; bridging a gap costs 2 digits a byte.
// So gaps of up to this many unchanged bytes are cheaper to rewrite than to skip.
constexpr std::uint32_t kLongestBridgedGap = 4;

// Returns the runs where modified differs from original extended with zero bytes to modified's size,
// with runs closer than a new code's cost merged. modifiedSize must not be below originalSize.
std::vector<ChangedRun> FindChangedRuns(const std::uint8_t* original, std::uint32_t originalSize,
                                        const std::uint8_t* modified, std::uint32_t modifiedSize);

enum class Quoting { kPosixShell, kWindowsCmd };

// True when path holds a character that a terminal acts on instead of showing: a C0 control, DEL, a
// C1 control, or (from a POSIX name that is not UTF-8) a lone byte 0x80 to 0x9F.
bool HoldsControlCharacter(const Text& path);

// Returns path as one word for the shell, or none when it cannot be written safely for it; a path
// holding a control character never can. A path that has the form of a patch code gets a "./" in
// front, so that vornbek never applies it.
std::optional<Text> QuotePath(const Text& path, Quoting quoting);

// Returns path in single quotes for a message, each control character written out as \xHH (a C1
// control as \u00HH), so that none reaches the terminal raw.
Text ShownPath(const Text& path);

// Returns the vornbek command line that turns original into modified.
Text BuildCommand(const Text& quotedOriginal, std::uint32_t originalSize, const std::uint8_t md5[16],
                  const Text& quotedModified, const std::uint8_t* modified,
                  std::uint32_t modifiedSize, const std::vector<ChangedRun>& runs);

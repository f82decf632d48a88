// A path as one word of a line: quoted for a POSIX shell or for cmd.exe, or refused, with why, where
// no quoting shows it safely.
#pragma once

#include <optional>

#include "text/Text.h"

enum class Quoting { kPosixShell, kWindowsCmd };

// True when path holds a character that a terminal acts on instead of showing: a C0 control, DEL, a
// C1 control, or (from a POSIX name that is not UTF-8) a lone byte 0x80 to 0x9F.
bool HoldsControlCharacter(const Text& path);

// True when path holds a bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), which reorders the text shown around it: a line holding one may read otherwise than it runs.
bool HoldsBidirectionalControl(const Text& path);

// True when path holds a character outside ASCII, which cmd.exe reads from a batch file in the
// console's code page and vornbek-make cannot write in it.
bool HoldsNonAscii(const Text& path);

// Returns why QuotePath refused path for the shell of quoting, naming path as ShownName shows it.
Text WhyUnprintable(const Text& path, Quoting quoting);

// Returns path as vornbek is to take it: with a "./" in front when it has the form of a patch code,
// so that vornbek never applies it.
Text CommandPath(const Text& path);

// Returns CommandPath(path) as one word for the shell, or none when it cannot be written safely for
// it; a path holding a control character or a bidirectional control never can, nor for cmd.exe one
// holding a character outside ASCII.
std::optional<Text> QuotePath(const Text& path, Quoting quoting);

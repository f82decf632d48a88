// The pieces of vornbek-make: the patch codes between two files, the quoting of their paths, and the
// command that applies the codes, as a line for a shell or as an object a page is built with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "patch/PatchCodes.h"
#include "platform/FileOffset.h"
#include "text/Text.h"

// A separate code costs a space, 8 offset digits and a colon; bridging a gap costs 2 digits a byte.
// So gaps of up to this many unchanged bytes are cheaper to rewrite than to skip.
constexpr std::uint32_t kLongestBridgedGap = 4;

// Writes the patch codes that turn original into modified from the two files' bytes, given piece by
// piece from the start: one code for each run of bytes where modified differs from original extended
// with zero bytes, with runs closer than a new code's cost merged. It holds only the codes.
class PatchCodeWriter {
 public:
  // The codes may take up to longest characters; past that the writer stops.
  explicit PatchCodeWriter(std::size_t longest = SIZE_MAX) : longest_(longest) {}

  // Takes the next count bytes of modified and originalCount (at most count) bytes of original at
  // the same offsets; past them the original counts as zeros. Returns false once the codes need more
  // than longest characters; the writer then stops and takes nothing more.
  bool Add(const std::uint8_t* original, std::uint32_t originalCount, const std::uint8_t* modified,
           std::uint32_t count);
  // The codes so far, each after a space; all of them once the last piece was added.
  const Text& codes() const { return codes_; }
  // The most characters the codes may take.
  std::size_t longest() const { return longest_; }

 private:
  std::size_t longest_;
  Text codes_;
  bool stopped_ = false;
  FileOffset position_ = 0;  // offset of the next byte to come
  bool open_ = false;        // the last code may still grow
  FileOffset runEnd_ = 0;    // just past the last changed byte of the last code
  std::uint8_t gap_[kLongestBridgedGap] = {};  // the unchanged bytes since then, while open_
};

enum class Quoting { kPosixShell, kWindowsCmd };

// cmd.exe's limit on a line it reads; the system's own limit comes from LongestCommandLine.
constexpr std::size_t kLongestCmdLine = 8191;

// Why a line or a page cannot hold every change, whatever the limit: said after a "too long" refusal.
constexpr char kWhyTooLong[] =
    ": each changed byte takes two digits, and an inserted byte shifts every byte after it, which the "
    "codes can only rewrite, not move";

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

// Returns the line of a script that runs command, a line BuildCommand made, with the vornbek the
// script found in place of the program's name and vornbek's output kept for the script's check.
Text ScriptRunLine(const Text& command, Quoting quoting);

// Returns a script that a user runs as it is: it finds vornbek next to itself first, else on the PATH
// (else says so and fails), runs command as ScriptRunLine writes it, and succeeds only when the last
// line vornbek printed is "Patched successfully"; otherwise it shows what vornbek printed and fails.
// For a POSIX sh (kPosixShell) or a Windows .cmd file (kWindowsCmd); every line ends in '\n'.
Text BuildScript(const Text& command, Quoting quoting);

// Appends text to out as a JSON string of printable ASCII alone: every other UTF-16 code unit (a lone
// surrogate too), and < > & ' " \, written as \uXXXX. So the string reads the same in any encoding,
// and inside an HTML element it can neither end the element nor start markup.
void AppendJsonString(std::string& out, const Text& text);

// Appends text to out as AppendJsonString does, without the quotes around it: a string written in
// pieces.
void AppendJsonCharacters(std::string& out, const Text& text);

// Returns the object a page runs the command with, as JSON in printable ASCII:
// {"original": original, "modified": modified, "size": originalSize, "arguments": [the words, then each
// of the codes that PatchCodeWriter wrote]}.
std::string BuiltInObject(const Text& original, const Text& modified, FileOffset originalSize,
                          const LeadingWords& words, const Text& codes);

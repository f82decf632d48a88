// The quoting of a path for a POSIX shell and for cmd.exe: what each reads as itself left bare, the
// rest quoted, and what no quoting shows safely refused.
#include "make/Quoting.h"

#include <algorithm>
#include <string_view>

#include "patch/PatchCodes.h"
#include "text/Ascii.h"
#include "text/ShownName.h"

namespace {

bool IsAsciiAlphanumeric(WCHAR c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Returns path as one word for a POSIX sh: as it is where sh reads each of its characters as itself,
// otherwise in single quotes; none where it holds a control.
std::optional<Text> QuotePosix(const Text& path) {
  // No quoting that every POSIX sh reads spells a control character in plain text (dash, Debian's
  // sh, has no $'...'), so such a name is refused rather than printed raw.
  if (HoldsControlCharacter(path) || HoldsBidirectionalControl(path)) return std::nullopt;
  bool plain = !path.empty();
  for (WCHAR c : path) plain = plain && (IsAsciiAlphanumeric(c) || IsOneOf(c, u"@%+=:,./_-"));
  if (plain) return path;
  // Inside single quotes every byte is itself; a single quote ends the quoting, is escaped, and
  // the quoting starts again.
  Text out(1, u'\'');
  for (WCHAR c : path) {
    if (c == u'\'') {
      AppendAscii(out, "'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'\'');
  return out;
}

// Returns path as one word for cmd.exe: as it is where cmd.exe reads each of its characters as
// itself, otherwise in double quotes; none where no quoting keeps it whole.
std::optional<Text> QuoteCmd(const Text& path) {
  bool plain = !path.empty();
  for (WCHAR c : path) {
    // A quote cannot be in a Windows file name, and cmd.exe expands % and ! even inside quotes. The
    // line goes out as UTF-8 and cmd.exe reads a batch file in the console's code page, so past
    // ASCII it would name another file.
    if (IsTerminalControl(c) || c > 0x7F || IsOneOf(c, u"\"%!")) return std::nullopt;
    plain = plain && (IsAsciiAlphanumeric(c) || IsOneOf(c, u"_.:\\/-+@#~"));
  }
  if (plain) return path;
  // Backslashes before the closing quote are doubled, so that the quote still closes.
  std::size_t trailing = 0;
  while (trailing < path.size() && path[path.size() - 1 - trailing] == u'\\') ++trailing;
  Text out(1, u'"');
  out += path;
  out.append(trailing, u'\\');
  out.push_back(u'"');
  return out;
}

}  // namespace

bool HoldsControlCharacter(const Text& path) {
  for (WCHAR c : path) {
    if (IsTerminalControl(c)) return true;
  }
  return false;
}

bool HoldsBidirectionalControl(const Text& path) {
  return std::any_of(path.begin(), path.end(), IsBidirectionalControl);
}

bool HoldsNonAscii(const Text& path) {
  return std::any_of(path.begin(), path.end(), [](WCHAR c) { return c > 0x7F; });
}

Text WhyUnprintable(const Text& path, Quoting quoting) {
  const auto says = [&path](std::string_view why) {
    Text message = ShownName(path);
    AppendAscii(message, why);
    return message;
  };
  if (HoldsControlCharacter(path)) {
    return says(" holds a control character, which a terminal would act on; vornbek-make does not print it");
  }
  if (HoldsBidirectionalControl(path)) {
    return says(" holds a bidirectional control, which makes a line read otherwise than it runs; "
                "vornbek-make does not print it");
  }
  if (quoting == Quoting::kWindowsCmd && HoldsNonAscii(path)) {
    return says(" holds a character outside ASCII, which cmd.exe would read in the console's code page, "
                "not in the UTF-8 written here");
  }
  return says(" cannot be written safely for cmd.exe");
}

Text CommandPath(const Text& path) {
  Text word;
  if (HasPatchCodeForm(path.c_str())) AppendAscii(word, "./");
  word += path;
  return word;
}

std::optional<Text> QuotePath(const Text& path, Quoting quoting) {
  const Text word = CommandPath(path);
  if (quoting == Quoting::kWindowsCmd) return QuoteCmd(word);
  return QuotePosix(word);
}

// A path's last part: what follows its last separator, and the folder part before it. The one way
// every layer finds them, each with the separators it counts: the platform's (IsPathSeparator in
// platform/Files.h), a full Windows name's backslash alone, or the page's.
#pragma once

#include <cstddef>

// Returns where the last part of path starts: just after its last separator, or 0 when it has none.
// path is any string or string view; isSeparator(c) tells a separator.
//   "a/b/c.txt" -> 4     "a/b/" -> 4 (an empty last part)     "c.txt" -> 0
template <typename String, typename IsSeparator>
std::size_t LastPathPartStart(const String& path, IsSeparator isSeparator) {
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return start;
}

// Returns the last part of path: what follows its last separator, all of it when it has none.
template <typename String, typename IsSeparator>
String LastPathPart(const String& path, IsSeparator isSeparator) {
  return path.substr(LastPathPartStart(path, isSeparator));
}

// Returns what comes before the last part of path, its last separator included: the folder part
// that a name beside the file is put after.
//   "a/b/c.txt" -> "a/b/"     "/c.txt" -> "/"     "c.txt" -> ""
template <typename String, typename IsSeparator>
String PathBeforeLastPart(const String& path, IsSeparator isSeparator) {
  return path.substr(0, LastPathPartStart(path, isSeparator));
}

// The separators of a name the page saves a result under, on every system: a slash or a backslash.
// The page's script (web/page/line.js, baseName) takes the same last part.
constexpr bool IsSlashOrBackslash(char32_t c) { return c == U'/' || c == U'\\'; }

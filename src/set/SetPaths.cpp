// A set's paths inside its folder, and the lines that meet there.
#include "set/SetPaths.h"

#include <map>

#include "text/PathParts.h"

std::optional<std::vector<Text>> PartsInFolder(TextView path) {
  const bool drive = path.size() >= 2 && path[1] == u':' &&
                     ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  if ((!path.empty() && IsSlashOrBackslash(path[0])) || drive) return std::nullopt;
  std::vector<Text> parts;
  // Running to start == size visits a trailing empty part as well; empty parts ("a//b/") and "."
  // are skipped, so "a//b/" is {"a", "b"}.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = start;
    while (end < path.size() && !IsSlashOrBackslash(path[end])) ++end;
    const TextView part = path.substr(start, end - start);
    start = end + 1;
    const bool dot = part.size() == 1 && part[0] == u'.';
    const bool dots = part.size() == 2 && part[0] == u'.' && part[1] == u'.';
    if (part.empty() || dot) continue;
    if (!dots) {
      parts.emplace_back(part);
    } else if (parts.empty()) {
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  // A path that comes to no parts, like "." or "a/..", names the folder itself rather than a file
  // in it.
  if (parts.empty()) return std::nullopt;
  return parts;
}

Text PathKey(TextView path) {
  const std::optional<std::vector<Text>> parts = PartsInFolder(path);
  if (!parts) return Text(path);
  Text key;
  for (const Text& part : *parts) {
    if (!key.empty()) key.push_back(u'/');
    key += part;
  }
  return key;
}

SetEdge FindSetEdge(const std::vector<SetLinePaths>& lines) {
  std::map<Text, std::size_t> written;  // a destination's key, and the index of the line that writes it
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line that reads the empty source reads no file, so no earlier write can touch it.
    const auto reads = lines[i].empty ? written.end() : written.find(lines[i].source);
    // Reads are checked before writes, so a line whose source is an earlier line's destination
    // gives kReadsWritten even if it also writes that file again.
    if (reads != written.end()) return {SetEdge::Kind::kReadsWritten, i, reads->second};
    const auto writes = written.find(lines[i].destination);
    if (writes != written.end()) return {SetEdge::Kind::kBothWrite, i, writes->second};
    written.emplace(lines[i].destination, i);
  }
  return {};
}

// The reasons for "no line": each says what the difference is and why no line of a set makes it.
#include "make/NoLineReasons.h"

#include "text/Ascii.h"

namespace {

// What a folder's entry is, in the words of a comment.
const char* KindName(FolderEntry::Kind kind) {
  switch (kind) {
    case FolderEntry::Kind::kRegular:
      return "a file";
    case FolderEntry::Kind::kFolder:
      return "a folder";
    case FolderEntry::Kind::kLink:
      return "a symbolic link";
    case FolderEntry::Kind::kOther:
      break;
  }
  return "a device, a pipe or a socket";
}

}  // namespace

// At least one side must hold an entry, since with modified empty it reads original's kind. The
// reason is built in two parts: what differs, then why no line makes it. For example, a file in
// ORIGINAL and a folder in MODIFIED gives "it is a file in ORIGINAL and a folder in MODIFIED",
// followed by the part about folders and files.
std::string WhyNoLine(const std::optional<FolderEntry>& original, const std::optional<FolderEntry>& modified) {
  using Kind = FolderEntry::Kind;
  std::string why;
  if (!modified) {
    why = std::string("it is only in ORIGINAL (") + KindName(original->kind) + "); no line removes anything";
  } else if (!original) {
    why = std::string("it is only in MODIFIED (") + KindName(modified->kind) +
          "); a line makes only a file, in a folder that is there";
  } else if (original->kind == modified->kind && original->kind == Kind::kLink) {
    why = "it is a symbolic link in ORIGINAL and in MODIFIED, with another target";
  } else if (original->kind == modified->kind) {
    why = std::string("it is ") + KindName(original->kind) + " in ORIGINAL and in MODIFIED, not the same one";
  } else {
    why = std::string("it is ") + KindName(original->kind) + " in ORIGINAL and " + KindName(modified->kind) +
          " in MODIFIED";
  }
  const auto either = [&](Kind kind) {
    return (original && original->kind == kind) || (modified && modified->kind == kind);
  };
  // A link on either side takes precedence, even for an entry found on one side only. Other
  // one-sided entries get no second part.
  if (either(Kind::kLink)) return why + "; vornbek-make follows no symbolic link, and no line makes one";
  if (!original || !modified) return why;
  if (either(Kind::kOther)) return why + "; a line only patches a regular file";
  return why + "; a line patches a file's bytes, and turns no folder into a file or a file into a folder";
}

// name is the path whose earlier line patches the shared file. The reason is said of the other
// name.
Text WhyHardLinked(const Text& name) {
  return Ascii("it is one file with ") + name +
         Ascii(" in ORIGINAL (a hard link), and a set writes each file once: the line for ") + name +
         Ascii(" replaces that name alone, and leaves this one as it is");
}

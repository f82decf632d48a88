// vornbek-make over two folders: both trees walked side by side, one folder's listings at a time, each
// pair of files read as a pair of files is, each line printed as soon as it is made. Memory holds the
// names of the folders on the way down, never the codes of more than one pair.
#include "make/FolderSet.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "digest/Digest.h"
#include "make/FilePair.h"
#include "set/SetText.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "text/Hex.h"
#include "text/ShownName.h"

namespace {

Text Ascii(std::string_view text) { return Text(text.begin(), text.end()); }

// The walk goes down this many folders at most: each level takes a little of the stack, and Windows
// gives a program 1 MiB of it, where a path may be 32,767 characters long.
constexpr int kDeepestFolder = 512;

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// True when text holds a surrogate without its other half: on POSIX, a byte of a name that is not
// UTF-8, which a set, written in UTF-8, cannot hold.
bool HoldsLoneSurrogate(const Text& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      return true;
    }
  }
  return false;
}

// Returns text with each lone surrogate left in it written out, as \xHH for a byte of a POSIX name
// (0xDC80 to 0xDCFF), \uHHHH otherwise: a comment of a set stays UTF-8.
Text WithoutLoneSurrogates(const Text& text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const WCHAR c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      const auto unit = static_cast<std::uint16_t>(c);
      const bool byte = unit >= 0xDC80 && unit <= 0xDCFF;
      out += Ascii(byte ? "\\x" : "\\u");
      AppendHexDigits(out, byte ? unit - 0xDC00 : unit, byte ? 2 : 4);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns name as ShownName shows it, in UTF-8 too: nothing in it ends a comment's line or makes the
// set other than UTF-8.
Text CommentName(const Text& name) { return WithoutLoneSurrogates(ShownName(name)); }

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

// Why no line makes the difference between what a path is in each folder (none: not there), when
// they are not both files and not both folders.
std::string WhyNoLine(const std::optional<FolderEntry>& original, const std::optional<FolderEntry>& modified) {
  using Kind = FolderEntry::Kind;
  std::string why;
  if (!modified) {
    why = std::string("it is only in ORIGINAL (") + KindName(original->kind) + "); no line removes anything";
  } else if (!original) {
    why = std::string("it is only in MODIFIED (") + KindName(modified->kind) +
          "); a line only patches a file that ORIGINAL has";
  } else if (original->kind == modified->kind) {
    why = std::string("it is ") + KindName(original->kind) + " in ORIGINAL and in MODIFIED";
  } else {
    why = std::string("it is ") + KindName(original->kind) + " in ORIGINAL and " + KindName(modified->kind) +
          " in MODIFIED";
  }
  const auto either = [&](Kind kind) {
    return (original && original->kind == kind) || (modified && modified->kind == kind);
  };
  if (either(Kind::kLink)) return why + "; vornbek-make follows no symbolic link, and no line makes one";
  if (!original || !modified) return why;
  if (either(Kind::kOther)) return why + "; a line only patches a regular file";
  return why + "; a line patches a file's bytes, and turns no folder into a file or a file into a folder";
}

bool Known(const FileIdentity& identity) { return identity != FileIdentity{}; }

// One entry found under the same name in either folder or both, with the bytes its place in the
// order is taken from.
struct Item {
  std::string key;
  std::optional<FolderEntry> original;
  std::optional<FolderEntry> modified;
};

class SetMaker {
 public:
  SetMaker(const WCHAR* originalRoot, const WCHAR* modifiedRoot, Quoting quoting, const ProviderContext& provider,
           const std::function<void(const Text&)>& line)
      : originalRoot_(originalRoot), modifiedRoot_(modifiedRoot), quoting_(quoting), reader_(provider), line_(line) {
    const bool forCmd = quoting == Quoting::kWindowsCmd;
    const CommandLineLimit limit = forCmd ? CommandLineLimit{kLongestCmdLine, "characters"} : LongestCommandLine();
    longest_ = limit.longest;
    tooLong_ = Ascii(std::string("the line would be too long, more than ") + (forCmd ? "cmd.exe" : "the system") +
                     " accepts (" + std::to_string(limit.longest) + " " + limit.unit + ")" + kWhyTooLong);
  }

  // Prints the first comment: what the set is and how it is run.
  void Head() {
    Comment(Ascii("A vornbek set made by vornbek-make: it turns the files of ") + CommentName(originalRoot_) +
            Ascii(" into those of ") + CommentName(modifiedRoot_) + Ascii(". Run it in ") +
            CommentName(originalRoot_) + Ascii(" with: vornbek --set FILE"));
    Comment(Ascii("vornbek-make follows no symbolic link; each difference that no line makes is said below."));
  }

  // Walks the folder at relative (empty for the roots, parts joined by '/'), depth folders down, on
  // both sides. Each side's listing must be of the folder that its parent listed, when the system
  // tells.
  void Folder(const Text& relative, int depth, const FileIdentity& originalListed,
              const FileIdentity& modifiedListed) {
    if (depth > kDeepestFolder) {
      NoLine(relative, Ascii("folders nest here deeper than " + std::to_string(kDeepestFolder) +
                             " levels, below which vornbek-make does not go"),
             /*alsoOnError=*/true);
      return;
    }
    std::vector<Item> items;
    {
      std::vector<FolderEntry> originals;
      std::vector<FolderEntry> modifieds;
      if (!List(relative, originalRoot_, originalListed, &originals) ||
          !List(relative, modifiedRoot_, modifiedListed, &modifieds)) {
        return;
      }
      items = Merge(std::move(originals), std::move(modifieds));
    }
    using Kind = FolderEntry::Kind;
    // A folder's files come after its path and a separator: so the order of the keys is the order
    // of the whole paths' bytes ("a-b" before "a/c", "a/c" before "a0").
    for (Item& item : items) {
      if (item.original && item.modified && item.original->kind == Kind::kFolder &&
          item.modified->kind == Kind::kFolder) {
        item.key.push_back('/');
      }
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    for (const Item& item : items) {
      const Text name = item.original ? item.original->name : item.modified->name;
      const Text path = relative.empty() ? name : relative + Ascii("/") + name;
      if (item.original && item.modified && item.original->kind == item.modified->kind &&
          (item.original->kind == Kind::kFolder || item.original->kind == Kind::kRegular)) {
        if (item.original->kind == Kind::kFolder) {
          Folder(path, depth + 1, item.original->identity, item.modified->identity);
        } else {
          Files(path, *item.original, *item.modified);
        }
      } else {
        NoLine(path, Ascii(WhyNoLine(item.original, item.modified)), /*alsoOnError=*/false);
      }
    }
  }

  // The differences that got a comment instead of a line.
  std::size_t unmade() const { return unmade_; }

 private:
  // Gives the set's next line to line_, or prints it.
  void Line(const Text& text) const {
    if (line_) line_(text);
    else WriteTextLine(/*toError=*/false, text.c_str());
  }

  // Writes text as a comment line of the set's form.
  void Comment(const Text& text) const {
    const Text start = Ascii(quoting_ == Quoting::kWindowsCmd ? "REM " : "# ");
    Line(start + text);
  }

  // Says in the set why relative has no line, and with alsoOnError on standard error too: a failure
  // to read is news to the user, an entry on one side only is what the set is asked to list.
  void NoLine(const Text& relative, const Text& why, bool alsoOnError) {
    ++unmade_;
    if (relative.empty()) {
      Comment(Ascii("no line: ") + WithoutLoneSurrogates(why));
    } else {
      Comment(Ascii("no line for ") + CommentName(FormPath(relative)) + Ascii(": ") + WithoutLoneSurrogates(why));
    }
    if (alsoOnError) WriteTextLine(/*toError=*/true, (Ascii("vornbek-make: ") + why).c_str());
  }

  // relative with the separators of the set's form: '\' for cmd.exe.
  Text FormPath(const Text& relative) const {
    Text path = relative;
    if (quoting_ == Quoting::kWindowsCmd) std::replace(path.begin(), path.end(), WCHAR{'/'}, WCHAR{'\\'});
    return path;
  }

  // The path the system opens relative by: root with relative after it. '/' separates on every
  // system.
  static Text Joined(const Text& root, const Text& relative) {
    if (relative.empty()) return root;
    if (root.empty() || IsPathSeparator(root.back())) return root + relative;
    return root + Ascii("/") + relative;
  }

  // Lists the folder at relative under root into *entries, or says why it cannot and returns false.
  bool List(const Text& relative, const Text& root, const FileIdentity& listed, std::vector<FolderEntry>* entries) {
    const Text path = Joined(root, relative);
    FileIdentity identity;
    if (const Status status = ListFolder(path.c_str(), entries, &identity); !status) {
      const std::string why = status.systemCode() != 0 ? SystemErrorText(status.systemCode()) : status.whatHappened();
      Text message = Ascii("cannot list ") + CommentName(path);
      if (!why.empty()) message += Ascii(": ") + FromErrorBytes(why);
      NoLine(relative, message, /*alsoOnError=*/true);
      return false;
    }
    if (Known(listed) && Known(identity) && identity != listed) {
      NoLine(relative, CommentName(path) + Ascii(" is no longer the folder that was listed: another program "
                                                 "moved it while vornbek-make ran"),
             /*alsoOnError=*/true);
      return false;
    }
    return true;
  }

  // Matches the entries of both sides by name.
  static std::vector<Item> Merge(std::vector<FolderEntry> originals, std::vector<FolderEntry> modifieds) {
    const auto keyed = [](std::vector<FolderEntry>& entries) {
      std::vector<std::pair<std::string, FolderEntry*>> keys;
      keys.reserve(entries.size());
      for (FolderEntry& entry : entries) keys.emplace_back(ToErrorBytes(entry.name.c_str()), &entry);
      std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return keys;
    };
    auto originalKeys = keyed(originals);
    auto modifiedKeys = keyed(modifieds);
    std::vector<Item> items;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < originalKeys.size() || j < modifiedKeys.size()) {
      Item item;
      const bool takeOriginal = j == modifiedKeys.size() ||
                                (i < originalKeys.size() && originalKeys[i].first <= modifiedKeys[j].first);
      const bool takeModified = i == originalKeys.size() ||
                                (j < modifiedKeys.size() && modifiedKeys[j].first <= originalKeys[i].first);
      if (takeOriginal) {
        item.key = std::move(originalKeys[i].first);
        item.original = std::move(*originalKeys[i++].second);
      }
      if (takeModified) {
        item.key = std::move(modifiedKeys[j].first);
        item.modified = std::move(*modifiedKeys[j++].second);
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  // Returns the path at relative, in the form's separators, as one word of a line, or says in *why
  // why it has none.
  std::optional<Text> Word(const Text& relative, Text* why) const {
    const Text path = FormPath(relative);
    if (quoting_ == Quoting::kWindowsCmd && std::find(relative.begin(), relative.end(), WCHAR{'\\'}) != relative.end()) {
      // Only a POSIX name holds one: with '\' as the separator it would name other folders.
      *why = CommentName(path) + Ascii(" holds a backslash in a name, which Windows reads as a folder's separator");
      return std::nullopt;
    }
    if (HoldsLoneSurrogate(path)) {
      *why = CommentName(path) + Ascii(" is not UTF-8, which a set is written in");
      return std::nullopt;
    }
    const std::optional<Text> quoted = QuotePath(path, quoting_);
    if (!quoted) {
      *why = WhyUnprintable(path, quoting_);
      return std::nullopt;
    }
    // The set's reader must take the word back as the path, alone. A word for cmd.exe left plain
    // may start with #, which starts a comment there: in double quotes it is the name again.
    std::vector<Text> words = {*quoted};
    if (quoting_ == Quoting::kWindowsCmd && quoted->front() != '"') words.push_back(Ascii("\"") + *quoted + Ascii("\""));
    for (const Text& word : words) {
      std::vector<Text> read;
      std::string refused;
      if (SplitSetLine(Ascii("vornbek ") + word, &read, &refused) && read.size() == 2 && read[1] == CommandPath(path)) {
        return word;
      }
    }
    *why = CommentName(path) + Ascii(" cannot be written as one word that a set's line reads back");
    return std::nullopt;
  }

  // Reads the two files at relative and prints the line that patches the original into the
  // modified one, nothing when they hold the same bytes, or a comment saying why there is no line.
  void Files(const Text& relative, const FolderEntry& originalEntry, const FolderEntry& modifiedEntry) {
    Text unprintable;
    const std::optional<Text> quoted = Word(relative, &unprintable);
    const Text originalPath = Joined(originalRoot_, relative);
    const Text modifiedPath = Joined(modifiedRoot_, relative);
    FilePair pair;
    pair.originalPath = originalPath.c_str();
    pair.modifiedPath = modifiedPath.c_str();
    if (auto error = OpenPair(&pair)) {
      const bool shorter = pair.modified.IsOpen() && pair.modifiedSize < pair.originalSize;
      NoLine(relative, *error, /*alsoOnError=*/!shorter);
      return;
    }
    // A file swapped for a link, or another file, since its folder was listed is not the one listed.
    for (const auto& [file, entry, path] : {std::tuple{&pair.original, &originalEntry, &originalPath},
                                            std::tuple{&pair.modified, &modifiedEntry, &modifiedPath}}) {
      if (Known(entry->identity) && Known(file->Identity()) && file->Identity() != entry->identity) {
        NoLine(relative, CommentName(*path) + Ascii(" is no longer the file that was listed: another program "
                                                    "replaced it while vornbek-make ran"),
               /*alsoOnError=*/true);
        return;
      }
    }
    // The codes may fill what the line's fixed part leaves of the limit. Without a word for the path
    // they may take nothing: the first difference is all there is to know.
    std::size_t longestCodes = 0;
    bool fits = true;
    if (quoted) {
      const std::uint8_t noDigest[kDigestSize] = {};
      const std::size_t fixed = CommandLineLength(
          BuildCommand(*quoted, pair.originalSize, noDigest, *quoted, pair.modifiedSize, Text()).c_str());
      fits = fixed <= longest_;
      if (fits) longestCodes = longest_ - fixed;
    }
    PatchCodeWriter codes(longestCodes);
    std::uint8_t md5[kDigestSize];
    Text failure;
    const PairReader::Outcome outcome = reader_.Read(&pair, &codes, md5, &failure);
    if (outcome == PairReader::Outcome::kFailed) {
      NoLine(relative, failure, /*alsoOnError=*/true);
      return;
    }
    const bool same = outcome == PairReader::Outcome::kRead && codes.codes().empty() &&
                      pair.originalSize == pair.modifiedSize;
    if (same) return;
    if (!quoted) {
      NoLine(relative, unprintable, /*alsoOnError=*/false);
    } else if (!fits || outcome == PairReader::Outcome::kTooLong) {
      NoLine(relative, tooLong_, /*alsoOnError=*/false);
    } else {
      Line(BuildCommand(*quoted, pair.originalSize, md5, *quoted, pair.modifiedSize, codes.codes()));
    }
  }

  const Text originalRoot_;
  const Text modifiedRoot_;
  const Quoting quoting_;
  PairReader reader_;
  const std::function<void(const Text&)>& line_;
  std::size_t longest_ = 0;
  Text tooLong_;
  std::size_t unmade_ = 0;
};

}  // namespace

int RunFolderSet(const WCHAR* originalPath, const WCHAR* modifiedPath, Quoting quoting,
                 const std::function<void(const Text&)>& line) {
  const ProviderContext provider;
  SetMaker maker(originalPath, modifiedPath, quoting, provider, line);
  maker.Head();
  maker.Folder(Text(), 0, FileIdentity{}, FileIdentity{});
  const std::size_t unmade = maker.unmade();
  if (unmade == 0) return 0;
  const std::string count = std::to_string(unmade);
  WriteTextLine(/*toError=*/true,
                Ascii("vornbek-make: " + count + (unmade == 1 ? " difference has" : " differences have") +
                      " no line in the set; a comment there says why for each")
                    .c_str());
  return 1;
}

// vornbek-make over two folders, in two walks. The first walks both trees side by side, one folder's
// listings at a time, and compares each pair of files of one size byte by byte, digesting nothing: it
// finds every difference, and whether each has a line. The second reads only the files that differ,
// each as a pair of files is read, and prints each line as soon as it is made. Memory holds the names
// of the folders on the way down and of the differences, never the codes of more than one pair.
#include "make/FolderSet.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "digest/Digest.h"
#include "make/FilePair.h"
#include "make/PatchCodeWriter.h"
#include "make/PatchCommand.h"
#include "make/Quoting.h"
#include "set/SetText.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "text/Ascii.h"
#include "text/Hex.h"
#include "text/ShownName.h"
#include "text/Utf16.h"
#include "text/Utf8.h"

namespace {

// The walk goes down this many folders at most: each level takes a little of the stack, and Windows
// gives a program 1 MiB of it, where a path may be 32,767 characters long.
constexpr int kDeepestFolder = 512;

// Returns text with each lone surrogate left in it written out, as \xHH for a byte of a POSIX name
// (0xDC80 to 0xDCFF), \uHHHH otherwise: a comment of a set stays UTF-8.
Text WithoutLoneSurrogates(const Text& text) {
  Text out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const WCHAR c = text[i];
    if (SurrogatePairAt(text, i)) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (IsSurrogate(c)) {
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

// True when the two entries are one and the same thing, for all a set can tell: links with one
// target, special files of one kind and number.
bool Alike(const FolderEntry& original, const FolderEntry& modified) {
  using Kind = FolderEntry::Kind;
  return original.kind == modified.kind && (original.kind == Kind::kLink || original.kind == Kind::kOther) &&
         !original.likeness.empty() && original.likeness == modified.likeness;
}

// Why no line makes the difference between what a path is in each folder (none: not there), when it
// is not a file in both, a folder in both, nor a file only in MODIFIED.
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

// A difference that has a line: the path, its word in the line, and the files as they were listed.
struct Change {
  Text relative;
  Text word;
  bool made = false;  // only in MODIFIED: its line makes it from an empty source
  FileIdentity original;
  FileIdentity modified;
};

// A difference that has no line, and why.
struct Unmade {
  Text relative;
  Text why;
};

class SetMaker {
 public:
  SetMaker(const WCHAR* originalRoot, const WCHAR* modifiedRoot, Quoting quoting, const ProviderContext& provider,
           const FolderSetOutput& output)
      : originalRoot_(originalRoot), modifiedRoot_(modifiedRoot), quoting_(quoting), reader_(provider),
        output_(output) {}

  // Walks the folder at relative (empty for the roots, parts joined by '/'), depth folders down, on
  // both sides, and notes each difference found there. Each side's listing must be of the folder
  // that its parent listed, when the system tells.
  void Survey(const Text& relative, int depth, const FileIdentity& originalListed,
              const FileIdentity& modifiedListed) {
    if (depth > kDeepestFolder) {
      NoLine(relative, Ascii("folders nest here deeper than " + std::to_string(kDeepestFolder) +
                             " levels, below which vornbek-make does not go"));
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
      const auto is = [](const std::optional<FolderEntry>& entry, Kind kind) { return entry && entry->kind == kind; };
      if (is(item.original, Kind::kFolder) && is(item.modified, Kind::kFolder)) {
        Survey(path, depth + 1, item.original->identity, item.modified->identity);
      } else if (is(item.original, Kind::kRegular) && is(item.modified, Kind::kRegular)) {
        Compare(path, *item.original, *item.modified);
      } else if (!item.original && is(item.modified, Kind::kRegular)) {
        Changed(path, FileIdentity{}, item.modified->identity, /*made=*/true);
      } else if (!(item.original && item.modified && Alike(*item.original, *item.modified))) {
        NoLine(path, Ascii(WhyNoLine(item.original, item.modified)));
      }
    }
  }

  const std::vector<Unmade>& unmade() const { return unmade_; }

  // Writes the set of the differences that have a line: its first comments, then the lines. Returns
  // false when a file failed to be read on the way, after the line that stops the set from running.
  bool Write() {
    if (output_.start) output_.start();
    const Text from = CommentName(originalRoot_);
    const Text to = CommentName(modifiedRoot_);
    const Text run = Ascii(". Run it in ") + from + Ascii(" with: vornbek --set FILE");
    if (unmade_.empty()) {
      Comment(Ascii("A vornbek set made by vornbek-make: it turns the files of ") + from + Ascii(" into those of ") +
              to + run);
      Comment(Ascii("vornbek-make follows no symbolic link; every difference between the folders has a line "
                    "below."));
    } else {
      const std::string count = std::to_string(unmade_.size());
      Comment(Ascii("A partial vornbek set made by vornbek-make --partial: it turns the files of ") + from +
              Ascii(" into those of ") + to + Ascii(" but for " + count) +
              Ascii(unmade_.size() == 1 ? " difference, which it leaves as it is" :
                                          " differences, which it leaves as they are") + run);
      for (const Unmade& each : unmade_) {
        if (each.relative.empty()) Comment(Ascii("no line: ") + WithoutLoneSurrogates(each.why));
        else Comment(Ascii("no line for ") + CommentName(FormPath(each.relative)) + Ascii(": ") +
                     WithoutLoneSurrogates(each.why));
      }
    }
    for (const Change& change : changes_) {
      if (!Files(change)) return false;
    }
    return true;
  }

 private:
  // Gives the set's next line to the output, or prints it.
  void Line(const Text& text) const {
    if (output_.line) output_.line(text);
    else WriteTextLine(/*toError=*/false, text.c_str());
  }

  // Writes text as a comment line of the set's form.
  void Comment(const Text& text) const {
    const Text start = Ascii(quoting_ == Quoting::kWindowsCmd ? "REM " : "# ");
    Line(start + text);
  }

  // Notes that relative is a difference without a line, and why.
  void NoLine(const Text& relative, const Text& why) { unmade_.push_back({relative, why}); }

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

  // Lists the folder at relative under root into *entries, or notes why it cannot and returns false.
  bool List(const Text& relative, const Text& root, const FileIdentity& listed, std::vector<FolderEntry>* entries) {
    const Text path = Joined(root, relative);
    FileIdentity identity;
    if (const Status status = ListFolder(path.c_str(), entries, &identity); !status) {
      const std::string why = status.systemCode() != 0 ? SystemErrorText(status.systemCode()) : status.whatHappened();
      Text message = Ascii("cannot list ") + CommentName(path);
      if (!why.empty()) message += Ascii(": ") + FromErrorBytes(why);
      NoLine(relative, message);
      return false;
    }
    if (Known(listed) && Known(identity) && identity != listed) {
      NoLine(relative, CommentName(path) + Ascii(" is no longer the folder that was listed: another program "
                                                 "moved it while vornbek-make ran"));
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

  // Opens the pair at relative, as it was listed, into *pair, which keeps pointers to the paths' texts;
  // or returns why it cannot.
  std::optional<Text> OpenListed(FilePair* pair, const Text& originalPath, const Text& modifiedPath,
                                 const FileIdentity& originalListed, const FileIdentity& modifiedListed) {
    pair->originalPath = originalPath.empty() ? nullptr : originalPath.c_str();
    pair->modifiedPath = modifiedPath.c_str();
    if (auto error = OpenPair(pair)) return error;
    // A file swapped for a link, or another file, since its folder was listed is not the one listed.
    for (const auto& [file, listed, path] : {std::tuple{&pair->original, &originalListed, &originalPath},
                                             std::tuple{&pair->modified, &modifiedListed, &modifiedPath}}) {
      if (Known(*listed) && Known(file->Identity()) && file->Identity() != *listed) {
        return CommentName(*path) + Ascii(" is no longer the file that was listed: another program replaced it "
                                          "while vornbek-make ran");
      }
    }
    return std::nullopt;
  }

  // Finds whether the two files at relative differ, and notes the difference: each byte compared
  // until the first that differs, nothing digested.
  void Compare(const Text& relative, const FolderEntry& original, const FolderEntry& modified) {
    if (modified.size < original.size) {
      NoLine(relative, CommentName(Joined(modifiedRoot_, relative)) + Ascii(" is shorter than ") +
                           CommentName(Joined(originalRoot_, relative)) +
                           Ascii("; vornbek never makes a file shorter than its source"));
      return;
    }
    // Sizes as listed that differ tell all: the line's reading opens them again and checks.
    if (modified.size == original.size) {
      // The pair holds the paths' texts, which live here as long as it does.
      FilePair pair;
      const Text originalPath = Joined(originalRoot_, relative);
      const Text modifiedPath = Joined(modifiedRoot_, relative);
      if (auto error = OpenListed(&pair, originalPath, modifiedPath, original.identity, modified.identity)) {
        NoLine(relative, *error);
        return;
      }
      if (pair.originalSize == pair.modifiedSize) {
        // A writer that takes no code stops at the first difference.
        PatchCodeWriter none(0);
        std::uint8_t md5[kDigestSize];
        std::uint8_t modifiedMd5[kDigestSize];
        Text failure;
        switch (reader_.Read(&pair, &none, md5, modifiedMd5, &failure, PairReader::Identical::kNoDigest)) {
          case PairReader::Outcome::kRead:
            return;  // the same bytes
          case PairReader::Outcome::kTooLong:
            break;
          case PairReader::Outcome::kFailed:
            NoLine(relative, failure);
            return;
        }
      }
    }
    Changed(relative, original.identity, modified.identity, /*made=*/false);
  }

  // Notes the line that patches the file at relative, unless an earlier line patches the same file
  // of ORIGINAL under another name: a set writes each file once, and a line replaces the name it
  // writes, not the file. Turns this: lib/a.so and lib/b.so, hard links to one file that changes,
  // into a line for lib/a.so and no line for lib/b.so, which the line for lib/a.so would leave as
  // it is. A file only in MODIFIED is made: its line's source is the empty one.
  void Changed(const Text& relative, const FileIdentity& original, const FileIdentity& modified, bool made) {
    Text why;
    const std::optional<Text> word = Word(relative, &why);
    if (!word) {
      NoLine(relative, why);
      return;
    }
    if (Known(original)) {
      const auto [first, added] = patched_.try_emplace(std::pair(original.volume, original.file), changes_.size());
      if (!added) {
        const Text name = CommentName(changes_[first->second].relative);
        NoLine(relative, Ascii("it is one file with ") + name + Ascii(" in ORIGINAL (a hard link), and a set writes "
                                                                     "each file once: the line for ") +
                             name + Ascii(" replaces that name alone, and leaves this one as it is"));
        return;
      }
    }
    changes_.push_back({relative, *word, made, original, modified});
  }

  // Reads the files of change and writes its line, nothing when they now hold the same bytes.
  // False, after the line that stops the set from running, when they cannot be read.
  bool Files(const Change& change) {
    FilePair pair;
    const Text originalPath = change.made ? Text() : Joined(originalRoot_, change.relative);
    PatchCodeWriter codes;
    std::uint8_t md5[kDigestSize];
    std::uint8_t modifiedMd5[kDigestSize];
    const Text modifiedPath = Joined(modifiedRoot_, change.relative);
    std::optional<Text> failure = OpenListed(&pair, originalPath, modifiedPath, change.original, change.modified);
    if (!failure) {
      Text why;
      if (reader_.Read(&pair, &codes, md5, modifiedMd5, &why) != PairReader::Outcome::kRead) failure = why;
    }
    if (failure) {
      Line(Ascii("NOT A WHOLE SET: vornbek-make could not read a file it was to make a line for, and vornbek "
                 "refuses to run a set with this line"));
      WriteTextLine(/*toError=*/true, (Ascii("vornbek-make: no line for ") + CommentName(FormPath(change.relative)) +
                                       Ascii(": ") + WithoutLoneSurrogates(*failure))
                                          .c_str());
      WriteTextLine(/*toError=*/true,
                    Ascii("vornbek-make: the set stops there with a line that no vornbek runs: it is not whole")
                        .c_str());
      return false;
    }
    if (codes.codes().empty() && pair.originalSize == pair.modifiedSize && !change.made) return true;
    const Text empty = Ascii(quoting_ == Quoting::kWindowsCmd ? "NUL" : "/dev/null");
    Line(BuildCommand(change.made ? empty : change.word, pair.originalSize, md5, change.word, pair.modifiedSize,
                      modifiedMd5, codes.codes()));
    return true;
  }

  const Text originalRoot_;
  const Text modifiedRoot_;
  const Quoting quoting_;
  PairReader reader_;
  const FolderSetOutput& output_;
  std::vector<Change> changes_;
  std::vector<Unmade> unmade_;
  // Each file of ORIGINAL that a line patches, by its identity, and where that line is in changes_.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> patched_;
};

}  // namespace

int RunFolderSet(const WCHAR* originalPath, const WCHAR* modifiedPath, Quoting quoting,
                 const FolderSetOutput& output) {
  const ProviderContext provider;
  SetMaker maker(originalPath, modifiedPath, quoting, provider, output);
  maker.Survey(Text(), 0, FileIdentity{}, FileIdentity{});
  const std::vector<Unmade>& unmade = maker.unmade();
  for (const Unmade& each : unmade) {
    const Text where = each.relative.empty() ? Text() : CommentName(each.relative) + Ascii(": ");
    WriteTextLine(/*toError=*/true, (Ascii("vornbek-make: no line for ") + where + each.why).c_str());
  }
  const std::string count = std::to_string(unmade.size());
  const std::string differences = count + (unmade.size() == 1 ? " difference has" : " differences have");
  if (!unmade.empty() && !output.partial) {
    WriteTextLine(/*toError=*/true,
                  Ascii("vornbek-make: no set written: " + differences + " no line, and a set that leaves them "
                        "would not make MODIFIED; vornbek-make --partial writes it all the same")
                      .c_str());
    return 1;
  }
  if (!maker.Write()) return 1;
  if (unmade.empty()) return 0;
  WriteTextLine(/*toError=*/true,
                Ascii("vornbek-make: the set is partial: " + differences + " no line; its first comments say which")
                    .c_str());
  return 1;
}

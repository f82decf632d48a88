// The walk that finds the differences between two folders: each folder's listings merged by name in
// the order of the paths' bytes, the pairs of files compared, and each difference noted with its line's
// word or with why it has none.
#include "make/FolderWalk.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "digest/Digest.h"
#include "make/NoLineReasons.h"
#include "make/PatchCodeWriter.h"
#include "make/SetNames.h"
#include "platform/Console.h"
#include "text/Ascii.h"

namespace {

// The walk goes down this many folders at most: each level takes a little of the stack, and Windows
// gives a program 1 MiB of it, where a path may be 32,767 characters long.
constexpr int kDeepestFolder = 512;

// True when the two entries are one and the same thing, for all a set can tell: links with one
// target, special files of one kind and number.
bool Alike(const FolderEntry& original, const FolderEntry& modified) {
  using Kind = FolderEntry::Kind;
  return original.kind == modified.kind && (original.kind == Kind::kLink || original.kind == Kind::kOther) &&
         !original.likeness.empty() && original.likeness == modified.likeness;
}

bool Known(const FileIdentity& identity) { return identity != FileIdentity{}; }

// One entry found under the same name in either folder or both, with the bytes its place in the
// order is taken from.
struct Item {
  std::string key;
  std::optional<FolderEntry> original;
  std::optional<FolderEntry> modified;
};

// Matches the entries of both sides by name.
std::vector<Item> Merge(std::vector<FolderEntry> originals, std::vector<FolderEntry> modifieds) {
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

}  // namespace

Text Joined(const Text& root, const Text& relative) {
  if (relative.empty()) return root;
  if (root.empty() || IsPathSeparator(root.back())) return root + relative;
  return root + Ascii("/") + relative;
}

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

void FolderWalk::Survey(const Text& relative, int depth, const FileIdentity& originalListed,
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

bool FolderWalk::List(const Text& relative, const Text& root, const FileIdentity& listed,
                      std::vector<FolderEntry>* entries) {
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

void FolderWalk::Compare(const Text& relative, const FolderEntry& original, const FolderEntry& modified) {
  if (modified.size < original.size) {
    NoLine(relative, WhyShorter(CommentName(Joined(modifiedRoot_, relative)),
                                CommentName(Joined(originalRoot_, relative))));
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

void FolderWalk::Changed(const Text& relative, const FileIdentity& original, const FileIdentity& modified, bool made) {
  Text why;
  const std::optional<Text> word = SetLineWord(relative, quoting_, &why);
  if (!word) {
    NoLine(relative, why);
    return;
  }
  if (Known(original)) {
    const auto [first, added] = patched_.try_emplace(std::pair(original.volume, original.file), changes_.size());
    if (!added) {
      const Text name = CommentName(changes_[first->second].relative);
      NoLine(relative, WhyHardLinked(name));
      return;
    }
  }
  changes_.push_back({relative, *word, made, original, modified});
}

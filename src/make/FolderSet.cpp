// vornbek-make over two folders, in two walks. The first (FolderWalk) walks both trees side by side
// and finds every difference, and whether each has a line. The second reads only the files that
// differ, each as a pair of files is read, and prints each line as soon as it is made. Memory holds
// the names of the folders on the way down and of the differences, never the codes of more than one
// pair.
#include "make/FolderSet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digest/Digest.h"
#include "make/FilePair.h"
#include "make/FolderWalk.h"
#include "make/PatchCodeWriter.h"
#include "make/PatchCommand.h"
#include "make/SetNames.h"
#include "platform/Console.h"
#include "text/Ascii.h"

namespace {

// Writes a set: its first comments, then a line for each difference that has one, each made as its
// pair of files is read.
class SetWriter {
 public:
  SetWriter(const Text& originalRoot, const Text& modifiedRoot, Quoting quoting, PairReader& reader,
            const FolderSetOutput& output)
      : originalRoot_(originalRoot), modifiedRoot_(modifiedRoot), quoting_(quoting), reader_(reader),
        output_(output) {}

  // Writes the set of the differences that walk found to have a line: its first comments, then the
  // lines. Returns false when a file failed to be read on the way, after the line that stops the set
  // from running.
  bool Write(const FolderWalk& walk) {
    const std::vector<Unmade>& unmade = walk.unmade();
    if (output_.start) output_.start();
    const Text from = CommentName(originalRoot_);
    const Text to = CommentName(modifiedRoot_);
    const Text run = Ascii(". Run it in ") + from + Ascii(" with: vornbek --set FILE");
    if (unmade.empty()) {
      Comment(Ascii("A vornbek set made by vornbek-make: it turns the files of ") + from + Ascii(" into those of ") +
              to + run);
      Comment(Ascii("vornbek-make follows no symbolic link; every difference between the folders has a line "
                    "below."));
    } else {
      const std::string count = std::to_string(unmade.size());
      Comment(Ascii("A partial vornbek set made by vornbek-make --partial: it turns the files of ") + from +
              Ascii(" into those of ") + to + Ascii(" but for " + count) +
              Ascii(unmade.size() == 1 ? " difference, which it leaves as it is" :
                                         " differences, which it leaves as they are") + run);
      for (const Unmade& each : unmade) {
        if (each.relative.empty()) Comment(Ascii("no line: ") + WithoutLoneSurrogates(each.why));
        else Comment(Ascii("no line for ") + CommentName(FormPath(each.relative, quoting_)) + Ascii(": ") +
                     WithoutLoneSurrogates(each.why));
      }
    }
    for (const Change& change : walk.changes()) {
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
      const Text said = Ascii("vornbek-make: no line for ") + CommentName(FormPath(change.relative, quoting_)) +
                        Ascii(": ") + WithoutLoneSurrogates(*failure);
      WriteTextLine(/*toError=*/true, said.c_str());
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
  PairReader& reader_;
  const FolderSetOutput& output_;
};

}  // namespace

int RunFolderSet(const WCHAR* originalPath, const WCHAR* modifiedPath, Quoting quoting,
                 const FolderSetOutput& output) {
  const ProviderContext provider;
  PairReader reader(provider);
  FolderWalk walk(originalPath, modifiedPath, quoting, reader);
  walk.Survey(Text(), 0, FileIdentity{}, FileIdentity{});
  const std::vector<Unmade>& unmade = walk.unmade();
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
  if (!SetWriter(originalPath, modifiedPath, quoting, reader, output).Write(walk)) return 1;
  if (unmade.empty()) return 0;
  WriteTextLine(/*toError=*/true,
                Ascii("vornbek-make: the set is partial: " + differences + " no line; its first comments say which")
                    .c_str());
  return 1;
}

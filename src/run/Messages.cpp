// Console output of the messages and the usage text.
#include "run/Messages.h"

#include <string>

#include <cstdlib>

#include "platform/Console.h"
#include "text/ShownName.h"

// Returns the fixed owner notice when only the owner is lost; otherwise it builds one line naming
// every lost part, joined with commas.
std::string LostAttributesNotice(const LostAttributes& lost) {
  // The owner alone is the common case: a member of the file's group patching it.
  if (lost.owner && !lost.group && !lost.mode && !lost.accessList && !lost.extendedAttributes &&
      !lost.inodeFlags && !lost.project && !lost.attributes) {
    // Only this case uses the shorter fixed wording, since every other flag is false.
    return kNoticeOwner;
  }
  // The table's order fixes the order in which the parts are named. With group and mode lost, the
  // notice reads "vornbek: the patched file could not keep its group (its new group has no
  // permissions), its set-user or set-group bit".
  const struct {
    // Copied from the matching LostAttributes flag, so the loop reads only this table.
    bool lost;
    // The words added for this part, written to follow "could not keep".
    const char* what;
  } parts[] = {
      {lost.owner, "its owner (it now belongs to you)"},
      {lost.group, "its group (its new group has no permissions)"},
      {lost.mode, "its set-user or set-group bit"},
      {lost.accessList, "its access list"},
      {lost.extendedAttributes, "its extended attributes"},
      {lost.inodeFlags, "its inode flags"},
      {lost.project, "its project"},
      {lost.attributes, "its attributes and creation time"},
  };
  // If no flag is set, the notice is this opening alone, because the loop adds nothing.
  std::string notice = "vornbek: the patched file could not keep";
  // The first part follows a space, and every later part follows a comma.
  const char* separator = " ";
  for (const auto& part : parts) {
    // Skipped parts leave the separator as it was, so a comma never comes before the first named
    // part.
    if (!part.lost) continue;
    notice += separator;
    notice += part.what;
    separator = ", ";
  }
  return notice;
}

namespace {

// Shared by every Reasons object and their copies from For. Each Say of a Reason reads it at the
// time of the call.
ReasonListener listener = nullptr;

}  // namespace

// Takes effect for reasons said after this call. Passing nullptr stops the calls to any listener.
void ListenToReasons(ReasonListener reasonListener) { listener = reasonListener; }

// Whether anything is shown is settled once, here. Later changes to the environment or to the
// terminal do not affect this object or the copies made from it by For.
Reasons::Reasons() {
  const char* asked = std::getenv("VORNBEK_REASONS");
  // VORNBEK_REASONS set to "1" or any other non-empty text except "0" turns reasons on. If it is
  // unset, empty or "0", only a terminal on standard error shows them.
  shown_ = ErrorIsTerminal() || (asked != nullptr && *asked != '\0' && std::string(asked) != "0");
}

void Reasons::Say(const std::string& line) const {
  if (shown_) WriteErrorText(("vornbek: " + first_ + line + "\n").c_str());
}

void Reasons::Say(const Reason& reason) const {
  // The listener gets the code and fields only when reasons are shown and the reason has a code.
  // The text is then said through the same shown_ check.
  if (shown_ && listener != nullptr && reason.code != nullptr) listener(reason.code, reason.fields);
  Say(reason.text);
}

void Reasons::Say(const std::string& first, const Status& status) const {
  // A successful status says nothing, so callers can pass any status without checking it first.
  if (!shown_ || status.ok()) return;
  // The file as the platform named it, taken back to text so that it is shown as every name is.
  const Text file = FromErrorBytes(status.file());
  // A non-zero system code is described by the system. Otherwise the status's own account is used,
  // and if that is empty the ": " part is left off.
  const std::string why = status.systemCode() != 0 ? SystemErrorText(status.systemCode()) : status.whatHappened();
  Say(first + "cannot " + status.operation() + " " + Quoted(file.c_str()) + (why.empty() ? "" : ": " + why));
}

// The name is made displayable by ShownName and then turned into the bytes that standard error
// takes, so it can be joined with the other std::string text.
std::string Quoted(const WCHAR* text) { return ToErrorBytes(ShownName(text).c_str()); }

void PrintMessage(const char* message) { WriteConsoleLine(message); }

void PrintNotice(const char* notice) {
  const std::string text(notice);
  // Each char becomes one WCHAR unit without decoding, so the ASCII text of the k notices passes
  // through unchanged.
  WriteTextLine(/*toError=*/true, std::basic_string<WCHAR>(text.begin(), text.end()).c_str());
}

void PrintUsage() {
  // Names fill a field of 16 characters; descriptions start in column 17.
  static constexpr const char* kUsage[] = {
      "",
      "Usage",
      "vornbek source size hash newsize destination code...",
      "source          Path of unpatched source file.",
      "size            Size of unpatched source file.",
      "hash            MD5 hash of unpatched source file.",
      "newsize         Size of patched file.",
      "destination     Path of patched output file.",
      "code...         Any number of patch codes.",
      "",
      "Patch code format",
      "offset:data...",
      "offset          Offset address of source file in byte by 8 hexadecimal numbers.",
      "                It must not exceed new patched size.",
      "data...         Byte code expressed by multiples of 2 hexadecimal numbers.",
      "                This data replace or overwrite the original at the offset.",
      "",
      "Example",
      "vornbek foo.txt 120 0123456789ABCDEF0123456789ABCDEF 120 bar.txt 00000012:3456",
      "",
  };
  // Each entry is one line; the empty entries print as blank lines before and after the blocks.
  for (const char* line : kUsage) WriteConsoleLine(line);
}

void PrintHelp() {
  // The message lines here describe the texts of kInvalidArguments through kPatchedSuccessfully.
  // If those constants change, this text has to change with them.
  static constexpr const char* kHelp[] = {
      "",
      "Usage: vornbek source size hash newsize destination [md5=DIGEST] [code...]",
      "",
      "Writes destination: a copy of source with the patch codes applied, but only",
      "after proving that source is the file the patch was made for (its size and",
      "its MD5 digest). Nothing is written when it is not.",
      "",
      "  source       the file to patch; it is only read, unless it is also the",
      "               destination",
      "  size         the source's size in bytes",
      "  hash         the source's MD5 digest: 32 hex digits, as md5sum prints it;",
      "               64: goes before it on a line whose sizes need more than 32 bits",
      "  newsize      the size of the patched file; a larger size than the source's",
      "               adds zero bytes at the end, and a smaller one keeps the source's",
      "  destination  the file to write; it may be the source itself. To check a",
      "               file without writing anything, give /dev/null (NUL on Windows)",
      "  code         offset:data, any number, applied in order (a later code wins",
      "               where two overlap):",
      "                 offset  8 hex digits; 10 to 16 for an offset of 4 GiB or more",
      "                 data    hex pairs, one byte each, written from offset on",
      "               A code whose data does not fit entirely inside the new file is",
      "               skipped, and an argument that is not a code is ignored.",
      "  md5=DIGEST   the patched file's MD5 digest, 32 hex digits, anywhere after",
      "               destination (vornbek-make writes it on every line). It is",
      "               proven in the same read as hash, before anything is written:",
      "               codes changed or lost on the way end in Different file hash",
      "               after Compared successfully. Versions before 0.4.0 ignore it.",
      "",
      "size and newsize may be decimal (120), hexadecimal after 0x (0x78) or octal",
      "after a leading 0 (0170).",
      "",
      "Standard output has one message per line, and the exit status is always 0:",
      "  Vornbek                the first line of every run",
      "  Invalid arguments      fewer than five arguments, hash is not 32 hex",
      "                         digits, or md5= is damaged; the usage follows",
      "  Different file size    source is not size bytes long, or cannot be opened",
      "  Memory error           the run's memory or the MD5 digest could not be had",
      "  Different file hash    source's MD5 digest is not hash; nothing is written",
      "  Compared successfully  source is proven; writing follows, or Different",
      "                         file hash where the patched file's is not md5=",
      "  File error             a file could not be read or written in full",
      "  Patched successfully   destination is written in full",
      "A script should read the last line: Patched successfully means it worked.",
      "",
      "Why a run ended as it did, and notes on arguments that look like mistakes,",
      "go to standard error when it is a terminal, or when VORNBEK_REASONS=1 is set.",
      "",
      "Example",
      "  vornbek foo.txt 120 0123456789ABCDEF0123456789ABCDEF 120 bar.txt 00000012:3456",
      "",
      "Usage: vornbek --set FILE",
      "",
      "Applies a set: FILE holds vornbek lines, one a line, as vornbek-make writes",
      "them (# or REM comments and blank lines allowed). Every line's source is",
      "proven first; nothing is written unless all are. Then every destination is",
      "replaced together. Each line prints Compared successfully, and once all are",
      "in place each prints Patched successfully, so the last line says whether the",
      "whole set worked. Run it in the folder the set is for: its paths are",
      "relative to the folder it runs in. A run cut short (a crash, a power loss)",
      "leaves a record that the next run of the same set finishes. A set refused",
      "before anything is read (a line that is not vornbek's, two lines for one",
      "file, a line whose source an earlier line writes) says Invalid arguments,",
      "with no usage; a set file that cannot be read says File error.",
      "",
  };
  // Printed with the same line writer as the messages, so help goes to the same stream as standard
  // output's messages.
  for (const char* line : kHelp) WriteConsoleLine(line);
}

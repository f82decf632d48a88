// The console messages and the usage text. Every message is fixed text, one line.
#pragma once

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Status.h"

inline constexpr const char kBanner[] = "Vornbek";
inline constexpr const char kInvalidArguments[] = "Invalid arguments";
inline constexpr const char kDifferentFileSize[] = "Different file size";
inline constexpr const char kMemoryError[] = "Memory error";
inline constexpr const char kFileError[] = "File error";
inline constexpr const char kDifferentFileHash[] = "Different file hash";
inline constexpr const char kComparedSuccessfully[] = "Compared successfully";
inline constexpr const char kPatchedSuccessfully[] = "Patched successfully";
// What --version prints after the banner.
inline constexpr const char kVersion[] = "vornbek " VORNBEK_VERSION;

// Notices on standard error, for what the messages cannot say; standard output never changes.
inline constexpr const char kNoticeDirectWrite[] =
    "vornbek: the destination's folder takes no new file; writing the destination directly, which is "
    "not whole-or-nothing";
inline constexpr const char kNoticeOwner[] =
    "vornbek: only root can give the patched file back to its owner; it now belongs to you";
inline constexpr const char kNoticeHardLinks[] =
    "vornbek: the destination has other hard links; they keep the old content";
inline constexpr const char kNoticeNotRestored[] =
    "vornbek: the destination could not be put back as it was; it may hold part of the new bytes";
inline constexpr const char kNoticeWaiting[] =
    "vornbek: waiting for another program to release the destination";

// The notice that names what a replacement could not keep of the file it replaced.
std::string LostAttributesNotice(const LostAttributes& lost);

// A reason: its text as standard error shows it, and, for a caller that says reasons in words of its
// own (the page), a code that names what it says, with the fields its text names, in order and as the
// text has them. A reason without a code is said as its text alone.
struct Reason {
  std::string text;
  const char* code = nullptr;
  std::vector<std::string> fields;
};

// The codes of the reasons that such a caller says in words of its own, each with its fields.
inline constexpr char kReasonSizeDiffers[] = "size-differs";         // the source, its size, the line's size
inline constexpr char kReasonHashDiffers[] = "hash-differs";         // the source, its digest, the line's
inline constexpr char kReasonResultDiffers[] = "result-differs";     // the destination, its digest, md5='s
inline constexpr char kReasonResultDamaged[] = "result-damaged";     // the md5= argument
inline constexpr char kReasonResultTwice[] = "result-twice";         // the second md5= argument
inline constexpr char kReasonTooFewArguments[] = "too-few-arguments";  // how many arguments the line gives
inline constexpr char kReasonHashInvalid[] = "hash-invalid";         // the hash
inline constexpr char kReasonSameAsSource[] = "same-as-source";      // the destination
inline constexpr char kReasonCodeIgnored[] = "code-ignored";         // the argument
inline constexpr char kReasonCodeSkipped[] = "code-skipped";         // the code, the new file's size
inline constexpr char kReasonDataOdd[] = "data-odd";                 // the code
inline constexpr char kReasonDataCut[] = "data-cut";                 // the code, what is dropped from it
inline constexpr char kReasonDestinationIsCode[] = "destination-is-code";  // the destination
inline constexpr char kReasonNewSizeNotNumber[] = "newsize-not-number";    // newsize, the number it reads as

// What such a caller is given of each reason with a code, just before the reason's text.
using ReasonListener = void (*)(const char* code, const std::vector<std::string>& fields);
// Gives each reason with a code said from now on to listener (nullptr: to none).
void ListenToReasons(ReasonListener listener);

// Why a run ended as it did, said on standard error after the message: only when standard error is a
// terminal, or when the caller asks with VORNBEK_REASONS=1; otherwise nothing is said.
class Reasons {
 public:
  Reasons();
  bool shown() const { return shown_; }
  // Says "vornbek: " and line; line is bytes as standard error takes them.
  void Say(const std::string& line) const;
  // Says the reason's text so, its code and fields given to the listener first, where there is one.
  void Say(const Reason& reason) const;
  // Says what failed: "cannot <operation> '<file>': <the system's reason>", the file being the one
  // the failure names, where it happened.
  void Say(const Status& status) const { Say(std::string(), status); }
  // The same after what comes first ("line 3: "), for a set's lines.
  void Say(const std::string& first, const Status& status) const;
  // The same channel, each line it says starting with first: a set's notes on one of its lines.
  Reasons For(const std::string& first) const {
    Reasons line = *this;
    line.first_ += first;
    return line;
  }

 private:
  bool shown_ = false;
  std::string first_;  // what each line starts with after "vornbek: "
};

// ShownName(text) as standard error takes it: quoted, with no control character or bidirectional
// control raw.
std::string Quoted(const WCHAR* text);

// Prints one message as a line on standard output.
void PrintMessage(const char* message);
// Prints one notice as a line on standard error.
void PrintNotice(const char* notice);
// Prints the usage text, after "Invalid arguments".
void PrintUsage();
// Prints the help that --help asks for: the arguments, the number forms, the messages and the
// reasons channel, in plain words.
void PrintHelp();

// Notes on arguments that the run takes as written but their writer probably did not mean.
#include "run/Notes.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "run/Number.h"
#include "run/Run.h"
#include "text/Hex.h"

namespace {

// The note on a code's data that ends before its argument does, or one of no text: the pairs run to
// the first character that does not complete one, and the rest is dropped.
Reason DataNote(const WCHAR* argument) {
  const WCHAR* data = argument;
  while (*data != u':') ++data;  // a code has its colon after the offset
  ++data;
  const WCHAR* rest = data + 2 * DecodeHexPairs(data, nullptr);
  if (*rest == 0) return {};
  if (IsHexDigit(rest[0]) && rest[1] == 0) {
    return {"the data of " + Quoted(argument) + " has an odd number of digits; its last digit is dropped",
            kReasonDataOdd, {Quoted(argument)}};
  }
  return {"the data of " + Quoted(argument) + " ends before " + Quoted(rest) +
              ", which is not a hex pair and is dropped with what follows",
          kReasonDataCut, {Quoted(argument), Quoted(rest)}};
}

// Reads text a piece at a time and tells, once it is read, whether it looks like a mistyped code:
// hex digits first (after 0x or 0X, as an offset written as a C number is a code mistyped too),
// then only hex digits and the marks of a code; four digits and the marks, or any offset before a
// colon and a pair.
class CodeLikeness {
 public:
  void Add(TextView piece) {
    for (const WCHAR unit : piece) {
      if (!possible_) return;
      ++units_;
      if (units_ == 1 && unit == u'0') {
        zeroFirst_ = true;
      } else if (units_ == 2 && zeroFirst_ && (unit == u'x' || unit == u'X')) {
        leading_ = 0;  // the 0 was a C number's, not a digit
        continue;
      }
      if (!otherSeen_ && IsHexDigit(unit)) {
        ++leading_;
      } else if (leading_ == 0) {
        possible_ = false;
      } else if (IsHexDigit(unit)) {
        otherSeen_ = true;
        after_ += colon_ ? 1 : 0;
      } else if (unit == u':') {
        otherSeen_ = true;
        colon_ = true;
      } else if (unit == u'=' || unit == u' ' || unit == u'-' || unit == u'.' || unit == u',') {
        otherSeen_ = true;
      } else {
        possible_ = false;
      }
    }
  }
  bool Result() const { return possible_ && leading_ > 0 && (leading_ >= 4 || (colon_ && after_ >= 2)); }

 private:
  bool possible_ = true;
  bool zeroFirst_ = false;
  bool otherSeen_ = false;  // a mark after the leading digits
  bool colon_ = false;
  std::uint64_t units_ = 0;
  std::uint64_t leading_ = 0;
  std::uint64_t after_ = 0;
};

// Reads text a piece at a time and tells whether it holds a run of 32 hex digits or more, as a new
// file's digest whose "md5=" was lost or mangled on the way does (d5=…, md5:…, a full-width md5).
class DigestLikeness {
 public:
  void Add(TextView piece) {
    for (const WCHAR unit : piece) {
      run_ = IsHexDigit(unit) ? run_ + 1 : 0;
      longest_ = std::max(longest_, run_);
    }
  }
  bool Result() const { return longest_ >= 2 * kHashArgumentPairs; }

 private:
  std::uint64_t run_ = 0;
  std::uint64_t longest_ = 0;
};

// True when an argument after the destination, no code and no "md5=", looks like the new file's
// digest with its prefix damaged.
bool LooksLikeADigest(const WCHAR* text) {
  DigestLikeness likeness;
  likeness.Add(TextView(text));
  return likeness.Result() && !HasResultDigestPrefix(text);
}

// The note on argument at position, or one of no text: a code that does not fit or whose data is
// cut, or an argument after the destination that looks like a damaged digest or a mistyped code.
Reason NoteOn(const WCHAR* argument, int position, FileOffset imageSize) {
  PatchCode code;
  if (DecodePatchCode(argument, &code)) {
    if (code.offset >= imageSize || code.bytes.size() > imageSize - code.offset) {
      return {"skipped " + Quoted(argument) + ", which does not fit in the new file of " +
                  std::to_string(imageSize) + " bytes",
              kReasonCodeSkipped, {Quoted(argument), std::to_string(imageSize)}};
    }
    return DataNote(argument);
  }
  if (position > kDestination && LooksLikeADigest(argument)) {
    return {"ignored " + Quoted(argument) + ", which looks like the new file's MD5 digest but is not md5= and 32 "
            "hex digits: the line runs without that check",
            nullptr, {}};
  }
  if (position > kDestination && LooksLikeACode(argument)) {
    return {"ignored " + Quoted(argument) +
                ", which is not a patch code (offset:data: 8 hex digits, or 10 to 16 for an offset of "
                "4 GiB or more, a colon, hex pairs)",
            kReasonCodeIgnored, {Quoted(argument)}};
  }
  return {};
}

}  // namespace

bool LooksLikeACode(const WCHAR* text) {
  CodeLikeness likeness;
  likeness.Add(text);
  return likeness.Result();
}

void NoteArgumentMistakes(const Reasons& reasons, const Words& arguments, FileOffset size, FileOffset newsize) {
  if (!reasons.shown()) return;
  const FileOffset imageSize = newsize > size ? newsize : size;
  const WCHAR* digits = arguments[kHash];
  if (digits[0] == u'6' && digits[1] == u'4' && digits[2] == u':') digits += 3;
  int hexDigits = 0;
  while (IsHexDigit(digits[hexDigits])) ++hexDigits;
  if (hexDigits == 33) {
    reasons.Say("the hash " + Quoted(arguments[kHash]) + " has 33 digits; the last one is ignored");
  }
  if (HasResultDigestPrefix(arguments[kDestination])) {
    reasons.Say("the destination " + Quoted(arguments[kDestination]) + " has the form of the new file's digest; a "
                "file of that name is written, and no digest is checked. Was newsize or the destination left out?");
  }
  if (HasPatchCodeForm(arguments[kDestination])) {
    reasons.Say({"the destination " + Quoted(arguments[kDestination]) +
                     " has the form of a patch code; a file of that name is written. Was newsize left out?",
                 kReasonDestinationIsCode, {Quoted(arguments[kDestination])}});
  }
  // Nothing after the destination, yet a file that grows: a line cut short after its destination
  // (where vornbek-make writes md5=) lost its digest and every code with it.
  if (arguments.size() == kFixedCount && newsize > size) {
    reasons.Say("the line ends at its destination, with no patch code and no md5=: the new file is the source with " +
                std::to_string(newsize - size) + " zero bytes after it. Was the line cut short?");
  }
  if (!IsWholeSize(arguments[kNewSize])) {
    reasons.Say({"newsize " + Quoted(arguments[kNewSize]) + " is not a number; it is read as " +
                     std::to_string(newsize),
                 kReasonNewSizeNotNumber, {Quoted(arguments[kNewSize]), std::to_string(newsize)}});
  } else if (newsize < size) {
    reasons.Say("newsize " + Quoted(arguments[kNewSize]) + " is less than the source's " + std::to_string(size) +
                " bytes; a file is never cut, so the new file has " + std::to_string(size));
  }
  // The arguments are read a piece at a time, which tells which of them have a note; only those
  // are then read whole, as their notes name them.
  std::vector<int> noted;
  PatchCodeReader code;
  CodeLikeness likeness;
  DigestLikeness digestLikeness;
  Text head;  // an argument's first units: enough to tell the new file's digest, checked already
  bool starts = true;
  arguments.ForEachPiece(1, [&](int position, TextView piece, bool last) {
    if (starts) {
      code.Start(nullptr);
      likeness = CodeLikeness();
      digestLikeness = DigestLikeness();
      head.clear();
    }
    code.Add(piece);
    likeness.Add(piece);
    digestLikeness.Add(piece);
    if (head.size() < 4) head.append(piece.substr(0, 4 - head.size()));
    starts = last;
    if (!last) return;
    const bool prefixed = HasResultDigestPrefix(head.c_str());
    const bool fits = code.offset() < imageSize && code.size() <= imageSize - code.offset();
    const bool mistaken = position > kDestination && !prefixed && (likeness.Result() || digestLikeness.Result());
    if (code.IsCode() ? !fits || !code.DataIsWhole() : mistaken) noted.push_back(position);
  });
  if (noted.empty()) return;
  Text argument;
  arguments.ForEachPiece(1, [&](int position, TextView piece, bool last) {
    if (!std::binary_search(noted.begin(), noted.end(), position)) return;
    argument.append(piece);
    if (!last) return;
    if (const Reason note = NoteOn(argument.c_str(), position, imageSize); !note.text.empty()) reasons.Say(note);
    argument.clear();
  });
}

std::string ResultDigestFault(const ResultDigest& result, const std::string& what) {
  if (result.found == ResultDigest::Found::kTwice) {
    return what + " gives the new file's MD5 digest a second time; a line gives it once";
  }
  return what + " is not the new file's MD5 digest: md5= and exactly 32 hex digits (vornbek --help explains the "
         "line)";
}

// Notes on arguments that the run takes as written but their writer probably did not mean.
#include "run/Notes.h"

#include <string>

#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "run/Number.h"
#include "run/Run.h"

namespace {

bool IsHexDigit(WCHAR unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') || (unit >= u'A' && unit <= u'F');
}

// The note on a code's data that ends before its argument does, or an empty string: the pairs run
// to the first character that does not complete one, and the rest is dropped.
std::string DataNote(const WCHAR* argument) {
  const WCHAR* data = argument;
  while (*data != u':') ++data;  // a code has its colon after the offset
  ++data;
  const WCHAR* rest = data + 2 * DecodeHexPairs(data, nullptr);
  if (*rest == 0) return "";
  if (IsHexDigit(rest[0]) && rest[1] == 0) {
    return "the data of " + Quoted(argument) + " has an odd number of digits; its last digit is dropped";
  }
  return "the data of " + Quoted(argument) + " ends before " + Quoted(rest) +
         ", which is not a hex pair and is dropped with what follows";
}

}  // namespace

bool LooksLikeACode(const WCHAR* text) {
  // An offset written as a C number is a code mistyped too.
  if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) text += 2;
  int leading = 0;
  while (IsHexDigit(text[leading])) ++leading;
  if (leading == 0) return false;
  bool colon = false;
  int after = 0;
  for (const WCHAR* p = text + leading; *p != 0; ++p) {
    if (IsHexDigit(*p)) {
      after += colon ? 1 : 0;
    } else if (*p == u':') {
      colon = true;
    } else if (*p != u'=' && *p != u' ' && *p != u'-' && *p != u'.' && *p != u',') {
      return false;
    }
  }
  // Four digits and the marks of a code, or any offset before a colon and a pair.
  return leading >= 4 || (colon && after >= 2);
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
  if (HasPatchCodeForm(arguments[kDestination])) {
    reasons.Say("the destination " + Quoted(arguments[kDestination]) +
                " has the form of a patch code; a file of that name is written. Was newsize left out?");
  }
  if (!IsWholeSize(arguments[kNewSize])) {
    reasons.Say("newsize " + Quoted(arguments[kNewSize]) + " is not a number; it is read as " +
                std::to_string(newsize));
  } else if (newsize < size) {
    reasons.Say("newsize " + Quoted(arguments[kNewSize]) + " is less than the source's " + std::to_string(size) +
                " bytes; a file is never cut, so the new file has " + std::to_string(size));
  }
  PatchCode code;
  arguments.ForEach(1, [&](int position, const WCHAR* argument) {
    if (DecodePatchCode(argument, &code)) {
      if (code.offset >= imageSize || code.bytes.size() > imageSize - code.offset) {
        reasons.Say("skipped " + Quoted(argument) + ", which does not fit in the new file of " +
                    std::to_string(imageSize) + " bytes");
      } else if (const std::string note = DataNote(argument); !note.empty()) {
        reasons.Say(note);
      }
    } else if (position > kDestination && LooksLikeACode(argument)) {
      reasons.Say("ignored " + Quoted(argument) +
                  ", which is not a patch code (offset:data: 8 hex digits, or 10 to 16 for an offset of "
                  "4 GiB or more, a colon, hex pairs)");
    }
  });
}

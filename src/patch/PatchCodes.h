// The patch-code format, read, recognised and written here only, and the application of codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "patch/HexPairs.h"
#include "platform/FileOffset.h"
#include "text/Text.h"
#include "text/Words.h"

// One patch code: its bytes go to offset and on, inside the new file.
struct PatchCode {
  FileOffset offset = 0;
  std::vector<std::uint8_t> bytes;
};

// A code as a PatchCodeList holds it: its offset, and its bytes in the list's one buffer.
struct PatchCodeRef {
  FileOffset offset = 0;
  std::span<const std::uint8_t> bytes;
};

// Codes in argument order, their bytes in one buffer: an offset and an end a code beside its bytes
// (twelve bytes where sizes have 32 bits, as in the page), where a vector of its own for each would
// cost several times a short code's text.
class PatchCodeList {
 public:
  PatchCodeList() = default;
  // A list of these codes, in their order; implicit, so that a vector of codes is a list.
  PatchCodeList(const std::vector<PatchCode>& codes);

  void Reserve(std::size_t codes) {
    offsets_.reserve(codes);
    ends_.reserve(codes);
  }
  void Add(FileOffset offset, std::span<const std::uint8_t> bytes);
  std::size_t size() const { return offsets_.size(); }
  bool empty() const { return offsets_.empty(); }

  class Iterator {
   public:
    Iterator(const PatchCodeList* list, std::size_t index) : list_(list), index_(index) {}
    PatchCodeRef operator*() const;
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const PatchCodeList* list_;
    std::size_t index_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, offsets_.size()}; }

 private:
  // Each code's offset, and where its bytes end in bytes_; they start where the last code's ended.
  // Two arrays, where one of pairs would pad each to sixteen bytes.
  std::vector<FileOffset> offsets_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint8_t> bytes_;
};

// True when text has the form of a patch code: 8 hex digits and a colon, or 10 to 16 (whole pairs)
// and a colon before an offset of 4 GiB or more. vornbek takes such an argument for a code, and
// applies it when it fits the new file.
bool HasPatchCodeForm(const WCHAR* text);

// Reads text into *code when it has the form of a patch code; the data ends at the first character
// that does not complete a pair. Returns false, *code untouched, for any other text.
bool DecodePatchCode(const WCHAR* text, PatchCode* code);

// Appends the head of the code for offset: its upper-case hex digits, most significant first, 8 of
// them below 4 GiB and only as many whole pairs as it needs from there on, and the colon. The data
// follows as AppendHexPairs writes it.
void AppendPatchCodeHead(Text& out, FileOffset offset);

// Appends code as text that DecodePatchCode reads back: its head, then its bytes as upper-case pairs.
void AppendPatchCode(Text& out, const PatchCode& code);

// Returns every argument that has the form of a patch code and fits inside a new file of imageSize
// bytes, decoded, in argument order; every other argument is passed over without a word.
PatchCodeList CollectPatchCodes(const Words& arguments, FileOffset imageSize);
PatchCodeList CollectPatchCodes(int argumentCount, const WCHAR* const* arguments, FileOffset imageSize);

// Writes the part of each code that falls inside the window of count bytes that starts at offset
// windowStart of the new file, in order, so that a later code wins where two overlap.
void ApplyPatchCodes(const PatchCodeList& codes, FileOffset windowStart,
                     std::uint8_t* window, std::uint32_t count);

// Writes every usable patch code into the image of imageSize bytes held in memory, in argument order.
void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize);

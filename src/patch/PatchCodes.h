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

  // Makes room for codes codes of bytes bytes in all.
  void Reserve(std::size_t codes, std::size_t bytes = 0) {
    offsets_.reserve(codes);
    ends_.reserve(codes);
    bytes_.reserve(bytes);
  }
  void Add(FileOffset offset, std::span<const std::uint8_t> bytes);
  // The buffer that a code's bytes are appended to as they are read, in the list's own buffer: Keep
  // then makes them the next code, at offset; Drop lets them go.
  std::vector<std::uint8_t>* Pending() { return &bytes_; }
  void Keep(FileOffset offset);
  void Drop() { bytes_.resize(ends_.empty() ? 0 : ends_.back()); }
  std::size_t size() const { return offsets_.size(); }
  bool empty() const { return offsets_.empty(); }
  // The code at index, in argument order.
  PatchCodeRef operator[](std::size_t index) const;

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

// Reads one argument as a patch code a piece of its text at a time, as DecodePatchCode reads it
// whole: the offset once the head is read, then the data's pairs, each byte appended as its pair is
// read. A code of any length costs its bytes, never its text.
class PatchCodeReader {
 public:
  // Starts on a new argument; its data's bytes are appended to *data, or only counted without one.
  void Start(std::vector<std::uint8_t>* data);
  // Reads the argument's next piece of text.
  void Add(TextView piece);
  // Once every piece is read: whether the argument has the form of a patch code; for a code, its
  // offset and the number of its data's bytes.
  bool IsCode() const { return phase_ == Phase::kData || phase_ == Phase::kDataEnded; }
  FileOffset offset() const { return offset_; }
  std::uint64_t size() const { return size_; }
  // For a code: true when its data runs to the argument's end, with no odd digit or other text after
  // the last pair.
  bool DataIsWhole() const { return phase_ == Phase::kData && high_ < 0; }

 private:
  enum class Phase { kHead, kData, kDataEnded, kNoCode };
  std::vector<std::uint8_t>* data_ = nullptr;
  Phase phase_ = Phase::kHead;
  int headDigits_ = 0;
  std::uint8_t head_[16] = {};  // the offset's digits, as values
  FileOffset offset_ = 0;
  std::uint64_t size_ = 0;
  int high_ = -1;  // a pair's first digit, until its second comes
};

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
// The same for the codes from index first up to (not including) index last.
void ApplyPatchCodes(const PatchCodeList& codes, std::size_t first, std::size_t last, FileOffset windowStart,
                     std::uint8_t* window, std::uint32_t count);

// Writes every usable patch code into the image of imageSize bytes held in memory, in argument order.
void ApplyPatchCodes(int argumentCount, const WCHAR* const* arguments, std::uint8_t* image,
                     std::uint32_t imageSize);

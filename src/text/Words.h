// A line's words as a run reads them, the program path first: the first few by position, all
// through the run, and every word in order, one at a time, whole or a piece of its text at a time.
// A line of a million codes, or one code of a hundred million digits, is then read where it lies,
// never held a second time.
#pragma once

#include <cstddef>
#include <functional>

#include "text/Text.h"

// Where words come in pieces, about how many code units a piece holds: a run of characters outside
// ASCII may make one a little longer, so that a character is never cut.
constexpr std::size_t kWordPiece = std::size_t{1} << 16;

class Words {
 public:
  // What ForEach calls with each word: its position, and its text, which lasts for that call only.
  using Take = std::function<void(int position, const WCHAR* word)>;
  // What ForEachPiece calls with each word's text, a piece at a time and in order: its position, the
  // piece, which lasts for that call only, and whether the word ends with it. Every word comes as
  // one piece or more (an empty word as one empty piece); a piece may end inside a surrogate pair.
  using TakePiece = std::function<void(int position, TextView piece, bool last)>;

  // count words, each a UTF-16 text that the caller holds as long as these words are read, as a
  // system gives a program its arguments. Every word is at hand by position.
  Words(int count, const WCHAR* const* words) : count_(count), held_(count), words_(words) {}
  virtual ~Words() = default;
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;

  int size() const { return count_; }
  // Word position, for a position below held(): as long-lived as these words.
  const WCHAR* operator[](int position) const { return words_[position]; }
  // How many words, from the first, are at hand by position.
  int held() const { return held_; }
  // Calls take on each word from position first on, in order, each whole.
  virtual void ForEach(int first, const Take& take) const;
  // Calls take on each word from position first on, in order, a piece at a time: what reads a word
  // as it goes (a patch code's pairs) never needs it whole.
  virtual void ForEachPiece(int first, const TakePiece& take) const;

 protected:
  // count words, none of them at hand until Hold says which are.
  explicit Words(int count) : count_(count), held_(0), words_(nullptr) {}
  // The first held words are the texts at words, held as long as these words are.
  void Hold(int held, const WCHAR* const* words) {
    held_ = held;
    words_ = words;
  }
  // ForEach for words that come in pieces: the held words as they are held, every other one joined
  // from its pieces in one buffer.
  void JoinPieces(int first, const Take& take) const;

 private:
  int count_;
  int held_;
  const WCHAR* const* words_;
};

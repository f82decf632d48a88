// A line's words as a run reads them, the program path first: the first few by position, all
// through the run, and every word in order, one at a time. A line of a million codes is then read
// where it lies, never held a second time.
#pragma once

#include <functional>

#include "text/Text.h"

class Words {
 public:
  // What ForEach calls with each word: its position, and its text, which lasts for that call only.
  using Take = std::function<void(int position, const WCHAR* word)>;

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
  // Calls take on each word from position first on, in order.
  virtual void ForEach(int first, const Take& take) const;

 protected:
  // count words, none of them at hand until Hold says which are.
  explicit Words(int count) : count_(count), held_(0), words_(nullptr) {}
  // The first held words are the texts at words, held as long as these words are.
  void Hold(int held, const WCHAR* const* words) {
    held_ = held;
    words_ = words;
  }

 private:
  int count_;
  int held_;
  const WCHAR* const* words_;
};

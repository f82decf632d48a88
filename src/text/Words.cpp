/*
 * Hands a Words' texts, from a position on, to a callback: each one whole, each as a single last
 * piece, or, for a subclass, joined from its pieces in one reused buffer.
 */
#include "text/Words.h"

void Words::ForEach(int first, const Take& take) const {
  for (int position = first; position < count_; ++position) take(position, words_[position]);
}

void Words::ForEachPiece(int first, const TakePiece& take) const {
  for (int position = first; position < count_; ++position) take(position, TextView(words_[position]), true);
}

void Words::JoinPieces(int first, const Take& take) const {
  Text word;  // each word's text in turn, in one buffer
  ForEachPiece(first, [&](int position, TextView piece, bool last) {
    // Held words go out as they lie, once, on their last piece, and are never copied into word.
    if (position < held_) {
      if (last) take(position, words_[position]);
      return;
    }
    word.append(piece);
    if (!last) return;
    take(position, word.c_str());
    word.clear();
  });
}

#include "text/Words.h"

void Words::ForEach(int first, const Take& take) const {
  for (int position = first; position < count_; ++position) take(position, words_[position]);
}

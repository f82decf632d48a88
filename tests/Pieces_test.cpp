// The piece loop's two threads when fill or consume fails by throwing, as a failed allocation does.
#include "image/Pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

namespace {

struct ThrowCase {
  const char* name;
  bool inFill;          // thrown by fill, on the reading thread; else by consume, on the caller's
  std::uint64_t piece;  // the piece whose fill or consume throws
};

const ThrowCase kThrowCases[] = {
    {"fill, the first piece", true, 0},
    {"fill, a piece after the ring's first round", true, 5},
    {"consume, the first piece", false, 0},
    {"consume, the last piece", false, 7},
};

// A thread left running, or an exception left on it, would end the process here.
TEST(RunPieces, PassesOnWhatFillOrConsumeThrowsToTheCaller) {
  constexpr std::uint64_t kPieces = 8;
  PieceRing ring;
  ASSERT_TRUE(ring.Allocate());
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE(c.name);
    std::uint64_t consumed = 0;
    const Fill fill = [&c](FileOffset offset, std::uint8_t*, std::uint32_t) {
      if (c.inFill && offset / kPieceSize == c.piece) throw std::bad_alloc();
      return true;
    };
    const Consume consume = [&](FileOffset offset, std::uint8_t*, std::uint32_t) {
      if (!c.inFill && offset / kPieceSize == c.piece) throw std::bad_alloc();
      ++consumed;
      return true;
    };
    EXPECT_THROW(RunPieces(kPieces * kPieceSize, ring, fill, consume), std::bad_alloc);
    EXPECT_EQ(consumed, c.piece);  // every piece before it, and none after
  }
}

}  // namespace

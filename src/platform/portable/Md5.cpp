// MD5 written for speed: whole 64-byte blocks are hashed straight from the caller's buffer, all 64
// steps are unrolled with literal constants, and each step is one dependency chain through b.
#include "platform/portable/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

inline std::uint32_t Load(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

inline void Store(unsigned char* p, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(p, &word, 4);
}

// Each round's function is added into a in the order that keeps b, the value just computed, last.
// In WebAssembly the compiler may regroup those sums, and the browser then adds the step's constant
// after the round's function, one instruction more between one b and the next (a seventh of the
// time in Chromium): there each sum that does not wait for b is settled first. Natively the
// compiler keeps the order.
#if defined(__wasm__)
#define VB_SETTLED(v) __asm__("" : "+r"(v))
#else
#define VB_SETTLED(v) static_cast<void>(0)
#endif
#define VB_F(a, b, c, d) a += ((d) ^ ((b) & ((c) ^ (d))))
#define VB_G(a, b, c, d) \
  a += (~(d) & (c));     \
  VB_SETTLED(a);         \
  a += ((d) & (b))
#define VB_H(a, b, c, d) a += ((b) ^ (c) ^ (d))
#define VB_I(a, b, c, d) a += ((c) ^ ((b) | ~(d)))
#define VB_STEP(f, a, b, c, d, m, k, t, s) \
  a += m[k] + (t);                         \
  VB_SETTLED(a);                        \
  f(a, b, c, d);                        \
  a = std::rotl(a, s) + (b)

// The 64 steps, each as STEP(round function, the four words in turn, message word, constant, shift).
#define VB_STEPS(STEP) \
  STEP(VB_F, a, b, c, d, 0, 0xd76aa478, 7); \
  STEP(VB_F, d, a, b, c, 1, 0xe8c7b756, 12); \
  STEP(VB_F, c, d, a, b, 2, 0x242070db, 17); \
  STEP(VB_F, b, c, d, a, 3, 0xc1bdceee, 22); \
  STEP(VB_F, a, b, c, d, 4, 0xf57c0faf, 7); \
  STEP(VB_F, d, a, b, c, 5, 0x4787c62a, 12); \
  STEP(VB_F, c, d, a, b, 6, 0xa8304613, 17); \
  STEP(VB_F, b, c, d, a, 7, 0xfd469501, 22); \
  STEP(VB_F, a, b, c, d, 8, 0x698098d8, 7); \
  STEP(VB_F, d, a, b, c, 9, 0x8b44f7af, 12); \
  STEP(VB_F, c, d, a, b, 10, 0xffff5bb1, 17); \
  STEP(VB_F, b, c, d, a, 11, 0x895cd7be, 22); \
  STEP(VB_F, a, b, c, d, 12, 0x6b901122, 7); \
  STEP(VB_F, d, a, b, c, 13, 0xfd987193, 12); \
  STEP(VB_F, c, d, a, b, 14, 0xa679438e, 17); \
  STEP(VB_F, b, c, d, a, 15, 0x49b40821, 22); \
  STEP(VB_G, a, b, c, d, 1, 0xf61e2562, 5); \
  STEP(VB_G, d, a, b, c, 6, 0xc040b340, 9); \
  STEP(VB_G, c, d, a, b, 11, 0x265e5a51, 14); \
  STEP(VB_G, b, c, d, a, 0, 0xe9b6c7aa, 20); \
  STEP(VB_G, a, b, c, d, 5, 0xd62f105d, 5); \
  STEP(VB_G, d, a, b, c, 10, 0x02441453, 9); \
  STEP(VB_G, c, d, a, b, 15, 0xd8a1e681, 14); \
  STEP(VB_G, b, c, d, a, 4, 0xe7d3fbc8, 20); \
  STEP(VB_G, a, b, c, d, 9, 0x21e1cde6, 5); \
  STEP(VB_G, d, a, b, c, 14, 0xc33707d6, 9); \
  STEP(VB_G, c, d, a, b, 3, 0xf4d50d87, 14); \
  STEP(VB_G, b, c, d, a, 8, 0x455a14ed, 20); \
  STEP(VB_G, a, b, c, d, 13, 0xa9e3e905, 5); \
  STEP(VB_G, d, a, b, c, 2, 0xfcefa3f8, 9); \
  STEP(VB_G, c, d, a, b, 7, 0x676f02d9, 14); \
  STEP(VB_G, b, c, d, a, 12, 0x8d2a4c8a, 20); \
  STEP(VB_H, a, b, c, d, 5, 0xfffa3942, 4); \
  STEP(VB_H, d, a, b, c, 8, 0x8771f681, 11); \
  STEP(VB_H, c, d, a, b, 11, 0x6d9d6122, 16); \
  STEP(VB_H, b, c, d, a, 14, 0xfde5380c, 23); \
  STEP(VB_H, a, b, c, d, 1, 0xa4beea44, 4); \
  STEP(VB_H, d, a, b, c, 4, 0x4bdecfa9, 11); \
  STEP(VB_H, c, d, a, b, 7, 0xf6bb4b60, 16); \
  STEP(VB_H, b, c, d, a, 10, 0xbebfbc70, 23); \
  STEP(VB_H, a, b, c, d, 13, 0x289b7ec6, 4); \
  STEP(VB_H, d, a, b, c, 0, 0xeaa127fa, 11); \
  STEP(VB_H, c, d, a, b, 3, 0xd4ef3085, 16); \
  STEP(VB_H, b, c, d, a, 6, 0x04881d05, 23); \
  STEP(VB_H, a, b, c, d, 9, 0xd9d4d039, 4); \
  STEP(VB_H, d, a, b, c, 12, 0xe6db99e5, 11); \
  STEP(VB_H, c, d, a, b, 15, 0x1fa27cf8, 16); \
  STEP(VB_H, b, c, d, a, 2, 0xc4ac5665, 23); \
  STEP(VB_I, a, b, c, d, 0, 0xf4292244, 6); \
  STEP(VB_I, d, a, b, c, 7, 0x432aff97, 10); \
  STEP(VB_I, c, d, a, b, 14, 0xab9423a7, 15); \
  STEP(VB_I, b, c, d, a, 5, 0xfc93a039, 21); \
  STEP(VB_I, a, b, c, d, 12, 0x655b59c3, 6); \
  STEP(VB_I, d, a, b, c, 3, 0x8f0ccc92, 10); \
  STEP(VB_I, c, d, a, b, 10, 0xffeff47d, 15); \
  STEP(VB_I, b, c, d, a, 1, 0x85845dd1, 21); \
  STEP(VB_I, a, b, c, d, 8, 0x6fa87e4f, 6); \
  STEP(VB_I, d, a, b, c, 15, 0xfe2ce6e0, 10); \
  STEP(VB_I, c, d, a, b, 6, 0xa3014314, 15); \
  STEP(VB_I, b, c, d, a, 13, 0x4e0811a1, 21); \
  STEP(VB_I, a, b, c, d, 4, 0xf7537e82, 6); \
  STEP(VB_I, d, a, b, c, 11, 0xbd3af235, 10); \
  STEP(VB_I, c, d, a, b, 2, 0x2ad7d2bb, 15); \
  STEP(VB_I, b, c, d, a, 9, 0xeb86d391, 21)

// One lane: the words a..d over the message words x.
#define VB_ONE(f, a, b, c, d, k, t, s) VB_STEP(f, a, b, c, d, x, k, t, s)
// Two lanes in step: a..d over x, and a2..d2 over y. MD5 is one long chain of dependent steps, which
// leaves most of a core idle; a second chain beside it costs far less than running it again.
#define VB_TWO(f, a, b, c, d, k, t, s)   \
  VB_STEP(f, a, b, c, d, x, k, t, s);    \
  VB_STEP(f, a##2, b##2, c##2, d##2, y, k, t, s)

// Hashes count whole blocks starting at data.
void HashBlocks(Md5State* state, const unsigned char* data, std::size_t count) {
  std::uint32_t a = state->a, b = state->b, c = state->c, d = state->d;
  for (; count > 0; --count, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load(data + 4 * i);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;
    VB_STEPS(VB_ONE);
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state->a = a;
  state->b = b;
  state->c = c;
  state->d = d;
}

// Hashes count whole blocks of data into state and as many of other into second, the two in step.
// kSame: other is data (most of a new file is its source's bytes), whose words are loaded once.
template <bool kSame>
void HashBlocksTwo(Md5State* state, Md5State* second, const unsigned char* data, const unsigned char* other,
                   std::size_t count) {
  std::uint32_t a = state->a, b = state->b, c = state->c, d = state->d;
  std::uint32_t a2 = second->a, b2 = second->b, c2 = second->c, d2 = second->d;
  for (; count > 0; --count, data += 64, other += 64) {
    std::uint32_t x[16], words[16];
    const std::uint32_t* const y = kSame ? x : words;
    for (int i = 0; i < 16; ++i) {
      x[i] = Load(data + 4 * i);
      if constexpr (!kSame) words[i] = Load(other + 4 * i);
    }
    const std::uint32_t aa = a, bb = b, cc = c, dd = d, aa2 = a2, bb2 = b2, cc2 = c2, dd2 = d2;
    VB_STEPS(VB_TWO);
    a += aa;
    b += bb;
    c += cc;
    d += dd;
    a2 += aa2;
    b2 += bb2;
    c2 += cc2;
    d2 += dd2;
  }
  state->a = a;
  state->b = b;
  state->c = c;
  state->d = d;
  second->a = a2;
  second->b = b2;
  second->c = c2;
  second->d = d2;
}

#undef VB_STEPS
#undef VB_ONE
#undef VB_TWO
#undef VB_STEP
#undef VB_SETTLED
#undef VB_F
#undef VB_G
#undef VB_H
#undef VB_I

}  // namespace

void Md5Init(Md5State* state) {
  state->a = 0x67452301;
  state->b = 0xefcdab89;
  state->c = 0x98badcfe;
  state->d = 0x10325476;
  state->length = 0;
}

void Md5Update(Md5State* state, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t used = state->length % 64;
  state->length += size;
  if (used != 0) {
    const std::size_t take = std::min(size, 64 - used);
    std::memcpy(state->buffer + used, bytes, take);
    bytes += take;
    size -= take;
    if (used + take < 64) return;
    HashBlocks(state, state->buffer, 1);
  }
  HashBlocks(state, bytes, size / 64);
  std::memcpy(state->buffer, bytes + size / 64 * 64, size % 64);
}

void Md5UpdatePair(Md5State* state, Md5State* second, const void* data, const void* other, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  const auto* otherBytes = static_cast<const unsigned char*>(other);
  if (state->length % 64 != second->length % 64) {
    Md5Update(state, bytes, size);
    Md5Update(second, otherBytes, size);
    return;
  }
  // Up to the next block's start one at a time, whole blocks in step, the rest one at a time.
  const std::size_t head = std::min<std::size_t>(size, (64 - state->length % 64) % 64);
  Md5Update(state, bytes, head);
  Md5Update(second, otherBytes, head);
  const std::size_t blocks = (size - head) / 64;
  if (bytes == otherBytes) {
    HashBlocksTwo<true>(state, second, bytes + head, otherBytes + head, blocks);
  } else {
    HashBlocksTwo<false>(state, second, bytes + head, otherBytes + head, blocks);
  }
  state->length += blocks * 64;
  second->length += blocks * 64;
  const std::size_t done = head + blocks * 64;
  Md5Update(state, bytes + done, size - done);
  Md5Update(second, otherBytes + done, size - done);
}

void Md5Final(Md5State* state, unsigned char digest[16]) {
  const std::uint64_t bitLength = state->length * 8;
  std::size_t used = state->length % 64;
  state->buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(state->buffer + used, 0, 64 - used);
    HashBlocks(state, state->buffer, 1);
    used = 0;
  }
  std::memset(state->buffer + used, 0, 56 - used);
  for (int i = 0; i < 8; ++i) state->buffer[56 + i] = static_cast<unsigned char>(bitLength >> (8 * i));
  HashBlocks(state, state->buffer, 1);
  Store(digest, state->a);
  Store(digest + 4, state->b);
  Store(digest + 8, state->c);
  Store(digest + 12, state->d);
}

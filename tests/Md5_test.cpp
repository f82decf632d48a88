#include "platform/portable/Md5.h"

#include <gtest/gtest.h>
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is the plainest oracle
#include <openssl/md5.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Hex(const unsigned char* digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 15]);
  }
  return out;
}

// Feeds data in pieces whose sizes come from next(remaining).
template <typename NextSize>
std::string Md5InPieces(const std::string& data, NextSize next) {
  Md5State state;
  Md5Init(&state);
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t piece = std::min(next(data.size() - done), data.size() - done);
    Md5Update(&state, data.data() + done, piece);
    done += piece;
  }
  unsigned char digest[16];
  Md5Final(&state, digest);
  return Hex(digest);
}

// Hashes data one-shot, byte by byte, in random pieces and from an unaligned copy; all must agree.
std::vector<std::string> Md5AllWays(const std::string& data) {
  std::mt19937 random(data.size());
  std::string unaligned(data.size() + 3, '\0');
  std::copy(data.begin(), data.end(), unaligned.begin() + 3);
  Md5State state;
  Md5Init(&state);
  Md5Update(&state, unaligned.data() + 3, data.size());
  unsigned char digest[16];
  Md5Final(&state, digest);
  return {
      Md5InPieces(data, [](std::size_t rest) { return rest; }),
      Md5InPieces(data, [](std::size_t) { return std::size_t{1}; }),
      Md5InPieces(data, [&](std::size_t) { return std::size_t{random() % 150}; }),
      Hex(digest),
  };
}

std::string Oracle(const std::string& data) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest);
}

TEST(Md5, Rfc1321Suite) {
  const struct {
    std::string input;
    std::string digest;
  } kSuite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kSuite) {
    SCOPED_TRACE(c.input);
    for (const std::string& got : Md5AllWays(c.input)) EXPECT_EQ(got, c.digest);
  }
}

TEST(Md5, BlockBoundariesMatchOracle) {
  for (std::size_t size : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
    for (const std::string& got : Md5AllWays(data)) EXPECT_EQ(got, Oracle(data));
  }
}

TEST(Md5, MegabytesOfRandomDataMatchOracle) {
  std::mt19937_64 random(1321);
  std::string data(5 * 1024 * 1024 + 13, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (const std::string& got : Md5AllWays(data)) EXPECT_EQ(got, Oracle(data));
}

// Two lanes fed in step from random piece sizes, each lane's own data, from a common start: each must
// end with its own data's digest, whether the lanes are in step (the same length) or not.
TEST(Md5, PairedLanesMatchOracle) {
  std::mt19937_64 random(64);
  for (const std::size_t lead : {std::size_t{0}, std::size_t{64}, std::size_t{5}}) {
    SCOPED_TRACE(lead);
    std::string first(300 * 1024 + 17, '\0');
    for (char& c : first) c = static_cast<char>(random());
    std::string second = first;
    second[70000] ^= 1;       // one byte differs inside a whole block
    second.back() ^= 0x80;  // and one in the last, part block
    Md5State one, two;
    Md5Init(&one);
    Md5Init(&two);
    // The second lane may have taken bytes before (the same for both when lead is a whole block).
    std::string prefix(lead, 'p');
    Md5Update(&one, prefix.data(), lead % 64 == 0 ? lead : 0);
    Md5Update(&two, prefix.data(), lead);
    for (std::size_t done = 0; done < first.size();) {
      const std::size_t piece = std::min<std::size_t>(random() % 5000, first.size() - done);
      Md5UpdatePair(&one, &two, first.data() + done, second.data() + done, piece);
      done += piece;
    }
    unsigned char digest[16];
    Md5Final(&one, digest);
    EXPECT_EQ(Hex(digest), Oracle((lead % 64 == 0 ? prefix : std::string()) + first));
    Md5Final(&two, digest);
    EXPECT_EQ(Hex(digest), Oracle(prefix + second));
  }
}

}  // namespace

// MD5 (RFC 1321), our own, behind the CryptoAPI layer.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5State {
  std::uint32_t a, b, c, d;
  std::uint64_t length;  // bytes hashed so far
  unsigned char buffer[64];
};

void Md5Init(Md5State* state);
void Md5Update(Md5State* state, const void* data, std::size_t size);
// Feeds size bytes of data to state and as many of other to second: in step, at little more than the
// cost of one, where the two have taken the same number of bytes but for whole blocks.
void Md5UpdatePair(Md5State* state, Md5State* second, const void* data, const void* other, std::size_t size);
// Writes the 16-byte digest, first byte first.
void Md5Final(Md5State* state, unsigned char digest[16]);

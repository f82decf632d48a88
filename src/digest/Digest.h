// The cryptographic provider held for the whole run, the hash object, and the digest check.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Platform.h"

constexpr std::uint32_t kDigestSize = 16;

// Holds a provider from construction to the end of its scope; the handle is zero when none was had.
class ProviderContext {
 public:
  ProviderContext();
  ~ProviderContext();
  ProviderContext(const ProviderContext&) = delete;
  ProviderContext& operator=(const ProviderContext&) = delete;
  HCRYPTPROV handle() const { return provider_; }

 private:
  HCRYPTPROV provider_ = 0;
};

// One hash handle of the provider, owned; zero when the object holds no hash.
struct HashObject {
  HCRYPTPROV provider = 0;  // not owned
  HCRYPTHASH hash = 0;
  DWORD hashSize = 0;

  // Replaces any hash held with a new one of algorithm. Returns true when it was made and its digest
  // length is known.
  bool Create(ALG_ID algorithm);
  // Replaces the hash with a fresh one of the same algorithm.
  bool Reset();
};

// Destroys the object's hash, if any, then the object.
struct DisposeHashObject {
  void operator()(HashObject* object) const;
};
using HashObjectPtr = std::unique_ptr<HashObject, DisposeHashObject>;

// Returns a new object holding an MD5 hash, or none.
HashObjectPtr NewMd5HashObject(const ProviderContext& context);

// MD5 over data given piece by piece, through the provider.
class DigestStream {
 public:
  explicit DigestStream(const ProviderContext& context);
  // False when no hash object could be made; nothing can then be computed.
  bool ok() const;
  // Feeds the next piece. A failure here loses the digest: Finish then returns false.
  void Update(const std::uint8_t* data, std::uint32_t count);
  // Writes the digest of everything fed; false when there is none.
  bool Finish(std::uint8_t digest[kDigestSize]);
 private: HashObjectPtr object_; bool lost_ = false;
};

// Given a count of bytes, blocks until at least that many of the data are there or no more will
// come, and returns how many are there.
using BytesArrived = std::function<std::uint32_t(std::uint32_t wanted)>;

// Computes the MD5 digest of size bytes through the provider, taking them as they arrive when
// arrived is given (all are there when it is not). Returns false when no digest could be had (no hash
// object, no fresh hash, or the value not fetched): there is then nothing to compare.
bool ComputeDigest(const ProviderContext& context, const std::uint8_t* data, std::uint32_t size,
                   std::uint8_t digest[kDigestSize], const BytesArrived& arrived = nullptr);

// Compares the source's computed digest, nullptr when there is none, with expectedDigest, and prints
// the outcome. Returns true when the run goes on to the patch codes.
bool VerifyDigest(const std::uint8_t* computedDigest, const std::uint8_t expectedDigest[kDigestSize]);

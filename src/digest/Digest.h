// The cryptographic provider held for the whole run, the hash object, and the digest check.
#pragma once

#include <cstdint>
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
  // A stream with no hash, until CopyTo gives it one.
  DigestStream() = default;
  // False when no hash object could be made; nothing can then be computed.
  bool ok() const { return object_ != nullptr; }
  // Feeds the next piece. A failure here loses the digest: Finish then returns false.
  void Update(const std::uint8_t* data, std::uint32_t count);
  // Writes the digest of everything fed; false when there is none.
  bool Finish(std::uint8_t digest[kDigestSize]);
  // Makes *other a stream that has taken everything this one has, to go on with other bytes; false
  // when it could not be made, *other then holding none.
  bool CopyTo(DigestStream* other) const;
  // Feeds count bytes of data to first and as many of other to second, in step where the provider can.
  static void UpdatePair(DigestStream& first, DigestStream& second, const std::uint8_t* data,
                         const std::uint8_t* other, std::uint32_t count);

 private:
  HashObjectPtr object_;
  bool lost_ = false;
};

// What the comparison of the computed digest with the expected one found.
enum class DigestOutcome {
  kMatch,    // the source is the file the patch was made for
  kDiffers,  // it is not
  kNone,     // no digest could be computed: the source is not proven
};

// Compares the source's computed digest, nullptr when there is none, with expectedDigest.
DigestOutcome VerifyDigest(const std::uint8_t* computedDigest,
                           const std::uint8_t expectedDigest[kDigestSize]);

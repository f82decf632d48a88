// Digest verification through the CryptoAPI.
#include "digest/Digest.h"

#include <new>

#include "run/Messages.h"

ProviderContext::ProviderContext() {
  if (!CryptAcquireContextW(&provider_, /*szContainer=*/nullptr, /*szProvider=*/nullptr,
                            PROV_RSA_FULL, /*dwFlags=*/0)) {
    // No default key container yet: ask for one to be made. Whether that worked shows later, when
    // the hash cannot be created on a zero provider.
    provider_ = 0;
    if (!CryptAcquireContextW(&provider_, /*szContainer=*/nullptr, /*szProvider=*/nullptr,
                              PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
      provider_ = 0;
    }
  }
}

ProviderContext::~ProviderContext() {
  if (provider_ != 0) CryptReleaseContext(provider_, /*dwFlags=*/0);
}

bool HashObject::Create(ALG_ID algorithm) {
  if (hash != 0) CryptDestroyHash(hash);
  hash = 0;
  if (provider == 0) return false;
  if (!CryptCreateHash(provider, algorithm, /*hKey=*/0, /*dwFlags=*/0, &hash)) {
    hash = 0;
    return false;
  }
  DWORD length = sizeof hashSize;
  return CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize), &length,
                           /*dwFlags=*/0) != FALSE;
}

bool HashObject::Reset() {
  if (hash == 0) return false;
  ALG_ID algorithm = 0;
  DWORD length = sizeof algorithm;
  if (!CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &length,
                         /*dwFlags=*/0)) {
    return false;
  }
  return Create(algorithm);
}

void DisposeHashObject::operator()(HashObject* object) const {
  if (object->hash != 0) CryptDestroyHash(object->hash);
  delete object;
}

HashObjectPtr NewMd5HashObject(const ProviderContext& context) {
  HashObjectPtr object(new (std::nothrow) HashObject{});
  if (!object) return nullptr;
  object->provider = context.handle();
  if (!object->Create(CALG_MD5)) return nullptr;  // the deleter destroys any hash made
  return object;
}

bool ComputeDigest(const ProviderContext& context, const std::uint8_t* data, std::uint32_t size,
                   std::uint8_t digest[kDigestSize], const BytesArrived& arrived) {
  // Bytes are hashed in pieces of at most this size as they arrive.
  constexpr std::uint32_t kPiece = 4u << 20;
  HashObjectPtr object = NewMd5HashObject(context);
  if (!object) return false;
  // A failed reset keeps a usable hash unless the new one could not be made; that shows as zero.
  object->Reset();
  // A digest longer than ours would not fit: only a 16-byte one is fetched.
  if (object->hash == 0 || object->hashSize != kDigestSize) return false;
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t there = arrived ? arrived(size - done > kPiece ? done + kPiece : size) : size;
    if (there <= done) break;  // the data ended short; whoever loads it reports that
    // A failure to take the data is not reported by itself: the digest then differs.
    CryptHashData(object->hash, data + done, there - done, /*dwFlags=*/0);
    done = there;
  }
  DWORD length = kDigestSize;
  return CryptGetHashParam(object->hash, HP_HASHVAL, digest, &length, /*dwFlags=*/0) &&
         length == kDigestSize;
}

bool VerifyDigest(const std::uint8_t* computedDigest, const std::uint8_t expectedDigest[kDigestSize]) {
  if (computedDigest == nullptr) {
    // Without a computed digest the source is not proven.
    PrintMessage(kMemoryError);
    return false;
  }
  for (std::uint32_t i = 0; i < kDigestSize; ++i) {
    if (computedDigest[i] != expectedDigest[i]) {
      PrintMessage(kDifferentFileHash);
      return false;
    }
  }
  PrintMessage(kComparedSuccessfully);
  return true;
}

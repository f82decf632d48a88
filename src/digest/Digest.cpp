// The digest through the CryptoAPI, and its check. Nothing here prints: the run reports the outcome.
#include "digest/Digest.h"

#include <new>


ProviderContext::ProviderContext() {
  // Hashing needs no keys: a verify-only context creates no key container and needs no user profile.
  if (!CryptAcquireContextW(&provider_, /*szContainer=*/nullptr, /*szProvider=*/nullptr,
                            PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    provider_ = 0;  // shows later, when the hash cannot be created on a zero provider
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

DigestStream::DigestStream(const ProviderContext& context) : object_(NewMd5HashObject(context)) {
  if (!object_) return;
  // A failed reset keeps a usable hash unless the new one could not be made; that shows as zero.
  object_->Reset();
  // A digest longer than ours would not fit: only a 16-byte one is fetched.
  if (object_->hash == 0 || object_->hashSize != kDigestSize) object_.reset();
}

void DigestStream::Update(const std::uint8_t* data, std::uint32_t count) {
  if (!object_ || lost_ || count == 0) return;
  if (!CryptHashData(object_->hash, data, count, /*dwFlags=*/0)) lost_ = true;
}

bool DigestStream::Finish(std::uint8_t digest[kDigestSize]) {
  if (!object_ || lost_) return false;
  DWORD length = kDigestSize;
  const bool fetched =
      CryptGetHashParam(object_->hash, HP_HASHVAL, digest, &length, /*dwFlags=*/0) && length == kDigestSize;
  object_.reset();
  return fetched;
}

bool DigestStream::CopyTo(DigestStream* other) const {
  other->object_.reset();
  other->lost_ = lost_;
  if (!object_) return false;
  HashObjectPtr copy(new (std::nothrow) HashObject{*object_});
  if (!copy) return false;
  copy->hash = 0;
  if (!CryptDuplicateHash(object_->hash, /*pdwReserved=*/nullptr, /*dwFlags=*/0, &copy->hash)) return false;
  other->object_ = std::move(copy);
  return true;
}

void DigestStream::UpdatePair(DigestStream& first, DigestStream& second, const std::uint8_t* data,
                              const std::uint8_t* other, std::uint32_t count) {
  if (!first.object_ || !second.object_ || first.lost_ || second.lost_) {
    first.Update(data, count);
    second.Update(other, count);
    return;
  }
  if (count != 0 && !HashDataPair(first.object_->hash, second.object_->hash, data, other, count)) {
    first.lost_ = second.lost_ = true;
  }
}

DigestOutcome VerifyDigest(const std::uint8_t* computedDigest,
                           const std::uint8_t expectedDigest[kDigestSize]) {
  if (computedDigest == nullptr) return DigestOutcome::kNone;
  for (std::uint32_t i = 0; i < kDigestSize; ++i) {
    if (computedDigest[i] != expectedDigest[i]) return DigestOutcome::kDiffers;
  }
  return DigestOutcome::kMatch;
}

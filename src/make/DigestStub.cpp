// DigestStream over the hash object, standing in until the digest layer provides it.
#include "digest/Digest.h"

DigestStream::DigestStream(const ProviderContext& context) : object_(NewMd5HashObject(context)) {}

bool DigestStream::ok() const {
  return object_ && object_->hash != 0 && object_->hashSize == kDigestSize;
}

void DigestStream::Update(const std::uint8_t* data, std::uint32_t count) {
  if (!ok() || lost_) return;
  if (!CryptHashData(object_->hash, data, count, /*dwFlags=*/0)) lost_ = true;
}

bool DigestStream::Finish(std::uint8_t digest[kDigestSize]) {
  if (!ok() || lost_) return false;
  DWORD length = kDigestSize;
  return CryptGetHashParam(object_->hash, HP_HASHVAL, digest, &length, /*dwFlags=*/0) &&
         length == kDigestSize;
}

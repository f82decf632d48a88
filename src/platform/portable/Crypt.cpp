// The CryptoAPI calls vornbek makes, on POSIX: provider handles, and MD5 hash handles over our own MD5.
#include <atomic>
#include <cstring>
#include <new>

#include "platform/Platform.h"
#include "platform/portable/Md5.h"
#ifdef VORNBEK_TEST_HOOKS
#include "platform/TestHooks.h"
#endif

namespace {

constexpr DWORD kMd5Size = 16;

// A provider handle is a pointer to one of these cast to HCRYPTPROV; it keeps only the type it was
// acquired with, and CryptReleaseContext deletes it.
struct ProviderObject {
  DWORD type;
};

// A hash handle is a pointer to one of these cast to HCRYPTHASH, made by CryptCreateHash or
// CryptDuplicateHash and deleted by CryptDestroyHash; digest keeps the value from the first
// HP_HASHVAL fetch, so every later fetch returns the same bytes.
struct HashObjectState {
  Md5State md5;
  bool finished;  // the value was fetched; like Windows, no more data may be added
  unsigned char digest[kMd5Size];
};

#ifdef VORNBEK_TEST_HOOKS
std::atomic<int> gLiveHandles{0};  // hashes may be made on the reading thread too

// With nth 3 and times 2, calls one and two bring remaining to 2 and 1 and pass; calls three and
// four bring it to 0 and -1 and fail, and the fourth disarms it.
struct ArmedFailure {
  bool armed = false;
  CryptCall call{};
  int remaining = 0;  // calls to let pass, plus one
  DWORD param = 0;
  int times = 0;  // calls to fail from then on
} gFailure;

// Counts this call against the armed failure; true when it is the one that must fail.
bool ShouldFail(CryptCall call, DWORD param = 0) {
  // A failure armed for one param of CryptGetHashParam leaves the calls for other params alone.
  if (!gFailure.armed || gFailure.call != call || gFailure.param != param) return false;
  if (--gFailure.remaining > 0) return false;
  if (--gFailure.times == 0) gFailure.armed = false;
  return true;
}
#define VB_SHOULD_FAIL(...) ShouldFail(__VA_ARGS__)
#define VB_COUNT_HANDLE(change) (gLiveHandles += (change))
#else
// Without test hooks the checks are constant false and the counting vanishes.
#define VB_SHOULD_FAIL(...) false
#define VB_COUNT_HANDLE(change) ((void)0)
#endif

HashObjectState* ToHash(HCRYPTHASH hash) { return reinterpret_cast<HashObjectState*>(hash); }

// Writes a DWORD result the way CryptGetHashParam does: refused when the buffer is missing or
// shorter than four bytes, otherwise the length is set to four.
BOOL PutDword(DWORD value, BYTE* data, DWORD* dataLength) {
  if (dataLength == nullptr || data == nullptr || *dataLength < sizeof value) return FALSE;
  std::memcpy(data, &value, sizeof value);
  *dataLength = sizeof value;
  return TRUE;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR /*container*/, LPCWSTR /*providerName*/,
                          DWORD providerType, DWORD /*flags*/) {
  // Only PROV_RSA_FULL is accepted; the container, provider name and flags are ignored.
  if (provider == nullptr || providerType != PROV_RSA_FULL) return FALSE;
  if (VB_SHOULD_FAIL(CryptCall::kAcquireContext)) return FALSE;
  auto* object = new (std::nothrow) ProviderObject{providerType};
  if (object == nullptr) return FALSE;
  VB_COUNT_HANDLE(1);
  *provider = reinterpret_cast<HCRYPTPROV>(object);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD /*flags*/) {
  if (provider == 0) return FALSE;
  delete reinterpret_cast<ProviderObject*>(provider);
  VB_COUNT_HANDLE(-1);
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  if (provider == 0 || hash == nullptr || algorithm != CALG_MD5 || key != 0 || flags != 0) return FALSE;
  if (VB_SHOULD_FAIL(CryptCall::kCreateHash)) return FALSE;
  // Value-initialised, so finished starts false and the digest zeroed.
  auto* state = new (std::nothrow) HashObjectState{};
  if (state == nullptr) return FALSE;
  Md5Init(&state->md5);
  VB_COUNT_HANDLE(1);
  *hash = reinterpret_cast<HCRYPTHASH>(state);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD dataLength, DWORD /*flags*/) {
  // Once the value has been fetched, the hash takes no more data.
  if (hash == 0 || ToHash(hash)->finished) return FALSE;
  if (VB_SHOULD_FAIL(CryptCall::kHashData)) return FALSE;
  Md5Update(&ToHash(hash)->md5, data, dataLength);
  return TRUE;
}

BOOL HashDataPair(HCRYPTHASH first, HCRYPTHASH second, const BYTE* data, const BYTE* other, DWORD length) {
  // The same handle twice would feed one state the bytes twice, so it is refused.
  if (first == 0 || second == 0 || first == second || ToHash(first)->finished || ToHash(second)->finished) {
    return FALSE;
  }
  // Both handles pass one failure check, counted as a single data call.
  if (VB_SHOULD_FAIL(CryptCall::kHashData)) return FALSE;
  Md5UpdatePair(&ToHash(first)->md5, &ToHash(second)->md5, data, other, length);
  return TRUE;
}

BOOL CryptDuplicateHash(HCRYPTHASH hash, DWORD* reserved, DWORD flags, HCRYPTHASH* duplicate) {
  // The copy takes the whole state, buffered bytes included, so both hashes go on from the same
  // point; a test counts it as a create.
  if (hash == 0 || reserved != nullptr || flags != 0 || duplicate == nullptr || ToHash(hash)->finished) return FALSE;
  if (VB_SHOULD_FAIL(CryptCall::kCreateHash)) return FALSE;
  auto* state = new (std::nothrow) HashObjectState(*ToHash(hash));
  if (state == nullptr) return FALSE;
  VB_COUNT_HANDLE(1);
  *duplicate = reinterpret_cast<HCRYPTHASH>(state);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataLength, DWORD /*flags*/) {
  if (hash == 0) return FALSE;
  if (VB_SHOULD_FAIL(CryptCall::kGetHashParam, param)) return FALSE;
  HashObjectState* state = ToHash(hash);
  switch (param) {
    case HP_ALGID:
      return PutDword(CALG_MD5, data, dataLength);
    case HP_HASHSIZE:
      return PutDword(kMd5Size, data, dataLength);
    case HP_HASHVAL:
      if (dataLength == nullptr || data == nullptr || *dataLength < kMd5Size) return FALSE;
      // Md5Final pads the state's own buffer, so it must run only once: the first fetch finalises
      // and stores the digest, and later ones copy it.
      if (!state->finished) {
        Md5Final(&state->md5, state->digest);
        state->finished = true;
      }
      std::memcpy(data, state->digest, kMd5Size);
      *dataLength = kMd5Size;
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  if (hash == 0) return FALSE;
  delete ToHash(hash);
  VB_COUNT_HANDLE(-1);
  return TRUE;
}

#ifdef VORNBEK_TEST_HOOKS
void FailCryptCallForTesting(CryptCall call, int nth, DWORD param, int times) {
  gFailure = ArmedFailure{true, call, nth, param, times};
}

void ClearCryptFailureForTesting() { gFailure = ArmedFailure{}; }

int LiveCryptHandlesForTesting() { return gLiveHandles; }
#endif

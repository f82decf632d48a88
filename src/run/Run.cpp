// The run sequence: each stage passes on, or prints one message and ends the run.
#include "run/Run.h"

#include <algorithm>
#include <cstdint>

#include "digest/Digest.h"
#include "image/Image.h"
#include "patch/HexPairs.h"
#include "patch/PatchCodes.h"
#include "run/Messages.h"
#include "run/Number.h"

namespace {

enum ArgumentPosition { kSource = 1, kSize, kHash, kNewSize, kDestination, kFixedCount };

bool ArgumentsValid(int argumentCount, const WCHAR* const* arguments) {
  return argumentCount >= kFixedCount && DecodeHexPairs(arguments[kHash], nullptr) == kDigestSize;
}

}  // namespace

int Run(int argumentCount, const WCHAR* const* arguments) {
  const ProviderContext provider;  // released on every way out
  PrintMessage(kBanner);

  if (!ArgumentsValid(argumentCount, arguments)) {
    PrintMessage(kInvalidArguments);
    PrintUsage();
    return 0;
  }
  const std::uint32_t size = ConvertUnsigned(arguments[kSize]);
  std::uint8_t expectedDigest[kDigestSize];
  DecodeHexPairs(arguments[kHash], expectedDigest);
  const std::uint32_t newsize = ConvertUnsigned(arguments[kNewSize]);

  if (ProbeFileSize(arguments[kSource]) != size) {
    PrintMessage(kDifferentFileSize);
    return 0;
  }
  // Never smaller than the source: a destination is never shorter than what it came from.
  const std::uint32_t imageSize = std::max(size, newsize);
  const Image image = AllocateImage(imageSize);
  if (!image) {
    PrintMessage(kMemoryError);
    return 0;
  }
  // The load and the digest overlap: the source's bytes (never the zero extension) are hashed as
  // they arrive. A load that fails is reported before anything the digest says.
  std::uint8_t computedDigest[kDigestSize];
  bool computed;
  {
    SourceLoad load(arguments[kSource], size, image.get());
    computed = ComputeDigest(provider, image.get(), size, computedDigest,
                             [&load](std::uint32_t wanted) { return load.WaitFor(wanted); });
    if (!load.Finish()) {
      PrintMessage(kFileError);
      return 0;
    }
  }
  if (!VerifyDigest(computed ? computedDigest : nullptr, expectedDigest)) return 0;

  ApplyPatchCodes(argumentCount, arguments, image.get(), imageSize);

  PrintMessage(WriteImage(arguments[kDestination], image.get(), imageSize) ? kPatchedSuccessfully
                                                                          : kFileError);
  return 0;
}

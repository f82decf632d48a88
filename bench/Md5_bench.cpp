// Our MD5 against libcrypto's on the same 64 MiB buffer.
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is the one-call interface the comparison wants
#include <openssl/md5.h>

#include <random>
#include <vector>

#include "platform/portable/Md5.h"

namespace {

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(64u << 20);
    std::mt19937_64 random(64);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return buffer;
}

void OurMd5(benchmark::State& state) {
  const auto& buffer = Buffer();
  unsigned char digest[16];
  for (auto _ : state) {
    Md5State md5;
    Md5Init(&md5);
    Md5Update(&md5, buffer.data(), buffer.size());
    Md5Final(&md5, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void OpenSslMd5(benchmark::State& state) {
  const auto& buffer = Buffer();
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

}  // namespace

BENCHMARK(OurMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSslMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OurMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSslMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();

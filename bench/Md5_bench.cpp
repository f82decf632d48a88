// Our MD5 against libcrypto's on the same 64 MiB buffer, and two lanes in step (the new file's
// digest beside the source's) against two passes and against one.
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is the one-call interface the comparison wants
#include <openssl/md5.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/portable/Md5.h"

namespace {

// 64 MiB of noise, the same for the same start.
std::vector<unsigned char> RandomBytes(std::uint64_t start) {
  std::vector<unsigned char> bytes(64u << 20);
  std::mt19937_64 random(start);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = RandomBytes(64);
  return buffer;
}

// The second lane's bytes: another buffer, as the new file's are where a code lands.
const std::vector<unsigned char>& OtherBuffer() {
  static const std::vector<unsigned char> buffer = RandomBytes(65);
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

// Two digests of two buffers, fed by feed(first, second, buffer, other). Bytes counted: one buffer's,
// as the source's bytes are what a run reads.
template <typename Feed>
void TwoDigests(benchmark::State& state, const Feed& feed) {
  const auto& buffer = Buffer();
  const auto& other = OtherBuffer();
  unsigned char digest[16], second[16];
  for (auto _ : state) {
    Md5State md5, md5Other;
    Md5Init(&md5);
    Md5Init(&md5Other);
    feed(&md5, &md5Other, buffer, other);
    Md5Final(&md5, digest);
    Md5Final(&md5Other, second);
    benchmark::DoNotOptimize(digest);
    benchmark::DoNotOptimize(second);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

// One pass over each buffer after the other.
void OurMd5TwoPasses(benchmark::State& state) {
  TwoDigests(state, [](Md5State* first, Md5State* second, const auto& buffer, const auto& other) {
    Md5Update(first, buffer.data(), buffer.size());
    Md5Update(second, other.data(), other.size());
  });
}

// The same two digests in step.
void OurMd5Pair(benchmark::State& state) {
  TwoDigests(state, [](Md5State* first, Md5State* second, const auto& buffer, const auto& other) {
    Md5UpdatePair(first, second, buffer.data(), other.data(), buffer.size());
  });
}

// Prints as ever, and keeps the best CPU time of each benchmark, for the ratios after the table: on a
// shared machine the wall time counts the spells another program had the core.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      const double time = run.GetAdjustedCPUTime();
      const auto found = best_.find(name);
      best_[name] = found == best_.end() ? time : std::min(found->second, time);
    }
  }
  double Best(const std::string& name) const {
    const auto found = best_.find(name);
    return found == best_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

// Each twice, in turn, so that a slow spell of a shared machine shows as a gap between the two.
BENCHMARK(OurMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSslMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OurMd5TwoPasses)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OurMd5Pair)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OurMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OpenSslMd5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OurMd5TwoPasses)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OurMd5Pair)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double one = reporter.Best("OurMd5"), two = reporter.Best("OurMd5TwoPasses"),
               pair = reporter.Best("OurMd5Pair");
  if (one <= 0 || two <= 0 || pair <= 0) return 0;  // a filter left one out
  // The pair is built to cost about 1.2 passes of one, 0.6 of the two it replaces. Where the digest
  // is a run's main cost (tmpfs), what it costs over one pass is what a line with md5= adds.
  std::printf("\n| row (64 MiB, CPU time, the better of two) | time | reference | ratio | goal |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| two lanes in step (Md5UpdatePair) against two passes | %.1f ms | %.1f ms | %.3f | ≤ 0.60 %s |\n",
              pair, two, pair / two, pair / two <= 0.60 ? "met" : "MISSED");
  std::printf("| two lanes in step (Md5UpdatePair) against one pass | %.1f ms | %.1f ms | %.3f | ≤ 1.20 %s |\n",
              pair, one, pair / one, pair / one <= 1.20 ? "met" : "MISSED");
  return 0;
}

// Time per call and throughput of the checksum core against the plain
// single-byte loop, the earlier four-byte word loop and the core's loop fed
// eight bytes at a time (as on ARM), at sizes from empty to 16 MiB.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/feeds.hpp"
#include "bench/plain_loop.hpp"
#include "bench/word_loop.hpp"
#include "checksum/crc32.hpp"

#ifdef __x86_64__
#include <x86intrin.h>
#endif

namespace {

using Checksum = std::uint32_t (*)(std::int32_t, const std::uint8_t*, ruvelcrc::byte_count);

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::mt19937 random(1);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same data every run
  std::vector<std::uint8_t> data(size);
  for (auto& byte : data) {
    byte = static_cast<std::uint8_t>(random());
  }
  return data;
}

// This machine has no cycle counter that a guest may read, so "tsc/B" counts
// time-stamp-counter ticks: cycles at the processor's nominal clock.
template <Checksum checksum>
void checksum_benchmark(benchmark::State& state) {
  const std::vector<std::uint8_t> data = random_bytes(static_cast<std::size_t>(state.range(0)));
  const auto count = static_cast<ruvelcrc::byte_count>(data.size());
#ifdef __x86_64__
  const std::uint64_t tsc_start = __rdtsc();
#endif
  for (auto _ : state) {
    benchmark::DoNotOptimize(checksum(77, data.data(), count));
  }
  const auto bytes = static_cast<double>(state.iterations()) * static_cast<double>(data.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
#ifdef __x86_64__
  if (!data.empty()) {
    state.counters["tsc/B"] = static_cast<double>(__rdtsc() - tsc_start) / bytes;
  }
#endif
}

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t size :
       {0, 1, 16, 64, 255, 1 << 10, 4 << 10, 64 << 10, 1 << 20, 16 << 20}) {
    benchmark->Arg(size);
  }
}

BENCHMARK(checksum_benchmark<ruvelcrc::tagged_crc32>)->Name("tagged_crc32")->Apply(sizes);
BENCHMARK(checksum_benchmark<ruvelcrc::bench::plain_tagged_crc32>)
    ->Name("plain_single_byte_loop")
    ->Apply(sizes);
BENCHMARK(checksum_benchmark<ruvelcrc::bench::word_tagged_crc32>)
    ->Name("four_byte_word_loop")
    ->Apply(sizes);
BENCHMARK(checksum_benchmark<ruvelcrc::bench::eight_byte_fed_tagged_crc32>)
    ->Name("eight_byte_feed")
    ->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();

// The floor of tessmer's CPU per value under benchmarks/run-gateway-capacity: one tag archive of
// that load (1,000 tags, RATE/1000 values each, the values and millisecond time stamps that
// tag-producer publishes), formatted by BuildTagCsv and deflated in memory at level 9, the level
// of the archives, and at levels 6 and 1 beside it. No file, no thread: what the archive costs
// at least per value, 1,000,000 / items_per_second µs. Pin it to one core to compare with that
// run:
//   taskset -c 2 build/bin/tessmer_capacity_deflate_benchmark
#include "tessmer/tag_csv.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kTags = 1000;
constexpr std::int64_t kFirstStamp = 1798790400000;  // ms, 2027-01-02

// What a second of the run buffers at rate values/s: tag-producer's values (a slow wave around a
// level per tag, one decimal), one round of all tags every 1000 * 1000 / rate ms.
tessmer::TagBuffers OneSecond(int rate) {
  const int per_tag = rate / kTags;
  tessmer::TagBuffers buffers;
  for (int id = 1; id <= kTags; ++id) {
    tessmer::TagBuffer& buffer = buffers.try_emplace(id, per_tag).first->second;
    for (int n = 0; n < per_tag; ++n) {
      tessmer::TagSample sample;
      const double value = 20.0 + 5.0 * id + 3.0 * std::sin(0.3 * n + id);
      sample.value = std::round(value * 10) / 10;
      sample.timestamp = kFirstStamp + n * 1000LL * kTags / rate;
      buffer.push_back(sample);
    }
  }
  return buffers;
}

// range(0): values per second; range(1): the deflate level.
void BM_FormatAndDeflate(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const tessmer::TagBuffers buffers = OneSecond(rate);
  size_t csv_bytes = 0, gzip_bytes = 0;
  std::vector<unsigned char> out;
  for (auto _ : state) {
    tessmer::TagCsv csv = tessmer::BuildTagCsv(buffers, rate);
    out.resize(deflateBound(nullptr, csv.text.size()) + 64);
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<unsigned char*>(csv.text.data());
    z.avail_in = static_cast<uInt>(csv.text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    csv_bytes = csv.text.size();
    gzip_bytes = z.total_out;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * rate);
  state.counters["csv_bytes"] = static_cast<double>(csv_bytes);
  state.counters["gzip_bytes"] = static_cast<double>(gzip_bytes);
}
BENCHMARK(BM_FormatAndDeflate)
    ->Args({50000, 9})
    ->Args({100000, 9})
    ->Args({50000, 6})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

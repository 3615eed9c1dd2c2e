// Benchmarks of the tag container: the per-value path (Push + CheckForBufferOverflow), the
// archive of 100,000 values against deflating the same CSV bytes with zlib alone, and the memory
// a buffered value takes. Writes into the run directory and a cache folder, so it runs inside the
// sandbox:  testsupport/sandbox build/bin/tessmer_tag_container_benchmark
#include "tessmer/tag_container.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/mount.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kFolder = "/var/cache/tessmers-benchmark";

std::vector<std::string> Messages(size_t count) {
  std::mt19937 random(11);
  std::vector<std::string> messages;
  messages.reserve(count);
  long long time = 1734567890123LL;
  for (size_t i = 0; i < count; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f,%lld", (random() % 2000000) / 1000.0 - 1000.0,
                  time += random() % 200);
    messages.push_back(text);
  }
  return messages;
}

void ClearFolder() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(kFolder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(kFolder + "/" + entry->d_name);
    ::closedir(dir);
  }
  for (const std::string& path : names) ::unlink(path.c_str());
}

void BM_PushAndCheckOverflow(benchmark::State& state) {
  const int tags_count = static_cast<int>(state.range(0));
  TagContainer tags(kFolder, 100, 1000, 17);
  for (int id = 0; id < tags_count; ++id) tags.InitTag(id);
  const std::vector<std::string> messages = Messages(4096);
  size_t i = 0;
  int id = 0;
  for (auto _ : state) {
    tags.Push(id, messages[i++ & 4095]);
    benchmark::DoNotOptimize(tags.CheckForBufferOverflow(id));
    if (++id == tags_count) id = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushAndCheckOverflow)->Arg(1000);

// What CheckForBufferOverflow would cost per value if it added up the buffers.
void BM_AddUpBuffers(benchmark::State& state) {
  TagContainer tags(kFolder, 100, 1000, 17);
  for (int id = 0; id < state.range(0); ++id) tags.InitTag(id);
  for (auto _ : state) {
    size_t sum = 0;
    for (const auto& entry : tags.GetBuffers()) sum += entry.second.size();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AddUpBuffers)->Arg(1000);

constexpr int kArchiveTags = 100;
constexpr int kValuesPerTag = 1000;

void Fill(TagContainer& tags, const std::vector<std::string>& messages) {
  for (int id = 0; id < kArchiveTags; ++id)
    for (int v = 0; v < kValuesPerTag; ++v) tags.Push(id, messages[id * kValuesPerTag + v]);
}

// Archive of 100,000 values; range(0) is log_upload_limit (values per file).
void BM_Archive(benchmark::State& state) {
  const std::vector<std::string> messages = Messages(kArchiveTags * kValuesPerTag);
  TagContainer tags(kFolder, kValuesPerTag, static_cast<int>(state.range(0)), 17);
  // Not started: the work runs at once, the compression on its helpers, as at the daemon's stop.
  boost::asio::io_service io;
  tessmer::ArchiveThread archive_thread(io);
  tags.UseArchiveThread(&archive_thread);
  for (int id = 0; id < kArchiveTags; ++id) tags.InitTag(id);
  size_t csv_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearFolder();
    Fill(tags, messages);
    if (csv_bytes == 0) {
      csv_bytes = tessmer::BuildTagCsv(tags.GetBuffers(), std::numeric_limits<int>::max()).text.size();
    }
    state.ResumeTiming();
    tags.Archive();
  }
  state.SetItemsProcessed(state.iterations() * kArchiveTags * kValuesPerTag);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * csv_bytes));
}
BENCHMARK(BM_Archive)->Arg(100000)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same CSV bytes deflated in memory by zlib alone (gzip wrapper, level 9): the floor that
// formatting and file handling add to.
void BM_DeflateAlone(benchmark::State& state) {
  const std::vector<std::string> messages = Messages(kArchiveTags * kValuesPerTag);
  TagContainer tags(kFolder, kValuesPerTag, 100000, 17);
  for (int id = 0; id < kArchiveTags; ++id) tags.InitTag(id);
  Fill(tags, messages);
  std::string csv = tessmer::BuildTagCsv(tags.GetBuffers(), std::numeric_limits<int>::max()).text;
  std::vector<unsigned char> out(deflateBound(nullptr, csv.size()) + 64);
  size_t compressed = 0;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<unsigned char*>(csv.data());
    z.avail_in = static_cast<uInt>(csv.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    compressed = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kArchiveTags * kValuesPerTag);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * csv.size()));
  state.counters["csv_bytes"] = static_cast<double>(csv.size());
  state.counters["gzip_bytes"] = static_cast<double>(compressed);
}
BENCHMARK(BM_DeflateAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap taken per buffer slot (both sets of buffers, allocated once at InitTag) and per pushed
// value, measured with mallinfo2.
void BM_MemoryPerBufferedValue(benchmark::State& state) {
  constexpr int kTags = 1000, kBufferSize = 100;
  const std::vector<std::string> messages = Messages(4096);
  double per_slot = 0, per_push = 0;
  for (auto _ : state) {
    const size_t start = mallinfo2().uordblks;
    {
      TagContainer tags(kFolder, kBufferSize, 1000000, 17);
      for (int id = 0; id < kTags; ++id) tags.InitTag(id);
      const size_t initialised = mallinfo2().uordblks;
      for (int id = 0; id < kTags; ++id)
        for (int v = 0; v < kBufferSize; ++v) tags.Push(id, messages[(id + v) & 4095]);
      const size_t filled = mallinfo2().uordblks;
      const double slots = kTags * (kBufferSize * 12 / 10);
      per_slot = static_cast<double>(initialised - start) / slots;
      per_push = static_cast<double>(filled - initialised) / (kTags * kBufferSize);
    }
  }
  state.counters["sizeof_slot"] = sizeof(tessmer::TagSample);
  state.counters["heap_per_slot"] = per_slot;
  state.counters["heap_per_push"] = per_push;
}
BENCHMARK(BM_MemoryPerBufferedValue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("SANDBOX_DIR") == nullptr) {
    std::fprintf(stderr, "run inside the sandbox: testsupport/sandbox %s\n", argv[0]);
    return 2;
  }
  // The usual gateway layout: the run directory on a tmpfs, the cache folder elsewhere.
  ::mkdir(Container::run_dir.c_str(), 0755);
  if (::mount("tmpfs", Container::run_dir.c_str(), "tmpfs", 0, "size=256m") != 0)
    std::perror("mount tmpfs on the run directory");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

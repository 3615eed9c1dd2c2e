// Uploads per second of small archives to an HTTP server on loopback, one request per file: each
// iteration puts a batch of files into the folder and runs one upload cycle over it.
#include "tessmer/alarm_upload_thread.h"
#include "tessmer/archive_names.h"
#include "tessmer/upload_thread.h"

#include "testsupport/http_sink.h"
#include "testsupport/process.h"

#include <kestro/log.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Files per timed cycle; the item count and the request checks below are derived from it.
constexpr int kFilesPerCycle = 50;

std::string TempFolder() { return testsupport::MakeTempDir("upload-bench"); }

// name(time) is the archive's name for the time stamp.
template <typename Uploader>
void RunCycles(benchmark::State& state, Uploader& uploader, const std::string& folder,
               const std::function<std::string(long long)>& name, const std::string& content) {
  // Counts on over all iterations, so no name comes twice and the stamps, all of 16 digits, rise
  // in the order the files are written.
  long long n = 0;
  for (auto _ : state) {
    // Writing the batch is kept out of the measured time; only the upload cycle counts.
    state.PauseTiming();
    for (int i = 0; i < kFilesPerCycle; ++i)
      std::ofstream(folder + "/" + name(1000000000000000LL + ++n)) << content;
    state.ResumeTiming();
    // Accepted files are deleted by the cycle, so the next batch meets an empty folder. A failure
    // would end the cycle early and leave files over, which the callers detect by the request
    // count.
    uploader.UploadFiles();
  }
  state.SetItemsProcessed(state.iterations() * kFilesPerCycle);
  std::filesystem::remove_all(folder);
}

void BM_TagArchiveUploads(benchmark::State& state) {
  kestro::log::Init(-1, -1, "bench", kestro::log::Syslog::GetLocalFacility(0));
  testsupport::HttpSink sink;
  const std::string folder = TempFolder();
  // The interval of 60 s plays no part: Start is not called, and RunCycles runs the cycles on this
  // thread.
  UploadThread uploader(folder, 60, sink.Url("/tags"), 5000, {});
  RunCycles(state, uploader, folder, [](long long time) { return tessmer::TagArchiveName(time, 17); },
            std::string(300, 'x'));
  // One request per file: 3 iterations must give 150. The library may call this function several
  // times, but sink and folder are new each time, so the numbers belong together.
  if (sink.RequestCount() != static_cast<size_t>(state.iterations() * kFilesPerCycle))
    state.SkipWithError("requests lost");
}

void BM_AlarmArchiveUploads(benchmark::State& state) {
  kestro::log::Init(-1, -1, "bench", kestro::log::Syslog::GetLocalFacility(0));
  testsupport::HttpSink sink;
  // An alarm is accepted by a body that is valid JSON.
  sink.SetDefaultReply({200, "{}"});
  const std::string folder = TempFolder();
  AlarmUploadThread uploader(folder, 60, sink.Url("/alarms"), 5000, "key");
  RunCycles(state, uploader, folder,
            [](long long time) { return tessmer::AlarmArchiveName(time, 0, 17); },
            "{\"alarmsTrigger\":{\"aid\":\"5\",\"starts\":\"1700000000\"}}\n\n");
  if (sink.RequestCount() != static_cast<size_t>(state.iterations() * kFilesPerCycle))
    state.SkipWithError("requests lost");
}

// Measured by wall clock, because a cycle spends much of its time waiting for the server, which
// CPU time would not show.
BENCHMARK(BM_TagArchiveUploads)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AlarmArchiveUploads)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

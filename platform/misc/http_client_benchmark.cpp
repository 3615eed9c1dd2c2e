// One POST to a loopback sink with a fresh client (a new connection) per request, as skelmo
// makes it.
#include <kestro/http_client.h>

#include "testsupport/http_sink.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_PostFreshClient(benchmark::State& state) {
  testsupport::HttpSink sink;
  std::string response;
  for (auto _ : state) {
    kestro::HttpClient client(sink.Url("/ping"), 5000);
    if (!client.Post("duid=17", &response, "application/x-www-form-urlencoded"))
      state.SkipWithError(response.c_str());
    sink.ClearRequests();
  }
}
BENCHMARK(BM_PostFreshClient)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

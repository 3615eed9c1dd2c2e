// One POST to a loopback sink: with a fresh client per request (as skelmo does: new connection
// each time) and with one client reused (its connection kept alive).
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
BENCHMARK(BM_PostFreshClient)->Unit(benchmark::kMicrosecond)->MaxTime(2.0);

void BM_PostReusedClient(benchmark::State& state) {
  testsupport::HttpSink sink;
  kestro::HttpClient client(sink.Url("/ping"), 5000);
  std::string response;
  for (auto _ : state) {
    if (!client.Post("duid=17", &response, "application/x-www-form-urlencoded"))
      state.SkipWithError(response.c_str());
    sink.ClearRequests();
  }
}
BENCHMARK(BM_PostReusedClient)->Unit(benchmark::kMicrosecond)->MaxTime(2.0);

}  // namespace

// Cost of one evaluation of a compiled alarm condition.
#include <kestro/alarm_condition.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The condition is compiled once, outside the timed loop, so only Check is measured. x runs 0, 1
// and so on to 100, then starts over.
void BM_Check(benchmark::State& state, const std::string& text, double previous) {
  const kestro::AlarmCondition condition(text);
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(condition.Check(x, previous));
    x = x < 100 ? x + 1 : 0;
  }
}
BENCHMARK_CAPTURE(BM_Check, Threshold, std::string("> 50"), 40);
BENCHMARK_CAPTURE(BM_Check, WithPrevious, std::string("x > 50 && abs(x - prev) > 2"), 48);

}  // namespace

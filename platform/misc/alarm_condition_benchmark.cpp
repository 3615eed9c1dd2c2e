// Cost of one evaluation of a compiled alarm condition.
#include <kestro/alarm_condition.h>

#include <benchmark/benchmark.h>

namespace {

void BM_CheckThreshold(benchmark::State& state) {
  const kestro::AlarmCondition condition("> 50");
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(condition.Check(x, 40));
    x = x < 100 ? x + 1 : 0;
  }
}
BENCHMARK(BM_CheckThreshold);

void BM_CheckWithPrevious(benchmark::State& state) {
  const kestro::AlarmCondition condition("x > 50 && abs(x - prev) > 2");
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(condition.Check(x, 48));
    x = x < 100 ? x + 1 : 0;
  }
}
BENCHMARK(BM_CheckWithPrevious);

}  // namespace

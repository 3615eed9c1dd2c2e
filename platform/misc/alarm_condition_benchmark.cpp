// Cost of one evaluation of a compiled alarm condition, compiled on its own and through a pool
// (where texts differing only in their numbers share one compiled form, filled before each
// evaluation with the condition's numbers).
#include <kestro/alarm_condition.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void Run(benchmark::State& state, const kestro::AlarmCondition& condition, double previous) {
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(condition.Check(x, previous));
    x = x < 100 ? x + 1 : 0;
  }
}

void BM_Check(benchmark::State& state, const std::string& text, double previous) {
  Run(state, kestro::AlarmCondition(text), previous);
}

void BM_PooledCheck(benchmark::State& state, const std::string& text, double previous) {
  kestro::AlarmCondition::Pool pool;
  const kestro::AlarmCondition other(text + "1", pool);  // "> 501": the same shape
  Run(state, kestro::AlarmCondition(text, pool), previous);
}

BENCHMARK_CAPTURE(BM_Check, Threshold, std::string("> 50"), 40);
BENCHMARK_CAPTURE(BM_Check, WithPrevious, std::string("x > 50 && abs(x - prev) > 2"), 48);
BENCHMARK_CAPTURE(BM_PooledCheck, Threshold, std::string("> 50"), 40);
BENCHMARK_CAPTURE(BM_PooledCheck, WithPrevious, std::string("x > 50 && abs(x - prev) > 2"), 48);

}  // namespace

// SubscribeCallback over one channel's alarms when no alarm changes state (the common case: no
// Redis round trip, no log line): the cost of parsing the record and evaluating each alarm.
#include "vorndel/alarm_state.h"

#include "testsupport/alarm_definition.h"
#include "vorndel/alarm_transition.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kAlarms = 10;

// Ten alarms on one channel, as LoadAll and the initial state leave them (all inactive); every
// third one a job alarm.
std::vector<Alarm> MakeAlarms() {
  std::vector<Alarm> alarms;
  for (int i = 0; i < kAlarms; ++i) {
    const int job_id = i % 3 == 2 ? 100 + i : 0;
    Alarm alarm(testsupport::AlarmDefinition("alarm/17/" + std::to_string(i),
                                             "x > " + std::to_string(50 + i) + " && abs(x - prev) > 0.5",
                                             job_id, "Alarm " + std::to_string(i)));
    alarm.SetRecord(InitialRecord(alarm));
    alarms.push_back(std::move(alarm));
  }
  return alarms;
}

void BM_SubscribeCallbackNoChange(benchmark::State& state) {
  std::vector<Alarm> alarms = MakeAlarms();
  const std::string message = "23.5,1700000000123,iv=0";
  for (auto _ : state) SubscribeCallback(message, alarms);
  state.SetItemsProcessed(state.iterations() * kAlarms);
  state.counters["ns_per_alarm"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kAlarms,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SubscribeCallbackNoChange)->Unit(benchmark::kNanosecond);

}  // namespace

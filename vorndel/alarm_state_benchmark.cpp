// SubscribeCallback over one channel's alarms when no alarm changes state (the common case: no
// Redis round trip, no log line): the cost of parsing the record and evaluating each alarm.
#include "vorndel/alarm_state.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <benchmark/benchmark.h>

#include <sstream>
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
    std::istringstream json("{\"enable\": true, \"job_id\": " + std::to_string(job_id) +
                            ", \"tag_id\": 1, \"source_key\": \"tag/1\", \"result_key\": \"alarm/17/" +
                            std::to_string(i) + "\", \"message\": \"Alarm " + std::to_string(i) +
                            "\", \"condition\": \"x > " + std::to_string(50 + i) +
                            " && abs(x - prev) > 0.5\", \"level\": 2}");
    boost::property_tree::ptree node;
    boost::property_tree::read_json(json, node);
    Alarm alarm(node);
    alarm.record.Set("active", 0);
    alarm.record.value = 0;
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

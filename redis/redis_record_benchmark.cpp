// RedisRecord::Parse on typical tag records.
#include <kestro/redis_record.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void Parse(benchmark::State& state, const std::string& text) {
  // DoNotOptimize keeps the compiler from dropping the parse as unused work. The record is
  // destroyed at the end of each pass, so that cost is part of the measured time.
  for (auto _ : state) {
    kestro::RedisRecord record = kestro::RedisRecord::Parse(text);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Parse, value_and_time_stamp, std::string("23.5,1700000000123"));
BENCHMARK_CAPTURE(Parse, three_flags, std::string("23.5,1700000000123,nt,iv,ov"));
BENCHMARK_CAPTURE(Parse, alarm_state, std::string("1,1700000000123,nt,desc=pump 1\tline 2,unit=kW"));

}  // namespace

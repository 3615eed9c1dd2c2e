// The periodic requests' timing, stepped: start to start, and at once after a slow answer.
#include "skelmo/ping_schedule.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using skelmo::Clock;
using skelmo::WaitAfterAnswer;

TEST(PingSchedule, NextStartCountsFromTheLastStart) {
  const struct {
    std::chrono::seconds interval;
    std::chrono::milliseconds answer_after;  // from the request's start
    std::chrono::milliseconds wait;
  } cases[] = {
      {120s, 0ms, 120000ms},      // the default: two minutes, start to start
      {60s, 50ms, 59950ms},       // the next one is a minute away, less the answer's time
      {1s, 400ms, 600ms},         // a timer set after the answer would wait 1000 ms
      {1s, 1000ms, 0ms},          // answered as the next start is due
      {1s, 1500ms, 0ms},          // slower than the interval: the next follows at once
      {0s, 10ms, 0ms},            // back to back
  };
  const Clock::time_point started = Clock::time_point() + 1000h;
  for (const auto& c : cases) {
    EXPECT_EQ(WaitAfterAnswer(started, started + c.answer_after, c.interval), c.wait)
        << c.interval.count() << " s, answered after " << c.answer_after.count() << " ms";
  }
}

}  // namespace

#include "quavix/first_connection_retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(FirstConnectionRetry, RetriesWithADoublingWaitUpToAMinuteUntilTheBrokerFirstAccepts) {
  EXPECT_EQ(FirstConnectionRetry::kFirstWait, 2s);
  struct Step {
    bool ever_connected;
    bool retry;
    std::chrono::milliseconds next_wait;
  };
  const std::vector<std::vector<Step>> cases = {
      // The broker is there at the first check: the client is never started again.
      {{true, false, 0s}},
      // A broker that comes up late; once accepted, libmosquitto's own reconnection takes over.
      {{false, true, 4s}, {false, true, 8s}, {false, true, 16s}, {false, true, 32s}, {false, true, 60s},
       {false, true, 60s}, {true, false, 0s}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    FirstConnectionRetry retry;
    for (size_t s = 0; s < cases[c].size(); ++s) {
      const Step& step = cases[c][s];
      const FirstConnectionRetry::Action action = retry.OnWaitEnded(step.ever_connected);
      EXPECT_EQ(action.retry, step.retry) << "case " << c << " step " << s;
      EXPECT_EQ(action.next_wait, step.next_wait) << "case " << c << " step " << s;
    }
  }
}

}  // namespace

// vorndel's health from its facts, and dropped changes counted for the interval after the drop.
#include "vorndel/health.h"

#include <gtest/gtest.h>

namespace {

using vorndel::HealthFacts;

// A fixed time passed in, so the window's edges can be tested to the millisecond.
constexpr std::int64_t kNow = 1800000000000;

// The last case has three problems: the reason spells out the first two in Judge's order and
// counts the third as "+1 more".
TEST(VorndelHealth, EachFactAndTogether) {
  const struct Case {
    HealthFacts facts;
    const char* reason;
  } cases[] = {
      {{false, false, 0, 0}, ""},
      {{false, false, 12, 0}, "12 alarm changes waiting for redis"},
      {{false, false, 0, 3}, "3 alarm changes dropped (queue full)"},
      {{true, false, 0, 0}, "redis subscriber connection down"},
      {{false, true, 0, 0}, "redis command connection down"},
      {{true, true, 5, 0},
       "5 alarm changes waiting for redis; redis subscriber connection down (+1 more)"},
  };
  for (const Case& c : cases) {
    // A new judge per case, since a judge remembers the dropped total it saw.
    vorndel::HealthJudge judge(10000);
    EXPECT_EQ(judge.Judge(c.facts, kNow).Reason(), c.reason);
  }
}

// The total stays at 4, so only the first call sees growth: it still counts at 9999 ms and no
// longer at 10000 ms.
TEST(VorndelHealth, DroppedChangesCountForOneInterval) {
  vorndel::HealthJudge judge(10000);
  HealthFacts facts;
  facts.changes_dropped = 4;
  EXPECT_FALSE(judge.Judge(facts, kNow).ok());
  EXPECT_FALSE(judge.Judge(facts, kNow + 9999).ok());
  EXPECT_TRUE(judge.Judge(facts, kNow + 10000).ok());
}

}  // namespace

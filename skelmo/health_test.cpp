// skelmo's health from its counts: only the last request counts.
#include "skelmo/health.h"

#include <gtest/gtest.h>

namespace {

TEST(SkelmoHealth, TheLastRequestDecides) {
  const struct Case {
    PingCounts counts;
    const char* reason;
  } cases[] = {
      {{0, 0, 0, 0, ""}, ""},  // none yet
      {{5, 4, 1, 1800000000000, ""}, ""},
      {{5, 3, 2, 1800000000000, "invalid response"}, "last invalid response"},
      {{1, 0, 1, 0, "request failed: Could not connect to server"},
       "last request failed: Could not connect to server"},
  };
  for (const Case& c : cases) {
    const kestro::status::Health health = SkelmoHealth(c.counts);
    EXPECT_EQ(health.Reason(), c.reason);
    EXPECT_EQ(health.ok(), !*c.reason);
  }
}

}  // namespace

/*
 * Runs one whole sequence: nine waits, so that the cap is seen to hold over three calls, then a
 * reset and two more waits to show the doubling resumes.
 */
#include "quavix/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <vector>

TEST(ReconnectBackoff, DoublesFromOneSecondToAMinuteAndStartsAgainAfterAnAcceptedConnection) {
  ReconnectBackoff backoff;
  std::vector<long> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(static_cast<long>(backoff.Next().count()));
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next().count(), 1000);
  EXPECT_EQ(backoff.Next().count(), 2000);
}

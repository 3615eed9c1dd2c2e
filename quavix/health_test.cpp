// quavix's health from its facts.
#include "quavix/health.h"

#include <gtest/gtest.h>

namespace {

// Runs through the four combinations of the two facts. The last case fixes the order and the "; "
// between two reasons, which a reader of the status sees as one text.
TEST(QuavixHealth, BrokerAndSubscriber) {
  const struct Case {
    bool broker_connected, subscriber_down;
    const char* reason;
  } cases[] = {
      {true, false, ""},
      {false, false, "broker mqtt://10.0.0.5:8883 not accepting the connection"},
      {true, true, "redis subscriber connection down"},
      {false, true,
       "broker mqtt://10.0.0.5:8883 not accepting the connection; redis subscriber connection down"},
  };
  for (const Case& c : cases) {
    const kestro::status::Health health =
        quavix::Judge({c.broker_connected, "10.0.0.5:8883", c.subscriber_down});
    EXPECT_EQ(health.Reason(), c.reason);
    // Healthy is expected exactly when the case names no reason.
    EXPECT_EQ(health.ok(), !*c.reason);
  }
}

}  // namespace

// The back-off of the reconnecting clients: its steps, its cap with and without jitter, and the
// spread of the jitter, with fixed random sources.
#include <kestro/reconnect_backoff.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

using kestro::ReconnectBackoff;
using std::chrono::milliseconds;

namespace {

std::vector<long long> Waits(ReconnectBackoff& backoff, int count) {
  std::vector<long long> waits;
  for (int i = 0; i < count; ++i) waits.push_back(backoff.Next().count());
  return waits;
}

TEST(ReconnectBackoff, DoublesUpToTheCapAndStartsAgainAfterASuccess) {
  const struct {
    ReconnectBackoff::Policy policy;
    double draw;
    std::vector<long long> waits;
  } cases[] = {
      // the Redis subscriber's
      {{milliseconds(100), milliseconds(1000)}, 0.5, {100, 200, 400, 800, 1000, 1000}},
      // quavix's: steps up to 30 s / 1.2 = 25 s, the draw placing each wait in its ±20 % band
      {{milliseconds(1000), milliseconds(30000), 0.2}, 0.5, {1000, 2000, 4000, 8000, 16000, 25000, 25000}},
      {{milliseconds(1000), milliseconds(30000), 0.2}, 0.0, {800, 1600, 3200, 6400, 12800, 20000, 20000}},
      {{milliseconds(1000), milliseconds(30000), 0.2}, 1.0, {1200, 2400, 4800, 9600, 19200, 30000, 30000}},
      // a cap below the first step
      {{milliseconds(5000), milliseconds(3000)}, 0.5, {3000, 3000}},
      {{milliseconds(1000), milliseconds(1000), 0.2}, 1.0, {999, 999}},  // steps of 833 ms
  };
  for (const auto& c : cases) {
    ReconnectBackoff backoff(c.policy, [&c] { return c.draw; });
    const std::vector<long long> waits = Waits(backoff, static_cast<int>(c.waits.size()));
    EXPECT_EQ(waits, c.waits) << c.policy.cap.count() << " " << c.draw;
    backoff.Reset();
    EXPECT_EQ(backoff.Next().count(), c.waits[0]);
  }
}

// A fleet whose members draw differently comes back spread over the band, never beyond the cap.
TEST(ReconnectBackoff, JitterSpreadsTheWaitsOfAFleetWithinTheCap) {
  const ReconnectBackoff::Policy policy{milliseconds(1000), milliseconds(30000), 0.2};
  std::set<long long> at_cap;
  ReconnectBackoff::Random system = ReconnectBackoff::SystemRandom();
  for (int member = 0; member < 50; ++member) {
    ReconnectBackoff backoff(policy, system);
    const std::vector<long long> waits = Waits(backoff, 8);
    for (const long long wait : waits) {
      EXPECT_LE(wait, 30000);
      EXPECT_GE(wait, 800);
    }
    EXPECT_GE(waits.back(), 20000);
    at_cap.insert(waits.back() / 1000);
  }
  EXPECT_GE(at_cap.size(), 5u);  // 50 draws over ten seconds
}

}  // namespace

// The MQTT connection's decisions with time stepped: the report of each end, the waits of the
// back-off through an outage, when the next attempt is due and whether it is announced.
#include "quavix/connection_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using Clock = ConnectionState::Clock;
using Due = ConnectionState::Due;
using Ending = ConnectionState::Ending;

namespace {

ConnectionState Make(std::chrono::seconds longest_wait, double draw = 0.5) {
  return ConnectionState(
      kestro::ReconnectBackoff(ConnectionState::Backoff(longest_wait), [draw] { return draw; }));
}

// Steps of one run, each at its time after the start: an accepted connection, an end (refused or
// not), or the retry timer running out.
struct Step {
  enum Kind { kAccepted, kEnded, kRefused, kRetryTimer } kind;
  std::chrono::milliseconds at;
  // kAccepted: announced; kEnded/kRefused: the report and the wait; kRetryTimer: the answer.
  bool announced = false;
  Ending ending = Ending::kFailed;
  std::chrono::milliseconds wait{0};
  Due due = Due::kNothing;
};

void RunSteps(const std::string& name, ConnectionState state, const std::vector<Step>& steps) {
  const Clock::time_point start{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Clock::time_point now = start + s.at;
    const std::string where = name + ", step " + std::to_string(i);
    switch (s.kind) {
      case Step::kAccepted:
        EXPECT_EQ(state.Accepted(now), s.announced) << where;
        break;
      case Step::kEnded:
      case Step::kRefused: {
        const ConnectionState::Retry retry = state.Ended(now, s.kind == Step::kRefused);
        EXPECT_EQ(retry.ending, s.ending) << where;
        EXPECT_EQ(retry.wait, s.wait) << where;
        EXPECT_EQ(retry.at, now + s.wait) << where;
        break;
      }
      case Step::kRetryTimer:
        EXPECT_EQ(state.RetryDue(now), s.due) << where;
        break;
    }
  }
}

TEST(ConnectionState, OutagesStepByStep) {
  using S = Step;
  // A broker that is not there at the start: every attempt is announced until one is accepted,
  // the waits doubling; the steps stop at 25 s, so with the middle draw no wait passes 30 s.
  RunSteps("never there yet", Make(30s),
      {{S::kEnded, 0ms, false, Ending::kFailed, 1000ms},
       {S::kRetryTimer, 999ms, false, {}, {}, Due::kNothing},
       {S::kRetryTimer, 1000ms, false, {}, {}, Due::kAttemptNotYetConnected},
       {S::kRetryTimer, 1000ms, false, {}, {}, Due::kNothing},  // taken already
       {S::kEnded, 1000ms, false, Ending::kFailed, 2000ms},
       {S::kEnded, 3000ms, false, Ending::kFailed, 4000ms},
       {S::kEnded, 7000ms, false, Ending::kFailed, 8000ms},
       {S::kEnded, 15000ms, false, Ending::kFailed, 16000ms},
       {S::kEnded, 31000ms, false, Ending::kFailed, 25000ms},
       {S::kEnded, 56000ms, false, Ending::kFailed, 25000ms},
       {S::kRetryTimer, 81000ms, false, {}, {}, Due::kAttemptNotYetConnected},
       {S::kAccepted, 81100ms, true},
       {S::kAccepted, 81200ms, false},  // the same connection, told again
       {S::kRetryTimer, 82000ms, false, {}, {}, Due::kNothing}});
  // A connection that was accepted and lost: reported as lost, waits from 1 s again, attempts no
  // longer announced; a refusal is reported as such whatever came before.
  RunSteps("lost and refused", Make(30s),
      {{S::kAccepted, 0ms, true},
       {S::kEnded, 5000ms, false, Ending::kLost, 1000ms},
       {S::kRetryTimer, 6000ms, false, {}, {}, Due::kAttempt},
       {S::kRefused, 6010ms, false, Ending::kRefused, 2000ms},
       {S::kRetryTimer, 6700ms, false, {}, {}, Due::kNothing},  // a refusal is not asked again at once
       {S::kRetryTimer, 8010ms, false, {}, {}, Due::kAttempt},
       {S::kEnded, 8020ms, false, Ending::kFailed, 4000ms},
       {S::kAccepted, 12100ms, true},
       {S::kEnded, 13000ms, false, Ending::kLost, 1000ms}});
  // mqtt_reconnect_max_sec 5: steps up to 5 s / 1.2.
  RunSteps("short cap", Make(5s),
      {{S::kEnded, 0ms, false, Ending::kFailed, 1000ms},
       {S::kEnded, 1000ms, false, Ending::kFailed, 2000ms},
       {S::kEnded, 3000ms, false, Ending::kFailed, 4000ms},
       {S::kEnded, 7000ms, false, Ending::kFailed, 4166ms},
       {S::kEnded, 12000ms, false, Ending::kFailed, 4166ms}});
  // A draw in the upper half of the band: 10 % above each step, 27.5 s at the top.
  RunSteps("upper draw", Make(30s, 0.75),
      {{S::kEnded, 0ms, false, Ending::kFailed, 1100ms},
       {S::kEnded, 0ms, false, Ending::kFailed, 2200ms},
       {S::kEnded, 0ms, false, Ending::kFailed, 4400ms},
       {S::kEnded, 0ms, false, Ending::kFailed, 8800ms},
       {S::kEnded, 0ms, false, Ending::kFailed, 17600ms},
       {S::kEnded, 0ms, false, Ending::kFailed, 27500ms}});
}

TEST(ConnectionState, CountsAcceptedConnections) {
  ConnectionState state = Make(30s);
  EXPECT_FALSE(state.ever_connected());
  state.Ended(Clock::time_point{}, false);
  EXPECT_EQ(state.connections(), 0u);
  for (int i = 0; i < 3; ++i) {
    state.Accepted(Clock::time_point{});
    EXPECT_TRUE(state.accepted());
    state.Ended(Clock::time_point{}, false);
    EXPECT_FALSE(state.accepted());
  }
  EXPECT_EQ(state.connections(), 3u);
  EXPECT_TRUE(state.ever_connected());
}

TEST(ConnectionState, AnAcceptedConnectionSaysHowLongTheBrokerWasAway) {
  ConnectionState state = Make(30s);
  const Clock::time_point t0{};
  const struct {
    std::chrono::milliseconds ended_at;  // < 0: nothing ended before this connection
    std::chrono::milliseconds accepted_at;
    const char* lasted;
  } outages[] = {
      {-1ms, 0ms, ""},              // the first attempt at start was accepted
      {5000ms, 8200ms, "3.2 s"},    // lost, then attempts failed: from the loss
      {10000ms, 75000ms, "1 min 5 s"},
  };
  for (const auto& o : outages) {
    if (o.ended_at >= 0ms) {
      state.Ended(t0 + o.ended_at, false);
      state.Ended(t0 + o.ended_at + 1000ms, true);  // a refusal later does not move the start
    }
    EXPECT_TRUE(state.Accepted(t0 + o.accepted_at));
    EXPECT_EQ(state.outage_lasted(), o.lasted);
  }
  // Never there at the start: the outage runs from the first failed attempt.
  ConnectionState late = Make(30s);
  late.Ended(t0 + 100ms, false);
  late.Accepted(t0 + 12100ms);
  EXPECT_EQ(late.outage_lasted(), "12.0 s");
}

}  // namespace

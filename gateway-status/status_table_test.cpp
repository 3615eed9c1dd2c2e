// The judgement of a status by its age and the two layouts, without Redis.
#include "gateway-status/status_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using gateway_status::DaemonStatus;
using gateway_status::State;

// Ages in these tests are taken from this fixed millisecond time, so the results do not depend on
// the system clock.
constexpr std::int64_t kNow = 1800000000000;

// The age becomes an absolute "updated" time before kNow, so a negative age gives a time in the
// future. "started" lies 3723000 ms back, which is 1 h 2 min 3 s.
DaemonStatus Status(const std::string& daemon, std::int64_t age_ms, int interval_sec = 10) {
  return {daemon,
          {{"pid", "42"},
           {"version", "2.2.6"},
           {"started", std::to_string(kNow - 3723000)},
           {"updated", std::to_string(kNow - age_ms)},
           {"interval_sec", std::to_string(interval_sec)},
           {"values_received", "1000"},
           {"last_tag_upload", std::to_string(kNow - 5000)},
           {"last_alarm_upload", "0"}}};
}

// The limit itself still counts as ok: with a 10 s interval, 2 * 10 * 1000 = 20000 ms passes and
// 20001 does not, and a 1 s interval moves the limit to 2000 ms. An "updated" that is absent or
// not a number gives missing, not stale.
TEST(StatusTable, JudgesByTheAgeAgainstTwoIntervals) {
  struct Case {
    DaemonStatus status;
    State state;
  } cases[] = {
      {Status("a", 0), State::kOk},
      {Status("a", 20000), State::kOk},
      {Status("a", 20001), State::kStale},
      {Status("a", 2001, 1), State::kStale},
      {Status("a", -5000), State::kOk},  // a clock a little ahead
      {{"a", {}}, State::kMissing},
      {{"a", {{"pid", "42"}}}, State::kMissing},
      {{"a", {{"updated", "soon"}}}, State::kMissing},
  };
  for (const Case& c : cases) {
    // back() on an empty container is undefined, so the status without fields gets a label of its
    // own.
    SCOPED_TRACE(c.status.fields.empty() ? "no hash" : c.status.fields.back().second);
    EXPECT_EQ(gateway_status::Judge(c.status, kNow), c.state);
  }
}

// At most two units are shown and the remainder is cut off, not rounded: 59999 ms stays "59 s",
// and 3723000 ms drops its last 3 s.
TEST(StatusTable, Durations) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 ms"},       {999, "999 ms"},        {1000, "1 s"},          {59999, "59 s"},
      {60000, "1 min 0 s"}, {3723000, "1 h 2 min"}, {90000000, "1 d 1 h"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(gateway_status::Duration(ms), text);
}

TEST(StatusTable, TableShowsStateAgeAndCountersWithTimesAsAges) {
  std::ostringstream out;
  gateway_status::PrintTable({Status("tessmer", 1500), Status("quavix", 60000), {"vorndel", {}}},
                             kNow, out);
  const std::string text = out.str();
  EXPECT_NE(text.find("tessmer  ok       1 s        42       2.2.6    1 h 2 min\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("quavix   stale    1 min 0 s"), std::string::npos) << text;
  EXPECT_NE(text.find("vorndel  missing  -\n"), std::string::npos) << text;
  // The upload time 5000 ms before kNow is shown as an age, while a stored 0 means that no upload
  // has happened and reads "never".
  EXPECT_NE(text.find("  values_received 1000   last_tag_upload 5 s ago   last_alarm_upload never\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("interval_sec"), std::string::npos) << "row fields are not repeated: " << text;
  EXPECT_EQ(gateway_status::ExitStatus({Status("tessmer", 1500)}, kNow), 0);
  // One stale daemon is enough to turn the exit status to 1.
  EXPECT_EQ(gateway_status::ExitStatus({Status("tessmer", 1500), Status("quavix", 60000)}, kNow), 1);
}

TEST(StatusTable, JsonKeepsNumbersAsNumbersAndEscapesText) {
  std::ostringstream out;
  gateway_status::PrintJson(
      {{"tessmer", {{"updated", std::to_string(kNow - 250)}, {"version", "2.\"2\"\n"}, {"n", "-3"}}},
       {"skelmo", {}}},
      kNow, out);
  EXPECT_EQ(out.str(),
            "{\"tessmer\": {\"state\": \"ok\", \"age_ms\": 250, \"fields\": {\"updated\": " +
                std::to_string(kNow - 250) +
                ", \"version\": \"2.\\\"2\\\"\\u000a\", \"n\": -3}}, "
                "\"skelmo\": {\"state\": \"missing\", \"age_ms\": null, \"fields\": {}}}\n");
}

}  // namespace

// The health's reason line, the growth of a count within the last interval, and durations.
#include <kestro/status_health.h>

#include <gtest/gtest.h>

namespace {

using kestro::status::Health;
using kestro::status::RecentIncrease;

TEST(StatusHealth, ReasonNamesTwoProblemsAndCountsTheOthers) {
  EXPECT_TRUE(Health().Problem(false, "x").ok());
  EXPECT_STREQ(Health().State(), "ok");
  EXPECT_EQ(Health().Reason(), "");
  Health one;
  one.Problem(false, "not this").Problem(true, "broker down");
  EXPECT_STREQ(one.State(), "degraded");
  EXPECT_EQ(one.Reason(), "broker down");
  Health four;
  four.Problem(true, "a").Problem(true, "b").Problem(true, "c").Problem(true, "d");
  EXPECT_EQ(four.Reason(), "a; b (+2 more)");
}

TEST(StatusHealth, ReasonIsOneBoundedLine) {
  EXPECT_EQ(Health().Problem(true, "failed:\nnext\tline\x7f").Reason(), "failed: next line ");
  // Cut before a character that would not fit whole.
  const std::string long_text = std::string(Health::kMaxReasonBytes - 4, 'x') + "\xc3\xa9\xc3\xa9z";
  const std::string reason = Health().Problem(true, long_text).Reason();
  EXPECT_EQ(reason, std::string(Health::kMaxReasonBytes - 4, 'x') + "...");
  EXPECT_LE(Health().Problem(true, std::string(1000, 'y')).Reason().size(), Health::kMaxReasonBytes);
}

TEST(StatusHealth, RecentIncreaseReportsAGrowthForOneWindow) {
  // Updates every 10 s, a window of 10 s: each growth is reported by the one update after it.
  RecentIncrease recent(10000);
  struct Step {
    std::int64_t now_ms;
    unsigned long long count;
    unsigned long long expected;
  } steps[] = {
      {0, 0, 0},       {10000, 0, 0},   {20000, 5, 5},  {30000, 5, 0},
      {40000, 7, 2},   {45000, 7, 2},   // a write at the stop, soon after
      {50000, 7, 0},   {60000, 9, 2},   {60000, 12, 3}, {70001, 12, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now_ms);
    EXPECT_EQ(recent.Update(step.count, step.now_ms), step.expected);
  }
}

TEST(StatusHealth, Durations) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 ms"},       {999, "999 ms"},        {1000, "1 s"},          {59999, "59 s"},
      {60000, "1 min 0 s"}, {3723000, "1 h 2 min"}, {90000000, "1 d 1 h"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(kestro::status::Duration(ms), text);
}

}  // namespace

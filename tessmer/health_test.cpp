// tessmer's health from its facts: each problem alone, a folder at the 90 % line, counts that grew
// within the last interval only, and several problems at once.
#include "tessmer/health.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using tessmer::HealthFacts;
using tessmer::HealthJudge;

// Large enough that subtracting some seconds leaves a positive stamp; 0 would mean that no upload
// is failing.
constexpr std::int64_t kNow = 1800000000000;
constexpr std::int64_t kInterval = 10000;

// Default facts report no problem, so a case shows only what its change sets.
HealthFacts With(const std::function<void(HealthFacts&)>& change) {
  HealthFacts facts;
  change(facts);
  return facts;
}

TEST(TessmerHealth, EachFactAlone) {
  const struct Case {
    const char* name;
    HealthFacts facts;
    const char* reason;  // empty: ok
  } cases[] = {
      {"nothing wrong", HealthFacts(), ""},
      {"subscriber", With([](HealthFacts& f) { f.subscriber_down = true; }),
       "redis subscriber connection down"},
      {"tag uploads", With([](HealthFacts& f) { f.tag_failing_since_ms = kNow - 95000; }),
       "tag uploads failing for 1 min 35 s"},
      {"alarm uploads", With([](HealthFacts& f) { f.alarm_failing_since_ms = kNow + 5; }),
       "alarm uploads failing for 0 ms"},  // a failure stamped a little later than now
      {"folder at 90 %", With([](HealthFacts& f) { f.tag_folder = {900, 1000}; }), ""},
      {"folder above 90 %", With([](HealthFacts& f) { f.tag_folder = {901, 1000}; }),
       "tag folder at 90 % of its limit"},
      {"alarm folder over", With([](HealthFacts& f) { f.alarm_folder = {3000, 1000}; }),
       "alarm folder at 300 % of its limit"},
      {"unbounded folder", With([](HealthFacts& f) { f.tag_folder = {1ULL << 40, 0}; }), ""},
      {"overwritten", With([](HealthFacts& f) { f.values_overwritten = 120; }),
       "120 values overwritten in full buffers"},
      {"alarms refused", With([](HealthFacts& f) { f.alarms_refused = 3; }),
       "3 alarm events refused (queue full)"},
      {"archives", With([](HealthFacts& f) { f.archive_failures = 2; }), "2 archive writes failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh judge for each case keeps counts from carrying over. It measures growth from zero,
    // so a first total of 120 is reported in full.
    HealthJudge judge(kInterval);
    const kestro::status::Health health = judge.Judge(c.facts, kNow);
    EXPECT_EQ(health.Reason(), c.reason);
    EXPECT_STREQ(health.State(), *c.reason ? "degraded" : "ok");
  }
}

// One judge sees five rounds, an interval apart. The overwritten total goes 0, 50, 50, 60, 60, and
// the reports follow its growth: none, 50, none, 10, none.
TEST(TessmerHealth, CountsMakeItDegradedForTheIntervalAfterTheyGrew) {
  HealthJudge judge(kInterval);
  HealthFacts facts;
  EXPECT_TRUE(judge.Judge(facts, kNow).ok());
  facts.values_overwritten = 50;
  EXPECT_EQ(judge.Judge(facts, kNow + kInterval).Reason(), "50 values overwritten in full buffers");
  // The total is still 50 here; a round exactly one interval after the growth no longer reports
  // it.
  EXPECT_TRUE(judge.Judge(facts, kNow + 2 * kInterval).ok()) << "no new overwrite";
  facts.values_overwritten = 60;
  facts.archive_failures = 1;
  // The archive failure comes first because Judge checks it before the overwritten values,
  // whatever order the facts were set in.
  EXPECT_EQ(judge.Judge(facts, kNow + 3 * kInterval).Reason(),
            "1 archive writes failed; 10 values overwritten in full buffers");
  EXPECT_TRUE(judge.Judge(facts, kNow + 4 * kInterval).ok());
}

// Upload failures have no window: the age is worked out anew from the stamp in each round, giving
// 10, 20 and 30 s, and only a stamp of 0 ends the report.
TEST(TessmerHealth, UploadsFailingStayDegradedUntilAccepted) {
  HealthJudge judge(kInterval);
  HealthFacts facts;
  facts.tag_failing_since_ms = kNow;
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(judge.Judge(facts, kNow + i * kInterval).Reason(),
              "tag uploads failing for " + std::to_string(10 * i) + " s");
  facts.tag_failing_since_ms = 0;  // accepted again
  EXPECT_TRUE(judge.Judge(facts, kNow + 4 * kInterval).ok());
}

// Four problems hold at once. The reason spells out the first two that Judge adds and counts the
// others, the alarm uploads and the tag folder (95 * 100 = 9500, above 100 * 90 = 9000), as "+2
// more".
TEST(TessmerHealth, TheMostImportantProblemsComeFirst) {
  HealthJudge judge(kInterval);
  HealthFacts facts;
  facts.subscriber_down = true;
  facts.tag_failing_since_ms = kNow - 1000;
  facts.alarm_failing_since_ms = kNow - 2000;
  facts.tag_folder = {95, 100};
  EXPECT_EQ(judge.Judge(facts, kNow).Reason(),
            "redis subscriber connection down; tag uploads failing for 1 s (+2 more)");
}

}  // namespace

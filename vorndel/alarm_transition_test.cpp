// The alarm transitions stepped through tables, without a server: which arriving records change
// an alarm's state, the state record that is then stored and published (as its exact text), the
// log text, and the alarm taking each change as its state (Commit).
#include "vorndel/alarm_transition.h"

#include "testsupport/alarm_definition.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kestro::RecordText;
using kestro::RedisRecord;

// An alarm on "alarm/17/1" as InitialState leaves it when Redis holds no record for it.
Alarm MakeAlarm(const std::string& condition, int job_id = 0, const std::string& message = "Hot") {
  Alarm alarm(testsupport::AlarmDefinition("alarm/17/1", condition, job_id, message));
  alarm.SetRecord(InitialRecord(alarm));
  return alarm;
}

// One arriving record and what it does to the alarm: no change (stored is null), or the record
// text stored and published and the text logged.
struct Step {
  const char* arriving;
  const char* stored;
  const char* log;
};

// Steps the alarm through the records, each change committed, so the next is decided from it.
void RunSteps(Alarm& alarm, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arriving);
    std::optional<AlarmChange> change = NextChange(alarm, RedisRecord::Parse(step.arriving));
    if (step.stored == nullptr) {
      EXPECT_FALSE(change) << RecordText(change->record);
      continue;
    }
    ASSERT_TRUE(change);
    EXPECT_EQ(RecordText(change->record), step.stored);
    EXPECT_EQ(change->log_text, step.log);
    const PendingChange pending = Commit(alarm, std::move(*change));
    EXPECT_EQ(pending.key, "alarm/17/1");
    EXPECT_EQ(RecordText(pending.change.record), step.stored);
    EXPECT_EQ(pending.change.log_text, step.log);
    EXPECT_EQ(RecordText(alarm.record()), step.stored);
  }
}

TEST(AlarmTransitionTest, InitialRecordIsInactiveAndCarriesTheDefinition) {
  EXPECT_EQ(RecordText(MakeAlarm("> 50").record()),
            "0,0,active=0,condition=> 50,description=Pump\t left,job_id=0,level=2,message=Hot,tag_id=1");
  EXPECT_EQ(RecordText(MakeAlarm("> 50", 12, "Job").record()),
            "0,0,active=0,condition=> 50,description=Pump\t left,job_id=12,level=2,message=Job,tag_id=1");
}

TEST(AlarmTransitionTest, ValueAlarmFollowsItsConditionAndSkipsNotTopicalRecordsAndNaN) {
  Alarm alarm = MakeAlarm("> 50");
  RunSteps(alarm, {
                      {"40,100", nullptr, nullptr},
                      {"55.5,200",
                       "1,200,active=1,condition=> 50,description=Pump\t left,job_id=0,level=2,message=Hot,"
                       "tag_id=1,val=55.5",
                       "Hot (Active): (> 50 at x=55.5 -> 1)"},
                      {"60,300", nullptr, nullptr},     // still active
                      {"20,400,nt", nullptr, nullptr},  // would end it, were it taken
                      {"70,450,nt,iv", nullptr, nullptr},
                      {"nan,460", nullptr, nullptr},  // "> 50 at x=nan -> 0" would end it
                      {"0.1,500",
                       "0,500,active=0,condition=> 50,description=Pump\t left,job_id=0,level=2,message=Hot,"
                       "tag_id=1,val=0.10000000000000001",
                       "Hot (Inactive): (> 50 at x=0.1 -> 0)"},
                      {"60,600,nt", nullptr, nullptr},  // would start it, were it taken
                  });
}

TEST(AlarmTransitionTest, JobAlarmIsActiveWhileRecordsAreNotTopical) {
  Alarm alarm = MakeAlarm("> 50", 12, "Job");
  RunSteps(alarm, {
                      {"60,100", nullptr, nullptr},  // its condition plays no part
                      {"20,400,nt",
                       "1,400,active=1,condition=> 50,description=Pump\t left,job_id=12,level=2,message=Job,"
                       "tag_id=1,val=20",
                       "Job (Active)"},
                      {"70,450,nt,iv", nullptr, nullptr},
                      {"0.1,500",
                       "0,500,active=0,condition=> 50,description=Pump\t left,job_id=12,level=2,message=Job,"
                       "tag_id=1,val=0.10000000000000001",
                       "Job (Inactive)"},
                  });
}

// A restarted alarm continues from its stored record: no second report while it stays active, and
// fields the record carries are kept.
TEST(AlarmTransitionTest, StoredRecordIsContinued) {
  Alarm alarm = MakeAlarm("> 50");
  alarm.SetRecord(RedisRecord::Parse("1,500,active=1,message=Hot,val=55,extra=kept"));
  RunSteps(alarm, {
                      {"60,600", nullptr, nullptr},
                      {"40,700",
                       "0,700,active=0,condition=> 50,description=Pump\t left,extra=kept,job_id=0,level=2,"
                       "message=Hot,tag_id=1,val=40",
                       "Hot (Inactive): (> 50 at x=40 -> 0)"},
                  });
}

// prev is the value of the last change of state, not that of the last record seen.
TEST(AlarmTransitionTest, PreviousIsTheValueOfTheLastChange) {
  Alarm alarm = MakeAlarm("x != prev");
  RunSteps(alarm, {
                      {"5,1",
                       "1,1,active=1,condition=x != prev,description=Pump\t left,job_id=0,level=2,"
                       "message=Hot,tag_id=1,val=5",
                       "Hot (Active): (x != prev at x=5 -> 1)"},
                      {"6,2", nullptr, nullptr},
                      {"6,3", nullptr, nullptr},  // 6 != 6 would end it
                      {"5,4",
                       "0,4,active=0,condition=x != prev,description=Pump\t left,job_id=0,level=2,"
                       "message=Hot,tag_id=1,val=5",
                       "Hot (Inactive): (x != prev at x=5 -> 0)"},
                  });
}

TEST(AlarmTransitionTest, ValIsTheLexicalCastOfTheArrivingValue) {
  const std::pair<const char*, const char*> cases[] = {{"25.5,1", "25.5"},
                                                       {"0.1,1", "0.10000000000000001"},
                                                       {"1e300,1", "1.0000000000000001e+300"},
                                                       {"inf,1", "inf"},
                                                       {"-7,1", "-7"}};
  for (const auto& [arriving, val] : cases) {
    const std::optional<AlarmChange> change = NextChange(MakeAlarm("x == x"), RedisRecord::Parse(arriving));
    ASSERT_TRUE(change) << arriving;
    EXPECT_EQ(change->record.fields.at("val"), val) << arriving;
  }
}

// What a stored record needs to be the alarm's state: "active" an integer (or none) and, where the
// condition takes it as prev, "val" a number (or none). Text after a number fails here, unlike in
// the record text's own value and time stamp: the fields are converted whole.
TEST(AlarmTransitionTest, StoredRecordThatCannotBeTheState) {
  const struct {
    const char* stored;
    int job_id;
    const char* problem;
    bool active;
  } rows[] = {
      {"1,5,active=1,val=55", 0, "", true},
      {"12abc,5xyz,active=+2,val=-inf,level=high,job_id=x", 0, "", true},
      {"0,0,active=0,val=nan", 0, "", false},
      {"1,5", 0, "", false},  // no "active": inactive
      {"1,5,active=zz,val=qq", 0, R"("active" is "zz", not an integer; "val" is "qq", not a number)", false},
      {"1,5,active=1,val=qq", 0, R"("val" is "qq", not a number)", true},
      {"1,5,active=1,val=", 0, R"("val" is "", not a number)", true},
      {"1,5,active=1,val=12abc", 0, R"("val" is "12abc", not a number)", true},
      {"1,5,active=1,val=qq", 12, "", true},  // a job alarm does not read "val"
      {"1,5,active=zz,val=qq", 12, R"("active" is "zz", not an integer)", false},
      {"1,5,active=", 12, R"("active" is "", not an integer)", false},
      {"1,5,active=1.0", 0, R"("active" is "1.0", not an integer)", false},
      {"1,5,active=99999999999", 0, R"("active" is "99999999999", not an integer)", false},
      {"1,5,active= 1", 0, R"("active" is " 1", not an integer)", false},
      {"1,5,active=\x1b[2J\xff", 0, R"("active" is "\x1b[2J\xff", not an integer)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored);
    const RedisRecord stored = RedisRecord::Parse(row.stored);
    EXPECT_EQ(StateRecordProblem(MakeAlarm("> 50", row.job_id), stored), row.problem);
    EXPECT_EQ(ActiveState(stored).value_or(false), row.active);
    EXPECT_EQ(ActiveState(stored).has_value(), std::string(row.problem).find("\"active\"") == std::string::npos);
  }
}

TEST(AlarmTransitionTest, StoredStateThatDoesNotConvertThrows) {
  struct Case {
    const char* stored;
    int job_id;
    const char* arriving;
  } const cases[] = {
      {"0,0,active=x", 0, "60,1"},
      {"0,0,active=0,val=abc", 0, "60,1"},
      {"0,0,active=x", 12, "60,1,nt"},
  };
  for (const Case& c : cases) {
    Alarm alarm = MakeAlarm("> 50", c.job_id);
    alarm.SetRecord(RedisRecord::Parse(c.stored));
    EXPECT_THROW(NextChange(alarm, RedisRecord::Parse(c.arriving)), boost::bad_lexical_cast) << c.stored;
  }
}

}  // namespace

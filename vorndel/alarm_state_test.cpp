// The alarm state records against a real Redis, through vorndel's own process-wide client and
// record cache: start-up restore or creation, and what SubscribeCallback stores, publishes and
// logs, also when Redis fails. The transitions themselves are stepped in alarm_transition_test.
#include "vorndel/alarm_state.h"

#include "common/config.h"
#include "testsupport/alarm_definition.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "vorndel/options.h"
#include "vorndel/alarm_transition.h"
#include "vorndel/process_objects.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <syslog.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using kestro::RecordText;
using Clock = std::chrono::steady_clock;

// An alarm as LoadAll builds it from one object of the definitions file.
Alarm MakeAlarm(const std::string& result_key, const std::string& condition, int job_id = 0,
                const std::string& message = "Hot") {
  return Alarm(testsupport::AlarmDefinition(result_key, condition, job_id, message));
}

// Every message published on "alarm/*", as a subscriber of its own sees it.
class Watcher {
 public:
  Watcher() : client_(io_, "test-watch") {
    kestro::redis::UseGatewaySocket(client_);
    client_.PSubscribe("alarm/*", [this](std::string_view channel, std::string_view message) {
      if (channel == "alarm/sync") {
        synced_ = message;
      } else {
        messages_.push_back(std::string(channel) + " " + std::string(message));
      }
    });
    if (!client_.Start()) throw std::runtime_error("watcher cannot connect");
  }

  // Whatever was published before the call: a marker published after it arrives after them.
  std::vector<std::string> Take(const testsupport::RedisServer& server) {
    const std::string marker = std::to_string(++sync_count_);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    auto next_publish = Clock::now();
    while (synced_ != marker && Clock::now() < deadline) {
      // Published again until it arrives: the first ones may come before the subscription does.
      if (Clock::now() >= next_publish) {
        server.Publish("alarm/sync", marker);
        next_publish = Clock::now() + std::chrono::milliseconds(10);
      }
      io_.poll();
      io_.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (synced_ != marker) throw std::runtime_error("watcher saw no marker");
    std::vector<std::string> taken;
    taken.swap(messages_);
    return taken;
  }

 private:
  boost::asio::io_service io_;
  kestro::redis::Client client_;
  std::vector<std::string> messages_;
  std::string synced_;
  int sync_count_ = 0;
};

class AlarmStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testsupport::RedisServer();
    server_->Start();
    kestro::redis::UseGatewaySocket(redis_client);
    ASSERT_TRUE(redis_client.Start());
  }
  static void TearDownTestSuite() {
    redis_client.Stop();
    delete server_;
  }

  void SetUp() override {
    ReadOptions("");
    kestro::log::Init(7, -1, "alarm_state_test", LOG_LOCAL0);
    server_->Command({"FLUSHALL"});
    watcher_ = std::make_unique<Watcher>();
    watcher_->Take(*server_);
  }

  static void ReadOptions(const std::string& option_file) {
    testsupport::WriteFile("/etc/vorndel.conf", option_file);
    const char* argv[] = {"vorndel"};
    std::ostringstream out;
    ASSERT_EQ(Config::Parse(VorndelOptions(), 1, argv, out), -1) << out.str();
  }

  std::string Stored(const std::string& key) {
    std::string value;
    return server_->Get(key, &value) ? value : "(none)";
  }
  kestro::RedisRecord StoredRecord(const std::string& key) {
    return kestro::RedisRecord::Parse(Stored(key));
  }

  // Runs what and returns the log lines it wrote, without their time.
  template <typename F>
  static std::vector<std::string> Logged(F what) {
    ::testing::internal::CaptureStderr();
    try {
      what();
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    std::istringstream captured(::testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(captured, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  // Evaluates one message and returns the log lines it wrote.
  std::vector<std::string> Evaluate(const std::string& message, std::vector<Alarm>& alarms) {
    return Logged([&] { SubscribeCallback(message, alarms); });
  }

  // Steps the change store's time from one due probe or store to the next until no change waits
  // (bounded: Redis answers by then); returns the lines logged.
  static std::vector<std::string> StepUntilStored() {
    return Logged([] {
      for (int step = 0; step < 10 && change_store.due(); ++step) change_store.OnDue(*change_store.due());
    });
  }

  // Stops Redis, evaluates the messages, starts Redis again and renews the watcher; returns the
  // lines the evaluation logged.
  std::vector<std::string> EvaluateWhileRedisIsAway(const std::vector<std::string>& messages,
                                                    std::vector<Alarm>& alarms) {
    watcher_.reset();
    server_->Stop();
    std::vector<std::string> lines;
    for (const std::string& message : messages)
      for (std::string& line : Evaluate(message, alarms)) lines.push_back(std::move(line));
    server_->Start();
    watcher_ = std::make_unique<Watcher>();
    watcher_->Take(*server_);
    return lines;
  }

  static testsupport::RedisServer* server_;
  std::unique_ptr<Watcher> watcher_;
};

testsupport::RedisServer* AlarmStateTest::server_ = nullptr;

TEST_F(AlarmStateTest, FreshStartWritesInitialRecordsWithoutPublishing) {
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50"), MakeAlarm("alarm/17/2", "> 50", 12, "Job")};
  ::testing::internal::CaptureStderr();
  for (Alarm& alarm : alarms) InitialState(alarm);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  for (const Alarm& alarm : alarms) {
    const kestro::RedisRecord stored = StoredRecord(alarm.result_key);
    EXPECT_EQ(stored.value, 0);
    EXPECT_EQ(stored.timestamp, 0);
    EXPECT_EQ(stored.fields, alarm.record().fields);
    EXPECT_EQ(alarm.record().value, 0);
  }
  EXPECT_EQ(alarms[0].record().fields,
            (std::map<std::string, std::string>{{"active", "0"}, {"condition", "> 50"},
                                                {"description", "Pump, left"}, {"job_id", "0"},
                                                {"level", "2"}, {"message", "Hot"}, {"tag_id", "1"}}));
  EXPECT_THAT(watcher_->Take(*server_), IsEmpty());
}

// A restart continues from the stored record: an alarm stored active is not reported again while
// it stays active, and fields the record carries are kept.
TEST_F(AlarmStateTest, RestartContinuesFromStoredRecord) {
  server_->Set("alarm/17/1", "1,500,active=1,message=Hot,val=55,extra=kept");
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
  InitialState(alarms[0]);
  EXPECT_EQ(alarms[0].record().value, 1);
  EXPECT_EQ(alarms[0].record().timestamp, 500);
  EXPECT_EQ(alarms[0].record().fields.at("extra"), "kept");
  EXPECT_EQ(StoredRecord("alarm/17/1").timestamp, 500);  // not rewritten

  EXPECT_THAT(Evaluate("60,600", alarms), IsEmpty());
  EXPECT_THAT(watcher_->Take(*server_), IsEmpty());

  EXPECT_THAT(Evaluate("40,700", alarms), ElementsAre("[INFO] MAIN: Hot (Inactive): (> 50 at x=40 -> 0)"));
  const kestro::RedisRecord stored = StoredRecord("alarm/17/1");
  EXPECT_EQ(stored.fields.at("extra"), "kept");
  EXPECT_EQ(stored.fields.at("active"), "0");
  EXPECT_EQ(stored.timestamp, 700);
}

// A stored text that is not record text would otherwise keep the daemon from ever starting, and a
// record that cannot be the alarm's state would fail every evaluation: either is replaced by the
// initial record, said once with the key, and the alarm is raised as usual.
TEST_F(AlarmStateTest, StoredRecordThatIsNoStateStartsOver) {
  const struct {
    const char* stored;
    const char* why;
  } cases[] = {
      {"garbage", "stored text is not a record: stod"},
      {"1,5,active=zz,val=qq", R"("active" is "zz", not an integer; "val" is "qq", not a number)"},
      {"0,0,active=0,val=abc", R"("val" is "abc", not a number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    server_->Set("alarm/17/1", c.stored);
    std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
    EXPECT_THAT(Logged([&] { InitialState(alarms[0]); }),
                ElementsAre(std::string("[WARNING] MAIN: Could not restore the state of alarm alarm/17/1 (") + c.why +
                            "), starting inactive"));
    EXPECT_EQ(RecordText(alarms[0].record()), RecordText(InitialRecord(alarms[0])));
    EXPECT_EQ(StoredRecord("alarm/17/1").fields, InitialRecord(alarms[0]).fields);
    EXPECT_THAT(watcher_->Take(*server_), IsEmpty());  // stored as for a missing one: not published
    EXPECT_THAT(Evaluate("60,1", alarms), ElementsAre("[INFO] MAIN: Hot (Active): (> 50 at x=60 -> 1)"));
    EXPECT_EQ(StoredRecord("alarm/17/1").fields.at("active"), "1");
    watcher_->Take(*server_);
  }
  // What a job alarm does not read may hold anything: the record is continued.
  server_->Set("alarm/17/2", "1,5,active=1,val=qq");
  std::vector<Alarm> job{MakeAlarm("alarm/17/2", "> 50", 12, "Job")};
  EXPECT_THAT(Logged([&] { InitialState(job[0]); }), IsEmpty());
  EXPECT_EQ(job[0].record().fields.at("val"), "qq");
  EXPECT_THAT(Evaluate("60,1", job), ElementsAre("[INFO] MAIN: Job (Inactive)"));
}

TEST_F(AlarmStateTest, ValueAndJobAlarmsOnOneChannel) {
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50"), MakeAlarm("alarm/17/2", "> 50", 12, "Job")};
  for (Alarm& alarm : alarms) InitialState(alarm);

  struct Step {
    const char* message;
    std::vector<std::string> lines;
    std::vector<std::string> published;
  };
  const Step steps[] = {
      {"40,100", {}, {}},
      {"55.5,200",
       {"[INFO] MAIN: Hot (Active): (> 50 at x=55.5 -> 1)"},
       {"alarm/17/1 1,200,active=1,condition=> 50,description=Pump\t left,job_id=0,level=2,"
        "message=Hot,tag_id=1,val=55.5"}},
      {"60,300", {}, {}},  // still active: nothing
      {"20,400,nt",        // a value alarm skips "nt"; a job alarm follows it
       {"[INFO] MAIN: Job (Active)"},
       {"alarm/17/2 1,400,active=1,condition=> 50,description=Pump\t left,job_id=12,level=2,"
        "message=Job,tag_id=1,val=20"}},
      {"70,450,nt,iv", {}, {}},
      {"0.1,500",
       {"[INFO] MAIN: Hot (Inactive): (> 50 at x=0.1 -> 0)", "[INFO] MAIN: Job (Inactive)"},
       {"alarm/17/1 0,500,active=0,condition=> 50,description=Pump\t left,job_id=0,level=2,"
        "message=Hot,tag_id=1,val=0.10000000000000001",
        "alarm/17/2 0,500,active=0,condition=> 50,description=Pump\t left,job_id=12,level=2,"
        "message=Job,tag_id=1,val=0.10000000000000001"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Evaluate(step.message, alarms), step.lines) << step.message;
    // Compared as records: how the writer spells the value is its own business.
    const std::vector<std::string> published = watcher_->Take(*server_);
    ASSERT_EQ(published.size(), step.published.size()) << step.message;
    for (size_t i = 0; i < published.size(); ++i) {
      const std::string& want = step.published[i];
      const std::string& got = published[i];
      const size_t want_space = want.find(' '), got_space = got.find(' ');
      EXPECT_EQ(got.substr(0, got_space), want.substr(0, want_space));
      const kestro::RedisRecord w = kestro::RedisRecord::Parse(want.substr(want_space + 1));
      const kestro::RedisRecord g = kestro::RedisRecord::Parse(got.substr(got_space + 1));
      EXPECT_EQ(g.value, w.value) << step.message;
      EXPECT_EQ(g.timestamp, w.timestamp) << step.message;
      EXPECT_EQ(g.fields, w.fields) << step.message;
      EXPECT_EQ(StoredRecord(got.substr(0, got_space)).fields, w.fields);  // stored as published
    }
  }
}

// Records that start-up would not keep, put in place behind its back: each such alarm fails, the
// next is evaluated all the same.
TEST_F(AlarmStateTest, FailingAlarmDoesNotStopTheNext) {
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50", 0, "A"), MakeAlarm("alarm/17/2", "> 50", 0, "B"),
                            MakeAlarm("alarm/17/3", "> 50", 0, "C")};
  for (Alarm& alarm : alarms) InitialState(alarm);
  alarms[0].SetRecord(kestro::RedisRecord::Parse("0,0,active=x"));
  alarms[1].SetRecord(kestro::RedisRecord::Parse("0,0,active=0,val=abc"));

  for (int round = 0; round < 2; ++round) {  // skipped again: the record stays as it is
    const std::vector<std::string> lines = Evaluate(round == 0 ? "60,1" : "70,2", alarms);
    ASSERT_EQ(lines.size(), round == 0 ? 3u : 2u);
    EXPECT_EQ(lines[0],
              "[INFO] MAIN: Could not validate alarm: bad lexical cast: source type value could "
              "not be interpreted as target");
    EXPECT_THAT(lines[1], HasSubstr("Could not validate alarm: bad lexical cast"));
    if (round == 0) {
      EXPECT_EQ(lines[2], "[INFO] MAIN: C (Active): (> 50 at x=60 -> 1)");
    }
  }
  EXPECT_EQ(StoredRecord("alarm/17/3").fields.at("active"), "1");
}

// Changes decided while Redis is away wait, in order, and are stored and published with their
// own time stamps once Redis answers again (a NaN value leaves the value alarm active).
TEST_F(AlarmStateTest, ChangesWhileRedisIsAwayAreStoredInOrderAfterwards) {
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50"), MakeAlarm("alarm/17/2", "> 50", 12, "Job")};
  for (Alarm& alarm : alarms) InitialState(alarm);
  EXPECT_THAT(Evaluate("60,100", alarms), ElementsAre("[INFO] MAIN: Hot (Active): (> 50 at x=60 -> 1)"));
  EXPECT_EQ(watcher_->Take(*server_).size(), 1u);

  const std::vector<std::string> away =
      EvaluateWhileRedisIsAway({"40,200", "20,300,nt", "75,400", "nan,450", "10,500"}, alarms);
  EXPECT_THAT(away, Contains("[WARNING] MAIN: Alarm changes wait for Redis (at most 1000): Cannot store "
                             "record alarm/17/1: no connection to redis"));
  EXPECT_THAT(away, Not(Contains(HasSubstr("Hot ("))));  // logged once stored
  EXPECT_EQ(change_store.waiting(), 5u);
  EXPECT_EQ(alarms[0].record().fields.at("active"), "0");  // the alarm went on meanwhile
  EXPECT_EQ(alarms[0].record().timestamp, 500);

  EXPECT_THAT(StepUntilStored(),
              ElementsAre(StartsWith("[WARNING] REDIS: Command connection to redis works again after "),
                          "[INFO] MAIN: Hot (Inactive): (> 50 at x=40 -> 0)", "[INFO] MAIN: Job (Active)",
                          "[INFO] MAIN: Hot (Active): (> 50 at x=75 -> 1)", "[INFO] MAIN: Job (Inactive)",
                          "[INFO] MAIN: Hot (Inactive): (> 50 at x=10 -> 0)",
                          "[WARNING] MAIN: Stored 5 alarm changes that waited for Redis for 2.5 s"));
  std::vector<std::string> published;
  for (const std::string& message : watcher_->Take(*server_)) {
    const kestro::RedisRecord r = kestro::RedisRecord::Parse(message.substr(message.find(' ') + 1));
    published.push_back(message.substr(0, message.find(' ')) + " " + std::to_string(r.timestamp) + " active=" +
                        r.fields.at("active"));
  }
  EXPECT_THAT(published, ElementsAre("alarm/17/1 200 active=0", "alarm/17/2 300 active=1", "alarm/17/1 400 active=1",
                                     "alarm/17/2 400 active=0", "alarm/17/1 500 active=0"));
  EXPECT_EQ(StoredRecord("alarm/17/1").timestamp, 500);

  // Nothing waits any more: the next change is stored at once.
  EXPECT_THAT(Evaluate("61,600", alarms), ElementsAre("[INFO] MAIN: Hot (Active): (> 50 at x=61 -> 1)"));
  EXPECT_EQ(StoredRecord("alarm/17/1").timestamp, 600);
}

// While a change waits, Redis is asked once a second; once it answers, the change is stored
// ChangeStore::kSettle later and not before. Time is stepped; Redis is stopped and started.
TEST_F(AlarmStateTest, WaitProbesEachSecondAndStoresTheSettleTimeAfterAnAnswer) {
  using std::chrono::milliseconds;
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
  InitialState(alarms[0]);
  watcher_.reset();
  server_->Stop();
  EXPECT_THAT(Evaluate("60,100", alarms), Contains(HasSubstr("Alarm changes wait for Redis")));
  ASSERT_TRUE(change_store.due());
  const Clock::time_point failed = *change_store.due() - ChangeStore::kProbePeriod;

  const struct {
    milliseconds at;  // since the failed store
    bool redis_up;
    std::optional<milliseconds> due;  // since the failed store; none: nothing waits
    std::vector<std::string> lines;
  } steps[] = {
      {milliseconds(999), false, milliseconds(1000), {}},
      {milliseconds(1000), false, milliseconds(2000), {}},  // no answer: the next probe in a second
      {milliseconds(2000), true, milliseconds(3500), {}},   // answered: the settle time runs
      {milliseconds(3499), true, milliseconds(3500), {}},
      {milliseconds(3500), true, std::nullopt,
       {"[WARNING] REDIS: Command connection to redis works again after ",
        "[INFO] MAIN: Hot (Active): (> 50 at x=60 -> 1)",
        "[WARNING] MAIN: Stored 1 alarm changes that waited for Redis for 3.5 s"}},
  };
  bool redis_up = false;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    if (step.redis_up && !redis_up) {
      server_->Start();
      redis_up = true;
    }
    // The record cache's client ends its own outage (by the real clock) before the changes go.
    const std::vector<std::string> lines = Logged([&] { change_store.OnDue(failed + step.at); });
    ASSERT_EQ(lines.size(), step.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(step.lines[i]));
    if (step.due) {
      ASSERT_TRUE(change_store.due());
      EXPECT_EQ(*change_store.due() - failed, *step.due);
      EXPECT_EQ(change_store.waiting(), 1u);
    } else {
      EXPECT_FALSE(change_store.due());
      EXPECT_EQ(change_store.waiting(), 0u);
    }
  }
  EXPECT_EQ(StoredRecord("alarm/17/1").timestamp, 100);
}

// At most 1000 changes wait; beyond, the oldest go, and the count is logged when the rest is stored.
TEST_F(AlarmStateTest, AtMostAThousandChangesWait) {
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
  InitialState(alarms[0]);
  std::vector<std::string> messages;
  for (int i = 1; i <= 1005; ++i) messages.push_back((i % 2 == 1 ? "60," : "40,") + std::to_string(i));
  const std::vector<std::string> away = EvaluateWhileRedisIsAway(messages, alarms);
  EXPECT_THAT(away, Contains("[WARNING] MAIN: More than 1000 alarm changes wait for Redis: dropping the oldest"));
  EXPECT_EQ(change_store.waiting(), 1000u);

  EXPECT_THAT(StepUntilStored(), Contains("[WARNING] MAIN: Stored 1000 alarm changes that waited for Redis for 2.5 s, 5 "
                                         "older ones dropped"));
  const std::vector<std::string> published = watcher_->Take(*server_);
  ASSERT_EQ(published.size(), 1000u);
  EXPECT_EQ(kestro::RedisRecord::Parse(published.front().substr(published.front().find(' ') + 1)).timestamp, 6);
  EXPECT_EQ(kestro::RedisRecord::Parse(published.back().substr(published.back().find(' ') + 1)).timestamp, 1005);
}

// Stored and published, only the log list failed: the change stands and is not published again.
TEST_F(AlarmStateTest, ChangeWhoseLogListFailedIsNotPublishedAgain) {
  ReadOptions("log_count = 2\n");
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
  InitialState(alarms[0]);
  server_->Command({"DEL", "alarm/17/1:log"});
  server_->Set("alarm/17/1:log", "not a list");
  EXPECT_THAT(Evaluate("60,100", alarms),
              ElementsAre(HasSubstr("Could not validate alarm: Cannot store record alarm/17/1: redis LPUSH")));
  EXPECT_EQ(watcher_->Take(*server_).size(), 1u);
  EXPECT_THAT(Evaluate("61,200", alarms), IsEmpty());
  EXPECT_THAT(watcher_->Take(*server_), IsEmpty());
  EXPECT_EQ(StoredRecord("alarm/17/1").timestamp, 100);
}

TEST_F(AlarmStateTest, MessageThatIsNotRecordTextThrows) {
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
  InitialState(alarms[0]);
  EXPECT_THROW(Evaluate("hello", alarms), std::invalid_argument);
  EXPECT_THROW(Evaluate("60,", alarms), std::invalid_argument);
  EXPECT_EQ(alarms[0].record().fields.at("active"), "0");
}

TEST_F(AlarmStateTest, LogCountReachesTheRecordCache) {
  ReadOptions("log_count = 2\n");
  std::vector<Alarm> alarms{MakeAlarm("alarm/17/1", "> 50")};
  InitialState(alarms[0]);
  for (const char* message : {"60,1", "40,2", "60,3"}) Evaluate(message, alarms);
  EXPECT_EQ(server_->Command({"LLEN", "alarm/17/1:log"}), "2");
}

}  // namespace

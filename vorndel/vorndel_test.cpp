// The vorndel daemon as a whole, in the sandbox with a real Redis: start-up failures, the
// evaluation of published records, restart continuity and the stop signals.
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"
#include "testsupport/status_hash.h"

#include <kestro/redis_record.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Process;
using testsupport::RedisServer;
using namespace std::chrono_literals;

// The daemon's default path for definitions, so the tests need no option to name it.
const char* const kDefinitions = "/etc/vorndel.json";
const char* const kReadyFile = "/var/run/vorndel.ready";

// Builds one alarm definition. The texts are inserted without escaping, so they must not contain
// quotes or backslashes. With the default condition "> 50", a value of 60 switches the alarm on
// and 40 switches it off.
std::string AlarmJson(const std::string& result_key, const std::string& source_key,
                      const std::string& message, int job_id = 0, bool enable = true,
                      const std::string& condition = "> 50") {
  return "{\"enable\": " + std::string(enable ? "true" : "false") + ", \"job_id\": " +
         std::to_string(job_id) + ", \"tag_id\": 1, \"source_key\": \"" + source_key +
         "\", \"result_key\": \"" + result_key + "\", \"message\": \"" + message +
         "\", \"condition\": \"" + condition + "\", \"level\": 1}";
}

void WriteDefinitions(const std::vector<std::string>& alarms) {
  std::string json = "{\"alarms\": [";
  for (size_t i = 0; i < alarms.size(); ++i) json += (i ? "," : "") + alarms[i];
  testsupport::WriteFile(kDefinitions, json + "]}");
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs the real binary against the fixed paths in /etc and /var/run, so tests cannot run side by
// side in one file system. Files left by an earlier test are removed first: a stale ready file
// would make Start return too early, and a stale option file would change the settings.
class VorndelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unlink(kReadyFile);
    ::unlink("/etc/vorndel.conf");
  }

  // Starts the daemon and returns once the ready file exists or the process has ended, so that a
  // failed start is reported at once with its output instead of after the full wait.
  std::unique_ptr<Process> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{testsupport::Binary("vorndel"), "-d", "7", "-R", kReadyFile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto process = std::make_unique<Process>(argv);
    testsupport::WaitUntil([&] { return FileExists(kReadyFile) || !process->Running(); });
    EXPECT_TRUE(FileExists(kReadyFile)) << process->Output();
    return process;
  }

  // Publishes until the line shows: the subscription may still be on its way when the ready file
  // appears. Records that change nothing may be repeated safely.
  bool PublishUntil(const std::string& channel, const std::string& message, Process& process,
                    const std::string& line) {
    // Up to 50 tries of 200 ms each, so about ten seconds before giving up.
    for (int i = 0; i < 50; ++i) {
      redis_.Publish(channel, message);
      if (process.WaitForLine(line, 200ms)) return true;
    }
    return false;
  }

  // A missing key marks the test as failed but does not end it; the empty text is then still
  // parsed.
  kestro::RedisRecord Stored(const std::string& key) {
    std::string text;
    EXPECT_TRUE(redis_.Get(key, &text)) << key;
    return kestro::RedisRecord::Parse(text);
  }

  RedisServer redis_{true};
};

TEST_F(VorndelTest, EvaluatesPublishedRecordsAndStopsOnSigint) {
  redis_.Start();
  // Two enabled alarms share tag/1, one of them bound to job 12; the third listens to another tag
  // and the fourth is disabled.
  WriteDefinitions({AlarmJson("alarm/17/1", "tag/1", "Hot"),
                    AlarmJson("alarm/17/2", "tag/1", "Job", 12),
                    AlarmJson("alarm/17/3", "tag/2", "Other"),
                    AlarmJson("alarm/17/4", "tag/1", "Off", 0, false)});
  auto vorndel = Start();

  // Initial records, stored without a change of state.
  for (const char* key : {"alarm/17/1", "alarm/17/2", "alarm/17/3"})
    EXPECT_EQ(Stored(key).fields.at("active"), "0") << key;
  std::string text;
  EXPECT_FALSE(redis_.Get("alarm/17/4", &text));  // disabled: never written

  ASSERT_TRUE(PublishUntil("tag/1", "60,100", *vorndel, "Hot (Active): (> 50 at x=60 -> 1)"))
      << vorndel->Output();
  // The stored record carries the value and the time stamp of the source record "60,100", not the
  // time of its evaluation.
  const kestro::RedisRecord active = Stored("alarm/17/1");
  EXPECT_EQ(active.fields.at("active"), "1");
  EXPECT_EQ(active.fields.at("val"), "60");
  EXPECT_EQ(active.timestamp, 100);

  redis_.Publish("tag/1", "not a record");  // dropped; the daemon runs on
  ASSERT_TRUE(PublishUntil("tag/1", "60,200,nt", *vorndel, "Job (Active)")) << vorndel->Output();
  ASSERT_TRUE(PublishUntil("tag/1", "40,300", *vorndel, "Job (Inactive)")) << vorndel->Output();

  // Both alarms of tag/1 in the order of the file; the alarm of tag/2 untouched.
  std::vector<std::string> changes;
  // Keeps the text after "MAIN: ", which is six characters long, so that time and level do not
  // enter the comparison.
  for (const std::string& line : vorndel->Lines())
    if (line.find("(Active)") != std::string::npos || line.find("(Inactive)") != std::string::npos)
      changes.push_back(line.substr(line.find("MAIN: ") + 6));
  // An exact list: it also shows that records repeated by PublishUntil log no second change.
  EXPECT_EQ(changes, (std::vector<std::string>{"Hot (Active): (> 50 at x=60 -> 1)", "Job (Active)",
                                               "Hot (Inactive): (> 50 at x=40 -> 0)", "Job (Inactive)"}));
  EXPECT_EQ(Stored("alarm/17/3").fields.at("active"), "0");

  vorndel->Signal(SIGINT);
  EXPECT_EQ(vorndel->Wait(), 0);
  // The process has ended, so its output is complete and no waiting time is needed.
  EXPECT_TRUE(vorndel->WaitForLine("[NOTICE] MAIN: Terminating...", 0ms));
  EXPECT_TRUE(vorndel->WaitForLine("[NOTICE] MAIN: Exit", 0ms));
}

// The status counters after a known load: five records, three changes of state, one alarm left
// active; the last write at the stop.
TEST_F(VorndelTest, StatusCountsRecordsChangesAndActiveAlarms) {
  using testsupport::StatusNumber;
  redis_.Start();
  // The shortest interval in whole seconds, so that the wait for the counters below stays short.
  testsupport::WriteFile("/etc/vorndel.conf", "status_interval_sec = 1\n");
  WriteDefinitions({AlarmJson("alarm/17/1", "tag/1", "Hot"), AlarmJson("alarm/17/2", "tag/2", "Cold")});
  auto vorndel = Start();
  // Waits for the subscriptions instead of using PublishUntil, whose repeated records would upset
  // the exact count.
  ASSERT_TRUE(redis_.WaitForSubscribers("tag/1") && redis_.WaitForSubscribers("tag/2"));
  // Against "> 50": 60 switches on, the second 60 changes nothing, 40 switches off and the last 60
  // switches on again. That makes three changes and leaves the alarm active; the 10 on tag/2 is
  // evaluated but changes nothing.
  for (const char* value : {"60,1", "60,2", "40,3", "60,4"}) redis_.Publish("tag/1", value);
  redis_.Publish("tag/2", "10,5");

  testsupport::StatusFields status;
  ASSERT_TRUE(testsupport::WaitForStatus(
      redis_, "vorndel", [](const auto& f) { return StatusNumber(f, "records_evaluated") == 5; }, &status))
      << vorndel->Output();
  EXPECT_EQ(StatusNumber(status, "state_changes"), 3);
  EXPECT_EQ(StatusNumber(status, "changes_not_stored"), 0);
  EXPECT_EQ(StatusNumber(status, "active_alarms"), 1);

  redis_.Publish("tag/1", "40,6");
  // The second such line, since "40,3" logged the first; waiting for it makes sure the sixth
  // record is evaluated before the signal.
  ASSERT_TRUE(vorndel->WaitForLines("Hot (Inactive)", 2)) << vorndel->Output();
  vorndel->Signal(SIGINT);
  EXPECT_EQ(vorndel->Wait(), 0);
  status = testsupport::ReadStatus(redis_, "vorndel");
  EXPECT_EQ(StatusNumber(status, "records_evaluated"), 6) << "written once more at the stop";
  EXPECT_EQ(StatusNumber(status, "active_alarms"), 0);
}

// An alarm left active must come back active. If it started inactive, 70 would log a new
// "(Active)" line, and 40 would change nothing, so the awaited "(Inactive)" line would not come.
TEST_F(VorndelTest, RestartContinuesFromTheStoredState) {
  redis_.Start();
  WriteDefinitions({AlarmJson("alarm/17/1", "tag/1", "Hot")});
  {
    // The inner block destroys the first process object before the second daemon starts.
    auto vorndel = Start();
    ASSERT_TRUE(PublishUntil("tag/1", "60,100", *vorndel, "Hot (Active)")) << vorndel->Output();
    vorndel->Signal(SIGINT);
    ASSERT_EQ(vorndel->Wait(), 0);
  }
  redis_.Stop();  // the stored state also survives a restart of Redis
  redis_.Start();
  ::unlink(kReadyFile);
  // The ready file was removed just before, so Start waits for the one this second run writes.
  auto vorndel = Start();
  redis_.Publish("tag/1", "70,200");
  ASSERT_TRUE(PublishUntil("tag/1", "40,300", *vorndel, "Hot (Inactive)")) << vorndel->Output();
  EXPECT_EQ(vorndel->CountLines("(Active)"), 0) << vorndel->Output();
  EXPECT_EQ(Stored("alarm/17/1").timestamp, 300);
  vorndel->Signal(SIGINT);
  EXPECT_EQ(vorndel->Wait(), 0);
}

// The exit code for a death by signal is 128 plus its number, here 128 + 15 = 143; neither line of
// the orderly stop may appear.
TEST_F(VorndelTest, SigtermEndsByTheDefaultAction) {
  redis_.Start();
  WriteDefinitions({AlarmJson("alarm/17/1", "tag/1", "Hot")});
  auto vorndel = Start();
  vorndel->Signal(SIGTERM);
  EXPECT_EQ(vorndel->Wait(), 128 + SIGTERM);
  EXPECT_EQ(vorndel->CountLines("Terminating..."), 0);
  EXPECT_EQ(vorndel->CountLines("Exit"), 0);
}

// Covers two ways to have nothing to run: the only alarm is disabled, or the file has no "alarms"
// member at all. Both end with code 0 before the ready file is written.
TEST_F(VorndelTest, NoEnabledAlarmEndsAfterConnecting) {
  redis_.Start();
  for (const std::string& json :
       {std::string("{\"alarms\": [") + AlarmJson("alarm/17/1", "tag/1", "Hot", 0, false) + "]}",
        std::string("{\"other\": 1}")}) {
    testsupport::WriteFile(kDefinitions, json);
    std::string output;
    EXPECT_EQ(testsupport::RunToEnd({testsupport::Binary("vorndel"), "-d", "7", "-R", kReadyFile}, &output), 0);
    EXPECT_NE(output.find("[INFO] MAIN: There are no configured alarm tags to subscribe."), std::string::npos)
        << output;
    EXPECT_FALSE(FileExists(kReadyFile));
  }
}

// Each failure must end the daemon with code 1, log its reason at error level and leave no ready
// file. The definitions are loaded before the connection is tried, so the case without Redis needs
// a valid file to get that far.
TEST_F(VorndelTest, StartUpFailures) {
  struct Case {
    const char* name;
    std::string definitions;  // empty: no file
    bool redis;
    std::string line;
  };
  const std::string good = "{\"alarms\": [" + AlarmJson("alarm/17/1", "tag/1", "Hot") + "]}";
  // In the "bad level" case the first alarm is valid, so one faulty entry is enough to refuse the
  // whole file.
  const Case cases[] = {
      {"missing file", "", true, "[ERR] MAIN: Could not load alarms: /etc/vorndel.json: cannot open file"},
      {"not JSON", "{\"alarms\": [", true, "[ERR] MAIN: Could not load alarms: /etc/vorndel.json(1): "},
      {"bad level", "{\"alarms\": [" + AlarmJson("a", "t", "m") + "," +
                        "{\"enable\": true, \"source_key\": \"s\", \"result_key\": \"r\", "
                        "\"condition\": \"c\", \"level\": \"high\"}]}",
       true, "[ERR] MAIN: Could not load alarms: /etc/vorndel.json: conversion of data"},
      {"bad condition", "{\"alarms\": [" + AlarmJson("a", "t", "m", 0, true, "x >") + "]}", true,
       "[ERR] MAIN: Could not load alarms: /etc/vorndel.json: Invalid alarm condition \"x >\""},
      {"no redis", good, false, "[ERR] MAIN: Could not start connection to redis server"},
  };
  for (const Case& c : cases) {
    // The server is started or stopped only when a case needs the other state, so the first four
    // cases share one run of it.
    if (c.redis && !redis_.running()) redis_.Start();
    if (!c.redis && redis_.running()) redis_.Stop();
    ::unlink(kDefinitions);
    if (!c.definitions.empty()) testsupport::WriteFile(kDefinitions, c.definitions);
    std::string output;
    EXPECT_EQ(testsupport::RunToEnd({testsupport::Binary("vorndel"), "-d", "3", "-R", kReadyFile}, &output), 1)
        << c.name;
    // Looks for the beginning of the message only; the rest is the wording of a library or the
    // system.
    EXPECT_NE(output.find(c.line), std::string::npos) << c.name << ": " << output;
    EXPECT_FALSE(FileExists(kReadyFile)) << c.name;
  }
}

// log_count is declared and unknown is not, so the second line alone causes the refusal. Options
// are read before logging is set up, which is why the output begins with plain "Error: " and not
// with a log prefix.
TEST_F(VorndelTest, UndeclaredOptionFileNameIsRefused) {
  redis_.Start();
  WriteDefinitions({AlarmJson("alarm/17/1", "tag/1", "Hot")});
  testsupport::WriteFile("/etc/vorndel.conf", "log_count = 1\nunknown = 2\n");
  std::string output;
  EXPECT_EQ(testsupport::RunToEnd({testsupport::Binary("vorndel"), "-d", "7"}, &output), 1);
  EXPECT_EQ(output.rfind("Error: ", 0), 0u) << output;
}

}  // namespace

// tessmer end to end in the sandbox: the real binary with its fixed option file
// "/etc/tessmer.conf", its settings file, a real redis-server on the gateway's socket and a real
// HTTP sink on loopback as the cloud.
#include "testsupport/gunzip.h"
#include "testsupport/http_sink.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/tessmer_cloud.h"
#include "testsupport/status_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::HttpSink;
using testsupport::Process;

const char* const kOptionFile = "/etc/tessmer.conf";
const char* const kSettingsFile = "/etc/tessmer.json";
const char* const kTagFolder = testsupport::kTessmerTagFolder;
const char* const kAlarmFolder = testsupport::kTessmerAlarmFolder;
const std::string kApiKey = testsupport::kTessmerApiKey;

// Sorted because a directory iterator promises no order. A folder that does not exist counts as
// empty, which is the state SetUp leaves behind.
std::vector<std::string> Archives(const std::string& folder) {
  std::vector<std::string> names;
  if (std::filesystem::exists(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own redis server and sink, and WriteFiles points the program's settings at
// that sink. Tests hold the process in a local variable, so it is gone before the servers it talks
// to are destroyed.
class TessmerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_.Start();
    // The part "file" marks a tag upload. Only the body "1" makes the program accept one, while an
    // alarm is answered with "{}".
    sink_.SetHandler([](const HttpRequestRecord& r) {
      return r.Part("file") ? HttpReply{200, "1"} : HttpReply{200, "{}"};
    });
    // The folders are fixed paths shared by the tests: an archive left by an earlier test would be
    // uploaded in this one and spoil its counts. For the same reason two of these tests cannot run
    // at once in one sandbox.
    std::filesystem::remove_all(kTagFolder);
    std::filesystem::remove_all(kAlarmFolder);
    WriteFiles(1, 1);
  }

  // Two tags, 100 values per tag archive.
  void WriteFiles(int upload_rate_sec, int archive_rate_sec, const std::string& extra_options = "",
                  bool with_alarm_url = true) {
    testsupport::TessmerSetup setup;
    setup.cloud = sink_.Url("");
    setup.upload_rate_sec = upload_rate_sec;
    setup.archive_rate_sec = archive_rate_sec;
    setup.options = extra_options;
    setup.alarm_url = with_alarm_url;
    testsupport::WriteTessmerFiles(setup);
  }

  std::unique_ptr<Process> Start() { return testsupport::StartTessmer(redis_, 2); }

  // The CSV lines of every tag archive the sink received, and the alarm documents.
  void Received(std::vector<std::string>* lines, std::vector<std::string>* alarms) {
    // Walks all requests since the sink started, in order of arrival, and appends. A second call
    // with the same vectors would therefore list the earlier lines twice.
    for (const auto& r : sink_.Requests()) {
      if (const auto* file = r.Part("file")) {
        EXPECT_EQ("17", r.Part("duid")->content);
        std::string csv;
        EXPECT_TRUE(testsupport::Gunzip(file->content, &csv)) << file->filename;
        size_t start = 0;
        // Only text closed by a line feed counts as a line, so an archive cut off in its last line
        // shows up as a missing line.
        for (size_t end; (end = csv.find('\n', start)) != std::string::npos; start = end + 1)
          lines->push_back(csv.substr(start, end - start));
      } else {
        EXPECT_EQ("/alarms", r.path);
        EXPECT_EQ("17", r.Header("X-Duid"));
        EXPECT_EQ(kApiKey, r.Header("X-Api-Key"));
        alarms->push_back(r.body);
      }
    }
  }

  testsupport::RedisServer redis_;
  HttpSink sink_;
};

// Follows values and alarm events from publish to upload, and checks that each arrives once, that
// other tags and devices are left out, and that the files are gone afterwards.
TEST_F(TessmerTest, PublishedValuesAndAlarmEventsReachTheCloud) {
  auto tessmer = Start();
  redis_.Publish("tag/1", "23.5,900");
  redis_.Publish("tag/2", "7,903,nt");
  redis_.Publish("tag/9", "1,1");  // not configured
  redis_.Publish("alarm/17/5", "1,1700000000,description=Pump 1 failed");
  redis_.Publish("alarm/18/5", "1,1700000001");  // another device's alarm

  ASSERT_TRUE(sink_.WaitForRequests(2, 15s)) << tessmer->Output();
  // A value and an event sent now are uploaded in a later cycle of each uploader, after the
  // older archives, which would come again first had they been kept: nothing came twice.
  redis_.Publish("tag/1", "24,910");
  redis_.Publish("alarm/17/6", "0,1700000002,active=0");
  ASSERT_TRUE(sink_.WaitForRequests(4, 15s)) << tessmer->Output();
  std::vector<std::string> lines, alarms;
  Received(&lines, &alarms);
  // How the values fall into archives depends on timing, and "1,24" arrives after "2,7" because it
  // is published later. Sorting makes the comparison independent of both.
  std::sort(lines.begin(), lines.end());
  // The record "7,903,nt" on tag/2 becomes "2,7,0,903": the flag turns the quality to 0, and the
  // time stamp moves to the end. Tag 9 has no line.
  EXPECT_EQ((std::vector<std::string>{"1,23.5,1,900", "1,24,1,910", "2,7,0,903"}), lines);
  ASSERT_EQ(2u, alarms.size());
  // A leading 1 in the record gives "starts", a leading 0 gives "stops". The description is passed
  // on, but "active=0" of the second event does not appear in its document.
  EXPECT_EQ("{\"alarmsTrigger\":{\"aid\":\"5\",\"starts\":\"1700000000\",\"description\":\"Pump 1 failed\"}}\n\n",
            alarms[0]);
  EXPECT_EQ("{\"alarmsTrigger\":{\"aid\":\"6\",\"stops\":\"1700000002\"}}\n\n", alarms[1]);
  // The sink can have recorded a request before the program has handled the answer, so the
  // deletion gets up to 100 times 10 ms.
  for (int i = 0; i < 100 && !(Archives(kTagFolder).empty() && Archives(kAlarmFolder).empty()); ++i)
    std::this_thread::sleep_for(10ms);  // each file is deleted after its answer
  EXPECT_TRUE(Archives(kTagFolder).empty());
  EXPECT_TRUE(Archives(kAlarmFolder).empty());

  tessmer->Signal(SIGTERM);
  EXPECT_EQ(0, tessmer->Wait());
  // The API key goes out in a header but must not show up in the program's output.
  EXPECT_EQ(0, tessmer->CountLines(kApiKey));
}

// The first run ends with unsent data, which must reach the disk as archives. The second run must
// then upload them in their old order.
TEST_F(TessmerTest, StopLeavesTheLastArchivesForTheNextStart) {
  // Neither archive timer nor a second upload cycle comes within the first run.
  WriteFiles(3600, 3600);
  {
    auto tessmer = Start();
    // Five values stay below the limit of 100 per archive, so neither size nor timer writes them
    // out: the archive found below comes from the stop.
    for (int i = 0; i < 5; ++i) redis_.Publish("tag/1", std::to_string(i) + "," + std::to_string(100 + i));
    redis_.Publish("alarm/17/3", "1,50");
    redis_.Publish("alarm/17/4", "0,60,active=0");
    // Publish does not wait for the program to take the message, so a signal sent at once could
    // overtake the last records.
    std::this_thread::sleep_for(300ms);
    tessmer->Signal(SIGTERM);
    EXPECT_EQ(0, tessmer->Wait()) << tessmer->Output();
    EXPECT_TRUE(tessmer->WaitForLine("Exit", 1s));
  }
  EXPECT_EQ(0u, sink_.RequestCount());
  EXPECT_EQ(1u, Archives(kTagFolder).size());
  // Each alarm event has a file of its own, while the five values share one archive. That makes
  // the three requests awaited after the restart.
  EXPECT_EQ(2u, Archives(kAlarmFolder).size());

  auto tessmer = Start();
  // The upload interval is still 3600 seconds, so these can only come from the first cycle, which
  // runs soon after the start.
  ASSERT_TRUE(sink_.WaitForRequests(3, 10s)) << tessmer->Output();
  std::vector<std::string> lines, alarms;
  Received(&lines, &alarms);
  // Not sorted here: the lines must keep the order in which the values were published.
  EXPECT_EQ((std::vector<std::string>{"1,0,1,100", "1,1,1,101", "1,2,1,102", "1,3,1,103", "1,4,1,104"}), lines);
  ASSERT_EQ(2u, alarms.size());
  EXPECT_NE(std::string::npos, alarms[0].find("\"aid\":\"3\",\"starts\":\"50\""));
  EXPECT_NE(std::string::npos, alarms[1].find("\"aid\":\"4\",\"stops\":\"60\""));
  for (int i = 0; i < 100 && !(Archives(kTagFolder).empty() && Archives(kAlarmFolder).empty()); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Archives(kTagFolder).empty());
  EXPECT_TRUE(Archives(kAlarmFolder).empty());
  tessmer->Signal(SIGTERM);
  EXPECT_EQ(0, tessmer->Wait());
}

// Runs the program once for each broken configuration. It must end by itself with status 1, name
// the cause in its output and upload nothing.
TEST_F(TessmerTest, StartUpFailuresEndWithStatusOne) {
  struct Case {
    std::string name;
    std::string settings;  // in place of the written settings file; "-": none at all
    std::string extra_options;
    std::string message;  // logged at level 3, or with "Error: " before logging is set up
    // Stands last with a default, so that only the case without alarm_url has to set it.
    bool with_alarm_url = true;
  };
  WriteFiles(1, 1);
  std::string limit_0 = testsupport::ReadFile(kSettingsFile);
  // 23 is the length of the text being replaced. If the written settings no longer held it, find
  // would return npos and replace would throw, so the case cannot run by mistake with a valid
  // limit.
  limit_0.replace(limit_0.find("\"log_upload_limit\": 100"), 23, "\"log_upload_limit\": 0");
  const std::string good_settings = testsupport::ReadFile(kSettingsFile);
  const std::string tag_url = sink_.Url("/tags");
  std::string file_url = good_settings;
  file_url.replace(file_url.find(tag_url), tag_url.size(), "file:///etc/shadow");
  // The size 600000 is within the range for one buffer and fails only as a total: 2 tags make
  // 1200000 values. The ":4:" in two messages is the line of the extra option, so it changes if
  // WriteTessmerFiles puts more or fewer lines before it.
  const std::vector<Case> cases = {
      {"no alarm_url", "", "", "No such node (alarm_url)", false},
      {"no settings file", "-", "", "/etc/tessmer.json: cannot open file"},
      {"duid not an int", R"({"duid": "17.5"})", "", "conversion of data"},
      {"value limit 0", limit_0, "", "/etc/tessmer.json: Invalid setting log_upload_limit: 0"},
      {"negative buffer size", "", "tag_buffer_size = -1\n",
       "Error: /etc/tessmer.conf:4: tag_buffer_size -1 is out of range (0 to 1000000)"},
      {"one buffer beyond the gateway's memory", "", "tag_buffer_size = 2147483647\n",
       "Error: /etc/tessmer.conf:4: tag_buffer_size 2147483647 is out of range (0 to 1000000)"},
      {"all buffers beyond it", "", "tag_buffer_size = 600000\n",
       "/etc/tessmer.conf: tag_buffer_size 600000 for 2 tags buffers up to 1200000 values"},
      {"tag URL not http(s)", file_url, "",
       "/etc/tessmer.json: log_url \"file:///etc/shadow\" has the scheme \"file\", not http or https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the one before may have replaced or removed the settings
    // file.
    WriteFiles(1, 1, c.extra_options, c.with_alarm_url);
    // An empty settings field keeps the file just written; the fault then lies in the options or
    // in the missing alarm_url.
    if (c.settings == "-") std::remove(kSettingsFile);
    else if (!c.settings.empty()) testsupport::WriteFile(kSettingsFile, c.settings);
    std::string output;
    EXPECT_EQ(1, testsupport::RunToEnd({testsupport::Binary("tessmer"), "-d", "7"}, &output)) << output;
    // Messages from before logging is set up are matched as they stand. The others get the log
    // prefix, so they must also have been logged as errors.
    const std::string expected = c.message.rfind("Error: ", 0) == 0 ? c.message : "[ERR] TESSMER: " + c.message;
    EXPECT_NE(std::string::npos, output.find(expected)) << output;
  }

  WriteFiles(1, 1);
  // Replaces the whole option file, so api_key is now absent while the alarm URL is valid.
  testsupport::WriteFile(kOptionFile, "api_alarm_url = " + sink_.Url("/alarms") + "\n");
  std::string output;
  EXPECT_EQ(1, testsupport::RunToEnd({testsupport::Binary("tessmer"), "-d", "7"}, &output));
  EXPECT_NE(std::string::npos, output.find("[ERR] TESSMER: /etc/tessmer.conf: Could not find configuration variable: api_key")) << output;

  WriteFiles(1, 1);
  testsupport::WriteFile(kOptionFile, "api_key = k\napi_alarm_url = dict://127.0.0.1:6379/info\n");
  EXPECT_EQ(1, testsupport::RunToEnd({testsupport::Binary("tessmer"), "-d", "7"}, &output));
  EXPECT_NE(std::string::npos, output.find("[ERR] TESSMER: /etc/tessmer.conf: api_alarm_url "
                                           "\"dict://127.0.0.1:6379/info\" has the scheme \"dict\", not http or https"))
      << output;

  // The files are valid again, which leaves the stopped server as the only cause. This comes last
  // because no later run in this test could reach redis.
  WriteFiles(1, 1);
  redis_.Stop();
  EXPECT_EQ(1, testsupport::RunToEnd({testsupport::Binary("tessmer"), "-d", "7"}, &output));
  EXPECT_NE(std::string::npos, output.find("[ERR] TESSMER: Could not start redis subscriber")) << output;
  // Covers all runs above, since the sink has counted from SetUp on.
  EXPECT_EQ(0u, sink_.RequestCount());
}

// The status counters after a known load: every value in is archived and uploaded, each refusal
// and failure counted, the backlog measured, and the last write made at the stop.
TEST_F(TessmerTest, StatusCountsWhatCameInAndWhatWentOut) {
  using testsupport::StatusNumber;
  WriteFiles(1, 1, "status_interval_sec = 1\n");
  auto tessmer = Start();
  // Odd numbers go to tag/1 and even ones to tag/2, 75 each. Together they exceed the limit of
  // 100, so they need at least two archives.
  for (int i = 0; i < 150; ++i) redis_.Publish(i % 2 ? "tag/1" : "tag/2", std::to_string(i) + ".5,1000");
  // None of these parses as a record. They count as received and invalid but are never archived:
  // 150 + 3 = 153 received.
  for (const char* text : {"not a record", "", "x,y"}) redis_.Publish("tag/1", text);
  redis_.Publish("alarm/17/5", "1,1700000000,description=Pump 1 failed");
  redis_.Publish("alarm/17/6", "0,1700000001");

  testsupport::StatusFields status;
  // The program writes its status at intervals, so the test waits for a state in which all
  // counters have caught up instead of reading once.
  const auto settled = [](const testsupport::StatusFields& f) {
    return StatusNumber(f, "values_archived") == 150 && StatusNumber(f, "tag_files_waiting") == 0 &&
           StatusNumber(f, "alarm_uploads_accepted") == 2;
  };
  ASSERT_TRUE(testsupport::WaitForStatus(redis_, "tessmer", settled, &status, 20s)) << tessmer->Output();
  std::vector<std::string> lines, alarms;
  Received(&lines, &alarms);
  EXPECT_EQ(lines.size(), 150u);
  EXPECT_EQ(StatusNumber(status, "values_received"), 153);
  EXPECT_EQ(StatusNumber(status, "values_invalid"), 3);
  // The number of tag archives depends on timing, so it is compared with what the sink saw: all
  // requests less the alarm documents.
  EXPECT_EQ(StatusNumber(status, "tag_uploads_accepted"),
            static_cast<long long>(sink_.RequestCount() - alarms.size()));
  EXPECT_EQ(StatusNumber(status, "tag_archives"), StatusNumber(status, "tag_uploads_accepted"));
  EXPECT_EQ(StatusNumber(status, "alarm_archives"), 2);
  EXPECT_GT(StatusNumber(status, "last_tag_upload"), 0);
  EXPECT_GT(StatusNumber(status, "last_alarm_upload"), 0);
  for (const char* zero : {"tag_uploads_refused", "tag_uploads_failed", "tag_files_dropped",
                           "alarm_files_dropped", "tag_bytes_waiting", "alarm_files_waiting"})
    EXPECT_EQ(StatusNumber(status, zero), 0) << zero;

  // Alarms refused (422, dropped), tags failing (503, kept): the backlog waits in its folder.
  sink_.SetHandler([](const HttpRequestRecord& r) {
    return r.Part("file") ? HttpReply{503, "busy"} : HttpReply{422, "not an event"};
  });
  redis_.Publish("alarm/17/5", "0,1700000002");
  redis_.Publish("tag/1", "1.5,2000");
  // The kept tag file is tried again, so its failures may already exceed 1. The refused alarm is
  // dropped after one try, so its counts stay at exactly 1.
  const auto backlog = [](const testsupport::StatusFields& f) {
    return StatusNumber(f, "alarm_files_dropped") == 1 && StatusNumber(f, "tag_uploads_failed") >= 1 &&
           StatusNumber(f, "tag_files_waiting") == 1;
  };
  ASSERT_TRUE(testsupport::WaitForStatus(redis_, "tessmer", backlog, &status, 20s)) << tessmer->Output();
  EXPECT_EQ(StatusNumber(status, "alarm_uploads_refused"), 1);
  EXPECT_GT(StatusNumber(status, "tag_bytes_waiting"), 0);
  EXPECT_EQ(StatusNumber(status, "alarm_files_waiting"), 0);

  // Values that arrive just before the stop are archived by it and counted in its last write.
  for (int i = 0; i < 5; ++i) redis_.Publish("tag/2", "3.5,3000");
  std::this_thread::sleep_for(200ms);
  tessmer->Signal(SIGTERM);
  EXPECT_EQ(tessmer->Wait(), 0);
  status = testsupport::ReadStatus(redis_, "tessmer");
  // 153 from before, 1 during the backlog and 5 now make 159. The archived count is 3 lower, for
  // the invalid records.
  EXPECT_EQ(StatusNumber(status, "values_received"), 159);
  EXPECT_EQ(StatusNumber(status, "values_archived"), 156);
  // PTTL answers in milliseconds. With an interval of 1 second the expiry starts at 3000, so more
  // than 2000 left shows that the stop renewed it. A missing key or one without expiry gives a
  // negative number and fails too.
  EXPECT_GT(std::stoll(redis_.Command({"PTTL", "status:tessmer"})), 2000) << "it expires after three intervals";
}

}  // namespace

// End to end in the sandbox: vorndel evaluates a tag channel of a real Redis and publishes the
// alarm state record; tessmer (duid 17) archives each change as an alarm event file.
#include "tessmer/archive_names.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace {

using tessmer::ArchiveFileName;
using tessmer::NameMatch;
using tessmer::ParseArchiveFileName;
using testsupport::Process;
using namespace std::chrono_literals;

const char* const kAlarmFolder = "/var/cache/tessmer-alarms";

std::set<std::string> ArchiveFiles() {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(kAlarmFolder)) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      ArchiveFileName parsed;
      if (ParseArchiveFileName(name, &parsed) == NameMatch::kMatch &&
          parsed.type == ArchiveFileName::Type::kAlarmArchive) {
        names.insert(name);
      }
    }
    ::closedir(dir);
  }
  return names;
}

// The one archive file that is not among `known`, waited for with a bound.
std::string NewArchiveFile(const std::set<std::string>& known) {
  std::string found;
  testsupport::WaitUntil(
      [&] {
        for (const std::string& name : ArchiveFiles())
          if (!known.count(name)) found = name;
        return !found.empty();
      },
      15s);
  return found;
}

TEST(AlarmEvents, VorndelStatesBecomeTessmerAlarmArchives) {
  testsupport::RedisServer redis;
  redis.Start();
  // Uploads go nowhere (nothing listens on the port), so the archives stay in the folder.
  testsupport::WriteFile("/etc/tessmer.json", R"({
    "duid": 17,
    "log_upload_limit": 100, "log_url_timeout_sec": 1, "log_upload_rate_sec": 60,
    "log_url": "http://127.0.0.1:9/log",
    "alarm_upload_limit": 100, "alarm_url_timeout_sec": 1, "alarm_upload_rate_sec": 1,
    "alarm_url": "http://127.0.0.1:9/alarm"
  })");
  testsupport::WriteFile("/etc/tessmer.conf",
                         "upload_rate_sec = 60\napi_key = test-key\napi_alarm_url = http://127.0.0.1:9/alarm\n");
  testsupport::WriteFile("/etc/vorndel.json", R"({"alarms": [{
    "enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/17/5",
    "message": "Pump 1 hot", "description": "Pump 1 too hot", "condition": "> 50", "level": 2
  }]})");

  auto tessmer = testsupport::StartDaemon("tessmer", {"-d", "7"});
  auto vorndel = testsupport::StartDaemon("vorndel", {"-d", "7"});
  ASSERT_TRUE(tessmer->Running() && vorndel->Running());

  // The subscription may still be on its way when the ready file appears: publish until it counts.
  auto publish_until = [&](const std::string& message, const std::string& line) {
    for (int i = 0; i < 50; ++i) {
      redis.Publish("tag/1", message);
      if (vorndel->WaitForLine(line, 200ms)) return true;
    }
    return false;
  };

  const std::set<std::string> before = ArchiveFiles();
  ASSERT_TRUE(publish_until("60,1000", "Pump 1 hot (Active)")) << vorndel->Output();
  const std::string starts = NewArchiveFile(before);
  ASSERT_FALSE(starts.empty()) << tessmer->Output();
  EXPECT_EQ(testsupport::ReadFile(std::string(kAlarmFolder) + "/" + starts),
            "{\"alarmsTrigger\":{\"aid\":\"5\",\"starts\":\"1000\",\"description\":\"Pump 1 too hot\"}}\n\n");
  EXPECT_NE(starts.find("-17.json"), std::string::npos) << starts;

  std::set<std::string> known = before;
  known.insert(starts);
  ASSERT_TRUE(publish_until("40,2000", "Pump 1 hot (Inactive)")) << vorndel->Output();
  const std::string stops = NewArchiveFile(known);
  ASSERT_FALSE(stops.empty()) << tessmer->Output();
  EXPECT_EQ(testsupport::ReadFile(std::string(kAlarmFolder) + "/" + stops),
            "{\"alarmsTrigger\":{\"aid\":\"5\",\"stops\":\"2000\",\"description\":\"Pump 1 too hot\"}}\n\n");

  vorndel->Signal(SIGINT);
  tessmer->Signal(SIGINT);
  EXPECT_EQ(vorndel->Wait(), 0);
  EXPECT_EQ(tessmer->Wait(), 0);
  EXPECT_EQ(ArchiveFiles().size(), before.size() + 2);  // no event archived twice
}

}  // namespace

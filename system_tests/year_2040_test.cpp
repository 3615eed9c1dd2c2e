// The gateway after 2038-01-19, when a 32-bit time_t has run out: tessmer and quavix run with
// their wall clock in 2040 (ShiftedClock) over files dated 2040, and talk TLS with certificates
// valid then. A 32-bit stat fails on such files (EOVERFLOW), a 32-bit clock goes back to 1904.
#include "testsupport/http_sink.h"
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/shifted_clock.h"
#include "testsupport/tessmer_cloud.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::HttpSink;

constexpr long long kIn2040 = 2214649600;  // 2040-03-06, Tuesday
constexpr long long k2040 = 2208988800;    // 2040-01-01T00:00:00Z
constexpr long long k2041 = 2240524800;

// Dates a file or folder in 2040.
void Date2040(const std::string& path) {
  const timespec times[2] = {{kIn2040, 0}, {kIn2040, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  ASSERT_EQ(status.st_mtim.tv_sec, kIn2040);
}

// Only a client whose clock reads 2039 or 2040 accepts this certificate.
const std::pair<std::string, std::string> kValidIn2040 = {"20390601000000Z", "20410101000000Z"};

TEST(Year2040Test, TessmerStartsOverFoldersDated2040AndUploadsArchivesNamedSoOverTls) {
  testsupport::RedisServer redis;
  redis.Start();
  HttpSink cloud(HttpSink::Scheme::kHttps, 0,
                 [](const HttpRequestRecord& r) { return r.Part("file") ? HttpReply{200, "1"} : HttpReply{200, "{}"}; },
                 kValidIn2040);
  // tessmer trusts the system's certificate folder: the sandbox's own /etc.
  testsupport::TrustSystemWide(cloud.ca_file());
  testsupport::TessmerSetup setup;
  setup.cloud = "https://127.0.0.1:" + std::to_string(cloud.port());
  testsupport::WriteTessmerFiles(setup);
  testsupport::RemoveTessmerFolders();
  for (const char* folder : {testsupport::kTessmerTagFolder, testsupport::kTessmerAlarmFolder}) {
    std::filesystem::create_directories(folder);
    Date2040(folder);
  }

  const testsupport::ShiftedClock in_2040(kIn2040);
  auto tessmer = testsupport::StartTessmer(redis, setup.tags);
  redis.Publish("tag/1", "23.5,2214649600000");
  redis.Publish("alarm/17/5", "1,2214649600,description=Pump 1 failed");
  ASSERT_TRUE(cloud.WaitForRequests(2, 20s)) << tessmer->Output();

  bool tag_archive = false;
  for (const HttpRequestRecord& request : cloud.Requests()) {
    const testsupport::HttpPart* file = request.Part("file");
    if (file == nullptr) continue;
    tag_archive = true;
    // tag-log-<microseconds>-<device>.csv.gz
    const long long seconds = std::stoll(file->filename.substr(8)) / 1000000;
    EXPECT_GE(seconds, k2040) << file->filename;
    EXPECT_LT(seconds, k2041) << file->filename;
  }
  EXPECT_TRUE(tag_archive);
  tessmer->Signal(SIGTERM);
  EXPECT_EQ(tessmer->Wait(), 0) << tessmer->Output();
  EXPECT_EQ(tessmer->CountLines("[ERR]"), 0) << tessmer->Output();
}

TEST(Year2040Test, QuavixReadsAnAliasFileDated2040AndPublishesOverTls) {
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::MqttBroker::Options options;
  options.tls = true;
  options.tls_days = 6000;  // from today to 2043: a clock gone back to 1904 refuses it
  testsupport::MqttBroker broker(options);
  broker.Start();
  testsupport::MqttSubscriber subscriber(testsupport::MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  testsupport::WriteFile("/etc/quavix/quavix.conf",
                         std::string("mqtt_host=") + testsupport::MqttBroker::kHost +
                             "\nmqtt_port=" + std::to_string(broker.tls_port()) +
                             "\nmqtt_user=gateway\nmqtt_password=\ngi_interval_ms=0\nmqtt_cafile=" +
                             broker.ca_file() + "\n");
  testsupport::WriteFile("/etc/quavix/topics.json",
                         R"({"aliases": {"tag/17": "plant/boiler/temperature"}})");
  Date2040("/etc/quavix/topics.json");

  const testsupport::ShiftedClock in_2040(kIn2040);
  testsupport::Process quavix({testsupport::Binary("quavix"), "-d", "7"});
  ASSERT_TRUE(quavix.WaitForLine("BRIDGE: Connected to", 20s)) << quavix.Output();
  // Published until quavix has subscribed (by channel or by pattern), 20 s at most.
  testsupport::MqttMessage message;
  bool forwarded = false;
  for (int i = 0; i < 40 && !forwarded; ++i) {
    redis.Publish("tag/17", "3,3");
    forwarded = subscriber.WaitForTopic("plant/boiler/temperature", &message, 500ms);
  }
  ASSERT_TRUE(forwarded) << quavix.Output();
  EXPECT_EQ(message.payload, "3.000000,3,1");
  EXPECT_EQ(quavix.CountLines("[ERR]"), 0) << quavix.Output();
}

}  // namespace

// Long messages with Redis's pub/sub output limit off (`client-output-buffer-limit pubsub 0 0 0`,
// so Redis keeps a slow subscriber connected and sends it everything): tessmer, quavix and
// vorndel each take one 100 MB message on tag/1, and tessmer's alarm pattern and quavix's wildcard
// each a one-byte message under a 10 MB channel name (vorndel subscribes channels by their names
// only, so no such name reaches it). Their subscriber connections skip these on
// the socket: each daemon's peak memory grows by less than 2 MB, one line says so, and the good
// value published next is handled by all three. Prints the figures.
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"
#include "testsupport/status_hash.h"

#include <gtest/gtest.h>
#include <kestro/release_memory.h>  // GATEWAY_SANITIZED_HEAP

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::Process;
using testsupport::StatusKb;

constexpr long kMaxGrowthKb = 2 * 1024;

class LongMessageFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_.Start();
    redis_.Command({"CONFIG", "SET", "client-output-buffer-limit", "pubsub 0 0 0"});
    broker_.Start();
    testsupport::WriteFile("/etc/tessmer.json", R"({
      "duid": 17, "tags": [{"id": 1, "topic": "tag/1"}],
      "log_upload_limit": 100000, "log_url_timeout_sec": 1, "log_upload_rate_sec": 3600,
      "log_url": "http://127.0.0.1:9/log",
      "alarm_upload_limit": 100, "alarm_url_timeout_sec": 1, "alarm_upload_rate_sec": 3600,
      "alarm_url": "http://127.0.0.1:9/alarm"
    })");
    testsupport::WriteFile("/etc/tessmer.conf", "upload_rate_sec = 3600\nstatus_interval_sec = 1\n"
                                                "api_key = k\napi_alarm_url = https://127.0.0.1:9/alarm\n");
    testsupport::WriteFile("/etc/vorndel.json", R"({"alarms": [{
      "enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/17/1",
      "message": "Pump 1 hot", "condition": "> 50", "level": 2
    }]})");
    testsupport::WriteFile("/etc/quavix/quavix.conf",
                           "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker_.port()) +
                               "\nmqtt_user = quavix\nmqtt_password = unused\ngi_interval_ms = 0\n");
    testsupport::WriteFile("/etc/quavix/topics.json", R"({"aliases": {"tag/1": "plant/1", "tag/*": "wildcard"}})");
  }

  // Every daemon has taken the value: vorndel's change line, quavix's forward, tessmer's count.
  bool Handled(const std::string& value, const char* change, long long received) {
    return testsupport::WaitUntil(
        [&] {
          const std::vector<MqttMessage> forwarded = mqtt_->MessagesOn("plant/1");
          return vorndel_->CountLines(change) == 1 && !forwarded.empty() &&
                 forwarded.back().payload.rfind(value, 0) == 0 &&
                 testsupport::StatusNumber(testsupport::ReadStatus(redis_, "tessmer"), "values_received") == received;
        },
        10s, 20ms);
  }

  testsupport::RedisServer redis_;
  MqttBroker broker_;
  std::unique_ptr<testsupport::MqttSubscriber> mqtt_;
  std::unique_ptr<Process> tessmer_, quavix_, vorndel_;
};

TEST_F(LongMessageFaultsTest, SkippedOnTheSocketWithoutGrowingAnyDaemon) {
  mqtt_ = std::make_unique<testsupport::MqttSubscriber>(MqttBroker::kHost, broker_.port(), "plant/#");
  ASSERT_TRUE(mqtt_->WaitSubscribed());
  tessmer_ = testsupport::StartDaemon("tessmer", {"-d", "6"});
  vorndel_ = testsupport::StartDaemon("vorndel", {"-d", "6"});
  quavix_ = std::make_unique<Process>(std::vector<std::string>{testsupport::Binary("quavix"), "-d", "6"});
  ASSERT_TRUE(quavix_->WaitForLine("Connected to ")) << quavix_->Output();
  ASSERT_TRUE(redis_.WaitForSubscribers("tag/1", 3));  // tessmer, vorndel and quavix's plain alias
  ASSERT_TRUE(redis_.WaitForPatterns(2));              // tessmer's alarms, quavix's wildcard alias

  // A first value through every path, so that what it allocates once is not counted below.
  redis_.Publish("tag/1", "60,1");
  ASSERT_TRUE(Handled("60.000000,1,", "Pump 1 hot (Active)", 1)) << vorndel_->Output() << quavix_->Output();

  struct Daemon {
    const char* name;
    Process* process;
    long rss_before_kb;
    long peak_before_kb;
  } daemons[] = {{"tessmer", tessmer_.get(), 0, 0}, {"quavix", quavix_.get(), 0, 0}, {"vorndel", vorndel_.get(), 0, 0}};
  for (Daemon& d : daemons) {
    testsupport::ResetPeakMemory(d.process->pid());  // where the kernel allows it; the peak grows from there
    d.rss_before_kb = StatusKb(d.process->pid(), "VmRSS");
    d.peak_before_kb = StatusKb(d.process->pid(), "VmHWM");
  }

  const auto sent = Clock::now();
  EXPECT_EQ(redis_.Publish("tag/1", std::string(100 << 20, '7')), 4);  // quavix's two patterns match
  const std::string long_name(10 << 20, 'n');
  EXPECT_EQ(redis_.Publish("tag/" + long_name, "1"), 1);
  EXPECT_EQ(redis_.Publish("alarm/17/" + long_name, "1"), 1);
  redis_.Publish("tag/1", "40,1000");
  EXPECT_TRUE(Handled("40.000000,1000,", "Pump 1 hot (Inactive)", 2)) << vorndel_->Output() << quavix_->Output();
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();

  std::string figures;
  for (const Daemon& d : daemons) {
    EXPECT_TRUE(d.process->Running()) << d.name;
    const long peak = StatusKb(d.process->pid(), "VmHWM");
    const long growth = peak - d.peak_before_kb;
    char figure[160];
    std::snprintf(figure, sizeof figure, " %s %.1f MB resident, peak %.1f -> %.1f MB (+%ld kB);", d.name,
                  d.rss_before_kb / 1024.0, d.peak_before_kb / 1024.0, peak / 1024.0, growth);
    figures += figure;
#ifndef GATEWAY_SANITIZED_HEAP  // a sanitizer's heap holds freed memory back (its quarantine)
    EXPECT_LT(growth, kMaxGrowthKb) << d.name;
#endif
    // The first refusal is logged; the next ones within the minute are counted.
    EXPECT_EQ(d.process->CountLines("Message of 104857600 bytes on channel tag/1 refused (longer than 65536 bytes"), 1)
        << d.name << "\n" << d.process->Output();
  }
  std::printf("[faults] long messages (pub/sub output limit off): 100 MB on tag/1 to all three, a 10 MB channel "
              "name to tessmer's and quavix's patterns; the next value handled by all three %.2f s after the "
              "first was sent; memory (bound +%ld kB):%s\n",
              seconds, kMaxGrowthKb, figures.c_str());
}

}  // namespace

// A secret that would travel unencrypted is said at start: quavix's mqtt_password to a broker
// without TLS, tessmer's api_key to an http:// URL; never when it does not.
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

namespace {

using testsupport::Process;

TEST(CleartextSecrets, AreSaidAtStart) {
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::MqttBroker broker;
  broker.Start();
  testsupport::WriteFile("/etc/tessmer.json", R"({
    "duid": 17, "log_upload_limit": 100, "log_url_timeout_sec": 1, "log_upload_rate_sec": 60,
    "log_url": "http://127.0.0.1:9/log", "alarm_upload_limit": 100, "alarm_url_timeout_sec": 1,
    "alarm_upload_rate_sec": 60, "alarm_url": "http://127.0.0.1:9/alarm"
  })");
  testsupport::WriteFile("/etc/quavix/topics.json", R"({"aliases": {"tag/1": "plant/1"}})");
  const std::string broker_lines = "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker.port()) + "\n";

  const struct {
    const char* daemon;
    const char* file;
    std::string options;
    bool said;
  } cases[] = {
      {"tessmer", "/etc/tessmer.conf", "api_key = k\napi_alarm_url = http://127.0.0.1:9/alarm\n", true},
      {"tessmer", "/etc/tessmer.conf", "api_key = k\napi_alarm_url = HTTP://127.0.0.1:9/alarm\n", true},
      {"tessmer", "/etc/tessmer.conf", "api_key = k\napi_alarm_url = https://127.0.0.1:9/alarm\n", false},
      {"quavix", "/etc/quavix/quavix.conf", broker_lines + "mqtt_user = u\nmqtt_password = p\n", true},
      // Without a user no credentials are sent.
      {"quavix", "/etc/quavix/quavix.conf", broker_lines + "mqtt_user = \nmqtt_password = p\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    testsupport::WriteFile(c.file, c.options);
    Process daemon({testsupport::Binary(c.daemon), "-d", "6"});
    const std::string warning = std::string(c.daemon == std::string("tessmer") ? "api_key" : "mqtt_password") +
                                " goes unencrypted to ";
    ASSERT_TRUE(daemon.WaitForLine(c.daemon == std::string("tessmer") ? "Starting" : "Starting Redis"));
    // The warning comes before the start goes on to Redis and the broker.
    EXPECT_EQ(daemon.WaitForLine(warning, c.said ? std::chrono::seconds(10) : std::chrono::milliseconds(1500)), c.said)
        << daemon.Output();
    daemon.Signal(SIGKILL);
    daemon.Wait();
  }
}

}  // namespace

// The containers' callbacks as the daemon wires them, behind a real Redis server and our Redis
// client: bad messages are dropped with the client's log line, the buffers stay as they were, and
// later messages still arrive.
#include "tessmer/wiring.h"

#include "tessmer/testing/archive_test_files.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"

#include <kestro/gateway_redis.h>
#include <kestro/redis_client.h>

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using testsupport::RunUntil;

TEST(ArchiveCallbacksTest, BadMessagesAreDroppedAndTheRestArrives) {
  testsupport::RedisServer server;
  server.Start();
  boost::asio::io_service io;
  const std::string settings_file = std::string(std::getenv("SANDBOX_DIR")) + "/tessmer.json";
  testsupport::WriteFile(settings_file, R"({"duid": 17, "tags": [{"id": 1, "topic": "tag/1"}],
    "log_upload_limit": 1000, "log_url_timeout_sec": 5, "log_upload_rate_sec": 3600,
    "log_url": "http://127.0.0.1:9/tags", "alarm_upload_limit": 10, "alarm_url_timeout_sec": 5,
    "alarm_upload_rate_sec": 3600, "alarm_url": "unused"})");
  TessmerWiring tessmer(io);
  tessmer.ReadSettings(settings_file);
  tessmer.CreateContainers(100);
  TagContainer& tags = tessmer.tags();
  AlarmContainer& alarms = tessmer.alarms();

  kestro::redis::Client redis(io, "tessmer-sub");
  kestro::redis::UseGatewaySocket(redis);
  tessmer.Subscribe(redis);
  ASSERT_TRUE(redis.Start());

  // Subscriptions are confirmed once a probe arrives on each.
  ASSERT_TRUE(RunUntil(io, [&] {
    if (tags.LogCount() == 0) server.Publish("tag/1", "0,1");
    if (alarms.LogCount() == 0) server.Publish("alarm/17/1", "1,1");
    return tags.LogCount() > 0 && alarms.LogCount() > 0;
  }));
  const int tags_before = tags.LogCount(), alarms_before = alarms.LogCount();

  archive_test::LogCapture log;
  server.Publish("tag/1", "not a record");
  server.Publish("tag/1", "1,abc");
  server.Publish("alarm/17/abc", "1,2");
  server.Publish("alarm/17/3", "1,2,active=yes");
  server.Publish("alarm/17/3", "garbage");
  server.Publish("alarm/17/4", "1,5,active=1");
  server.Publish("tag/1", "42,7");
  EXPECT_TRUE(RunUntil(io, [&] {
    return tags.LogCount() == tags_before + 1 && alarms.LogCount() == alarms_before + 1;
  }));
  const std::string lines = log.Take();
  // Five failures, one line: the line is throttled.
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] REDIS: Callback for channel "), 1) << lines;
  EXPECT_EQ(tags.GetBuffers().at(1).back().value, 42);
  redis.Stop();
}

}  // namespace

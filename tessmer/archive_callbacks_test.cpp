// The containers' callbacks behind a real Redis server and our Redis client: bad messages are
// dropped with the client's log line, the buffers stay as they were, and later messages still
// arrive.
#include "tessmer/alarm_container.h"
#include "tessmer/tag_container.h"

#include "tessmer/archive_test_files.h"
#include "testsupport/redis_server.h"

#include <kestro/gateway_redis.h>
#include <kestro/redis_client.h>

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>

#include <chrono>
#include <functional>

namespace {

// Runs the loop until done() holds; false after the bounded wait.
bool RunUntil(boost::asio::io_service& io, const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ArchiveCallbacksTest, BadMessagesAreDroppedAndTheRestArrives) {
  testsupport::RedisServer server;
  server.Start();
  boost::asio::io_service io;
  ArchiveTimer timer(io);
  const boost::chrono::nanoseconds period = boost::chrono::hours(1);
  TagContainer tags("/var/cache/tessmers", 100, 1000, 17);
  AlarmContainer alarms("/var/cache/tessmer-alarms", 10, 17);
  tags.InitTag(1);

  kestro::redis::Client redis(io, "tessmer-sub");
  kestro::redis::UseGatewaySocket(redis);
  for (const int id : {1, 2}) {  // tag 2 has no buffer
    redis.Subscribe("tag/" + std::to_string(id), [&, id](const std::string&, const std::string& message) {
      TagSubscribeCallback(message, id, &tags, &timer, period);
    });
  }
  redis.PSubscribe("alarm/17/*", [&](const std::string& channel, const std::string& message) {
    AlarmSubscribeCallback(channel, message, &alarms);
  });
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
  server.Publish("tag/2", "1,2");
  server.Publish("alarm/17/abc", "1,2");
  server.Publish("alarm/17/3", "1,2,active=yes");
  server.Publish("alarm/17/3", "garbage");
  server.Publish("alarm/17/4", "1,5,active=1");
  server.Publish("tag/1", "42,7");
  EXPECT_TRUE(RunUntil(io, [&] {
    return tags.LogCount() == tags_before + 1 && alarms.LogCount() == alarms_before + 1;
  }));
  const std::string lines = log.Take();
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] REDIS: Callback for channel "), 6) << lines;
  EXPECT_EQ(tags.GetBuffers().at(1).back().value, 42);
  redis.Stop();
}

}  // namespace

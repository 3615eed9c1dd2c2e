// Fault case: the MQTT broker (no persistence, so its retained values go with it) restarted three
// times under a running quavix. After each restart every stored topic, with the values that
// changed while the broker was away, reaches a new subscriber soon after quavix is connected
// again. Prints its figure on a "[faults]" line.
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::MqttSubscriber;
using testsupport::Process;
using Clock = std::chrono::steady_clock;

constexpr int kTopics = 20;
constexpr int kRestarts = 3;

std::string Channel(int i) { return "tag/" + std::to_string(i); }
std::string Topic(int i) { return "plant/t" + std::to_string(i); }
// The value of topic i in round r, as record text and as quavix's payload.
std::string Record(int round, int i) { return std::to_string(round * 100 + i) + "," + std::to_string(round + 1); }
std::string Payload(int round, int i) {
  return std::to_string(round * 100 + i) + ".000000," + std::to_string(round + 1) + ",1";
}

// How many topics carry their round-r payload as the last message the subscriber saw.
int TopicsAt(MqttSubscriber& subscriber, int round) {
  int current = 0;
  for (int i = 0; i < kTopics; ++i) {
    const std::vector<MqttMessage> messages = subscriber.MessagesOn(Topic(i));
    if (!messages.empty() && messages.back().payload == Payload(round, i)) ++current;
  }
  return current;
}

// Waits on the subscriber's records until every topic got its round-r payload; then the last
// message of each must be it.
bool WaitForRound(MqttSubscriber& subscriber, int round, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (int i = 0; i < kTopics; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    const std::string topic = Topic(i), payload = Payload(round, i);
    if (left.count() <= 0 ||
        !subscriber.WaitFor([&](const MqttMessage& m) { return m.topic == topic && m.payload == payload; }, left))
      return false;
  }
  return TopicsAt(subscriber, round) == kTopics;
}

TEST(BrokerRestartFaults, EveryStoredTopicIsPublishedSoonAfterEachReconnection) {
  testsupport::RedisServer redis;
  redis.Start();
  MqttBroker broker;
  broker.Start();
  std::string aliases = R"({"aliases": {)";
  for (int i = 0; i < kTopics; ++i) {
    aliases += std::string(i ? "," : "") + "\"" + Channel(i) + "\": \"" + Topic(i) + "\"";
  }
  testsupport::WriteFile("/etc/quavix/topics.json", aliases + "}}");
  testsupport::WriteFile("/etc/quavix/quavix.conf",
                         "mqtt_host=" + std::string(MqttBroker::kHost) + "\nmqtt_port=" +
                             std::to_string(broker.port()) +
                             "\nmqtt_user=gateway\nmqtt_password=\ngi_interval_ms=600000\n");
  const std::string connected = "Connected to " + std::string(MqttBroker::kHost) + ":" + std::to_string(broker.port());
  Process quavix({testsupport::Binary("quavix"), "-d", "7"});
  ASSERT_TRUE(quavix.WaitForLine(connected)) << quavix.Output();
  ASSERT_TRUE(redis.WaitForSubscriptionsOf("quavix", {kTopics, 0}));
  {
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    for (int i = 0; i < kTopics; ++i) redis.Publish(Channel(i), Record(0, i));
    ASSERT_TRUE(WaitForRound(subscriber, 0, 10s)) << quavix.Output();
  }

  int republished = 0;
  double slowest_s = 0;
  for (int round = 1; round <= kRestarts; ++round) {
    broker.Stop();
    ASSERT_TRUE(quavix.WaitForLines("Connection to mqtt://", round)) << quavix.Output();
    for (int i = 0; i < kTopics; ++i) redis.Publish(Channel(i), Record(round, i));
    ASSERT_TRUE(quavix.WaitForLines("[send] " + Topic(kTopics - 1), round + 1)) << quavix.Output();
    broker.Start();
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    ASSERT_TRUE(quavix.WaitForLines(connected, round + 1, 15s)) << quavix.Output();
    const auto reconnected = Clock::now();
    // Within a second or two of the reconnection; the bound leaves room for a loaded machine.
    EXPECT_TRUE(WaitForRound(subscriber, round, 5s)) << "round " << round << "\n" << quavix.Output();
    slowest_s = std::max(slowest_s, std::chrono::duration<double>(Clock::now() - reconnected).count());
    republished += TopicsAt(subscriber, round);
  }
  EXPECT_TRUE(quavix.Running());
  std::printf("[faults] broker restarted %d times under quavix: %d topics, %d of %d republished with the "
              "values changed meanwhile, the slowest %.2f s after the reconnection was seen\n",
              kRestarts, kTopics, republished, kRestarts * kTopics, slowest_s);
}

}  // namespace

// quavix end to end: the binary with a real redis-server on the gateway socket and a real
// mosquitto broker on loopback, as a subscriber at the broker sees the result.
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/status_hash.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::MqttSubscriber;
using testsupport::Process;
using testsupport::RedisServer;
using Clock = std::chrono::steady_clock;

const char* const kConfig = "/etc/quavix/quavix.conf";
const char* const kTopics = "/etc/quavix/topics.json";

std::vector<std::string> Payloads(const std::vector<MqttMessage>& messages) {
  std::vector<std::string> payloads;
  for (const MqttMessage& m : messages) payloads.push_back(m.payload);
  return payloads;
}

// The time stamp ("HH:MM:SS.mmm" at the start of a debug line) of the n-th line holding text, in
// milliseconds since midnight; -1 when there is no such line.
long LineStampMs(Process& process, const std::string& text, int n = 0) {
  for (const std::string& line : process.Lines()) {
    if (line.find(text) == std::string::npos || n-- > 0) continue;
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
    return ((h * 60L + m) * 60 + sec) * 1000 + ms;
  }
  return -1;
}

class QuavixTest : public ::testing::Test {
 protected:
  void SetUp() override { redis_.Start(); }

  // Option-file settings; tests change or erase entries before Start().
  std::map<std::string, std::string> Settings(const MqttBroker& broker) {
    return {{"mqtt_host", MqttBroker::kHost},
            {"mqtt_port", std::to_string(broker.port())},
            {"mqtt_user", "gateway"},
            {"mqtt_password", ""},
            {"gi_interval_ms", "0"}};
  }

  void WriteConfig(const std::map<std::string, std::string>& settings, const std::string& aliases_json) {
    std::string text;
    for (const auto& s : settings) text += s.first + "=" + s.second + "\n";
    testsupport::WriteFile(kConfig, text);
    testsupport::WriteFile(kTopics, aliases_json);
  }

  // Starts quavix with debug output and waits until it is connected to the broker and its
  // subscriptions are in place: channels for the plain aliases, patterns for the wildcards.
  std::unique_ptr<Process> Start(RedisServer::Subscriptions subscriptions = {2, 0},
                                 bool wait_connected = true) {
    auto quavix = std::make_unique<Process>(
        std::vector<std::string>{testsupport::Binary("quavix"), "-d", "7", "-m", "-r"});
    EXPECT_TRUE(quavix->WaitForLine("MAIN: Started")) << quavix->Output();
    if (wait_connected) {
      EXPECT_TRUE(quavix->WaitForLine("Connect: MOSQ_ERR_SUCCESS")) << quavix->Output();
    }
    EXPECT_TRUE(redis_.WaitForSubscriptionsOf("quavix", subscriptions));
    return quavix;
  }

  RedisServer redis_;
};

const char* const kBoilerAliases =
    R"({"aliases": {"tag/17": "plant/boiler/temperature", "tag/18": "plant/boiler/pressure"}})";

TEST_F(QuavixTest, ForwardsUnderTheAliasAndSkipsUnchangedValues) {
  MqttBroker broker;
  broker.Start();
  WriteConfig(Settings(broker), kBoilerAliases);
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto quavix = Start();
  EXPECT_TRUE(quavix->WaitForLine("MAIN: Enabled threshold"));

  // Message, and whether it is sent (a skip shows as a debug line); the filter's cases in full are
  // in topic_values_test.
  const std::pair<const char*, bool> sequence[] = {
      {"23.5,100", true},
      {"23.5,100", false},           // same value
      {"23.5,200", false},           // only the time stamp changed
      {"23.5,300,nt", true},         // a flag field added
      {"not a record", false},       // dropped, the bridge runs on
      {"-1.25,-1,iv,unit=kW", true},
  };
  int skips = 0;
  for (const auto& step : sequence) {
    redis_.Publish("tag/17", step.first);
    if (!step.second && std::string(step.first) != "not a record") {
      ASSERT_TRUE(quavix->WaitForLines("[skip] plant/boiler/temperature", ++skips)) << step.first;
    }
  }
  redis_.Publish("tag/18", "1e3,5,ov");
  ASSERT_TRUE(subscriber.WaitForTopic("plant/boiler/pressure"));
  EXPECT_EQ(Payloads(subscriber.MessagesOn("plant/boiler/temperature")),
            (std::vector<std::string>{"23.500000,100,1", "23.500000,300,0", "-1.250000,18446744073709551615,0"}));
  EXPECT_EQ(Payloads(subscriber.MessagesOn("plant/boiler/pressure")),
            std::vector<std::string>{"1000.000000,5,0"});
  for (const MqttMessage& m : subscriber.Messages()) EXPECT_EQ(m.qos, 0) << m.topic;

  // The debug lines: a new topic in red, a rise in green, an equal value without colour.
  EXPECT_TRUE(quavix->WaitForLine("\33[0;32m[send] plant/boiler/temperature\33[0m: \33[0;31m23.5\33[0m"));
  EXPECT_TRUE(quavix->WaitForLine("\33[2;37m[skip] plant/boiler/temperature\33[0m: \33[0m23.5"));
  EXPECT_TRUE(quavix->WaitForLine("REDIS:"));  // the client's line for the dropped message

  // The retain flag as a late subscriber sees it: the last value of each topic, retained.
  MqttSubscriber late(MqttBroker::kHost, broker.port());
  MqttMessage retained;
  ASSERT_TRUE(late.WaitForTopic("plant/boiler/temperature", &retained));
  EXPECT_TRUE(retained.retain);
  EXPECT_EQ(retained.payload, "-1.250000,18446744073709551615,0");

  // gi_interval_ms 0: no general interrogation at all (the first pass would come after 1 s).
  EXPECT_FALSE(quavix->WaitForLine("Sending all states", 1200ms));
  EXPECT_TRUE(quavix->Running());
  // Redis, MQTT and the timers all on the event loop: the connection flag has one thread.
  const std::string proc = "/proc/" + std::to_string(quavix->pid());
  const auto threads = std::distance(std::filesystem::directory_iterator(proc + "/task"), std::filesystem::directory_iterator());
  // A user-mode emulator (the armhf run) may add a thread of its own to the process.
  const bool emulated = std::filesystem::read_symlink(proc + "/exe").filename().string().rfind("qemu-", 0) == 0;
  if (emulated) {
    EXPECT_LE(threads, 2);
  } else {
    EXPECT_EQ(threads, 1);
  }
}

// The status counters after a known load: every value twice, so half of what comes in is
// skipped and the other half reaches the subscriber; the broker connection as it comes and goes.
TEST_F(QuavixTest, StatusCountsMessagesSkipsAndTheBrokerConnection) {
  using testsupport::StatusNumber;
  MqttBroker broker;
  broker.Start();
  auto settings = Settings(broker);
  settings["status_interval_sec"] = "1";
  WriteConfig(settings, kBoilerAliases);
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto quavix = Start();
  for (int i = 0; i < 40; ++i)
    for (int twice = 0; twice < 2; ++twice) redis_.Publish("tag/17", std::to_string(i) + ",100");

  testsupport::StatusFields status;
  ASSERT_TRUE(testsupport::WaitForStatus(
      redis_, "quavix", [](const auto& f) { return StatusNumber(f, "messages_received") == 80; },
      &status))
      << quavix->Output();
  EXPECT_EQ(StatusNumber(status, "messages_skipped"), 40);
  EXPECT_EQ(StatusNumber(status, "messages_sent"), 40);
  EXPECT_EQ(StatusNumber(status, "broker_connected"), 1);
  EXPECT_EQ(StatusNumber(status, "broker_connections"), 1);
  EXPECT_GT(StatusNumber(status, "last_publish"), 0);
  EXPECT_EQ(StatusNumber(status, "pid"), quavix->pid());
  EXPECT_TRUE(subscriber.WaitForCountOn("plant/boiler/temperature", 40));
  EXPECT_EQ(subscriber.MessagesOn("plant/boiler/temperature").size(), 40u);

  broker.Stop();
  EXPECT_TRUE(testsupport::WaitForStatus(
      redis_, "quavix", [](const auto& f) { return StatusNumber(f, "broker_connected") == 0; }, &status))
      << quavix->Output();
}

TEST_F(QuavixTest, FilterOffSendsEveryValueWithTheConfiguredQosAndRetainFlag) {
  MqttBroker broker;
  broker.Start();
  auto settings = Settings(broker);
  settings["enable_threshold"] = "false";
  settings["mqtt_qos"] = "1";
  settings["mqtt_retain"] = "false";
  WriteConfig(settings, kBoilerAliases);
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto quavix = Start();

  for (int i = 0; i < 3; ++i) redis_.Publish("tag/17", "23.5,100");
  ASSERT_TRUE(subscriber.WaitForCount(3)) << quavix->Output();
  for (const MqttMessage& m : subscriber.Messages()) {
    EXPECT_EQ(m.payload, "23.500000,100,1");
    EXPECT_EQ(m.qos, 1);
  }
  EXPECT_EQ(quavix->CountLines("Enabled threshold"), 0);
  // Not retained: a late subscriber gets nothing.
  MqttSubscriber late(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(late.WaitSubscribed());
  EXPECT_FALSE(late.WaitForCount(1, 500ms));
}

TEST_F(QuavixTest, GeneralInterrogationResendsTheLastValueOfEveryTopic) {
  MqttBroker broker;
  broker.Start();
  auto settings = Settings(broker);
  settings["gi_interval_ms"] = "3000";
  WriteConfig(settings, R"({"aliases": {"tag/1": "plant/1", "tag/2": "plant/2", "tag/3": "plant/3",
                                         "area/*": "plant/areas"}})");
  redis_.Set("tag/1", "5,50");        // loaded at start
  redis_.Set("tag/3", "garbage");     // not a record: logged and not loaded
  redis_.Set("area/*", "9,9");        // a pattern is not a key: nothing loaded
  // tag/2 has no record in Redis: nothing is loaded for it, so no pass sends it before its value.
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto quavix = Start({3, 1});
  // Redis delivers a plain alias's messages on its channel and a wildcard's on its pattern.
  EXPECT_EQ(redis_.Command({"PUBSUB", "NUMSUB", "tag/1", "tag/2", "tag/3"}), "tag/1\n1\ntag/2\n1\ntag/3\n1");
  EXPECT_EQ(redis_.Command({"PUBSUB", "NUMPAT"}), "1");

  // A value equal to the loaded one is skipped, but brings its time stamp into the next pass.
  redis_.Publish("tag/1", "5,60");
  ASSERT_TRUE(quavix->WaitForLine("[skip] plant/1"));
  // A message through a wildcard pattern is published under its own channel name.
  redis_.Publish("area/5", "2,2");
  ASSERT_TRUE(subscriber.WaitForTopic("area/5"));

  ASSERT_TRUE(quavix->WaitForLine("Sending all states"));
  redis_.Publish("tag/2", "7,70");
  ASSERT_TRUE(subscriber.WaitFor([](const MqttMessage& m) { return m.topic == "plant/1" && m.payload == "5.000000,60,1"; }));
  // plant/2 sent, then again by a later pass; a message sent after that arrives behind the whole
  // pass, so the topics no pass may send are checked once it is in.
  ASSERT_TRUE(subscriber.WaitForCountOn("plant/2", 2)) << quavix->Output();
  redis_.Publish("tag/1", "6,80");
  ASSERT_TRUE(subscriber.WaitFor([](const MqttMessage& m) { return m.topic == "plant/1" && m.payload == "6.000000,80,1"; }));
  for (const MqttMessage& m : subscriber.MessagesOn("plant/2")) EXPECT_EQ(m.payload, "7.000000,70,1");
  for (const MqttMessage& m : subscriber.MessagesOn("plant/1"))
    EXPECT_TRUE(m.payload == "5.000000,50,1" || m.payload == "5.000000,60,1" || m.payload == "6.000000,80,1")
        << m.payload;
  EXPECT_TRUE(subscriber.MessagesOn("plant/3").empty());
  EXPECT_TRUE(subscriber.MessagesOn("plant/areas").empty());
  EXPECT_TRUE(quavix->WaitForLine("\33[0;33m[ gi ] plant/1\33[0m: 5"));
  EXPECT_TRUE(quavix->WaitForLine("Could not load the value of tag/3"));

  // Timing by quavix's own line stamps: the first pass 1 s after start (logged just before the
  // bridge starts), well before a period would have passed; the next one gi_interval_ms after the
  // end of the first.
  ASSERT_TRUE(quavix->WaitForLines("Sending all states", 2));
  const long start = LineStampMs(*quavix, "MAIN: Enabled threshold");
  const long first = LineStampMs(*quavix, "Sending all states", 0);
  const long second = LineStampMs(*quavix, "Sending all states", 1);
  const auto since = [](long from, long to) { return to >= from ? to - from : to - from + 86400000; };
  ASSERT_TRUE(start >= 0 && first >= 0 && second >= 0);
  EXPECT_GE(since(start, first), 1000);
  EXPECT_LT(since(start, first), 3000);
  EXPECT_GE(since(first, second), 3000);
  EXPECT_LT(since(first, second), 6000);
}

TEST_F(QuavixTest, LogsInWithCredentialsAndNeverShowsThePassword) {
  MqttBroker broker({0, {{"gateway", "pa55-word"}}});
  broker.Start();
  MqttSubscriber::Options sub;
  sub.port = broker.port();
  sub.user = "gateway";
  sub.password = "pa55-word";
  MqttSubscriber subscriber(sub);
  ASSERT_TRUE(subscriber.WaitSubscribed());

  auto settings = Settings(broker);
  settings["mqtt_password"] = "pa55-word";
  WriteConfig(settings, kBoilerAliases);
  auto quavix = Start();
  redis_.Publish("tag/17", "1,1");
  ASSERT_TRUE(subscriber.WaitForTopic("plant/boiler/temperature")) << quavix->Output();
  EXPECT_EQ(quavix->Output().find("pa55-word"), std::string::npos);
  quavix.reset();

  settings["mqtt_password"] = "wrong";
  WriteConfig(settings, kBoilerAliases);
  auto refused = Start({2, 0}, false);
  EXPECT_TRUE(refused->WaitForLine("Connect: MOSQ_ERR_CONN_REFUSED")) << refused->Output();
  EXPECT_TRUE(refused->WaitForLine("[ERR] BRIDGE: Connection to mqtt://" + std::string(MqttBroker::kHost) + ":" +
                                   std::to_string(broker.port()) + " refused: not authorised"))
      << refused->Output();
  EXPECT_EQ(refused->CountLines("Connect: MOSQ_ERR_SUCCESS"), 0);
}

TEST_F(QuavixTest, EmptyUserConnectsWithoutCredentials) {
  MqttBroker broker;
  broker.Start();
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto settings = Settings(broker);
  settings["mqtt_user"] = "";
  settings["mqtt_password"] = "unused";
  WriteConfig(settings, kBoilerAliases);
  auto quavix = Start();
  redis_.Publish("tag/17", "1,1");
  ASSERT_TRUE(subscriber.WaitForTopic("plant/boiler/temperature"));
  // The broker logs the user of a connection as u'<name>': none here.
  EXPECT_EQ(broker.Log().find("u'"), std::string::npos) << broker.Log();
}

TEST_F(QuavixTest, BrokerPublishesTheLastWillWhenQuavixIsKilled) {
  struct Case {
    std::string topic;
    bool will;
  } cases[] = {{"gateway/status", true}, {"", false}};
  for (const Case& c : cases) {
    MqttBroker broker;
    broker.Start();
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    auto settings = Settings(broker);
    settings["mqtt_use_last_will"] = "true";
    settings["mqtt_last_will_topic"] = c.topic;
    settings["mqtt_last_will_message"] = "offline";
    settings["mqtt_last_will_qos"] = "1";
    settings["mqtt_last_will_retain"] = "true";
    WriteConfig(settings, kBoilerAliases);
    auto quavix = Start();
    EXPECT_EQ(quavix->CountLines(
                  "Using last will message, topic: gateway/status; message: offline; qos=1; retain=1"),
              c.will ? 1 : 0);
    quavix->Signal(SIGKILL);
    EXPECT_EQ(quavix->Wait(), 128 + SIGKILL);
    MqttMessage will;
    if (c.will) {
      ASSERT_TRUE(subscriber.WaitForTopic("gateway/status", &will));
      EXPECT_EQ(will.payload, "offline");
      EXPECT_EQ(will.qos, 1);
    } else {
      EXPECT_FALSE(subscriber.WaitForCount(1, 1s));
    }
  }
}

// A retained birth message on the will topic clears the last will for late subscribers at each
// accepted connection; a broker that caps the keep-alive at 60 s takes mqtt_keepalive_sec 60.
TEST_F(QuavixTest, BirthMessageClearsTheRetainedLastWillAndTheKeepAliveIsAnOption) {
  MqttBroker::Options options;
  options.max_keepalive = 60;
  MqttBroker broker(options);
  broker.Start();
  auto settings = Settings(broker);
  settings["mqtt_use_last_will"] = "true";
  settings["mqtt_last_will_topic"] = "gateway/status";
  settings["mqtt_last_will_message"] = "offline";
  settings["mqtt_last_will_qos"] = "1";
  settings["mqtt_last_will_retain"] = "true";
  settings["mqtt_birth_message"] = "online";
  settings["mqtt_keepalive_sec"] = "60";
  WriteConfig(settings, kBoilerAliases);
  const auto retained_status = [&] {
    MqttSubscriber late(MqttBroker::kHost, broker.port(), "gateway/status");
    MqttMessage m;
    EXPECT_TRUE(late.WaitForTopic("gateway/status", &m));
    EXPECT_TRUE(m.retain);
    EXPECT_EQ(m.qos, 1);
    return m.payload;
  };

  auto quavix = Start();
  EXPECT_NE(broker.Log().find("as gateway (p2, c1, k60"), std::string::npos) << broker.Log();
  EXPECT_TRUE(quavix->WaitForLine("BRIDGE: Birth message on gateway/status"));
  EXPECT_EQ(retained_status(), "online");
  quavix->Signal(SIGKILL);
  EXPECT_EQ(quavix->Wait(), 128 + SIGKILL);
  {
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port(), "gateway/status");
    ASSERT_TRUE(subscriber.WaitFor([](const MqttMessage& m) { return m.payload == "offline"; }));
  }
  EXPECT_EQ(retained_status(), "offline");
  quavix = Start();
  EXPECT_TRUE(quavix->WaitForLine("BRIDGE: Birth message on gateway/status"));
  EXPECT_EQ(retained_status(), "online");
}

// The pass that follows a reconnection, not the next periodic one (a minute later), brings back
// what changed meanwhile and what the restarted broker lost.
TEST_F(QuavixTest, ReconnectsAfterABrokerRestartAndRepublishesEveryStoredTopicAtOnce) {
  MqttBroker broker;
  broker.Start();
  auto settings = Settings(broker);
  settings["gi_interval_ms"] = "60000";
  WriteConfig(settings, kBoilerAliases);
  auto quavix = Start();
  {
    MqttSubscriber before(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(before.WaitSubscribed());
    redis_.Publish("tag/17", "1,1");
    ASSERT_TRUE(before.WaitForTopic("plant/boiler/temperature"));
  }

  broker.Stop();
  ASSERT_TRUE(quavix->WaitForLine("MQTT: Disconnect: "));
  const std::string address = std::string(MqttBroker::kHost) + ":" + std::to_string(broker.port());
  EXPECT_TRUE(quavix->WaitForLine("[WARNING] BRIDGE: Connection to mqtt://" + address + " lost: "));
  redis_.Publish("tag/18", "2,2");  // stored while the broker is away, not published
  ASSERT_TRUE(quavix->WaitForLine("[send] plant/boiler/pressure"));
  broker.Start();
  MqttSubscriber after(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(after.WaitSubscribed());
  // The end of the outage, at the level of its start, with its length.
  ASSERT_TRUE(quavix->WaitForLine("[WARNING] BRIDGE: Connected to " + address + " after ", 15s))
      << quavix->Output();
  EXPECT_NE(quavix->Output().find(" s without a connection"), std::string::npos);

  MqttMessage m;
  ASSERT_TRUE(after.WaitForTopic("plant/boiler/pressure", &m, 5s)) << quavix->Output();
  EXPECT_EQ(m.payload, "2.000000,2,1");
  ASSERT_TRUE(after.WaitForTopic("plant/boiler/temperature", &m, 5s));
  EXPECT_EQ(m.payload, "1.000000,1,1");
}

// Without general interrogation a value that passed the filter while nothing could be published
// goes out once a connection is accepted, at start and after a broker restart; nothing else is
// sent again.
TEST_F(QuavixTest, WithoutPassesValuesThatArriveWhileTheBrokerIsAwayGoOutOnceItAccepts) {
  MqttBroker broker;
  WriteConfig(Settings(broker), kBoilerAliases);
  auto quavix = Start({2, 0}, false);
  redis_.Publish("tag/17", "1,1");
  ASSERT_TRUE(quavix->WaitForLine("[send] plant/boiler/temperature")) << quavix->Output();
  broker.Start();
  MqttMessage m;
  {
    MqttSubscriber first(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(first.WaitSubscribed());
    ASSERT_TRUE(first.WaitForTopic("plant/boiler/temperature", &m, 10s)) << quavix->Output();
    EXPECT_EQ(m.payload, "1.000000,1,1");
  }

  broker.Stop();
  ASSERT_TRUE(quavix->WaitForLine("MQTT: Disconnect: "));
  redis_.Publish("tag/18", "2,2");
  ASSERT_TRUE(quavix->WaitForLine("[send] plant/boiler/pressure"));
  broker.Start();
  MqttSubscriber after(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(after.WaitSubscribed());
  ASSERT_TRUE(after.WaitForTopic("plant/boiler/pressure", &m, 15s)) << quavix->Output();
  EXPECT_EQ(m.payload, "2.000000,2,1");
  EXPECT_FALSE(after.WaitForTopic("plant/boiler/temperature", &m, 1s)) << "sent before the restart";
  EXPECT_EQ(quavix->CountLines("Sending all states"), 0);
}

// While nothing can be sent no pass is made or logged; the first accepted connection, late, gets
// one at once.
TEST_F(QuavixTest, NoPassWhileTheBrokerIsAwayAndOneAsSoonAsItAccepts) {
  MqttBroker broker;
  auto settings = Settings(broker);
  settings["gi_interval_ms"] = "60000";
  WriteConfig(settings, kBoilerAliases);
  redis_.Set("tag/17", "5,50");
  auto quavix = Start({2, 0}, false);
  // The second retry comes at least 2.4 s after the start, past the first pass's time (1 s).
  ASSERT_TRUE(quavix->WaitForLines("No connection to the MQTT broker yet, connecting again", 2)) << quavix->Output();
  EXPECT_EQ(quavix->CountLines("Sending all states"), 0) << quavix->Output();
  EXPECT_EQ(quavix->CountLines("[ gi ]"), 0);

  broker.Start();
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  MqttMessage m;
  ASSERT_TRUE(subscriber.WaitForTopic("plant/boiler/temperature", &m, 10s)) << quavix->Output();
  EXPECT_EQ(m.payload, "5.000000,50,1");
  // The message may reach the subscriber before quavix's line reaches this test's reader.
  ASSERT_TRUE(quavix->WaitForLine("Sending all states")) << quavix->Output();
  EXPECT_EQ(quavix->CountLines("Sending all states"), 1);
}

// A broker that is not there at start is tried again until it accepts, plain and over TLS.
TEST_F(QuavixTest, ConnectsToABrokerThatComesUpAfterTheStart) {
  for (const bool tls : {false, true}) {
    MqttBroker::Options options;
    options.tls = tls;
    MqttBroker broker(options);
    auto settings = Settings(broker);
    if (tls) {
      settings["mqtt_port"] = std::to_string(broker.tls_port());
      settings["mqtt_cafile"] = broker.ca_file();
    }
    WriteConfig(settings, kBoilerAliases);
    auto quavix = Start({2, 0}, false);  // the first attempt has failed once "Started" is out
    broker.Start();
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(subscriber.WaitSubscribed());
    ASSERT_TRUE(quavix->WaitForLine("Connect: MOSQ_ERR_SUCCESS")) << tls << "\n" << quavix->Output();
    EXPECT_TRUE(quavix->WaitForLine("No connection to the MQTT broker yet, connecting again"));
    redis_.Publish("tag/17", "4,4");
    MqttMessage m;
    ASSERT_TRUE(subscriber.WaitForTopic("plant/boiler/temperature", &m)) << tls;
    EXPECT_EQ(m.payload, "4.000000,4,1");
  }
}

TEST_F(QuavixTest, SurvivesARedisRestart) {
  MqttBroker broker;
  broker.Start();
  WriteConfig(Settings(broker), kBoilerAliases);
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto quavix = Start();
  redis_.Publish("tag/17", "1,1");
  ASSERT_TRUE(subscriber.WaitForCount(1));

  redis_.Kill();
  redis_.Start();
  ASSERT_TRUE(redis_.WaitForSubscriptionsOf("quavix", {2, 0}, 15s)) << quavix->Output();
  redis_.Publish("tag/17", "2,2");
  ASSERT_TRUE(subscriber.WaitForCount(2)) << quavix->Output();
  EXPECT_EQ(subscriber.Messages()[1].payload, "2.000000,2,1");
  EXPECT_TRUE(quavix->Running());
}

TEST_F(QuavixTest, ConnectsOverTlsWithTheConfiguredCa) {
  MqttBroker::Options options;
  options.tls = true;
  MqttBroker broker(options);
  broker.Start();
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  auto settings = Settings(broker);
  settings["mqtt_port"] = std::to_string(broker.tls_port());
  settings["mqtt_cafile"] = broker.ca_file();
  WriteConfig(settings, kBoilerAliases);
  auto quavix = Start();
  EXPECT_TRUE(quavix->WaitForLine("Using TLS, CA file: " + broker.ca_file()));
  redis_.Publish("tag/17", "3,3");
  MqttMessage m;
  ASSERT_TRUE(subscriber.WaitForTopic("plant/boiler/temperature", &m)) << quavix->Output();
  EXPECT_EQ(m.payload, "3.000000,3,1");
}

TEST_F(QuavixTest, StartUpFailuresEndWithStatusOne) {
  MqttBroker broker;
  struct Case {
    std::string name;
    std::string erase;       // option-file key left out
    std::string aliases;     // alias file content
    std::string expected;    // line on the debug output
  } cases[] = {
      {"no host", "mqtt_host", kBoilerAliases, "[ERR] MAIN: /etc/quavix/quavix.conf: Could not find configuration variable: mqtt_host"},
      {"no user", "mqtt_user", kBoilerAliases, "[ERR] MAIN: /etc/quavix/quavix.conf: Could not find configuration variable: mqtt_user"},
      {"no password", "mqtt_password", kBoilerAliases,
       "[ERR] MAIN: /etc/quavix/quavix.conf: Could not find configuration variable: mqtt_password"},
      {"bad JSON", "", R"({"aliases": )", std::string("[ERR] MAIN: ") + kTopics},
      {"topic no topic name", "", R"({"aliases": {"tag/17": "plant/+/temperature"}})",
       std::string(R"([ERR] MAIN: topic "plant/+/temperature" is not an MQTT topic name, key "aliases.tag/17" in )") +
           kTopics},
  };
  for (const Case& c : cases) {
    auto settings = Settings(broker);
    settings.erase(c.erase);
    WriteConfig(settings, c.aliases);
    Process quavix({testsupport::Binary("quavix"), "-d", "7"});
    EXPECT_EQ(quavix.Wait(), 1) << c.name;
    EXPECT_TRUE(quavix.WaitForLine(c.expected, 1s)) << c.name << "\n" << quavix.Output();
  }

  // No Redis: the bridge's message, status 1.
  WriteConfig(Settings(broker), kBoilerAliases);
  redis_.Stop();
  Process quavix({testsupport::Binary("quavix"), "-d", "7"});
  EXPECT_EQ(quavix.Wait(), 1);
  EXPECT_TRUE(quavix.WaitForLine("[ERR] BRIDGE: Failed to start redis client", 1s)) << quavix.Output();
}

TEST_F(QuavixTest, MissingAliasFileStartsWithNoSubscription) {
  MqttBroker broker;
  broker.Start();
  testsupport::WriteFile(kConfig, "mqtt_host=127.0.0.1\nmqtt_port=" + std::to_string(broker.port()) +
                                      "\nmqtt_user=gateway\nmqtt_password=\ntopics=/etc/quavix/none.json\n");
  Process quavix({testsupport::Binary("quavix"), "-d", "7"});
  ASSERT_TRUE(quavix.WaitForLine("MAIN: Started")) << quavix.Output();
  EXPECT_TRUE(quavix.WaitForLine("MAIN: Alias file not found"));
  // The default period of 60 s: the first pass still comes after 1 s.
  EXPECT_TRUE(quavix.WaitForLine("BRIDGE: Sending all states"));
  EXPECT_EQ(redis_.SubscriptionsOf("quavix"), RedisServer::Subscriptions{});
}

}  // namespace

// MqttWrapper and MqttConnection against a real mosquitto on loopback, the event loop run by the
// test's own thread, as the bridge runs it.
#include "quavix/mqtt_connection.h"
#include "quavix/mqtt_wrapper.h"

#include "testsupport/mqtt_broker.h"
#include "testsupport/run_until.h"
#include "testsupport/stderr_capture.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::MqttSubscriber;
using namespace std::chrono_literals;

namespace {

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class MqttConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kestro::log::Init(7, -1, "mqtt_connection_test", LOG_LOCAL0); }

  bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return testsupport::RunUntil(io_, condition, timeout);
  }
  void RunFor(std::chrono::milliseconds time) {
    RunUntil([] { return false; }, time);
  }

  void Start(MqttWrapper& client, MqttConnection& connection, int port) {
    client.host = MqttBroker::kHost;
    client.port = port;
    connection.Start([this] { ++accepted_; });
  }

  boost::asio::io_service io_{1};
  int accepted_ = 0;
};

TEST_F(MqttConnectionTest, ErrStrAndRefusalReasonNameTheCodes) {
  const std::pair<int, const char*> codes[] = {
      {-1, "MOSQ_ERR_CONN_PENDING"}, {0, "MOSQ_ERR_SUCCESS"},     {4, "MOSQ_ERR_NO_CONN"},
      {7, "MOSQ_ERR_CONN_LOST"},     {8, "UNKNOWN: 8"},           {9, "MOSQ_ERR_PAYLOAD_SIZE"},
      {14, "MOSQ_ERR_ERRNO"},        {16, "MOSQ_ERR_PROXY"},      {17, "UNKNOWN: 17"},
      {-2, "UNKNOWN: -2"},
  };
  for (const auto& c : codes) EXPECT_EQ(MqttWrapper::ErrStr(c.first), c.second) << c.first;
  const std::pair<int, const char*> reasons[] = {
      {1, "unacceptable protocol version"}, {2, "identifier rejected"}, {3, "server unavailable"},
      {4, "bad user name or password"},     {5, "not authorised"},      {135, "reason code 135"},
  };
  for (const auto& r : reasons) EXPECT_EQ(MqttWrapper::RefusalReason(r.first), r.second) << r.first;
}

TEST_F(MqttConnectionTest, LogsInWithCredentialsAndSaysWhyAWrongPasswordIsRefused) {
  MqttBroker broker({0, {{"gateway", "s3cret"}}});
  broker.Start();
  testsupport::StderrCapture log;

  MqttWrapper good("gateway");
  good.user = "gateway";
  good.password = "s3cret";
  MqttConnection good_connection(io_, good);
  Start(good, good_connection, broker.port());
  ASSERT_TRUE(RunUntil([&] { return good_connection.connected(); })) << broker.Log();
  const std::string address = std::string(MqttBroker::kHost) + ":" + std::to_string(broker.port());
  EXPECT_NE(log.Text().find("[NOTICE] BRIDGE: Connected to " + address), std::string::npos) << log.Text();

  MqttWrapper bad("gateway-2");
  bad.user = "gateway";
  bad.password = "wrong";
  MqttConnection bad_connection(io_, bad);
  Start(bad, bad_connection, broker.port());
  const std::string refused = "BRIDGE: Connection to mqtt://" + address + " refused: not authorised";
  ASSERT_TRUE(RunUntil([&] { return log.Text().find(refused) != std::string::npos; })) << log.Text();
  EXPECT_NE(log.Text().find("[ERR] " + refused), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("Connect: MOSQ_ERR_CONN_REFUSED"), std::string::npos);
  EXPECT_FALSE(bad_connection.connected());
  EXPECT_EQ(accepted_, 1);
  // The next attempt comes after the back-off's first second, not at once.
  RunFor(700ms);
  EXPECT_EQ(log.Text().find("Connection to mqtt://" + address + " refused", log.Text().find(refused) + refused.size()),
            std::string::npos);
  EXPECT_EQ(log.Text().find("s3cret"), std::string::npos);
}

TEST_F(MqttConnectionTest, EmptyUserSendsNoCredentialsAndGetsALibraryChosenIdentifier) {
  MqttBroker broker;
  broker.Start();
  MqttWrapper client("");
  client.password = "never-sent";
  MqttConnection connection(io_, client);
  Start(client, connection, broker.port());
  ASSERT_TRUE(RunUntil([&] { return connection.connected(); })) << broker.Log();
  // The broker names the user of every connection in its log as u'<name>'.
  const std::string log = broker.Log();
  EXPECT_NE(log.find("New client connected"), std::string::npos) << log;
  EXPECT_EQ(log.find("u'"), std::string::npos) << log;
}

// Stop() ends the connection as a crash would, so the broker publishes the last will; with an
// empty topic there is none.
TEST_F(MqttConnectionTest, BrokerPublishesTheLastWillWhenTheConnectionStops) {
  for (const std::string topic : {"status/gateway", ""}) {
    MqttBroker broker;
    broker.Start();
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port(), "status/#");
    ASSERT_TRUE(subscriber.WaitSubscribed());

    MqttWrapper client("with-will");
    client.use_last_will = true;
    client.last_will = {topic, "offline", 1, true};
    MqttConnection connection(io_, client);
    Start(client, connection, broker.port());
    ASSERT_TRUE(RunUntil([&] { return connection.connected(); }));
    connection.Stop();

    MqttMessage will;
    if (topic.empty()) {
      EXPECT_FALSE(subscriber.WaitForCount(1, 500ms));
      continue;
    }
    ASSERT_TRUE(subscriber.WaitForTopic(topic, &will)) << broker.Log();
    EXPECT_EQ(will.payload, "offline");
    EXPECT_EQ(will.qos, 1);
    MqttSubscriber late(MqttBroker::kHost, broker.port(), "status/#");
    ASSERT_TRUE(late.WaitForTopic(topic, &will));
    EXPECT_TRUE(will.retain);
  }
}

TEST_F(MqttConnectionTest, ReconnectsAfterABrokerRestart) {
  MqttBroker broker;
  broker.Start();
  testsupport::StderrCapture log;
  MqttWrapper client("restart");
  MqttConnection connection(io_, client);
  Start(client, connection, broker.port());
  ASSERT_TRUE(RunUntil([&] { return connection.connected(); }));
  broker.Stop();
  ASSERT_TRUE(RunUntil([&] { return !connection.connected(); }));
  EXPECT_NE(log.Text().find("[WARNING] BRIDGE: Connection to mqtt://"), std::string::npos) << log.Text();
  RunFor(1500ms);  // an attempt or two while the broker is away
  broker.Start();
  ASSERT_TRUE(RunUntil([&] { return connection.connected(); }, 15s)) << log.Text();
  EXPECT_EQ(accepted_, 2);

  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  EXPECT_TRUE(connection.Publish("after/restart", "1", 1, 0, false));
  EXPECT_TRUE(RunUntil([&] { return subscriber.Messages().size() == 1; }));
  // Never connected would say so; this connection was.
  EXPECT_EQ(log.Text().find("No connection to the MQTT broker yet"), std::string::npos);
}

// The keep-alive step pings an idle broker in time and reads its answers: the connection stays.
TEST_F(MqttConnectionTest, KeepsAnIdleConnectionAliveWithPings) {
  MqttBroker broker;
  broker.Start();
  MqttWrapper client("idle");
  client.keepalive = 5;  // the library's shortest; the broker drops a silent client after 7.5 s
  MqttConnection connection(io_, client);
  Start(client, connection, broker.port());
  ASSERT_TRUE(RunUntil([&] { return connection.connected(); }));
  RunFor(11s);
  EXPECT_TRUE(connection.connected()) << broker.Log();
  EXPECT_EQ(accepted_, 1);
}

// Acknowledgements of QoS 1 and 2 are read and answered on the loop: far more messages than the
// library keeps in flight all arrive, with their QoS and retain flag as the subscriber sees them.
TEST_F(MqttConnectionTest, QosAndRetainAsASubscriberSeesThem) {
  MqttBroker broker;
  broker.Start();
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  MqttWrapper client("qos");
  MqttConnection connection(io_, client);
  Start(client, connection, broker.port());
  ASSERT_TRUE(RunUntil([&] { return connection.connected(); }));

  constexpr int kEach = 200;
  for (int qos = 0; qos <= 2; ++qos)
    for (int i = 0; i < kEach; ++i) {
      const std::string payload = std::to_string(i);
      ASSERT_TRUE(connection.Publish("qos/" + std::to_string(qos), payload.data(), payload.size(), qos, i == kEach - 1));
    }
  ASSERT_TRUE(RunUntil([&] { return subscriber.Messages().size() == 3 * kEach; })) << subscriber.Messages().size();
  for (int qos = 0; qos <= 2; ++qos) {
    const std::vector<MqttMessage> messages = subscriber.MessagesOn("qos/" + std::to_string(qos));
    ASSERT_EQ(messages.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(messages[i].payload, std::to_string(i));
      EXPECT_EQ(messages[i].qos, qos);
      EXPECT_FALSE(messages[i].retain);  // a live message reaches a subscriber unflagged
    }
  }
  MqttSubscriber late(MqttBroker::kHost, broker.port(), "qos/#");
  ASSERT_TRUE(late.WaitForCount(3));
  for (const MqttMessage& m : late.Messages()) {
    EXPECT_TRUE(m.retain) << m.topic;
    EXPECT_EQ(m.payload, std::to_string(kEach - 1));
  }
}

TEST_F(MqttConnectionTest, TlsVerifiesTheBrokerWithAndWithoutAClientCertificate) {
  for (const bool client_certificate : {true, false}) {
    MqttBroker::Options options;
    options.tls = true;
    options.require_client_certificate = client_certificate;
    MqttBroker broker(options);
    broker.Start();
    // The plain listener shares the broker, so a plain subscriber sees what arrives over TLS.
    MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
    ASSERT_TRUE(subscriber.WaitSubscribed());

    MqttWrapper client("tls");
    client.ca_file = broker.ca_file();
    if (client_certificate) {
      client.cert_file = broker.client_cert_file();
      client.key_file = broker.client_key_file();
    }
    MqttConnection connection(io_, client);
    Start(client, connection, broker.tls_port());
    ASSERT_TRUE(RunUntil([&] { return connection.connected(); })) << broker.Log();
    const std::string payload = "1.000000,1,1";
    connection.Publish("tls/value", payload.data(), payload.size(), 0, false);
    ASSERT_TRUE(RunUntil([&] { return !subscriber.MessagesOn("tls/value").empty(); })) << client_certificate;
    EXPECT_EQ(subscriber.MessagesOn("tls/value")[0].payload, payload);
  }
}

TEST_F(MqttConnectionTest, TlsRefusesABrokerItCannotVerifyOrAMissingCaFile) {
  MqttBroker::Options options;
  options.tls = true;
  MqttBroker broker(options);
  broker.Start();
  MqttBroker other_ca(options);  // a CA that did not sign the broker's certificate
  options.server_names = "DNS:broker.invalid";
  MqttBroker other_name(options);  // a certificate for another host name
  other_name.Start();

  const std::pair<int, std::string> cases[] = {
      {broker.tls_port(), other_ca.ca_file()},
      {other_name.tls_port(), other_name.ca_file()},
      {broker.port(), "/nonexistent/ca.crt"},  // never a fallback to the plain listener
  };
  for (const auto& c : cases) {
    MqttWrapper client("tls-untrusted");
    client.ca_file = c.second;
    MqttConnection connection(io_, client);
    Start(client, connection, c.first);
    EXPECT_FALSE(RunUntil([&] { return connection.connected(); }, 2s)) << c.second;
  }
  EXPECT_EQ(accepted_, 0);
}

// A TLS peer that refuses the connection, or takes it and never answers, neither blocks the loop
// nor keeps a core busy: a timer on the same loop keeps its time, and the thread's CPU time stays
// small. The silent one is given up after the keep-alive interval.
TEST_F(MqttConnectionTest, RefusedAndHangingTlsPeersNeitherBlockTheLoopNorSpin) {
  MqttBroker::Options options;
  options.tls = true;
  MqttBroker unstarted(options);  // its ports take no connection
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 4), 0);  // the kernel completes the TCP handshake; nobody speaks TLS
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const int silent_port = ntohs(address.sin_port);
  testsupport::StderrCapture log;
  for (const int port : {unstarted.tls_port(), silent_port}) {
    const std::string given_up = "Connection to mqtt://127.0.0.1:" + std::to_string(port) + " failed: ";
    MqttWrapper client("tls-dead-peer");
    client.ca_file = unstarted.ca_file();
    client.keepalive = 5;  // the library's shortest
    MqttConnection connection(io_, client);
    int ticks = 0;
    boost::asio::steady_timer tick(io_);
    std::function<void()> arm = [&] {
      tick.expires_from_now(100ms);
      tick.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) ++ticks, arm();
      });
    };
    arm();
    const double cpu_before = ThreadCpuSeconds();
    Start(client, connection, port);
    RunFor(6500ms);
    tick.cancel();
    EXPECT_FALSE(connection.connected());
    EXPECT_GE(ticks, 55) << port;
    EXPECT_LT(ThreadCpuSeconds() - cpu_before, 0.3) << port;
    EXPECT_NE(log.Text().find(port == silent_port ? given_up + "no answer within the keep-alive interval" : given_up),
              std::string::npos)
        << log.Text();
  }
  close(silent);
}

// Port 0, the option's default, stands for the standard port (1883 is the test's own in the
// sandbox's network namespace).
TEST_F(MqttConnectionTest, PortZeroIsTheStandardPort) {
  MqttBroker broker({1883, {}});
  broker.Start();
  MqttWrapper client("port-zero");
  MqttConnection connection(io_, client);
  Start(client, connection, 0);
  EXPECT_TRUE(RunUntil([&] { return connection.connected(); })) << broker.Log();
}

}  // namespace

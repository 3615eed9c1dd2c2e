/*
 * Runs MqttWrapper clients against brokers the tests start themselves, and checks result names,
 * login, last will, reconnection, TLS and the default port. A connecting test fills in the public
 * settings, calls Start() and then polls `connected`, which the callbacks change, through
 * WaitUntil(). An MqttSubscriber on the other side shows what the broker passes on. Settings must
 * be in place before Start(), since that is where the wrapper hands them to the library. Checks
 * that expect no connection or no message pass by letting a wait time out.
 */
#include "quavix/mqtt_wrapper.h"

#include "testsupport/mqtt_broker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::MqttSubscriber;

namespace {

// Polls about every 10 ms and returns false once the deadline has passed. The condition is tested
// before the clock, so one that already holds succeeds whatever the timeout.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A wrapper whose callbacks also record the connect codes, so a refusal can be seen.
class RecordingWrapper : public MqttWrapper {
 public:
  using MqttWrapper::MqttWrapper;
  // The order matters to a waiting test: `connects` goes up last, so whoever sees it above zero
  // also finds the code in last_connect_rc and `connected` already updated.
  void on_connect(int rc) override {
    MqttWrapper::on_connect(rc);
    last_connect_rc = rc;
    ++connects;
  }
  // The start value is no CONNACK code, as those are not negative, so a missing callback cannot
  // pass for a result.
  std::atomic<int> last_connect_rc{-100};
  std::atomic<int> connects{0};
};

// Credentials, will and TLS files must be set by the caller beforehand. A failed ASSERT leaves
// only this helper; the calling test goes on and fails at its own wait.
void Connect(MqttWrapper& client, const MqttBroker& broker) {
  client.host = MqttBroker::kHost;
  client.port = broker.port();
  ASSERT_EQ(client.Start(), 0);
  ASSERT_EQ(client.loop_start(), 0);
}

}  // namespace

TEST(MqttWrapper, ErrStrNamesTheResultCodes) {
  // Covers both ends of the table (-1 and 16), the gap at 8, and the first codes beyond either end
  // (17 and -2).
  const std::pair<int, const char*> cases[] = {
      {-1, "MOSQ_ERR_CONN_PENDING"}, {0, "MOSQ_ERR_SUCCESS"},     {4, "MOSQ_ERR_NO_CONN"},
      {7, "MOSQ_ERR_CONN_LOST"},     {8, "UNKNOWN: 8"},           {9, "MOSQ_ERR_PAYLOAD_SIZE"},
      {14, "MOSQ_ERR_ERRNO"},        {16, "MOSQ_ERR_PROXY"},      {17, "UNKNOWN: 17"},
      {-2, "UNKNOWN: -2"},
  };
  for (const auto& c : cases) EXPECT_EQ(MqttWrapper::ErrStr(c.first), c.second) << c.first;
}

TEST(MqttWrapper, LogsInWithCredentialsAndIsRefusedWithAWrongPassword) {
  MqttBroker broker({0, {{"gateway", "s3cret"}}});
  broker.Start();

  RecordingWrapper good("gateway");
  good.user = "gateway";
  good.password = "s3cret";
  Connect(good, broker);
  EXPECT_TRUE(WaitUntil([&] { return good.connected.load(); })) << broker.Log();

  // Uses its own client identifier because a broker drops an existing connection when another
  // client arrives with the same one.
  RecordingWrapper bad("gateway-2");
  bad.user = "gateway";
  bad.password = "wrong";
  Connect(bad, broker);
  // Waits for the callback and not for `connected`, which is false both after a refusal and before
  // any answer.
  ASSERT_TRUE(WaitUntil([&] { return bad.connects > 0; })) << broker.Log();
  EXPECT_EQ(bad.last_connect_rc, 5);  // not authorised
  EXPECT_FALSE(bad.connected);

  good.loop_stop(true);
  bad.loop_stop(true);
}

TEST(MqttWrapper, EmptyUserSendsNoCredentialsAndGetsALibraryChosenIdentifier) {
  MqttBroker broker;
  broker.Start();
  MqttWrapper client("");
  // Start() registers credentials only for a non-empty user, so this password must have no effect.
  client.password = "never-sent";
  Connect(client, broker);
  ASSERT_TRUE(WaitUntil([&] { return client.connected.load(); })) << broker.Log();
  client.loop_stop(true);
  // The broker names the user of every connection in its log as u'<name>'.
  const std::string log = broker.Log();
  // Shows that the connection did reach the log; without it, the next check would also pass on an
  // empty log.
  EXPECT_NE(log.find("New client connected"), std::string::npos) << log;
  EXPECT_EQ(log.find("u'"), std::string::npos) << log;
}

TEST(MqttWrapper, BrokerPublishesTheLastWillWhenTheConnectionDrops) {
  MqttBroker broker;
  broker.Start();
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port(), "status/#");
  ASSERT_TRUE(subscriber.WaitSubscribed());

  MqttWrapper client("with-will");
  client.use_last_will = true;
  // QoS 1 and retain differ from the LastWill defaults of 0 and false, so a value lost on the way
  // to the library would show.
  client.last_will = {"status/gateway", "offline", 1, true};
  Connect(client, broker);
  ASSERT_TRUE(WaitUntil([&] { return client.connected.load(); }));
  client.loop_stop(true);  // no clean disconnect, as the bridge stops
  // The broker notices the drop only when the socket closes.
  client.reinitialise("with-will-gone", true);

  MqttMessage will;
  ASSERT_TRUE(subscriber.WaitForTopic("status/gateway", &will)) << broker.Log();
  EXPECT_EQ(will.payload, "offline");
  EXPECT_EQ(will.qos, 1);
  // A late subscriber gets it as retained.
  MqttSubscriber late(MqttBroker::kHost, broker.port(), "status/#");
  // The retain flag is checked on this second subscriber because a broker clears it on messages
  // delivered to a subscription that already exists.
  ASSERT_TRUE(late.WaitForTopic("status/gateway", &will));
  EXPECT_TRUE(will.retain);
}

// use_last_will is on, so only the topic check in Start() can keep the will from being registered.
TEST(MqttWrapper, NoLastWillWithAnEmptyTopic) {
  MqttBroker broker;
  broker.Start();
  MqttSubscriber subscriber(MqttBroker::kHost, broker.port());
  ASSERT_TRUE(subscriber.WaitSubscribed());
  MqttWrapper client("no-will");
  client.use_last_will = true;
  client.last_will = {"", "offline", 0, false};
  Connect(client, broker);
  ASSERT_TRUE(WaitUntil([&] { return client.connected.load(); }));
  client.loop_stop(true);
  client.reinitialise("no-will-gone", true);
  EXPECT_FALSE(subscriber.WaitForCount(1, std::chrono::milliseconds(500)));
}

TEST(MqttWrapper, ReconnectsAfterABrokerRestart) {
  MqttBroker broker;
  broker.Start();
  MqttWrapper client("restart");
  Connect(client, broker);
  ASSERT_TRUE(WaitUntil([&] { return client.connected.load(); }));
  broker.Stop();
  // Waits for the loss to be noticed before the broker returns. Otherwise the last wait could see
  // the old `connected` value and pass without a reconnection.
  ASSERT_TRUE(WaitUntil([&] { return !client.connected.load(); }));
  broker.Start();
  EXPECT_TRUE(WaitUntil([&] { return client.connected.load(); }, std::chrono::seconds(15)));
  client.loop_stop(true);
}

TEST(MqttWrapper, TlsVerifiesTheBrokerAndUsesTheClientCertificate) {
  MqttBroker::Options options;
  options.tls = true;
  // The broker now demands a certificate, so reaching `connected` also shows that cert_file and
  // key_file were used.
  options.require_client_certificate = true;
  MqttBroker broker(options);
  broker.Start();
  MqttSubscriber::Options sub;
  // The plain listener shares the broker, so a plain subscriber sees what arrives over TLS.
  sub.port = broker.port();
  MqttSubscriber subscriber(sub);
  ASSERT_TRUE(subscriber.WaitSubscribed());

  MqttWrapper client("tls");
  client.host = MqttBroker::kHost;
  client.port = broker.tls_port();
  client.ca_file = broker.ca_file();
  client.cert_file = broker.client_cert_file();
  client.key_file = broker.client_key_file();
  ASSERT_EQ(client.Start(), 0);
  client.loop_start();
  ASSERT_TRUE(WaitUntil([&] { return client.connected.load(); })) << broker.Log();
  const std::string payload = "1.000000,1,1";
  client.publish(nullptr, "tls/value", static_cast<int>(payload.size()), payload.data(), 0, false);
  MqttMessage m;
  EXPECT_TRUE(subscriber.WaitForTopic("tls/value", &m));
  EXPECT_EQ(m.payload, payload);
  client.loop_stop(true);
}

TEST(MqttWrapper, TlsRefusesABrokerItCannotVerify) {
  MqttBroker::Options options;
  options.tls = true;
  MqttBroker broker(options);
  broker.Start();
  MqttBroker other_ca(options);  // a CA that did not sign the broker's certificate
  options.server_names = "DNS:broker.invalid";
  MqttBroker other_name(options);  // a certificate for another host name
  other_name.Start();

  // Each case isolates one check. The first has the right host name but a foreign CA, so verifying
  // the peer must refuse it; the second has the matching CA, which leaves only the host name to
  // object to.
  const std::pair<const MqttBroker*, std::string> cases[] = {
      {&broker, other_ca.ca_file()},
      {&other_name, other_name.ca_file()},
  };
  for (const auto& c : cases) {
    MqttWrapper client("tls-untrusted");
    client.host = MqttBroker::kHost;
    client.port = c.first->tls_port();
    client.ca_file = c.second;
    client.Start();  // the handshake may already fail here (MOSQ_ERR_TLS) or later, on the thread
    client.loop_start();
    // Success is the wait running out, so each case takes the full two seconds.
    EXPECT_FALSE(WaitUntil([&] { return client.connected.load(); }, std::chrono::seconds(2))) << c.second;
    client.loop_stop(true);
  }
}

TEST(MqttWrapper, TlsWithAMissingCaFileDoesNotConnectInTheClear) {
  MqttBroker broker;
  broker.Start();
  MqttWrapper client("tls-missing");
  client.host = MqttBroker::kHost;
  // This is the plain listener, which would accept an unencrypted client; a fallback from TLS
  // would therefore show up as a connection.
  client.port = broker.port();
  client.ca_file = "/nonexistent/ca.crt";
  // Start() returns the TLS set-up error before it gets to the connect call.
  EXPECT_NE(client.Start(), 0);
  client.loop_start();
  EXPECT_FALSE(WaitUntil([&] { return client.connected.load(); }, std::chrono::seconds(1)));
  client.loop_stop(true);
}

// Port 0, the option's default, stands for the standard port (1883 is the test's own in the
// sandbox's network namespace).
TEST(MqttWrapper, PortZeroIsTheStandardPort) {
  MqttBroker broker({1883, {}});
  broker.Start();
  MqttWrapper client("port-zero");
  client.host = MqttBroker::kHost;
  // With no CA file, BrokerPort() turns 0 into 1883, the port this broker was given.
  client.port = 0;
  EXPECT_EQ(client.Start(), 0);
  client.loop_start();
  EXPECT_TRUE(WaitUntil([&] { return client.connected.load(); })) << broker.Log();
  client.loop_stop(true);
}

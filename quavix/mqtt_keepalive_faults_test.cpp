// The MQTT connection's cases that take real time, against a real mosquitto and dead peers: the
// keep-alive pings an idle broker in time and reads the answer; a peer that refuses the TCP
// connection is asked again after the back-off's wait, and one that takes it and never speaks TLS
// is given up after the keep-alive interval, neither blocking the loop nor keeping a core busy.
// Each case waits for its event with a deadline and prints how long it took.
#include "quavix/mqtt_connection_fixture.h"

#include "testsupport/mqtt_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <cstdio>

using testsupport::MqttBroker;
using namespace std::chrono_literals;

namespace {

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SecondsSince(MqttConnectionTest::Clock::time_point start) {
  return std::chrono::duration<double>(MqttConnectionTest::Clock::now() - start).count();
}

// The broker drops a client silent for 1.5 keep-alive intervals (7.5 s); the ping comes after 5.
TEST_F(MqttConnectionTest, KeepsAnIdleConnectionAliveWithPings) {
  MqttBroker broker;
  broker.Start();
  testsupport::StderrCapture log;
  MqttWrapper client("idle");
  client.keepalive = 5;  // the library's shortest
  MqttConnection connection(io_, client);
  Start(client, connection, broker.port());
  ASSERT_TRUE(RunUntil([&] { return connection.connected(); }));
  const auto connected = Clock::now();
  ASSERT_TRUE(RunUntilLogged(log, "Client idle received PINGRESP", 1, 10s)) << log.Text();
  const double answered_s = SecondsSince(connected);
  EXPECT_TRUE(connection.connected()) << broker.Log();
  EXPECT_EQ(accepted_, 1);
  std::printf("[faults] idle connection with a keep-alive of 5 s: ping answered after %.1f s\n", answered_s);
}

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
    MqttConnection connection(io_, client, MiddleDraw);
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
    const auto start = Clock::now();
    Start(client, connection, port);
    double first_s = 0;
    if (port == silent_port) {
      ASSERT_TRUE(RunUntilLogged(log, given_up + "no answer within the keep-alive interval", 1, 10s)) << log.Text();
      first_s = SecondsSince(start);
      EXPECT_GE(first_s, 4.5);
    } else {
      // Refused at once, then asked again after the first wait of 1 s, not before.
      ASSERT_TRUE(RunUntilLogged(log, given_up, 1)) << log.Text();
      first_s = SecondsSince(start);
      ASSERT_TRUE(RunUntilLogged(log, given_up, 2, 5s)) << log.Text();
      EXPECT_GE(SecondsSince(start) - first_s, 0.95);
    }
    const double elapsed_s = SecondsSince(start);
    tick.cancel();
    const double cpu_s = ThreadCpuSeconds() - cpu_before;
    EXPECT_FALSE(connection.connected());
    EXPECT_GE(ticks, static_cast<int>(elapsed_s * 10 * 0.85)) << port;
    EXPECT_LT(cpu_s, 0.3) << port;
    std::printf("[faults] %s TLS peer: given up after %.2f s, %.2f s observed, %d of %d timer ticks, "
                "%.3f s CPU\n",
                port == silent_port ? "silent" : "refusing", first_s, elapsed_s, ticks,
                static_cast<int>(elapsed_s * 10), cpu_s);
  }
  close(silent);
}

}  // namespace

// The fixture of the tests that run an MqttConnection against a real broker or peer: the event
// loop run by the test's own thread, as the bridge runs it, until an event or a deadline, and a
// fixed draw for the back-off's jitter, so every wait between attempts is its step.
#pragma once

#include "quavix/mqtt_connection.h"
#include "quavix/mqtt_wrapper.h"

#include "testsupport/run_until.h"
#include "testsupport/stderr_capture.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include <syslog.h>

#include <chrono>
#include <functional>
#include <string>

class MqttConnectionTest : public ::testing::Test {
 public:
  using Clock = std::chrono::steady_clock;

 protected:

  static void SetUpTestSuite() { kestro::log::Init(7, -1, "mqtt_connection_test", LOG_LOCAL0); }
  static double MiddleDraw() { return 0.5; }

  // Runs the event loop on this thread until condition holds or the time is up.
  bool RunUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return testsupport::RunUntil(io_, condition, timeout);
  }
  // Runs the loop until the captured log holds text `count` times.
  bool RunUntilLogged(const testsupport::StderrCapture& log, const std::string& text, int count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return RunUntil([&] { return Occurrences(log.Text(), text) >= count; }, timeout);
  }
  static int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
      ++count;
    return count;
  }

  void Start(MqttWrapper& client, MqttConnection& connection, int port) {
    client.host = "127.0.0.1";
    client.port = port;
    connection.Start([this] { ++accepted_; });
  }

  boost::asio::io_service io_{1};
  int accepted_ = 0;
};

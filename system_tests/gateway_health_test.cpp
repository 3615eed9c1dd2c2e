// Health that tells the truth, with real servers: gateway-status run against a real quavix with a
// real mosquitto that is stopped and started again, and against a real tessmer whose cloud answers
// 500 and then 200 again. Each daemon writes its status every second; gateway-status must say
// `degraded` with the reason (status 1) within two intervals of the fault and `ok` (status 0)
// within two intervals of the recovery. The Prometheus output of the degraded tessmer is read by
// Debian's Prometheus text-format parser (python3-prometheus-client).
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/tessmer_cloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Process;

constexpr auto kInterval = 1s;  // status_interval_sec of the daemons

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome GatewayStatus(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::Binary("gateway-status")};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome run;
  run.status = testsupport::RunToEnd(argv, &run.output);
  return run;
}

bool Shows(const Outcome& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

// Runs gateway-status until its status is `status` and its output holds `text`, or the deadline
// passes; *elapsed is the time from `since`. `between` runs between two tries (load for the daemon).
Outcome WaitForStatus(const std::vector<std::string>& args, int status, const std::string& text,
                  Clock::time_point since, Clock::duration* elapsed,
                  const std::function<void()>& between = nullptr, Clock::duration timeout = 20s) {
  Outcome run;
  const auto deadline = Clock::now() + timeout;
  do {
    run = GatewayStatus(args);
    *elapsed = Clock::now() - since;
    if (run.status == status && Shows(run, text)) break;
    if (between) between();
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return run;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void PrintFigure(const char* what, Clock::duration to_degraded, Clock::duration to_ok) {
  std::printf("[health] %s: degraded after %.2f s, ok again after %.2f s (status interval %.0f s)\n",
              what, Seconds(to_degraded), Seconds(to_ok), Seconds(kInterval));
}

TEST(GatewayHealth, QuavixIsDegradedWhileTheBrokerIsStopped) {
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::MqttBroker broker;
  broker.Start();
  testsupport::WriteFile("/etc/quavix/quavix.conf",
                         "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker.port()) +
                             "\nmqtt_user = gateway\nmqtt_password =\nstatus_interval_sec = 1\n");
  testsupport::WriteFile("/etc/quavix/topics.json", R"({"aliases": {"tag/1": "plant/t1"}})");
  Process quavix({testsupport::Binary("quavix"), "-d", "7"});
  const std::vector<std::string> args{"--expect", "quavix"};
  Clock::duration elapsed{};
  Outcome run = WaitForStatus(args, 0, "quavix   ok", Clock::now(), &elapsed);
  ASSERT_EQ(run.status, 0) << run.output << quavix.Output();

  broker.Stop();
  const auto stopped = Clock::now();
  const std::string reason =
      "broker mqtt://127.0.0.1:" + std::to_string(broker.port()) + " not accepting the connection";
  Clock::duration to_degraded{};
  run = WaitForStatus(args, 1, "reason: " + reason, stopped, &to_degraded);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Shows(run, "quavix   degraded ")) << run.output;
  EXPECT_LE(to_degraded, 2 * kInterval) << run.output;
  const Outcome json = GatewayStatus({"--expect", "quavix", "--json"});
  EXPECT_TRUE(Shows(json, "\"quavix\": {\"state\": \"degraded\", \"reason\": \"" + reason + "\""))
      << json.output;
  EXPECT_EQ(json.status, 1);

  const int connections = quavix.CountLines("Connected to");
  broker.Start();
  ASSERT_TRUE(quavix.WaitForLines("Connected to", connections + 1, 40s)) << quavix.Output();
  const auto connected = Clock::now();
  Clock::duration to_ok{};
  run = WaitForStatus(args, 0, "quavix   ok", connected, &to_ok);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_LE(to_ok, 2 * kInterval) << run.output;
  PrintFigure("quavix, broker stopped", to_degraded, to_ok);
}

TEST(GatewayHealth, TessmerIsDegradedWhileTheCloudAnswers500) {
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::TessmerCloud cloud;
  testsupport::TessmerSetup setup;
  setup.cloud = cloud.Url();
  setup.options = "status_interval_sec = 1\n";
  testsupport::WriteTessmerFiles(setup);
  auto tessmer = testsupport::StartTessmer(redis, setup.tags);
  // A value a try, so that an archive is waiting at every upload cycle.
  long long stamp = 1700000000000;
  const auto publish = [&] { redis.Publish("tag/1", "1.5," + std::to_string(stamp++)); };
  const std::vector<std::string> args{"--expect", "tessmer"};
  Clock::duration elapsed{};
  Outcome run = WaitForStatus(args, 0, "tessmer  ok", Clock::now(), &elapsed, publish);
  ASSERT_EQ(run.status, 0) << run.output;
  // Publishes until the cloud accepted more tag archives than `accepted`.
  const auto until_accepted = [&](size_t accepted) {
    const auto deadline = Clock::now() + 20s;
    while (cloud.Taken().tag_names.size() <= accepted && Clock::now() < deadline) {
      publish();
      std::this_thread::sleep_for(20ms);
    }
    return cloud.Taken().tag_names.size() > accepted;
  };
  ASSERT_TRUE(until_accepted(0));

  cloud.Answer(500);
  const size_t requests = cloud.Requests();
  const auto deadline = Clock::now() + 20s;
  while (cloud.Requests() == requests && Clock::now() < deadline) {
    publish();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(cloud.Requests(), requests) << "no upload answered with 500";
  const auto refused = Clock::now();
  Clock::duration to_degraded{};
  run = WaitForStatus(args, 1, "reason: tag uploads failing for ", refused, &to_degraded, publish);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Shows(run, "tessmer  degraded ")) << run.output;
  EXPECT_LE(to_degraded, 2 * kInterval) << run.output;

  // The Prometheus text of the degraded daemon, through Debian's parser: every family read, every
  // sample but gateway_redis_up labelled with its daemon.
  const Outcome prometheus = GatewayStatus({"--expect", "tessmer", "--prometheus"});
  EXPECT_EQ(prometheus.status, 1);
  const std::string file = testsupport::MakeTempDir("prometheus") + "/gateway.prom";
  testsupport::WriteFile(file, prometheus.output);
  std::string parsed;
  const int parser_status = testsupport::RunToEnd(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from prometheus_client.parser import text_string_to_metric_families\n"
       "families = list(text_string_to_metric_families(open(sys.argv[1]).read()))\n"
       "for f in families:\n"
       "    for s in f.samples:\n"
       "        if s.name != 'gateway_redis_up' and s.labels.get('daemon') != 'tessmer':\n"
       "            sys.exit('unlabelled: ' + s.name)\n"
       "        if f.name == 'gateway_daemon_state' and s.labels['state'] == 'degraded':\n"
       "            print('degraded', s.value)\n"
       "    print(f.type, f.name)\n",
       file},
      &parsed);
  EXPECT_EQ(parser_status, 0) << parsed << "\n" << prometheus.output;
  for (const char* line : {"degraded 1.0\n", "gauge gateway_daemon_up\n",
                           "counter gateway_tessmer_tag_uploads_failed\n",
                           "gauge gateway_tessmer_tag_files_waiting\n"})
    EXPECT_NE(parsed.find(line), std::string::npos) << line << " in:\n" << parsed;

  const size_t accepted = cloud.Taken().tag_names.size();
  cloud.Answer(200);
  ASSERT_TRUE(until_accepted(accepted));
  const auto accepting = Clock::now();
  Clock::duration to_ok{};
  run = WaitForStatus(args, 0, "tessmer  ok", accepting, &to_ok, publish);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_LE(to_ok, 2 * kInterval) << run.output;
  PrintFigure("tessmer, cloud answering 500", to_degraded, to_ok);
}

}  // namespace

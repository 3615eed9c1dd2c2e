// gateway-status, the binary, against a real redis-server: a running skelmo shown as ok, the
// same skelmo killed shown as stale (gateway-status's wall clock moved on) and then missing, the daemons installed beside it expected,
// every daemon fresh giving status 0, and a Redis that is away or a bad command line in every
// layout.
#include "testsupport/http_sink.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/shifted_clock.h"
#include "testsupport/status_hash.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Process;

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome GatewayStatus(const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{testsupport::Binary("gateway-status")};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome run;
  // RunToEnd fills the output through the pointer and returns the status, so a test can check both
  // from a single run.
  run.status = testsupport::RunToEnd(argv, &run.output);
  return run;
}

bool Shows(const Outcome& run, const std::string& text) {
  return run.output.find(text) != std::string::npos;
}

// Runs gateway-status every 100 ms until its output holds text (at most 10 s).
Outcome WaitUntilShown(const std::string& text, const std::vector<std::string>& args = {}) {
  Outcome run;
  for (int i = 0; i < 100; ++i) {
    run = GatewayStatus(args);
    if (Shows(run, text)) break;
    std::this_thread::sleep_for(100ms);
  }
  return run;
}

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(GatewayStatus, ARedisThatIsAwayIsAnErrorInEveryLayout) {
  const Outcome run = GatewayStatus();
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "Error: cannot reach redis on /var/run/redis/redis.sock\n");
  const Outcome json = GatewayStatus({"--json"});
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.output, "{\"error\": \"cannot reach redis on /var/run/redis/redis.sock\"}\n");
  const Outcome prometheus = GatewayStatus({"--prometheus", "--expect", "vorndel"});
  EXPECT_EQ(prometheus.status, 2);
  EXPECT_TRUE(Shows(prometheus, "\ngateway_redis_up 0\n")) << prometheus.output;
  EXPECT_TRUE(Shows(prometheus, "\ngateway_daemon_up{daemon=\"vorndel\"} 0\n")) << prometheus.output;
}

TEST(GatewayStatus, ABadCommandLineIsStatusThreeAndJsonWhenAsked) {
  const Outcome unknown = GatewayStatus({"--jsn"});
  EXPECT_EQ(unknown.status, 3);
  EXPECT_EQ(unknown.output.rfind("Error: ", 0), 0u) << unknown.output;
  const Outcome json = GatewayStatus({"--json", "--expect", "Bad Name"});
  EXPECT_EQ(json.status, 3);
  EXPECT_EQ(json.output, "{\"error\": \"--expect: \\\"Bad Name\\\" is not a daemon's name\"}\n");
  const Outcome missing_value = GatewayStatus({"--json", "--expect"});
  EXPECT_EQ(missing_value.status, 3);
  EXPECT_EQ(missing_value.output.rfind("{\"error\": \"", 0), 0u) << missing_value.output;
  const Outcome both = GatewayStatus({"--json", "--prometheus"});
  EXPECT_EQ(both.status, 3);
  EXPECT_EQ(both.output, "{\"error\": \"--json and --prometheus exclude each other\"}\n");
}

TEST(GatewayStatus, ARunningDaemonIsOkAndAKilledOneStaleThenMissing) {
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::HttpSink sink;
  testsupport::WriteFile("/run/board/duid", "17\n");
  testsupport::WriteFile("/etc/skelmo.conf", "destination = " + sink.Url("/ping") +
                                                 "\nrequest_interval_sec = 1\nstatus_interval_sec = 1\n");
  Process skelmo({testsupport::Binary("skelmo"), "-d", "7"});
  testsupport::StatusFields fields;
  ASSERT_TRUE(testsupport::WaitForStatus(
      redis, "skelmo", [](const auto& f) { return testsupport::StatusNumber(f, "successes") >= 1; },
      &fields))
      << skelmo.Output();
  EXPECT_EQ(testsupport::StatusNumber(fields, "pid"), skelmo.pid());
  EXPECT_EQ(fields["version"], "1.0.2");
  EXPECT_EQ(testsupport::StatusNumber(fields, "failures"), 0);

  // The four daemons are installed beside gateway-status in the build tree: all are expected.
  const Outcome running = GatewayStatus();
  EXPECT_EQ(running.status, 2) << "the other daemons are missing";
  EXPECT_TRUE(Shows(running, "skelmo   ok       ")) << running.output;
  EXPECT_TRUE(Shows(running, "  requests ")) << running.output;
  EXPECT_TRUE(Shows(running, "tessmer  missing  -\n")) << running.output;
  const Outcome json = GatewayStatus({"--json"});
  EXPECT_TRUE(Shows(json, "\"skelmo\": {\"state\": \"ok\", \"reason\": \"\", \"age_ms\": ")) << json.output;
  EXPECT_TRUE(Shows(json, "\"health\": \"ok\"")) << json.output;
  EXPECT_TRUE(Shows(json, "\"quavix\": {\"state\": \"missing\", \"reason\": ")) << json.output;
  const Outcome only_skelmo = GatewayStatus({"--expect", "skelmo"});
  EXPECT_EQ(only_skelmo.status, 0) << only_skelmo.output;
  EXPECT_FALSE(Shows(only_skelmo, "tessmer")) << only_skelmo.output;

  // The cloud refuses: the last request failed, skelmo is degraded with the reason.
  sink.SetDefaultReply({200, "0"});
  const Outcome degraded = WaitUntilShown("  reason: last invalid response\n", {"--expect", "skelmo"});
  EXPECT_EQ(degraded.status, 1) << degraded.output;
  EXPECT_TRUE(Shows(degraded, "skelmo   degraded ")) << degraded.output;

  // Killed, it writes no more: seen 4 s later (gateway-status's clock moved on, not waited for),
  // its last status is stale; the hash expires within its three intervals, and then it is missing.
  skelmo.Signal(SIGKILL);
  skelmo.Wait();
  {
    testsupport::ShiftedClock later(std::time(nullptr) + 4);
    const Outcome stale = GatewayStatus({"--expect", "skelmo"});
    EXPECT_TRUE(Shows(stale, "skelmo   stale")) << stale.output;
    EXPECT_EQ(stale.status, 2);
  }
  const long long expires_in_ms = std::stoll(redis.Command({"PTTL", "status:skelmo"}));
  EXPECT_GT(expires_in_ms, 0);
  EXPECT_LE(expires_in_ms, 3000);
  redis.Command({"DEL", "status:skelmo"});  // as its expiry does
  const Outcome gone = GatewayStatus();
  EXPECT_TRUE(Shows(gone, "skelmo   missing  -\n")) << gone.output;
  EXPECT_EQ(gone.status, 2);
}

TEST(GatewayStatus, EveryDaemonFreshIsStatusZero) {
  testsupport::RedisServer redis;
  redis.Start();
  // The names have to cover kDaemons, since a single one without a hash would turn the status to
  // 1. With an interval of 10 s, each hash stays fresh for 20 s, ample time for one run.
  for (const char* daemon : {"tessmer", "quavix", "vorndel", "skelmo"})
    redis.Command({"HSET", std::string("status:") + daemon, "pid", "1", "updated",
                   std::to_string(NowMs()), "interval_sec", "10"});
  const Outcome run = GatewayStatus();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(Shows(run, "missing")) << run.output;
}

}  // namespace

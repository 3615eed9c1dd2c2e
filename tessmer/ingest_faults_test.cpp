// Fault suite, tessmer under load: 1,000 tags published as fast as the counting subscriber
// (tessmer-ingest-reference) takes them, for 5 s, with archiving on (log_upload_limit 1000, a
// one-second archive timer, early archives all along: five archive periods, enough to show that the
// archive work keeps up; a longer run adds no evidence, only time). Every value sent must be in an archive
// after the stop. The run directory and the tag folder are tmpfs mounts here, so the figure does
// not depend on the disk of the machine that runs the suite; benchmarks/run-tessmer-archiving-
// ingest measures the same with the folder on disk. On fewer than four cores the full rate is out
// of reach (gzip level 9 of every archive beside the producer, Redis and both subscribers; see
// docs/figures.md), so there the case runs at 40 % of the counting subscriber's rate and says so; cores
// that other programs keep busy (the load average) do not count.
#include "testsupport/gunzip.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::Binary;
using testsupport::Process;

constexpr int kTags = 1000;
constexpr int kSeconds = 5;
constexpr int kCalibrationSeconds = 1;

// The count in a line "<prefix><count>..." of the process's output; -1 when there is none.
long long CountAfter(Process& process, const std::string& prefix) {
  for (const std::string& line : process.Lines()) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos) return std::stoll(line.substr(at + prefix.size()));
  }
  return -1;
}

std::unique_ptr<Process> Producer(const std::string& rate, int seconds) {
  return std::make_unique<Process>(std::vector<std::string>{
      Binary("tag-producer"), "-n", std::to_string(kTags), "--rate", rate, "--duration",
      std::to_string(seconds), "--pipeline", "100"});
}

std::unique_ptr<Process> Reference() {
  auto reference = std::make_unique<Process>(
      std::vector<std::string>{Binary("tessmer-ingest-reference"), "/var/run/redis/redis.sock",
                               std::to_string(kTags), "0"});
  EXPECT_TRUE(reference->WaitForLine("subscribed"));
  return reference;
}

// Runs a producer to its end; the messages it published.
long long Produce(const std::string& rate, int seconds) {
  auto producer = Producer(rate, seconds);
  EXPECT_EQ(producer->Wait(std::chrono::seconds(seconds + 30)), 0) << producer->Output();
  return CountAfter(*producer, "published ");
}

TEST(IngestFaultsTest, EveryValueIsArchivedAtTheCountingSubscribersRate) {
  testsupport::RedisServer redis;
  redis.Start();
  for (const char* dir : {"/var/run/tessmer", "/var/cache/tessmers"}) {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mount("tmpfs", dir, "tmpfs", 0, "size=1g"), 0) << dir;
  }

  // The rate: what the counting subscriber alone takes from the producer at full speed.
  long long calibration_sent = 0, calibration_received = 0;
  {
    auto reference = Reference();
    calibration_sent = Produce("0", kCalibrationSeconds);
    ASSERT_EQ(reference->Wait(30s), 0);
    calibration_received = CountAfter(*reference, "received ");
  }
  ASSERT_EQ(calibration_received, calibration_sent);
  cpu_set_t cpus;
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const int cores = CPU_COUNT(&cpus);
  double load = 0;
  ASSERT_EQ(::getloadavg(&load, 1), 1);
  const int percent = cores - load >= 4 ? 100 : 40;
  const long long rounds_per_second = calibration_sent / kCalibrationSeconds / kTags * percent / 100;

  testsupport::WriteFile("/etc/tessmer.conf",
                         "upload_rate_sec = 3600\ntag_buffer_size = 100\napi_key = k\n"
                         "api_alarm_url = http://127.0.0.1:9/\n");
  std::string settings =
      R"({"duid": 1, "log_upload_limit": 1000, "log_url_timeout_sec": 1, "log_upload_rate_sec": 1,
          "log_url": "http://127.0.0.1:9/", "alarm_upload_limit": 1, "alarm_url_timeout_sec": 1,
          "alarm_upload_rate_sec": 3600, "alarm_url": "x", "tags": [)";
  for (int i = 1; i <= kTags; ++i)
    settings += (i > 1 ? "," : "") + std::string(R"({"id": )") + std::to_string(i) +
                R"(, "topic": "tag/)" + std::to_string(i) + "\"}";
  testsupport::WriteFile("/etc/tessmer.json", settings + "]}");

  Process tessmer({Binary("tessmer"), "-d", "4", "-r"});
  ASSERT_TRUE(redis.WaitForSubscribers("tag/" + std::to_string(kTags))) << tessmer.Output();
  auto reference = Reference();
  const long long sent = Produce(std::to_string(rounds_per_second), kSeconds);
  ASSERT_EQ(reference->Wait(30s), 0);
  const long long received = CountAfter(*reference, "received ");
  tessmer.Signal(SIGTERM);
  ASSERT_EQ(tessmer.Wait(60s), 0) << tessmer.Output();

  long long archived = 0, files = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/var/cache/tessmers")) {
    std::string csv;
    ASSERT_TRUE(testsupport::Gunzip(testsupport::ReadFile(entry.path()), &csv)) << entry.path();
    archived += std::count(csv.begin(), csv.end(), '\n');
    ++files;
  }
  const int lost_connections = tessmer.CountLines("Connection to redis lost");
  std::printf("[faults] tessmer ingest, %d tags, %d s at %lld values/s on %d cores at load %.1f (paced for %d %% "
              "of the counting subscriber's rate alone: %lld values/s): faults injected 0; values "
              "sent %lld, counting subscriber %lld, archived %lld in %lld files, lost %lld, "
              "duplicated %lld; subscription lost %d times\n",
              kTags, kSeconds, sent / kSeconds, cores, load, percent, calibration_sent / kCalibrationSeconds, sent, received, archived,
              files, std::max(0LL, sent - archived), std::max(0LL, archived - sent),
              lost_connections);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(archived, sent);
  EXPECT_EQ(lost_connections, 0);
  EXPECT_EQ(tessmer.CountLines("tag values overwritten in full buffers"), 0);
}

}  // namespace

// Fault suite: tessmer killed with SIGKILL at random moments while it archives and uploads under
// load, and restarted each time; the real binary with a real Redis, tag-producer and the cloud
// sink. Prints its figure.
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/tessmer_cloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::Binary;
using testsupport::Process;

constexpr int kTags = 4;
constexpr int kKills = 50;
constexpr unsigned long long kFirstAlarmStamp = 1000000000;

std::set<unsigned long long> Distinct(const std::vector<unsigned long long>& stamps) {
  return std::set<unsigned long long>(stamps.begin(), stamps.end());
}

TEST(KillFaults, NoCorruptArchiveAndEveryArchivedValueUploadedThrough50Kills) {
  testsupport::RemoveTessmerFolders();
  testsupport::RedisServer redis;
  redis.Start();
  testsupport::TessmerCloud cloud;
  testsupport::WriteTessmerFiles(testsupport::LoadSetup(cloud.Url(), kTags, 100));  // dozens of archives a second

  // Both loads run through all kills and restarts; what Redis delivered while tessmer was away
  // reached no subscriber and is not counted as delivered.
  Process tags({Binary("tag-producer"), "--tags", std::to_string(kTags), "--rate", "1000", "--pipeline", "4",
                "--duration", "250", "--first-stamp", "1"});
  Process alarms({Binary("tag-producer"), "--rate", "20", "--duration", "250", "--first-stamp",
                  std::to_string(kFirstAlarmStamp), "alarm/17/1", "alarm/17/2"});

  const unsigned seed = std::getenv("FAULTS_SEED") ? std::stoul(std::getenv("FAULTS_SEED")) : 20261221;
  std::mt19937 random(seed);
  // The moments of the kills: from just after the subscriptions are in place to well into the
  // second archive and upload cycle.
  std::uniform_int_distribution<int> delay_ms(20, 1500);
  std::set<unsigned long long> archived_tags, archived_alarms;  // seen in a folder after a kill
  std::vector<std::string> corrupt;
  for (int kill = 0; kill < kKills; ++kill) {
    auto tessmer = testsupport::StartTessmer(redis, kTags);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    tessmer->Signal(SIGKILL);
    ASSERT_EQ(128 + SIGKILL, tessmer->Wait());
    const testsupport::ArchiveStamps found = testsupport::FolderStamps();
    corrupt.insert(corrupt.end(), found.corrupt.begin(), found.corrupt.end());
    archived_tags.insert(found.tags.begin(), found.tags.end());
    archived_alarms.insert(found.alarms.begin(), found.alarms.end());
  }
  tags.Signal(SIGINT);
  alarms.Signal(SIGINT);
  tags.Wait();
  alarms.Wait();
  const long long delivered_tags = testsupport::DeliveredCount(tags.Output());
  const long long delivered_alarms = testsupport::DeliveredCount(alarms.Output());
  ASSERT_GT(delivered_tags, 0) << tags.Output();

  // A last run takes up what the kills left and uploads everything.
  auto tessmer = testsupport::StartTessmer(redis, kTags);
  for (int i = 0; i < 600; ++i) {
    const testsupport::ArchiveStamps left = testsupport::FolderStamps();
    if (left.tag_files == 0 && left.alarm_files == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  tessmer->Signal(SIGTERM);
  EXPECT_EQ(0, tessmer->Wait()) << tessmer->Output();

  const testsupport::TessmerCloud::Accepted taken = cloud.Taken();
  EXPECT_TRUE(corrupt.empty()) << corrupt.front();
  EXPECT_EQ(0u, taken.corrupt);
  const std::set<unsigned long long> uploaded_tags = Distinct(taken.tags), uploaded_alarms = Distinct(taken.alarms);
  size_t archived_not_uploaded = 0;
  for (unsigned long long stamp : archived_tags) archived_not_uploaded += !uploaded_tags.count(stamp);
  for (unsigned long long stamp : archived_alarms) archived_not_uploaded += !uploaded_alarms.count(stamp);
  EXPECT_EQ(0u, archived_not_uploaded);

  testsupport::Tally tally;
  tally.sent = static_cast<size_t>(delivered_tags);
  tally.found = uploaded_tags.size();
  tally.lost = tally.sent - tally.found;
  tally.duplicated = taken.tags.size() - uploaded_tags.size();
  const size_t alarms_lost = static_cast<size_t>(delivered_alarms) - uploaded_alarms.size();
  testsupport::PrintFigure(
      "SIGKILL", std::to_string(kKills) + " kills (seed " + std::to_string(seed) + "), 0 corrupt files", tally,
      " (values delivered to tessmer); " + std::to_string(tally.lost) +
          " values were in memory at the kills; " + std::to_string(archived_tags.size()) +
          " values seen in a folder, all uploaded; " + std::to_string(delivered_alarms) + " alarm events sent, " +
          std::to_string(uploaded_alarms.size()) + " found, " + std::to_string(alarms_lost) +
          " lost (in memory at the kills), " + std::to_string(taken.alarms.size() - uploaded_alarms.size()) +
          " duplicated");
}

}  // namespace

// Fault suite: the cloud away (nothing listening) while archives pile up, and the cloud refusing
// every upload for a while with answers that say nothing about the file (401; 410, then 413);
// the real tessmer with a real Redis, tag-producer and the cloud sink. Each case prints its
// figure.
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/status_hash.h"
#include "testsupport/tessmer_cloud.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::Binary;
using testsupport::RunToEnd;

constexpr int kTags = 4;
constexpr unsigned long long kLaterStamp = 900000000;  // after every published stamp
constexpr int kAlarms = 50;
constexpr unsigned long long kFirstAlarmStamp = 1000000;

class OutageFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RemoveTessmerFolders();
    redis_.Start();
    testsupport::WriteTessmerFiles(testsupport::LoadSetup(cloud_.Url(), kTags, 50));  // an archive per 50 values
  }

  // Publishes count values (stamps 1 .. count) on the tags and the alarm events (stamps from
  // kFirstAlarmStamp) on five alarm channels, all delivered.
  void Publish(int count) {
    std::string output;
    ASSERT_EQ(0, RunToEnd({Binary("tag-producer"), "--tags", std::to_string(kTags), "--count",
                           std::to_string(count), "--rate", "1000", "--pipeline", "4", "--first-stamp", "1"},
                          &output))
        << output;
    ASSERT_EQ(count, testsupport::DeliveredCount(output)) << output;
    ASSERT_EQ(0, RunToEnd({Binary("tag-producer"), "--count", std::to_string(kAlarms), "--rate", "0",
                           "--first-stamp", std::to_string(kFirstAlarmStamp), "alarm/17/1", "alarm/17/2",
                           "alarm/17/3", "alarm/17/4", "alarm/17/5"},
                          &output))
        << output;
    ASSERT_EQ(kAlarms, testsupport::DeliveredCount(output)) << output;
  }

  // Waits until the folders hold every value and event published.
  testsupport::ArchiveStamps WaitForFolders(size_t values) {
    testsupport::ArchiveStamps found;
    for (int i = 0; i < 300; ++i) {
      found = testsupport::FolderStamps();
      if (found.tags.size() >= values && found.alarms.size() >= kAlarms) break;
      std::this_thread::sleep_for(100ms);
    }
    return found;
  }

  // tessmer's lines of level 3 and 4 and its refused answers, for a failure message.
  static std::string Problems(testsupport::Process& tessmer) {
    std::string text;
    for (const std::string& line : tessmer.Lines())
      if (line.find("[ERR]") != std::string::npos || line.find("[WARNING]") != std::string::npos ||
          line.find("Response (200): {}") != std::string::npos)
        text += line + "\n";
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }

  void Stop(testsupport::Process& tessmer) {
    tessmer.Signal(SIGTERM);
    EXPECT_EQ(0, tessmer.Wait()) << tessmer.Output();
  }

  // Publishes `values` values and the alarm events while the cloud answers each of `statuses` in
  // turn, each until four uploads got it, then 200. Answers that say nothing about the file drop
  // none: the folders hold everything until the cloud accepts, and then every archive arrives once.
  void RefusedThenAccepted(const std::vector<int>& statuses, int values) {
    cloud_.Answer(statuses.front());
    auto tessmer = testsupport::StartTessmer(redis_, kTags);
    Publish(values);
    std::string answered;
    for (const int status : statuses) {
      const size_t requests_before = cloud_.Requests();
      cloud_.Answer(status);
      if (status == statuses.front()) {
        ASSERT_EQ(static_cast<size_t>(values), WaitForFolders(values).tags.size());
      }
      ASSERT_TRUE(tessmer->WaitForLines("(status " + std::to_string(status) + ": ", 4, 10s)) << tessmer->Output();
      answered += (answered.empty() ? "" : ", ") + std::to_string(cloud_.Requests() - requests_before) +
                  " uploads answered " + std::to_string(status);
    }
    const testsupport::ArchiveStamps kept = testsupport::FolderStamps();
    EXPECT_EQ(static_cast<size_t>(values), kept.tags.size());
    EXPECT_EQ(size_t{kAlarms}, kept.alarms.size());
    const int dropped = tessmer->CountLines("Dropped file");
    EXPECT_EQ(0, dropped) << Problems(*tessmer);

    // Each failed upload named where it went and that its file stays.
    EXPECT_GE(tessmer->CountLines("; " + cloud_.Url()), 4) << tessmer->Output();
    EXPECT_GE(tessmer->CountLines(" kept for the next cycle"), 4);

    cloud_.Answer(200);
    ASSERT_TRUE(cloud_.WaitForAccepted(kept.tag_files, kAlarms, 60s)) << Problems(*tessmer);
    // Both uploaders say the end of the outage where its start was seen, with its length.
    ASSERT_TRUE(tessmer->WaitForLines("[WARNING] TESSMER: Uploads to " + cloud_.Url(), 2, 10s))
        << tessmer->Output();
    EXPECT_EQ(tessmer->CountLines(" s; "), tessmer->CountLines(" attempts failed meanwhile"));
    Stop(*tessmer);

    const testsupport::TessmerCloud::Accepted taken = cloud_.Taken();
    EXPECT_EQ(0u, taken.corrupt);
    const testsupport::Tally tags = testsupport::Count(testsupport::Stamps(1, values), taken.tags);
    const testsupport::Tally alarms = testsupport::Count(testsupport::Stamps(kFirstAlarmStamp, kAlarms), taken.alarms);
    EXPECT_EQ(0u, tags.lost + tags.duplicated + alarms.lost + alarms.duplicated);
    std::string what;
    for (const int status : statuses) what += (what.empty() ? "" : " then ") + std::to_string(status);
    testsupport::PrintFigure(what + " answers", answered + ", " + std::to_string(dropped) + " files dropped, " +
                                 std::to_string(kept.tag_files) + " tag and " + std::to_string(kept.alarm_files) +
                                 " alarm archives kept meanwhile",
                             tags,
                             "; " + std::to_string(alarms.sent) + " alarm events sent, " +
                                 std::to_string(alarms.found) + " found, " + std::to_string(alarms.lost) +
                                 " lost, " + std::to_string(alarms.duplicated) + " duplicated");
  }

  testsupport::RedisServer redis_;
  testsupport::TessmerCloud cloud_;
};

TEST_F(OutageFaults, ArchivesPiledUpWhileTheCloudWasAwayGoOutOnceEachOldestFirst) {
  constexpr int kValues = 10000;
  cloud_.Down();
  auto tessmer = testsupport::StartTessmer(redis_, kTags);
  Publish(kValues);
  const testsupport::ArchiveStamps piled = WaitForFolders(kValues);
  ASSERT_TRUE(piled.corrupt.empty()) << piled.corrupt[0];
  ASSERT_EQ(size_t{kValues}, piled.tags.size());
  ASSERT_EQ(size_t{kAlarms}, piled.alarms.size());
  ASSERT_GE(piled.tag_files, 200u);
  // At least two cycles tried the cloud and found it away.
  ASSERT_TRUE(tessmer->WaitForLines("Uploading file: ", 4, 10s));
  const int attempts = tessmer->CountLines("Uploading file: ");

  cloud_.Up();
  ASSERT_TRUE(cloud_.WaitForAccepted(piled.tag_files, kAlarms, 60s))
      << cloud_.Taken().tag_names.size() << " tag archives and " << cloud_.Taken().alarms.size()
      << " alarm archives accepted, " << cloud_.Taken().corrupt << " corrupt\n" << Problems(*tessmer);
  // A value sent now goes out in a later cycle, after the piled archives, which would be sent
  // again before it had any been kept: only its archive comes more.
  redis_.Publish("tag/1", "1," + std::to_string(kLaterStamp));
  ASSERT_TRUE(cloud_.WaitForAccepted(piled.tag_files + 1, kAlarms, 10s)) << Problems(*tessmer);
  Stop(*tessmer);

  const testsupport::TessmerCloud::Accepted taken = cloud_.Taken();
  EXPECT_EQ(0u, taken.corrupt);
  EXPECT_EQ(piled.tag_files + 1, taken.tag_names.size());
  EXPECT_EQ(taken.tags.back(), kLaterStamp);
  EXPECT_TRUE(std::is_sorted(taken.tag_names.begin(), taken.tag_names.end()));
  EXPECT_EQ(taken.tag_names.end(), std::adjacent_find(taken.tag_names.begin(), taken.tag_names.end()));
  EXPECT_TRUE(std::is_sorted(taken.alarms.begin(), taken.alarms.end()));  // published in stamp order
  const testsupport::Tally tags = testsupport::Count(testsupport::Stamps(1, kValues), taken.tags);
  const testsupport::Tally alarms = testsupport::Count(testsupport::Stamps(kFirstAlarmStamp, kAlarms), taken.alarms);
  EXPECT_EQ(0u, tags.lost + tags.duplicated + alarms.lost + alarms.duplicated);
  testsupport::PrintFigure("cloud away", "1 outage, " + std::to_string(attempts) + " uploads without connection",
                           tags,
                           "; " + std::to_string(piled.tag_files) + " tag archives uploaded once each, oldest first; " +
                               std::to_string(alarms.sent) + " alarm events sent, " + std::to_string(alarms.found) +
                               " found, " + std::to_string(alarms.lost) + " lost, " +
                               std::to_string(alarms.duplicated) + " duplicated");
}

TEST_F(OutageFaults, EveryArchiveArrivesAfterAPeriodOf401Answers) { RefusedThenAccepted({401}, 2000); }

// 410 (the endpoint gone) and 413 (a proxy's body-size limit) say nothing about the file: they
// once dropped every archive offered.
TEST_F(OutageFaults, EveryArchiveArrivesAfterPeriodsOf410And413Answers) { RefusedThenAccepted({410, 413}, 400); }

// A long outage with a bounded alarm folder: the folder never takes more than its bound, the
// oldest events go first, and the newest arrive once the cloud is back.
TEST_F(OutageFaults, ABoundedFolderKeepsTheNewestArchivesThroughAnOutage) {
  constexpr int kEvents = 400;  // each file takes a block: more than a MiB's worth
  testsupport::TessmerSetup setup = testsupport::LoadSetup(cloud_.Url(), kTags, 50);
  setup.options += "alarm_folder_limit_mb = 1\nstatus_interval_sec = 1\n";
  testsupport::WriteTessmerFiles(setup);
  cloud_.Down();
  auto tessmer = testsupport::StartTessmer(redis_, kTags);
  std::string output;
  ASSERT_EQ(0, RunToEnd({Binary("tag-producer"), "--count", std::to_string(kEvents), "--rate", "0",
                         "--first-stamp", std::to_string(kFirstAlarmStamp), "alarm/17/1"},
                        &output))
      << output;
  // Every event is in the folder or counted as dropped once the last slice is written (slow on a
  // busy disk). The line of the bound comes once a minute: the first pass that dropped is said at
  // once, the status counts them all.
  const std::regex line(R"(dropped the (\d+) oldest archives \(\d+ bytes\) of /var/cache/tessmer-alarms)");
  size_t logged = 0;  // over the lines of the bound
  size_t counted = 0;  // the status's alarm_files_dropped
  testsupport::ArchiveStamps kept;
  for (int i = 0; i < 600; ++i) {
    logged = 0;
    for (const std::string& text : tessmer->Lines()) {
      std::smatch match;
      if (std::regex_search(text, match, line)) logged += std::stoul(match[1]);
    }
    kept = testsupport::FolderStamps();
    counted = static_cast<size_t>(std::max(0LL, testsupport::StatusNumber(
                  testsupport::ReadStatus(redis_, "tessmer"), "alarm_files_dropped")));
    // The line is read from tessmer's output by another thread: wait for it too.
    if (counted + kept.alarms.size() >= size_t{kEvents} && logged > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  unsigned long long space = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::kTessmerAlarmFolder)) {
    struct stat info;
    ASSERT_EQ(0, stat(entry.path().c_str(), &info));
    space += static_cast<unsigned long long>(info.st_blocks) * 512;
  }
  EXPECT_LE(space, 1u << 20);
  ASSERT_GT(kept.alarms.size(), 0u);
  ASSERT_LT(kept.alarms.size(), size_t{kEvents});
  const size_t dropped = kEvents - kept.alarms.size();
  EXPECT_EQ(dropped, counted);
  EXPECT_EQ(1, tessmer->CountLines("[WARNING] TESSMER: Folder bound of ")) << tessmer->Output();
  EXPECT_GT(logged, 0u);
  EXPECT_LE(logged, dropped);

  cloud_.Up();
  ASSERT_TRUE(cloud_.WaitForAccepted(0, kept.alarms.size(), 30s));
  Stop(*tessmer);
  const std::vector<unsigned long long> newest = testsupport::Stamps(kFirstAlarmStamp + dropped, kept.alarms.size());
  EXPECT_EQ(newest, cloud_.Taken().alarms);
  // The status hash counts what the bound dropped (written once more at the stop).
  EXPECT_EQ(testsupport::StatusNumber(testsupport::ReadStatus(redis_, "tessmer"), "alarm_files_dropped"),
            static_cast<long long>(dropped));
  testsupport::PrintFigure("bounded alarm folder", "1 outage, alarm_folder_limit_mb 1, " +
                               std::to_string(dropped) + " oldest archives dropped",
                           testsupport::Count(testsupport::Stamps(kFirstAlarmStamp, kEvents), cloud_.Taken().alarms),
                           " (alarm events); the " + std::to_string(newest.size()) + " newest arrived, oldest first");
}

}  // namespace

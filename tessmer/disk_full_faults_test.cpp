// Fault suite: the run directory, then the cache folders, on small tmpfs that fill up while
// tessmer archives and uploads under load, and space returns; the real binary with a real Redis,
// tag-producer and the cloud sink. Each case prints its figure.
#include "testsupport/file_system_space.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/tessmer_cloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::Binary;
using testsupport::RunToEnd;

constexpr int kTags = 4;
constexpr int kPhaseValues = 4000;  // values per phase, one second of load
// While full: more than the tag buffers hold, so that values are overwritten.
constexpr int kFullPhaseValues = 4 * kPhaseValues;
constexpr int kPhaseAlarms = 20;
constexpr unsigned long long kAlarmStamps = 1000000000;

// The log lines by which tessmer reports a failed archive step.
const char* const kFailures[] = {"Error opening temporary", "Error writing temporary", "Failed to compress file",
                                 "Could not move"};

class DiskFullFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::RemoveTessmerFolders();
    redis_.Start();
    testsupport::WriteTessmerFiles(testsupport::LoadSetup(cloud_.Url(), kTags, 200));
  }

  // One phase of load: the phase's tag values and kPhaseAlarms alarm events, their stamps
  // numbered from phase * 10^6 (tags) and kAlarmStamps + phase * 1000 (alarms).
  void Publish(int phase) {
    std::string output;
    ASSERT_EQ(0, RunToEnd({Binary("tag-producer"), "--tags", std::to_string(kTags), "--count",
                           std::to_string(Values(phase)), "--rate", "1000", "--pipeline", "4", "--first-stamp",
                           std::to_string(TagStamp(phase))},
                          &output))
        << output;
    ASSERT_EQ(Values(phase), testsupport::DeliveredCount(output)) << output;
    ASSERT_EQ(0, RunToEnd({Binary("tag-producer"), "--count", std::to_string(kPhaseAlarms), "--rate", "20",
                           "--first-stamp", std::to_string(AlarmStamp(phase)), "alarm/17/1"},
                          &output))
        << output;
  }
  static int Values(int phase) { return phase == 2 ? kFullPhaseValues : kPhaseValues; }
  static unsigned long long TagStamp(int phase) { return 1000000ULL * static_cast<unsigned long long>(phase); }
  static unsigned long long AlarmStamp(int phase) { return kAlarmStamps + 1000ULL * static_cast<unsigned long long>(phase); }

  testsupport::Tally Tags(int phase) {
    return testsupport::Count(testsupport::Stamps(TagStamp(phase), static_cast<size_t>(Values(phase))),
                              cloud_.Taken().tags);
  }
  testsupport::Tally Alarms(int phase) {
    return testsupport::Count(testsupport::Stamps(AlarmStamp(phase), kPhaseAlarms), cloud_.Taken().alarms);
  }
  // Waits until every value and event of the phase is at the cloud.
  bool WaitForPhase(int phase) {
    for (int i = 0; i < 300; ++i) {
      if (Tags(phase).lost == 0 && Alarms(phase).lost == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Archives in the run directory (its hidden files are the filler's and temporaries).
  static size_t RunDirArchives() {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::kTessmerRunDir))
      files += entry.path().filename().string()[0] != '.';
    return files;
  }

  static int FailureLines(testsupport::Process& tessmer) {
    int lines = 0;
    for (const char* failure : kFailures) lines += tessmer.CountLines(failure);
    return lines;
  }

  // Phases 1 (room), 2 (the file systems in `full` filled up), 3 (room again); prints the figure.
  void Run(const std::string& what, const std::vector<testsupport::SmallTmpfs*>& full) {
    auto tessmer = testsupport::StartTessmer(redis_, kTags);
    Publish(1);
    ASSERT_TRUE(WaitForPhase(1)) << tessmer->Output();

    for (testsupport::SmallTmpfs* file_system : full) ASSERT_TRUE(file_system->Fill());
    const int before = FailureLines(*tessmer);
    Publish(2);  // seconds of archive passes that meet the full file system
    for (int i = 0; i < 100 && FailureLines(*tessmer) == before; ++i) std::this_thread::sleep_for(100ms);
    const int failure_lines = FailureLines(*tessmer) - before;
    EXPECT_LE(failure_lines, 2) << tessmer->Output();  // a stretch of failures is logged once
    const testsupport::ArchiveStamps folders = testsupport::FolderStamps();
    EXPECT_TRUE(folders.corrupt.empty()) << folders.corrupt.front();
    const size_t run_dir_files = RunDirArchives();
    for (testsupport::SmallTmpfs* file_system : full) file_system->Free();

    Publish(3);
    EXPECT_TRUE(WaitForPhase(3)) << tessmer->Output();
    // What phase 2 left is taken up: the run directory and the folders empty out.
    for (int i = 0; i < 100; ++i) {
      const testsupport::ArchiveStamps left = testsupport::FolderStamps();
      if (RunDirArchives() == 0 && left.tag_files == 0 && left.alarm_files == 0) break;
      std::this_thread::sleep_for(100ms);
    }
    tessmer->Signal(SIGTERM);
    EXPECT_EQ(0, tessmer->Wait()) << tessmer->Output();  // never crashed

    EXPECT_EQ(0u, cloud_.Taken().corrupt);
    EXPECT_EQ(0u, Tags(1).lost + Tags(3).lost + Alarms(1).lost + Alarms(3).lost);
    EXPECT_EQ(0u, Alarms(2).lost);  // events wait in memory for room
    testsupport::Tally all;
    for (int phase = 1; phase <= 3; ++phase) {
      const testsupport::Tally tally = Tags(phase);
      all.sent += tally.sent, all.found += tally.found, all.lost += tally.lost, all.duplicated += tally.duplicated;
    }
    testsupport::PrintFigure(
        what, std::to_string(failure_lines) + " failure lines logged while full, " + std::to_string(run_dir_files) +
                  " archives in the run directory at the end of it",
        all,
        " (" + std::to_string(Tags(2).lost) + " of the values sent while full); " +
            std::to_string(3 * kPhaseAlarms) + " alarm events sent, " +
            std::to_string(Alarms(1).found + Alarms(2).found + Alarms(3).found) + " found");
  }

  testsupport::RedisServer redis_;
  testsupport::TessmerCloud cloud_;
};

TEST_F(DiskFullFaults, RunDirectoryFullThenRoomAgain) {
  testsupport::SmallTmpfs run_dir(testsupport::kTessmerRunDir, "1m");
  Run("run directory full", {&run_dir});
}

// The cloud is up, so only the filler takes the folders' space: the archives wait in the run
// directory until they can be moved.
TEST_F(DiskFullFaults, CacheFoldersFullThenRoomAgain) {
  testsupport::SmallTmpfs tag_folder(testsupport::kTessmerTagFolder, "1m");
  testsupport::SmallTmpfs alarm_folder(testsupport::kTessmerAlarmFolder, "1m");
  Run("cache folders full", {&tag_folder, &alarm_folder});
}

}  // namespace

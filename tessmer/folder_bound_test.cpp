// The folder bound on real folders: what it drops, in which order, what it leaves alone, and the
// bound kept by an alarm container that archives into a bounded folder.
#include "tessmer/alarm_container.h"
#include "tessmer/folder_bound.h"

#include "tessmer/testing/archive_test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using archive_test::List;
using tessmer::FolderBound;
using Type = tessmer::ArchiveFileName::Type;

class FolderBoundTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = archive_test::FreshFolders("/var/cache/tessmers-"); }
  // Writes the file, synced as tessmer syncs an archive before it enters a folder (until then a
  // file system may count no blocks for it), and returns the space it takes.
  unsigned long long Put(const std::string& name, size_t bytes = 100) {
    const std::string path = folder_ + "/" + name;
    archive_test::Write(path, std::string(bytes, 'x'));
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_TRUE(fd >= 0 && ::fsync(fd) == 0) << path;
    if (fd >= 0) ::close(fd);
    return FolderBound::SpaceTaken(path);
  }
  std::string folder_;
};

const std::vector<std::string> kOldestFirst = {"tag-log-1000000000000001-7.csv.gz",
                                               "tag-log-1000000000000002-7.csv.gz",
                                               "tag-log-1000000000000003-7.csv.gz"};

TEST_F(FolderBoundTest, DropsTheOldestArchivesUntilTheIncomingFileFits) {
  unsigned long long each = 0;
  for (const std::string& name : kOldestFirst) each = Put(name);
  const unsigned long long foreign = Put("notes.txt", 10000);
  Put("alarm-log-1000000000000000-0-7.json");  // another kind's name: not this folder's archive
  ASSERT_GT(each, 0u);

  const struct {
    std::string name;
    unsigned long long limit, incoming;
    size_t dropped;  // the oldest this many go
  } cases[] = {
      {"no bound", 0, 100 * each, 0},
      {"room left", 4 * each, each, 0},
      {"one over", 3 * each, each, 1},
      {"two over", 3 * each, 2 * each, 2},
      {"larger than the bound: let in alone", each, 2 * each, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : kOldestFirst) Put(name);
    FolderBound bound(folder_, Type::kTagArchive, c.limit);
    bound.MakeRoom(c.incoming);
    for (size_t i = 0; i < kOldestFirst.size(); ++i)
      EXPECT_EQ(i >= c.dropped, access((folder_ + "/" + kOldestFirst[i]).c_str(), F_OK) == 0) << i;
    EXPECT_EQ(c.dropped, bound.dropped_files());
    EXPECT_EQ(c.dropped * each, bound.dropped_bytes());
    EXPECT_EQ(foreign, FolderBound::SpaceTaken(folder_ + "/notes.txt"));
    EXPECT_EQ(0, access((folder_ + "/alarm-log-1000000000000000-0-7.json").c_str(), F_OK));
  }
}

// The uploader deletes files behind the bound's back: those are not counted as dropped, and the
// room they left is used before anything else goes.
TEST_F(FolderBoundTest, FilesTheUploaderDeletedMakeRoomWithoutCountingAsDropped) {
  const unsigned long long each = Put(kOldestFirst[0]);
  FolderBound bound(folder_, Type::kTagArchive, 2 * each);
  bound.MakeRoom(each);
  Put(kOldestFirst[1]);
  bound.Added(kOldestFirst[1]);
  unlink((folder_ + "/" + kOldestFirst[0]).c_str());  // uploaded

  archive_test::LogCapture log;
  {
    const FolderBound::Pass pass(&bound);
    bound.MakeRoom(each);
    Put(kOldestFirst[2]);
    bound.Added(kOldestFirst[2]);
  }
  EXPECT_EQ(0u, bound.dropped_files());
  EXPECT_EQ(std::vector<std::string>(kOldestFirst.begin() + 1, kOldestFirst.end()), List(folder_));
  {
    const FolderBound::Pass pass(&bound);
    bound.MakeRoom(each);
    bound.MakeRoom(2 * each);
  }
  EXPECT_EQ(2u, bound.dropped_files());
  EXPECT_EQ(2 * each, bound.dropped_bytes());
  const std::string text = log.Take();
  EXPECT_EQ(1, archive_test::Count(text, "[WARNING] TESSMER: Folder bound")) << text;
  EXPECT_NE(std::string::npos, text.find("Folder bound of " + std::to_string(2 * each) +
                                         " bytes: dropped the 2 oldest archives (" +
                                         std::to_string(2 * each) + " bytes) of " + folder_))
      << text;
}

// An alarm pass a second while the folder stays full: one line a minute, its counts covering
// every pass since the last one; what is still unsaid when the bound ends is said then.
TEST_F(FolderBoundTest, AFullFolderIsSaidOnceAMinuteWithWhatAllPassesDropped) {
  std::chrono::steady_clock::time_point now{};
  const unsigned long long each = Put(kOldestFirst[0]);
  auto bound = std::make_unique<FolderBound>(folder_, Type::kTagArchive, each, [&] { return now; });
  const struct {
    int at_s;
    bool line;
    std::string says;
    std::string ends;  // how the line ends
  } passes[] = {
      {0, true, "dropped the 1 oldest archives (",  " bytes) of " + folder_ + "\n"},
      {1, false, "", ""},
      {59, false, "", ""},
      // With what the passes at 1 and 59 s dropped.
      {60, true, "dropped the 3 oldest archives (", " (2 more passes that dropped archives since the last line)\n"},
      {61, false, "", ""},
      {200, true, "dropped the 2 oldest archives (", " (1 more passes that dropped archives since the last line)\n"},
      {201, false, "", ""},
  };
  int n = 0;
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.at_s);
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(pass.at_s);
    archive_test::LogCapture log;
    {
      const FolderBound::Pass scope(bound.get());
      const std::string name = "tag-log-" + std::to_string(1000000000000010 + n++) + "-7.csv.gz";
      bound->MakeRoom(each);
      Put(name);
      bound->Added(name);
    }
    const std::string text = log.Take();
    EXPECT_EQ(archive_test::Count(text, "[WARNING] TESSMER: Folder bound of "), pass.line ? 1 : 0)
        << text;
    if (pass.line) {
      EXPECT_NE(std::string::npos, text.find(pass.says)) << text;
      EXPECT_NE(std::string::npos, text.find(pass.ends)) << text;
    }
  }
  EXPECT_EQ(bound->dropped_files(), 7u);
  archive_test::LogCapture log;
  bound.reset();
  const std::string text = log.Take();
  EXPECT_EQ(archive_test::Count(text, "dropped the 1 oldest archives ("), 1) << text;
}

TEST_F(FolderBoundTest, AnAlarmContainerKeepsItsFolderWithinTheBound) {
  const std::string folder = archive_test::FreshFolders("/var/cache/tessmer-alarms-");
  AlarmContainer alarms(folder, 10, 7);
  const unsigned long long each = Put("probe");  // an alarm file takes as much as this
  unlink((folder_ + "/probe").c_str());
  alarms.LimitFolder(std::make_unique<FolderBound>(folder, Type::kAlarmArchive, 5 * each));
  for (int i = 0; i < 8; ++i) alarms.Push(i, "1," + std::to_string(100 + i));
  archive_test::LogCapture log;
  alarms.Archive();
  const std::string text = log.Take();

  const std::vector<std::string> kept = List(folder);
  ASSERT_EQ(5u, kept.size());
  EXPECT_NE(std::string::npos, archive_test::Read(folder + "/" + kept[0]).find("\"starts\":\"103\""));
  EXPECT_EQ(3u, alarms.folder_bound()->dropped_files());
  EXPECT_EQ(1, archive_test::Count(text, "dropped the 3 oldest archives")) << text;
}

}  // namespace

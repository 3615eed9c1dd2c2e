// The containers with the archive thread running, as the daemon has them: the event loop only
// hands values over and goes on taking new ones while files are written; alarm events are
// written as they arrive, a flood in slices between which the loop runs other handlers.
#include "tessmer/alarm_container.h"
#include "tessmer/archive_thread.h"
#include "tessmer/gzip_file.h"
#include "tessmer/tag_container.h"

#include "tessmer/testing/archive_test_files.h"
#include "testsupport/run_until.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using archive_test::List;

// Archive names in a folder (a copy under way shows a temporary name too).
std::vector<std::string> Archives(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : List(folder))
    if (name.rfind("tag-log-", 0) == 0 || name.rfind("alarm-log-", 0) == 0) names.push_back(name);
  return names;
}

// The index of an alarm archive name: alarm-log-<time>-<index>-17.json.
std::string IndexOf(const std::string& name) {
  const size_t end = name.rfind("-17.json");
  const size_t begin = name.rfind('-', end - 1) + 1;
  return name.substr(begin, end - begin);
}

// Stops the archive thread when the test's containers are about to go (declared after them).
struct StopAtEnd {
  tessmer::ArchiveThread& thread;
  ~StopAtEnd() { thread.Stop(); }
};

using testsupport::RunUntil;

class ArchiveThreadTest : public testing::Test {
 protected:
  // The run directory on a tmpfs, as on a gateway: the many small alarm files are synced there
  // at no cost, so the time goes where it goes on the target.
  void SetUp() override {
    tag_folder_ = archive_test::FreshFolders("/var/cache/tessmers-");
    alarm_folder_ = archive_test::FreshFolders("/var/cache/tessmer-alarms-");
    ASSERT_EQ(::mount("tmpfs", Container::run_dir.c_str(), "tmpfs", 0, "size=16m"), 0);
  }
  void TearDown() override { ::umount(Container::run_dir.c_str()); }

  // Holds the archive thread in a work item until the returned promise is set.
  std::promise<void> Hold() {
    std::promise<void> release;
    auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
    tessmer::ArchiveThread::Run(&thread_, [released] { released->wait(); }, [] {});
    return release;
  }


  boost::asio::io_service io_;
  tessmer::ArchiveThread thread_{io_};
  std::string tag_folder_, alarm_folder_;
};

TEST_F(ArchiveThreadTest, TheLoopTakesValuesWhileTheArchiveThreadWrites) {
  TagContainer tags(tag_folder_, 100, 4, 17);
  tags.UseArchiveThread(&thread_);
  tags.InitTag(1);
  tags.InitTag(2);
  StopAtEnd stop{thread_};
  thread_.Start();
  const std::thread::id loop_thread = std::this_thread::get_id();
  for (int i = 0; i < 6; ++i) tags.Push(1 + i % 2, std::to_string(i) + "," + std::to_string(i));

  std::promise<void> release = Hold();
  tags.Archive();  // hands the six values over and returns while the thread is held
  EXPECT_EQ(std::this_thread::get_id(), loop_thread);
  EXPECT_EQ(tags.LogCount(), 0);
  EXPECT_FALSE(tags.ReadyToArchive());
  for (int i = 6; i < 9; ++i) tags.Push(1, std::to_string(i) + "," + std::to_string(i));
  tags.Archive();  // the first set is still out: these stay buffered
  EXPECT_EQ(tags.LogCount(), 3);
  EXPECT_TRUE(Archives(tag_folder_).empty());

  release.set_value();
  ASSERT_TRUE(RunUntil(io_, [&] { return tags.ReadyToArchive(); }));
  tags.Archive();
  // The second pass follows the first's move at once, so its archive waits for the batched move
  // (a file is in the folder a moment before its copy leaves the run directory).
  ASSERT_TRUE(RunUntil(io_, [&] {
    return tags.ReadyToArchive() && Archives(tag_folder_).size() == 3 && List(Container::run_dir).empty();
  }));
  // Files of at most 4 lines, each in tag order, the second set after the first.
  EXPECT_EQ(archive_test::TagArchiveLines(tag_folder_), (std::vector<std::string>{"1,0,1,0", "1,2,1,2", "1,4,1,4", "2,1,1,1",
                                                  "2,3,1,3", "2,5,1,5", "1,6,1,6", "1,7,1,7",
                                                  "1,8,1,8"}));
}

TEST_F(ArchiveThreadTest, TheDeflateStreamOfAPassGoesBackOnceTheThreadIsIdle) {
  TagContainer tags(tag_folder_, 100, 1000, 17);
  tags.UseArchiveThread(&thread_);
  tags.InitTag(1);
  StopAtEnd stop{thread_};
  thread_.Start();
  gzip::ReleaseStreams();
  tags.Push(1, "1.5,1000");
  tags.Archive();
  std::promise<void> release = Hold();  // more work after the pass: the stream stays
  ASSERT_TRUE(RunUntil(io_, [&] { return tags.ReadyToArchive(); }));
  EXPECT_EQ(gzip::KeptStreams(), 1u);
  release.set_value();
  EXPECT_TRUE(testsupport::WaitUntil([] { return gzip::KeptStreams() == 0; }));
}

TEST_F(ArchiveThreadTest, StopWritesEverythingHandedOverThenTheRestAtOnce) {
  TagContainer tags(tag_folder_, 100, 1000, 17);
  AlarmContainer alarms(alarm_folder_, 10, 17);
  tags.UseArchiveThread(&thread_);
  alarms.UseArchiveThread(&thread_);
  tags.InitTag(1);
  thread_.Start();
  tags.Push(1, "1,1");
  std::promise<void> release = Hold();
  tags.Archive();
  tags.Push(1, "2,2");
  for (int i = 0; i < 450; ++i) alarms.Push(i, "1," + std::to_string(i));
  release.set_value();
  // As the daemon stops: the loop has ended; the thread finishes what it holds, then the final
  // archives run at once.
  thread_.Stop();
  tags.Archive();
  alarms.Archive();
  EXPECT_EQ(archive_test::TagArchiveLines(tag_folder_), (std::vector<std::string>{"1,1,1,1", "1,2,1,2"}));
  EXPECT_EQ(Archives(alarm_folder_).size(), 450u);
  EXPECT_EQ(alarms.LogCount(), 0);
}

// Passes in quick succession leave their archives in the run directory for one move; each
// arrives, in order, by the batched move or at the latest with the final archive at stop.
TEST_F(ArchiveThreadTest, ArchivesOfPassesInQuickSuccessionAllArriveInOrder) {
  for (const bool wait_for_moves : {true, false}) {
    SCOPED_TRACE(wait_for_moves ? "batched moves awaited" : "stopped at once");
    const std::string folder = archive_test::FreshFolders("/var/cache/tessmers-batch-");
    TagContainer tags(folder, 100, 1, 17);
    tags.UseArchiveThread(&thread_);
    tags.InitTag(1);
    thread_.Start();
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) {
      tags.Push(1, std::to_string(i) + "," + std::to_string(i));
      lines.push_back("1," + std::to_string(i) + ",1," + std::to_string(i));
      tags.Archive();
      ASSERT_TRUE(RunUntil(io_, [&] { return tags.ReadyToArchive(); }));
    }
    if (wait_for_moves) {
      ASSERT_TRUE(RunUntil(io_, [&] { return Archives(folder).size() == 20; }));
    }
    thread_.Stop();
    tags.Archive();
    EXPECT_EQ(archive_test::TagArchiveLines(folder), lines);
    EXPECT_TRUE(List(Container::run_dir).empty());
  }
}

// Alarm passes in quick succession: with the steady clock standing at the instant of the first
// move, every later pass ends within kMoveInterval of it, however slow the machine, and leaves
// its files in the run directory; only the batched move (or the final pass at stop) takes them.
// Every event arrives once, in the order of the events, and the run directory ends empty.
TEST_F(ArchiveThreadTest, AlarmEventsOfPassesInQuickSuccessionAllArriveInOrder) {
  constexpr int kPasses = 20, kEventsPerPass = 3;
  for (const bool wait_for_moves : {true, false}) {
    SCOPED_TRACE(wait_for_moves ? "batched moves awaited" : "stopped at once");
    const std::string folder = archive_test::FreshFolders("/var/cache/tessmer-alarms-batch-");
    const std::string run = folder + "-run";
    ::mkdir(run.c_str(), 0755);
    ASSERT_EQ(::mount("tmpfs", run.c_str(), "tmpfs", 0, "size=4m"), 0);
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount(path.c_str()); }
    } unmount{run};
    std::atomic<long long> now_us{1700000000000000};
    const auto steady_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    AlarmContainer alarms(folder, 10, 17,
                          tessmer::ArchiveEnvironment{run, [&] { return now_us++; },
                                                      [steady_now] { return steady_now; }});
    alarms.UseArchiveThread(&thread_);
    StopAtEnd stop{thread_};
    thread_.Start();
    std::vector<std::string> aids;
    for (int pass = 0; pass < kPasses; ++pass) {
      for (int i = 0; i < kEventsPerPass; ++i) {
        aids.push_back(std::to_string(pass * kEventsPerPass + i));
        AlarmSubscribeCallback("alarm/17/" + aids.back(), "1,900", &alarms);
      }
      ASSERT_TRUE(RunUntil(io_, [&] { return !alarms.Writing(); }));
    }
    if (wait_for_moves) {
      ASSERT_TRUE(RunUntil(io_, [&] { return Archives(folder).size() == aids.size() && List(run).empty(); },
                           std::chrono::seconds(5)));
    }
    thread_.Stop();
    alarms.Archive();
    // The names sort by their times, which follow the order of writing.
    std::vector<std::string> arrived;
    for (const std::string& name : Archives(folder)) {
      const std::string text = archive_test::Read(folder + "/" + name);
      const size_t begin = text.find("\"aid\":\"") + 7;
      arrived.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
    EXPECT_EQ(arrived, aids);
    EXPECT_TRUE(List(run).empty());
  }
}

// Archives that wait in the run directory for their batched move are not left over: the other
// container's pass, which bounds the run directory after its own moves, leaves them alone. Here a
// burst of alarm events, more pages than the bound, waits while a tag archive is written; before,
// the tag pass removed the oldest events (the capacity benchmark lost 143 to 196 of 4,000 alarm
// changes so, logged only as archives removed from the run directory).
TEST_F(ArchiveThreadTest, ArchivesWaitingForTheirBatchedMoveOutlastTheOtherContainersPass) {
  const auto steady_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::atomic<long long> now_us{1700000000000000};
  const tessmer::ArchiveEnvironment environment{Container::run_dir, [&] { return now_us++; },
                                                [steady_now] { return steady_now; }};
  TagContainer tags(tag_folder_, 100, 1000, 17, environment);
  AlarmContainer alarms(alarm_folder_, 10, 17, environment);
  const unsigned long long limit = 16 * 4096;  // pages of the tmpfs
  tags.SetRunDirLimit(limit);
  alarms.SetRunDirLimit(limit);
  tags.InitTag(1);
  tags.UseArchiveThread(&thread_);
  alarms.UseArchiveThread(&thread_);
  StopAtEnd stop{thread_};
  thread_.Start();
  archive_test::LogCapture log;
  // The first event moves at once; with the steady clock standing, the burst then waits for the
  // batched move, which is armed when its slice returns: after the tag pass queued behind it.
  alarms.Push(0, "1,900");
  ASSERT_TRUE(RunUntil(io_, [&] { return Archives(alarm_folder_).size() == 1 && !alarms.Writing(); }));
  std::promise<void> release = Hold();
  const int burst = 40;
  for (int i = 1; i <= burst; ++i) alarms.Push(i, "1," + std::to_string(900 + i));
  ASSERT_TRUE(RunUntil(io_, [&] { return alarms.LogCount() == 0; }));  // the slice is out
  tags.Push(1, "1,1000");
  tags.Archive();
  release.set_value();
  ASSERT_TRUE(RunUntil(io_, [&] {
    return Archives(tag_folder_).size() == 1 && !alarms.Writing() && Archives(Container::run_dir).empty();
  }));
  const std::string lines = log.Take();
  EXPECT_EQ(Archives(alarm_folder_).size(), static_cast<size_t>(burst + 1));
  EXPECT_EQ(archive_test::Count(lines, "holds more than"), 0) << lines;
}

// Events are written without the alarm timer: those that arrive together in one pass (indexes
// 0, 1, 2), a later one in a pass of its own.
TEST_F(ArchiveThreadTest, AlarmEventsAreWrittenAsTheyArrive) {
  AlarmContainer alarms(alarm_folder_, 10, 17);
  alarms.UseArchiveThread(&thread_);
  StopAtEnd stop{thread_};
  thread_.Start();
  for (const char* channel : {"alarm/17/5", "alarm/17/6", "alarm/17/7"})
    AlarmSubscribeCallback(channel, "1,900", &alarms);
  ASSERT_TRUE(RunUntil(io_, [&] { return Archives(alarm_folder_).size() == 3 && !alarms.Writing(); }));
  AlarmSubscribeCallback("alarm/17/8", "0,901,active=0", &alarms);
  ASSERT_TRUE(RunUntil(io_, [&] { return Archives(alarm_folder_).size() == 4 && !alarms.Writing(); }));

  std::map<std::string, std::string> by_aid;  // aid -> index
  for (const std::string& name : Archives(alarm_folder_)) {
    const std::string text = archive_test::Read(alarm_folder_ + "/" + name);
    const std::string aid = text.substr(text.find("\"aid\":\"") + 7, 1);
    by_aid[aid] = IndexOf(name);
  }
  EXPECT_EQ(by_aid, (std::map<std::string, std::string>{{"5", "0"}, {"6", "1"}, {"7", "2"}, {"8", "0"}}));
}

// A flood of events is handed over a slice at a time; the loop runs the handlers that are ready
// between slices, so tag values go on arriving while the alarm files are written.
TEST_F(ArchiveThreadTest, AFloodOfAlarmEventsYieldsToTheLoopBetweenSlices) {
  AlarmContainer alarms(alarm_folder_, 10, 17);
  alarms.UseArchiveThread(&thread_);
  StopAtEnd stop{thread_};
  thread_.Start();
  const int events = 5 * static_cast<int>(AlarmContainer::kSlice);
  for (int i = 0; i < events; ++i) alarms.Push(i, "1," + std::to_string(i));

  // A handler that posts itself again, as a stream of tag values would keep the loop busy.
  int turns = 0;
  std::function<void()> other = [&] {
    ++turns;
    if (alarms.LogCount() > 0) io_.post(other);
  };
  io_.post(other);
  ASSERT_TRUE(RunUntil(io_, [&] { return Archives(alarm_folder_).size() == static_cast<size_t>(events); }));
  EXPECT_GE(turns, 4);  // it ran between the slices
  std::set<std::string> indexes;
  for (const std::string& name : Archives(alarm_folder_)) indexes.insert(IndexOf(name));
  EXPECT_EQ(indexes.size(), static_cast<size_t>(events));  // one pass: indexes 0 .. events-1
}

}  // namespace

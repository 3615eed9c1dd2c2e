// The tag container when the run directory or the tag folder has no room: one attempt per
// archive period instead of one per value, a failure logged at its start and its end with what
// was dropped, and a bounded run directory while the folder is full; and the bound of the run
// directory, which both containers share, against the archives of the other one; and that bound
// during a burst of alarm events.
#include "tessmer/alarm_container.h"
#include "tessmer/archive_names.h"
#include "tessmer/archive_thread.h"
#include "tessmer/tag_container.h"

#include "tessmer/testing/archive_test_files.h"
#include "testsupport/file_system_space.h"
#include "testsupport/run_until.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

namespace {

using archive_test::Count;
using archive_test::List;

// The most that a file system has charged while the object lived, sampled on a thread of its own
// as often as it can (for at most a minute).
class PeakUse {
 public:
  explicit PeakUse(const std::string& path)
      : sampler_([this, path] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            struct statvfs st;
            if (::statvfs(path.c_str(), &st) == 0)
              peak_ = std::max<unsigned long long>(peak_, (st.f_blocks - st.f_bfree) * st.f_frsize);
            std::this_thread::yield();
          }
        }) {}
  ~PeakUse() { Stop(); }
  unsigned long long Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long long> peak_{0};
  std::thread sampler_;
};

class RunDirFaultsTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = archive_test::FreshFolders("/var/cache/tessmers-"); }

  std::string folder_;
};

// A read-only run directory: the first early archive fails; the values that follow start no
// further attempt (today each one did); the overwritten ones are counted when archiving works
// again at the next period.
TEST_F(RunDirFaultsTest, AFailedArchiveWaitsForTheArchivePeriod) {
  boost::asio::io_service io;
  ArchiveTimer timer(io);
  const boost::chrono::nanoseconds period = boost::chrono::hours(1);
  TagContainer tags(folder_, 10, 1000, 17);
  tags.InitTag(1);
  ArmArchiveTimer(&timer, &tags, period, period);
  ASSERT_EQ(::mount(Container::run_dir.c_str(), Container::run_dir.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, Container::run_dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);

  archive_test::LogCapture log;
  for (int i = 1; i <= 1000; ++i) {
    TagSubscribeCallback("1," + std::to_string(i), 1, &tags, &timer, period);
    io.poll();
    io.restart();
  }
  ASSERT_EQ(::umount(Container::run_dir.c_str()), 0);
  tags.Archive();  // the next period
  const std::string lines = log.Take();

  EXPECT_EQ(Count(lines, "Manually triggering archyvation of tags"), 1) << lines;
  EXPECT_EQ(Count(lines, "[ERR] TESSMER: Error opening temporary csv file: "), 1);
  EXPECT_EQ(Count(lines, "[ERR] TESSMER: Tag archives wait for the next archive period"), 1);
  EXPECT_EQ(tags.DroppedCount(), 978u);  // 10 handed over, the last 12 kept
  EXPECT_EQ(Count(lines, "[WARNING] TESSMER: Writing tag archives works again after 1 failed "
                         "attempts in "), 1) << lines;
  EXPECT_EQ(Count(lines, " s; 978 tag values dropped meanwhile\n"), 1);
  const std::vector<std::string> archived = archive_test::TagArchiveLines(folder_);
  ASSERT_EQ(archived.size(), 22u);
  EXPECT_EQ(archived.front(), "1,1,1,1");
  EXPECT_EQ(archived[10], "1,1,1,989");
  EXPECT_EQ(archived.back(), "1,1,1,1000");
}

// A full tag folder: the archives wait in the run directory, which keeps only the newest within
// its limit; one line says the moves fail, one per pass what was removed, and once there is room
// the rest moves in.
TEST_F(RunDirFaultsTest, AFullFolderKeepsTheRunDirectoryBounded) {
  const unsigned long long limit = 64 * 1024;
  ASSERT_EQ(::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k"), 0);
  const std::string filler = folder_ + "/.filler";
  archive_test::Write(filler, std::string(252 * 1024, 'x'));
  auto tags = std::make_unique<TagContainer>(folder_, 5000, 1000, 17);
  tags->SetRunDirLimit(limit);
  tags->InitTag(1);
  std::mt19937 random(5);

  archive_test::LogCapture log;
  for (int pass = 0; pass < 30; ++pass) {
    for (int i = 0; i < 2000; ++i) tags->Push(1, std::to_string(random()) + "," + std::to_string(i));
    tags->Archive();
    unsigned long long bytes = 0;
    for (const std::string& name : List(Container::run_dir)) {
      struct stat st;
      ASSERT_EQ(::stat((Container::run_dir + "/" + name).c_str(), &st), 0);
      bytes += static_cast<unsigned long long>(st.st_size);
    }
    ASSERT_LE(bytes, limit) << "pass " << pass;
  }
  const std::vector<std::string> kept = List(Container::run_dir);
  ::unlink(filler.c_str());
  for (int i = 0; i < 5; ++i) tags->Push(1, "1," + std::to_string(i));
  tags->Archive();
  tags.reset();
  const std::string lines = log.Take();

  EXPECT_EQ(Count(lines, "[ERR] TESSMER: Could not move "), 1) << lines;
  EXPECT_EQ(Count(lines, "Retrying archive left in"), 0);
  // Every pass removed some; the line comes once a minute, and what it held back at the end.
  EXPECT_EQ(Count(lines, "[WARNING] TESSMER: /var/run/tessmer holds more than 65536 bytes of archives: removed the "), 2) << lines;
  EXPECT_EQ(Count(lines, "more passes that removed archives since the last line)"), 1) << lines;
  EXPECT_EQ(Count(lines, "[WARNING] TESSMER: Moving archives into their folder works again after "), 1);
  EXPECT_TRUE(List(Container::run_dir).empty());
  // Of the 60 archives of the full stretch the newest were kept, and each of them arrived.
  EXPECT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), 60u);
  EXPECT_EQ(archive_test::TagArchiveLines(folder_).size(), kept.size() * 1000 + 5);
  ASSERT_EQ(::umount(folder_.c_str()), 0);
}

// The run directory is a tmpfs on the gateway, which charges a whole page for an archive of a few
// dozen bytes. Its bound counts that space: with the tag folder full, one-value archives keep it
// within the bound in pages (counting file sizes, 300 of them took 300 pages under a 64 KiB bound).
TEST_F(RunDirFaultsTest, TheRunDirectoryBoundCountsWhatATmpfsCharges) {
  const unsigned long long limit = 64 * 1024;
  testsupport::SmallTmpfs run_dir(Container::run_dir, "4m");
  testsupport::SmallTmpfs folder(folder_, "1m");
  ASSERT_TRUE(folder.Fill());
  TagContainer tags(folder_, 10, 1000, 17);
  tags.SetRunDirLimit(limit);
  tags.InitTag(1);

  const int passes = 300;
  unsigned long long most_used = 0;
  for (int pass = 0; pass < passes; ++pass) {
    tags.Push(1, "1," + std::to_string(pass));
    tags.Archive();
    struct statvfs st;
    ASSERT_EQ(::statvfs(Container::run_dir.c_str(), &st), 0);
    most_used = std::max<unsigned long long>(most_used, (st.f_blocks - st.f_bfree) * st.f_frsize);
  }
  const std::vector<std::string> kept = List(Container::run_dir);
  std::printf("[faults] tag folder full, %d one-value archives into a run directory on tmpfs bounded "
              "to %llu bytes: the tmpfs charged at most %llu bytes, %zu archives kept\n",
              passes, limit, most_used, kept.size());
  EXPECT_LE(most_used, limit);
  // The newest are the ones kept, as many as fit.
  EXPECT_GE(kept.size(), 8u);
  EXPECT_LE(kept.size(), 16u);
  folder.Free();
  tags.Push(1, "1," + std::to_string(passes));
  tags.Archive();
  const std::vector<std::string> arrived = archive_test::TagArchiveLines(folder_);
  ASSERT_EQ(arrived.size(), kept.size() + 1);
  EXPECT_EQ(arrived[arrived.size() - 2], "1,1,1," + std::to_string(passes - 1));
  EXPECT_EQ(arrived.back(), "1,1,1," + std::to_string(passes));
}

// The run directory holds the other container's archives while they wait for its batched move
// (a thousand alarms raised at once are a thousand files, 4 MiB on a tmpfs). A pass of one
// container that moves all of its own finds the directory over its bound: it keeps the other's
// archives, which are older and would have gone first (the capacity run lost 288 alarm events
// that way), and leaves the bound to the container whose moves fail.
TEST_F(RunDirFaultsTest, APassKeepsTheOtherContainersWaitingArchives) {
  using Type = tessmer::ArchiveFileName::Type;
  const unsigned long long limit = 64 * 1024;
  const int waiting = 40;  // a page each: 160 KiB
  struct Case {
    const char* pass;
    Type waiting_type;
  };
  const Case cases[] = {{"tag archive", Type::kAlarmArchive}, {"alarm archive", Type::kTagArchive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    archive_test::Clear(folder_);
    archive_test::Clear(Container::run_dir);
    std::vector<std::string> names;
    for (int i = 0; i < waiting; ++i) {
      const long long time = 1000000 + i;  // older than the pass's own archives
      names.push_back(c.waiting_type == Type::kAlarmArchive
                          ? tessmer::AlarmArchiveName(time, i, 17)
                          : tessmer::CompressedName(tessmer::TagCsvName(time, 17)));
      archive_test::Write(Container::run_dir + "/" + names.back(), "waiting\n");
    }
    archive_test::LogCapture log;
    if (c.waiting_type == Type::kAlarmArchive) {
      TagContainer tags(folder_, 10, 1000, 17);
      tags.SetRunDirLimit(limit);
      tags.InitTag(1);
      tags.Push(1, "1,900");
      tags.Archive();
    } else {
      AlarmContainer alarms(folder_, 100, 17);
      alarms.SetRunDirLimit(limit);
      alarms.Push(5, "1,900");
      alarms.Archive();
    }
    const std::string lines = log.Take();
    EXPECT_EQ(archive_test::List(Container::run_dir), names) << lines;
    EXPECT_EQ(archive_test::List(folder_).size(), 1u) << "the pass's own archive moved in";
    EXPECT_EQ(Count(lines, " oldest ("), 0) << lines;
  }
  std::printf("[faults] %d archives of the other container waiting in a run directory bounded to "
              "%llu bytes: a pass of each container kept all of them\n",
              waiting, limit);
}

// A burst of alarm events raised at once: their files wait in the run directory for a move, a page
// each on its tmpfs. They are moved whenever the next would take the run directory over its
// bound, with the archive thread batching the moves (the steady clock standing at the first move,
// so every later pass is within the interval however slow the machine) and without it; before,
// a slice of 200 files waited for its move (with a batched move, 100 ms; up to alarm_queue_limit
// pages). Every event arrives, once and in order.
TEST_F(RunDirFaultsTest, ABurstOfAlarmEventsStaysWithinTheRunDirectoryBound) {
  const unsigned long long limit = 16 * 4096;
  const int burst = 1000;
  for (const bool archive_thread : {true, false}) {
    SCOPED_TRACE(archive_thread ? "archive thread" : "at once");
    archive_test::Clear(folder_);
    testsupport::SmallTmpfs run_dir(Container::run_dir, "8m");
    boost::asio::io_service io;
    tessmer::ArchiveThread thread(io);
    std::atomic<long long> now_us{1700000000000000};
    const auto steady_now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    AlarmContainer alarms(folder_, 10, 17,
                          tessmer::ArchiveEnvironment{Container::run_dir, [&] { return now_us++; },
                                                      [steady_now] { return steady_now; }});
    alarms.SetRunDirLimit(limit);
    struct StopAtEnd {
      tessmer::ArchiveThread& thread;
      ~StopAtEnd() { thread.Stop(); }
    } stop{thread};
    if (archive_thread) {
      alarms.UseArchiveThread(&thread);
      thread.Start();
    }
    archive_test::LogCapture log;
    PeakUse peak(Container::run_dir);
    for (int aid = 0; aid < burst; ++aid)
      AlarmSubscribeCallback("alarm/17/" + std::to_string(aid), "1,900", &alarms);
    if (archive_thread) {
      ASSERT_TRUE(testsupport::RunUntil(io, [&] {
        return !alarms.Writing() && alarms.LogCount() == 0 && List(Container::run_dir).empty();
      }));
      thread.Stop();
    }
    alarms.Archive();
    const unsigned long long most_used = peak.Stop();
    const std::vector<std::string> names = List(folder_);
    std::vector<std::string> arrived;
    for (const std::string& name : names) {
      const std::string text = archive_test::Read(folder_ + "/" + name);
      const size_t begin = text.find("\"aid\":\"") + 7;
      arrived.push_back(text.substr(begin, text.find('"', begin) - begin));
    }
    std::vector<std::string> aids;
    for (int aid = 0; aid < burst; ++aid) aids.push_back(std::to_string(aid));
    std::printf("[faults] %d alarm events at once (%s) into a run directory on tmpfs bounded to "
                "%llu bytes: the tmpfs charged at most %llu bytes, %zu events arrived\n",
                burst, archive_thread ? "archive thread, batched moves" : "archived at once", limit,
                most_used, arrived.size());
    EXPECT_LE(most_used, limit);
    EXPECT_EQ(arrived, aids);
    EXPECT_TRUE(List(Container::run_dir).empty());
    EXPECT_EQ(Count(log.Take(), "holds more than"), 0);
  }
}

}  // namespace

#include "tessmer/alarm_container.h"
#include "tessmer/archive_names.h"
#include "tessmer/container.h"
#include "tessmer/durable_file.h"
#include "tessmer/tag_container.h"

#include "tessmer/testing/archive_test_files.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>

namespace {

using archive_test::List;
using archive_test::Read;
using archive_test::Write;

// A container that only counts its archives and notes the flag while archiving.
class CountingContainer : public Container {
 public:
  using Container::Container;
  int LogCount() override { return 0; }
  void Archive() override {
    ++archives;
    // Noted during the call, since ArchiveCallback clears the flag again right afterwards.
    archiving_seen = archiving;
  }
  void Push(int, const std::string&) override {}
  int archives = 0;
  bool archiving_seen = false;
};

class ContainerTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = archive_test::FreshFolders("/var/cache/container-"); }
  std::string folder_;
};

TEST_F(ContainerTest, ConstructionPreparesTheFolders) {
  // Three missing levels and a trailing slash: the parents must be created, and the stored folder
  // must lose the slash.
  const std::string nested = folder_ + "/a/b/c/";
  Write(folder_ + "/keep.csv.gz", "x");
  // Placed in folder_ and not in nested, so the first container, which cleans only its own folder
  // and run_dir, leaves it for the second one to remove.
  Write(folder_ + "/" + tessmer::kTemporaryPrefix + "1-1.tmp", "partial copy");
  CountingContainer container(nested, 17);
  EXPECT_EQ(container.folder, folder_ + "/a/b/c");
  EXPECT_EQ(container.duid, 17u);
  EXPECT_FALSE(container.archiving);
  EXPECT_EQ(List(nested), std::vector<std::string>{});

  CountingContainer existing(folder_, 17);  // leaves archives alone, drops stale temporaries
  // The "a" is the top of the nested path made above. The exact list also proves that the
  // temporary file is gone.
  EXPECT_EQ(List(folder_), (std::vector<std::string>{"a", "keep.csv.gz"}));
  EXPECT_EQ(Read(folder_ + "/keep.csv.gz"), "x");
}

TEST_F(ContainerTest, FolderBelowARegularFileCannotBePrepared) {
  Write(folder_ + "/file", "");
  // The first path needs a directory below a regular file, the second is that file itself. Both
  // must end in ENOTDIR, and since run_dir itself can be prepared, that is the larger of the two
  // error values and the one in the message.
  for (const std::string& path : {folder_ + "/file/archives", folder_ + "/file"}) {
    try {
      CountingContainer container(path, 1);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not prepare environment (" + std::to_string(ENOTDIR) + ")");
    }
  }
}

TEST_F(ContainerTest, CompressGivesWhatTheGzipToolDecompresses) {
  CountingContainer container(folder_, 1);
  std::mt19937 random(1);
  // Covers an empty file, a single byte, and 300000 bytes. The fixed seed gives the same content
  // on each run.
  for (const size_t size : {size_t(0), size_t(1), size_t(300000)}) {
    std::string content;
    // The values run from 40 to 79, all printable ASCII characters.
    for (size_t i = 0; i < size; ++i) content.push_back(static_cast<char>(random() % 40 + 40));
    const std::string path = Container::run_dir + "/data.csv";
    Write(path, content);
    archive_test::LogCapture log;
    ASSERT_TRUE(container.Compress(path));
    EXPECT_NE(log.Take().find("[INFO] TESSMER: Compressed file:" + path + ".gz\n"), std::string::npos);
    // The exact list shows both effects at once: the compressed file is there and its source is
    // gone.
    EXPECT_EQ(List(Container::run_dir), std::vector<std::string>{"data.csv.gz"});
    EXPECT_EQ(archive_test::GunzipWithTool(path + ".gz"), content);
    ::unlink((path + ".gz").c_str());
  }

  archive_test::LogCapture log;
  EXPECT_FALSE(container.Compress(Container::run_dir + "/missing.csv"));
  EXPECT_NE(log.Take().find("[ERR] TESSMER: Failed to compress file:" + Container::run_dir +
                            "/missing.csv\n"),
            std::string::npos);
  // Opening a missing source must not leave an empty or partial target behind.
  EXPECT_TRUE(List(Container::run_dir).empty());
}

TEST_F(ContainerTest, UsTimeFollowsTheClockAndNeverRepeats) {
  timeval now;
  ::gettimeofday(&now, nullptr);
  // Read before the first UsTime call, so it is a lower bound for it. The LL factor makes the
  // product 64 bits wide even where time_t has only 32.
  const long long clock = now.tv_sec * 1000000LL + now.tv_usec;
  long long previous = Container::UsTime();
  EXPECT_GE(previous, clock);
  // Five seconds of slack for a slow machine, yet tight enough to catch a wrong unit or epoch.
  EXPECT_LT(previous, clock + 5000000);
  // So many calls in a tight loop can fall within the same microsecond, where only the step to the
  // previous value plus one keeps the times increasing.
  for (int i = 0; i < 200000; ++i) {
    const long long next = Container::UsTime();
    ASSERT_GT(next, previous);
    previous = next;
  }
}

// The time in an archive name counts from the epoch in UTC, whatever zone the machine is set to;
// the names of the same moment are equal in every zone.
TEST_F(ContainerTest, ArchiveNamesAreWrittenInUtcInAnyTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string saved_zone = saved ? saved : "";
  for (const char* zone : {"Asia/Kolkata", "America/St_Johns", "UTC"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    archive_test::Clear(folder_);
    TagContainer tags(folder_, 10, 100, 17);
    tags.InitTag(1);
    tags.Push(1, "1,5");
    const long long utc_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    tags.Archive();
    const std::vector<std::string> names = List(folder_);
    ASSERT_EQ(names.size(), 1u);
    tessmer::ArchiveFileName parsed;
    ASSERT_EQ(tessmer::ParseArchiveFileName(names[0], &parsed), tessmer::NameMatch::kMatch);
    // A minute apart at most (UsTime runs ahead of a clock read faster than once a microsecond);
    // the zones differ from UTC by hours.
    EXPECT_LT(std::llabs(static_cast<long long>(parsed.time_us) - utc_us), 60000000LL);
  }
  if (saved) ::setenv("TZ", saved_zone.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

// A container given a run directory and a clock of its own writes there and names its archives
// by that clock; the daemon's run directory stays untouched.
TEST_F(ContainerTest, TheEnvironmentGivesTheRunDirectoryAndTheClock) {
  const std::string run = folder_ + "-run";
  ::mkdir(run.c_str(), 0755);
  archive_test::Clear(run);
  long long now_us = 1700000000000000;
  const auto environment = [&] {
    return tessmer::ArchiveEnvironment{run, [&] { return now_us; },
                                       [] { return std::chrono::steady_clock::time_point(); }};
  };
  Write(run + "/" + tessmer::TagArchiveName(5, 17), "left by an earlier run");
  TagContainer tags(folder_, 10, 100, 17, environment());
  EXPECT_EQ(List(folder_), std::vector<std::string>{tessmer::TagArchiveName(5, 17)});
  tags.InitTag(1);
  tags.Push(1, "1,5");
  tags.Archive();
  now_us += 1;  // the next name, a microsecond later
  AlarmContainer alarms(folder_, 10, 17, environment());
  alarms.Push(3, "1,50");
  alarms.Archive();
  EXPECT_EQ(List(folder_), (std::vector<std::string>{tessmer::AlarmArchiveName(1700000000000001, 0, 17),
                                                     tessmer::TagArchiveName(1700000000000000, 17),
                                                     tessmer::TagArchiveName(5, 17)}));
  EXPECT_TRUE(List(run).empty());
  EXPECT_TRUE(List(Container::run_dir).empty());
}

// A re-armed timer runs the old handler with an error, which does nothing; only the new wait
// archives, with the flag set, and the period starts again from its end.
TEST_F(ContainerTest, ArchiveCallbackArchivesOncePerExpiry) {
  boost::asio::io_service io;
  ArchiveTimer timer(io);
  CountingContainer container(folder_, 1);
  const boost::chrono::nanoseconds period = boost::chrono::hours(1);
  ArmArchiveTimer(&timer, &container, period, period);
  ArmArchiveTimer(&timer, &container, boost::chrono::nanoseconds(0), period);
  // Two handlers run: the first wait, cancelled by the second arming, and the one with delay 0.
  // The wait that the archive then starts is an hour away, so poll does not run it.
  EXPECT_EQ(io.poll(), 2u);
  EXPECT_EQ(container.archives, 1);
  EXPECT_TRUE(container.archiving_seen);
  EXPECT_FALSE(container.archiving);
  // Without an argument this gives the time left, so more than 59 minutes shows that the full
  // period was armed again.
  EXPECT_GT(timer.expires_from_now(), boost::chrono::minutes(59));

  // Calls the handler directly with the error of a cancelled wait; the count must stay at 1.
  ArchiveCallback(make_error_code(boost::asio::error::operation_aborted), &container, &timer,
                  period);
  EXPECT_EQ(container.archives, 1);

  // A short period keeps archiving.
  ArmArchiveTimer(&timer, &container, boost::chrono::nanoseconds(0), boost::chrono::milliseconds(1));
  io.restart();
  io.run_for(std::chrono::milliseconds(50));
  // About 50 passes would fit into 50 ms at a period of 1 ms. Asking for more than 5 proves the
  // repetition without depending on the machine's speed.
  EXPECT_GT(container.archives, 5);
}

// The names of the events in a folder, with what happened to them.
struct FolderEvents {
  // Only events after this point are recorded, so the folder must exist already and the watch must
  // be set up before the action under test.
  explicit FolderEvents(const std::string& folder) {
    // Non-blocking, so that Read ends once the queue is empty instead of waiting for further
    // events.
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd, folder.c_str(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM);
  }
  ~FolderEvents() { ::close(fd); }
  std::vector<std::pair<uint32_t, std::string>> Read() {
    std::vector<std::pair<uint32_t, std::string>> events;
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        events.emplace_back(event->mask, event->len ? event->name : "");
        // Records vary in size: len counts the name together with its padding and is 0 when there
        // is no name, so the step to the next record has to add it.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }
  int fd;
};

// A name that has the right shape but a number out of range counts as selected too, so such a name
// would also be held to the rename rule.
bool Selected(const tessmer::ArchiveNamePattern& pattern, const std::string& name) {
  long long id = 0;
  return pattern.Match(name, &id) != tessmer::NameMatch::kNoMatch;
}

// With the run directory on a tmpfs of its own, archives are copied into the folders; a name
// the uploaders select appears only by a rename of a complete copy, never by creating or writing.
TEST_F(ContainerTest, CrossFileSystemMoveShowsOnlyCompleteFiles) {
  // A rename cannot cross file systems, so a separate tmpfs forces the move to copy the data into
  // the folder first.
  ASSERT_EQ(::mount("tmpfs", Container::run_dir.c_str(), "tmpfs", 0, "size=64m"), 0);
  const tessmer::ArchiveNamePattern tag_pattern = tessmer::TagArchivePattern();
  const tessmer::ArchiveNamePattern alarm_pattern = tessmer::AlarmArchivePattern();
  {
    TagContainer tags(folder_ + "/tags", 400000, 400000, 17);
    AlarmContainer alarms(folder_ + "/alarms", 10, 17);
    tags.InitTag(1);
    std::string expected;
    std::mt19937 random(5);
    for (int i = 0; i < 300000; ++i) {
      const std::string value = std::to_string(random() % 100000) + "." + std::to_string(i % 7);
      tags.Push(1, value + "," + std::to_string(i));
      // Built with the same line function as the archive, so the comparison below tests that no
      // sample is lost, repeated or reordered on the way, not the line format itself.
      tessmer::AppendTagCsvLine(expected, 1, archive_test::Sample(value + "," + std::to_string(i)));
    }
    alarms.Push(3, "1,900,description=" + std::string(60000, 'x'));  // near the longest record text
    alarms.Push(4, "1,901");

    // Set up after the pushes and before Archive, so the events belong to the archiving alone.
    FolderEvents tag_events(tags.folder), alarm_events(alarms.folder);
    tags.Archive();
    alarms.Archive();

    for (auto [events, pattern] : {std::make_pair(tag_events.Read(), &tag_pattern),
                                   std::make_pair(alarm_events.Read(), &alarm_pattern)}) {
      int created = 0, arrived = 0;
      for (const auto& [mask, name] : events) {
        if (Selected(*pattern, name)) {
          // Compared for equality, not for a single bit: any event on a selectable name other than
          // its arrival by rename, such as a create or a write, fails here.
          EXPECT_EQ(mask, static_cast<uint32_t>(IN_MOVED_TO)) << name;
          ++arrived;
        } else if (mask & IN_CREATE) {
          EXPECT_EQ(name.rfind(tessmer::kTemporaryPrefix, 0), 0u) << name;
          ++created;
        }
      }
      EXPECT_GT(created, 0);  // the copy path was taken
      // Each temporary copy must end as exactly one archive: one for the tags and two for the
      // alarms, which agrees with the listings below.
      EXPECT_EQ(arrived, created);
    }
    const std::vector<std::string> tag_files = List(tags.folder);
    ASSERT_EQ(tag_files.size(), 1u);
    EXPECT_EQ(archive_test::Gunzip(tags.folder + "/" + tag_files[0]), expected);
    EXPECT_EQ(List(alarms.folder).size(), 2u);
    EXPECT_TRUE(List(Container::run_dir).empty());
  }
  // The containers and watches are gone by now, as the inner block ends before the file system
  // below run_dir is taken away.
  ASSERT_EQ(::umount(Container::run_dir.c_str()), 0);
}

// In the run directory too, a CSV or alarm file gets its name only by a rename of a complete,
// synced file, so a crash while writing leaves nothing that start-up would recover as an archive;
// a temporary file such a crash left behind is removed at start-up.
TEST_F(ContainerTest, RunDirectoryFilesAreNamedOnlyWhenComplete) {
  const std::string stale = Container::run_dir + "/" + tessmer::kTemporaryPrefix + "1-1.tmp";
  Write(stale, "1,2");
  TagContainer tags(folder_ + "/tags", 100, 1000, 17);
  AlarmContainer alarms(folder_ + "/alarms", 10, 17);
  // Constructing the containers must already have removed the stale file; nothing has been
  // archived yet.
  EXPECT_TRUE(List(Container::run_dir).empty());
  tags.InitTag(1);
  tags.Push(1, "1,1");
  alarms.Push(3, "1,900");

  FolderEvents run_events(Container::run_dir);
  tags.Archive();
  alarms.Archive();
  int named = 0;
  for (const auto& [mask, name] : run_events.Read()) {
    using Type = tessmer::ArchiveFileName::Type;
    tessmer::ArchiveFileName parsed;
    // Only finished CSV and alarm names are held to the rule; temporary files have to be created
    // and written, so their events are passed over.
    if (tessmer::ParseArchiveFileName(name, &parsed) != tessmer::NameMatch::kMatch ||
        (parsed.type != Type::kTagCsv && parsed.type != Type::kAlarmArchive))
      continue;
    // Leaving run_dir by a rename is allowed, so IN_MOVED_FROM is not in this mask.
    EXPECT_EQ(mask & (IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0u) << name;
    if (mask & IN_MOVED_TO) ++named;
  }
  // One tag CSV and one alarm file. Without this count the test would also pass if no event had
  // been seen.
  EXPECT_EQ(named, 2);
  EXPECT_EQ(List(tags.folder).size(), 1u);
  EXPECT_EQ(List(alarms.folder).size(), 1u);
  EXPECT_TRUE(List(Container::run_dir).empty());
}

TEST_F(ContainerTest, AFolderRemovedWhileRunningIsCreatedAgain) {
  AlarmContainer alarms(folder_ + "/alarms", 10, 17);
  ::rmdir(alarms.folder.c_str());
  // The folder went away after construction, so it is the move during Archive that has to create
  // it again.
  alarms.Push(1, "1,1");
  alarms.Archive();
  EXPECT_EQ(List(alarms.folder).size(), 1u);
  EXPECT_TRUE(List(Container::run_dir).empty());
}

TEST_F(ContainerTest, FailedMoveLeavesTheSourceAndNoTemporary) {
  ASSERT_EQ(::mount("tmpfs", Container::run_dir.c_str(), "tmpfs", 0, "size=1m"), 0);
  const std::string source = Container::run_dir + "/a.json";
  Write(source, "content");
  // The target folder does not exist, so the move fails with ENOENT and must leave the source as
  // it was.
  EXPECT_EQ(durable::MoveFile(source, folder_ + "/missing", "a.json").error, ENOENT);
  EXPECT_EQ(Read(source), "content");
  // Moving the same source now succeeds, which shows that the failure left it usable.
  ASSERT_TRUE(durable::MoveFile(source, folder_, "b.json"));
  // An exact list, so a leftover temporary copy in the folder would fail the test.
  EXPECT_EQ(List(folder_), std::vector<std::string>{"b.json"});
  EXPECT_EQ(Read(folder_ + "/b.json"), "content");
  EXPECT_TRUE(List(Container::run_dir).empty());
  ASSERT_EQ(::umount(Container::run_dir.c_str()), 0);
}

// A move or a write never replaces a file of the final name, on one file system or across two;
// a leftover whose name is taken in the folder (a clock set back) moves in under a later time.
TEST_F(ContainerTest, NoFileIsEverReplaced) {
  const std::string run = Container::run_dir + "/";
  Write(folder_ + "/taken.json", "old");
  // The second source lies beside folder_, not in it, because the suffix is appended to the
  // folder's own name. It shares the folder's file system without showing up in its listing.
  for (const std::string& source : {run + "a.json", folder_ + "-same-fs.json"}) {
    Write(source, "new");
    EXPECT_EQ(durable::MoveFile(source, folder_, "taken.json").error, EEXIST) << source;
    EXPECT_EQ(Read(source), "new");
    ::unlink(source.c_str());
  }
  EXPECT_EQ(durable::WriteFile(folder_ + "/taken.json", "new", 3).error, EEXIST);
  // A plain rename of a file onto itself succeeds and does nothing; here even that has to report
  // the name as taken.
  EXPECT_EQ(durable::RenameNoReplace(folder_ + "/taken.json", folder_ + "/taken.json").error, EEXIST);
  EXPECT_EQ(Read(folder_ + "/taken.json"), "old");
  EXPECT_EQ(List(folder_), std::vector<std::string>{"taken.json"});

  Write(folder_ + "/tag-log-100-17.csv.gz", "archive of the folder");
  Write(run + "tag-log-100-17.csv.gz", "leftover");
  Write(folder_ + "/alarm-log-100-3-17.json", "event of the folder");
  Write(run + "alarm-log-100-3-17.json", "leftover event");
  archive_test::LogCapture log;
  // No Archive follows: the constructors themselves must bring in the leftovers of run_dir, and
  // the log is captured from before them.
  TagContainer tags(folder_, 10, 1000, 17);
  AlarmContainer alarms(folder_, 10, 17);
  const std::string lines = log.Take();
  EXPECT_TRUE(List(Container::run_dir).empty());
  EXPECT_EQ(Read(folder_ + "/tag-log-100-17.csv.gz"), "archive of the folder");
  EXPECT_EQ(Read(folder_ + "/alarm-log-100-3-17.json"), "event of the folder");
  // Keyed by content, since the new names hold a time that cannot be known beforehand. Five
  // different contents are expected: taken.json, two archives of the folder and two leftovers.
  std::map<std::string, std::string> moved;  // content -> name
  for (const std::string& name : List(folder_)) moved[Read(folder_ + "/" + name)] = name;
  ASSERT_EQ(moved.size(), 5u);
  // The old time 100 has three digits, while present times in microseconds have 16, so the pattern
  // proves that a new time was put in. The identifier 17 has to stay.
  EXPECT_TRUE(std::regex_match(moved["leftover"], std::regex("tag-log-[0-9]{16}-17\\.csv\\.gz")));
  // The alarm's number 3 is kept as well; only the time part may change.
  EXPECT_TRUE(std::regex_match(moved["leftover event"], std::regex("alarm-log-[0-9]{16}-3-17\\.json")));
  EXPECT_EQ(archive_test::Count(lines, "tag-log-100-17.csv.gz exists; archive moved in as tag-log-"), 1)
      << lines;
}

}  // namespace

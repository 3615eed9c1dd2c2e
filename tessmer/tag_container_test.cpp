#include "tessmer/tag_container.h"

#include "tessmer/testing/archive_test_files.h"
#include "testsupport/file_system_space.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <malloc.h>

#include <numeric>
#include <random>
#include <regex>

namespace {

using archive_test::Gunzip;
using archive_test::List;

constexpr unsigned long long kDuid = 17;

// A tag folder of the test's own, and an empty run directory.
class TagContainerTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = archive_test::FreshFolders("/var/cache/tessmers-"); }

  // Archives in the folder, oldest first.
  std::vector<std::string> Archives() const {
    std::vector<std::string> names;
    for (const std::string& name : List(folder_)) {
      EXPECT_TRUE(std::regex_match(name, std::regex("tag-log-[0-9]+-17\\.csv\\.gz"))) << name;
      names.push_back(name);
    }
    return names;
  }

  // The decompressed content of every archive, oldest first.
  std::vector<std::string> ArchiveContents() const {
    std::vector<std::string> contents;
    for (const std::string& name : Archives()) contents.push_back(Gunzip(folder_ + "/" + name));
    return contents;
  }

  static size_t SumOfBuffers(const TagContainer& tags) {
    size_t sum = 0;
    for (const auto& entry : tags.GetBuffers()) sum += entry.second.size();
    return sum;
  }

  std::string folder_;
};

TEST_F(TagContainerTest, ArchiveWritesTheCsvLinesInTagOrder) {
  TagContainer tags(folder_, 100, 1000, kDuid);
  tags.InitTag(5);
  tags.InitTag(3);
  tags.Push(5, "23.5,900");
  tags.Push(5, "7,903,nt");
  tags.Push(3, "0.1234567,1,iv=1");
  tags.Push(3, "1234567,2,ov,description=x");
  tags.Push(3, "-4e-07");                 // no time stamp
  tags.Push(3, "nan,4");                  // dropped
  tags.Push(3, "-1.5,-1");                // time stamp as unsigned 64-bit
  tags.Push(5, "inf,5");                  // dropped
  EXPECT_EQ(tags.LogCount(), 8);

  archive_test::LogCapture log;
  tags.Archive();
  const std::string lines = log.Take();

  EXPECT_EQ(tags.LogCount(), 0);
  EXPECT_EQ(SumOfBuffers(tags), 0u);
  const std::vector<std::string> archives = Archives();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archive_test::GunzipWithTool(folder_ + "/" + archives[0]),
            "3,0.123457,0,1\n"
            "3,1.23457e+06,1,2\n"
            "3,-4e-07,1,0\n"
            "3,-1.5,1,18446744073709551615\n"
            "5,23.5,1,900\n"
            "5,7,0,903\n");
  EXPECT_TRUE(List(Container::run_dir).empty());
  EXPECT_NE(lines.find("[INFO] TESSMER: Archiving 8 tags"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[DEBUG] TESSMER: 2 invalid values found during archyving;"),
            std::string::npos);
  EXPECT_NE(lines.find("[INFO] TESSMER: Compressed file:/var/run/tessmer/" +
                       archives[0]),
            std::string::npos);
}

// A buffered value keeps what its line needs, not the parsed record: a record text of 7.9 MB with
// a million fields leaves nothing behind once it is buffered.
TEST_F(TagContainerTest, ABufferedValueCostsNoMoreThanItsSlot) {
  TagContainer tags(folder_, 100, 1000, kDuid);
  tags.InitTag(1);
  std::string text = "23.5,900,nt";
  // As many fields as the longest record text takes (a longer one is refused unparsed).
  for (int i = 0; text.size() + 16 < kestro::kMaxRecordTextBytes; ++i) text += ",f" + std::to_string(i);
  const size_t before = ::mallinfo2().uordblks;
  tags.Push(1, text);
  const size_t after = ::mallinfo2().uordblks;
  EXPECT_LT(after, before + 4096) << "bytes kept: " << after - before;
  tags.Archive();
  EXPECT_EQ(ArchiveContents(), std::vector<std::string>{"1,23.5,0,900\n"});
}

TEST_F(TagContainerTest, CapacityIsAFifthAboveTheBufferSize) {
  const struct {
    int buffer_size;
    size_t capacity;
  } cases[] = {{100, 120}, {10, 12}, {5, 6}, {3, 3}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    TagContainer tags(folder_, c.buffer_size, 1000000, kDuid);
    tags.InitTag(1);
    tags.InitTag(1);  // a second InitTag changes nothing
    for (int i = 0; i < 200; ++i) tags.Push(1, std::to_string(i) + "," + std::to_string(i));
    const TagContainer::Buffer& buffer = tags.GetBuffers().at(1);
    EXPECT_EQ(buffer.capacity(), c.capacity) << c.buffer_size;
    EXPECT_EQ(static_cast<size_t>(tags.LogCount()), c.capacity);
    if (c.capacity > 0) {
      EXPECT_EQ(buffer.front().timestamp, static_cast<int64_t>(200 - c.capacity));
    }
  }
}

TEST_F(TagContainerTest, TheValueAfterAFullBufferOverwritesTheOldest) {
  TagContainer tags(folder_, 100, 1000000, kDuid);
  tags.InitTag(1);
  for (int i = 1; i <= 121; ++i) tags.Push(1, "1," + std::to_string(i));
  tags.Archive();
  const std::vector<std::string> lines = archive_test::Lines(ArchiveContents().at(0));
  ASSERT_EQ(lines.size(), 120u);
  EXPECT_EQ(lines.front(), "1,1,1,2");
  EXPECT_EQ(lines.back(), "1,1,1,121");
}

// Overwritten values are logged after an archive pass once a minute, and those that no line has
// counted yet at stop (before, the values of the last minute were in no line).
TEST_F(TagContainerTest, OverwrittenValuesAreLoggedOnceAMinuteAndAtStop) {
  archive_test::LogCapture log;
  {
    TagContainer tags(folder_, 100, 1000000, kDuid);
    tags.InitTag(1);
    for (int i = 1; i <= 121; ++i) tags.Push(1, "1," + std::to_string(i));
    tags.Archive();
    for (int i = 1; i <= 125; ++i) tags.Push(1, "1," + std::to_string(i));
    tags.Archive();
  }
  const std::string lines = log.Take();
  const std::string text = " tag values overwritten in full buffers before their archive\n";
  EXPECT_EQ(archive_test::Count(lines, "TESSMER: 1" + text), 1) << lines;
  EXPECT_EQ(archive_test::Count(lines, "TESSMER: 5" + text), 1) << lines;
}

TEST_F(TagContainerTest, OverflowChecksWarnAtTheBufferSizeAndAtTheLimit) {
  TagContainer tags(folder_, 100, 250, kDuid);
  tags.InitTag(7);
  tags.InitTag(8);
  tags.InitTag(9);
  archive_test::LogCapture log;
  for (int i = 0; i < 99; ++i) {
    tags.Push(7, "1");
    ASSERT_FALSE(tags.CheckForBufferOverflow(7));
  }
  tags.Push(7, "1");
  EXPECT_TRUE(tags.CheckForBufferOverflow(7));
  for (int i = 0; i < 99; ++i) tags.Push(8, "1");
  for (int i = 0; i < 50; ++i) tags.Push(9, "1");
  EXPECT_FALSE(tags.CheckForBufferOverflow(9));  // 249 in all
  tags.Push(9, "1");
  EXPECT_TRUE(tags.CheckForBufferOverflow(9));
  const std::string lines = log.Take();
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] TESSMER: Single buffer overflow (7): 100\n"), 1);
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] TESSMER: Tag archive overflow: 250 tag values;\n"),
            1);
}

TEST_F(TagContainerTest, LimitSplitsAnArchiveIntoFilesInTagOrder) {
  TagContainer tags(folder_, 1000, 1000, kDuid);
  // 2500 values over five tags, pushed in mixed order.
  for (int id : {40, 10, 30, 20, 50}) tags.InitTag(id);
  for (int i = 0; i < 500; ++i)
    for (int id : {40, 10, 30, 20, 50}) tags.Push(id, std::to_string(i) + "," + std::to_string(i));
  tags.Archive();

  const std::vector<std::string> contents = ArchiveContents();
  ASSERT_EQ(contents.size(), 3u);
  std::vector<std::string> all;
  std::vector<size_t> counts;
  for (const std::string& content : contents) {
    const std::vector<std::string> lines = archive_test::Lines(content);
    counts.push_back(lines.size());
    all.insert(all.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(counts, (std::vector<size_t>{1000, 1000, 500}));
  std::vector<std::string> expected;
  for (int id : {10, 20, 30, 40, 50})
    for (int i = 0; i < 500; ++i)
      expected.push_back(std::to_string(id) + "," + std::to_string(i) + ",1," + std::to_string(i));
  EXPECT_EQ(all, expected);
  EXPECT_EQ(tags.LogCount(), 0);
}

TEST_F(TagContainerTest, APassOfOnlyInvalidValuesLeavesAnEmptyArchive) {
  TagContainer tags(folder_, 10, 1000, kDuid);
  tags.InitTag(1);
  tags.Push(1, "nan,1");
  tags.Push(1, "-inf,2");
  tags.Archive();
  EXPECT_EQ(ArchiveContents(), (std::vector<std::string>{""}));
  EXPECT_EQ(tags.LogCount(), 0);

  archive_test::LogCapture log;
  tags.Archive();  // nothing buffered: no file
  EXPECT_NE(log.Take().find("[DEBUG] TESSMER: No tags to archive"), std::string::npos);
  EXPECT_EQ(Archives().size(), 1u);
}

TEST_F(TagContainerTest, BadInputLeavesTheBuffersUnchanged) {
  TagContainer tags(folder_, 10, 1000, kDuid);
  tags.InitTag(1);
  tags.Push(1, "1,1");
  EXPECT_THROW(tags.Push(2, "1,1"), std::out_of_range);
  EXPECT_THROW(tags.Push(1, "abc,1"), std::invalid_argument);
  EXPECT_THROW(tags.Push(1, "1,x"), std::invalid_argument);
  EXPECT_THROW(tags.CheckForBufferOverflow(2), std::out_of_range);
  EXPECT_EQ(tags.LogCount(), 1);
  EXPECT_EQ(SumOfBuffers(tags), 1u);
}

TEST_F(TagContainerTest, SettingsThatCannotWorkAreRefused) {
  const struct {
    int buffer_size, value_limit;
    const char* message;
  } cases[] = {
      {-1, 1000, "Invalid setting tag_buffer_size: -1 (must be 0 to 1000000)"},
      {1000001, 1000, "Invalid setting tag_buffer_size: 1000001 (must be 0 to 1000000)"},
      {100, 0, "Invalid setting log_upload_limit: 0 (must be 1 or more)"},
      {100, -5, "Invalid setting log_upload_limit: -5 (must be 1 or more)"},
  };
  for (const auto& c : cases) {
    try {
      TagContainer tags(folder_, c.buffer_size, c.value_limit, kDuid);
      ADD_FAILURE() << "accepted " << c.buffer_size << " " << c.value_limit;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_THROW(TagContainer::CheckSettings(c.buffer_size, c.value_limit), std::invalid_argument);
  }
  EXPECT_NO_THROW(TagContainer::CheckSettings(0, 1));
  EXPECT_NO_THROW(TagContainer::CheckSettings(1000000, 1));
}

// The running count of buffered values agrees with the buffers under every operation.
TEST_F(TagContainerTest, RunningCountMatchesTheBuffers) {
  TagContainer tags(folder_, 20, 37, kDuid);
  std::mt19937 random(3);
  for (int id = 0; id < 8; ++id) tags.InitTag(id);
  for (int step = 0; step < 3000; ++step) {
    const int id = static_cast<int>(random() % 8);
    if (random() % 200 == 0) {
      tags.Archive();
    } else {
      tags.Push(id, random() % 10 == 0 ? "nan" : "1.5,3");
    }
    ASSERT_EQ(static_cast<size_t>(tags.GetValueCountAllTags()), SumOfBuffers(tags));
  }
}

// Early archive through the timer: the first overflow re-arms the timer to now, the cancelled
// periodic wait does nothing, further overflows schedule nothing while the archive is pending.
TEST_F(TagContainerTest, OverflowSchedulesOneEarlyArchive) {
  boost::asio::io_service io;
  ArchiveTimer timer(io);
  const boost::chrono::nanoseconds period = boost::chrono::hours(1);
  TagContainer tags(folder_, 10, 1000, kDuid);
  tags.InitTag(1);
  ArmArchiveTimer(&timer, &tags, period, period);

  archive_test::LogCapture log;
  for (int i = 0; i < 12; ++i) TagSubscribeCallback("1," + std::to_string(i), 1, &tags, &timer, period);
  EXPECT_TRUE(tags.archiving);
  EXPECT_EQ(tags.LogCount(), 12);
  EXPECT_EQ(io.poll(), 2u);  // the cancelled wait and the early archive
  const std::string lines = log.Take();

  EXPECT_FALSE(tags.archiving);
  EXPECT_EQ(tags.LogCount(), 0);
  EXPECT_EQ(archive_test::Count(lines, "Manually triggering archyvation of tags"), 1);
  EXPECT_EQ(archive_test::Count(lines, "Single buffer overflow (1): 10"), 1);
  EXPECT_EQ(archive_test::Count(lines, "Archiving 12 tags"), 1);
  EXPECT_EQ(Archives().size(), 1u);
  // The periodic schedule starts again from the end of the archive.
  EXPECT_GT(timer.expires_from_now(), boost::chrono::minutes(59));
  EXPECT_EQ(io.poll(), 0u);
}

// Values arriving fast bring an early archive per buffer's worth: its two lines come once a
// minute, with the count of the early archives not logged since the last line.
TEST_F(TagContainerTest, EarlyArchiveLinesComeOnceAMinuteWithTheCount) {
  boost::asio::io_service io;
  ArchiveTimer timer(io);
  const boost::chrono::nanoseconds period = boost::chrono::hours(1);
  std::chrono::steady_clock::time_point now{};
  TagContainer tags(folder_, 10, 15, kDuid,
                    {Container::run_dir, [] { return Container::UsTime(); }, [&] { return now; }});
  tags.InitTag(1);
  tags.InitTag(2);
  const struct {
    int at_s;
    int tag;          // 10 values for tag 1 overflow its buffer; 15 spread over both, the limit
    std::string lines;  // what the early archive logged
  } archives[] = {
      {0, 1, "Single buffer overflow (1): 10\nManually triggering archyvation of tags\n"},
      {1, 2, "Tag archive overflow: 15 tag values;\n"},  // another line: its own throttle
      {2, 1, ""},
      {59, 2, ""},
      {60, 1, "Single buffer overflow (1): 10 (1 more overflows since the last line)\n"
              "Manually triggering archyvation of tags (3 more early archives since the last line)\n"},
      {61, 2, "Tag archive overflow: 15 tag values; (1 more overflows since the last line)\n"},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.at_s);
    now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(a.at_s);
    archive_test::LogCapture log;
    for (int i = 0; i < (a.tag == 1 ? 10 : 15); ++i)
      TagSubscribeCallback("1," + std::to_string(i), a.tag == 1 || i % 2 ? 1 : 2, &tags, &timer,
                           period);
    io.poll();
    io.restart();
    std::string warnings;
    std::istringstream in(log.Take());
    for (std::string line; std::getline(in, line);)
      if (line.find("[WARNING] TESSMER: ") != std::string::npos)
        warnings += line.substr(line.find("TESSMER: ") + 9) + "\n";
    EXPECT_EQ(warnings, a.lines);
    EXPECT_EQ(tags.LogCount(), 0);
  }
}

TEST_F(TagContainerTest, BufferSizeZeroDropsEveryValueAndTriggersEmptyArchives) {
  boost::asio::io_service io;
  ArchiveTimer timer(io);
  const boost::chrono::nanoseconds period = boost::chrono::hours(1);
  TagContainer tags(folder_, 0, 1000, kDuid);
  tags.InitTag(1);
  archive_test::LogCapture log;
  for (int i = 0; i < 3; ++i) {
    TagSubscribeCallback("1,1", 1, &tags, &timer, period);
    io.poll();
    io.restart();
  }
  const std::string lines = log.Take();
  EXPECT_EQ(archive_test::Count(lines, "Single buffer overflow (1): 0"), 1);  // once a minute
  EXPECT_EQ(archive_test::Count(lines, "No tags to archive"), 3);
  EXPECT_TRUE(Archives().empty());
}

// Archives of an earlier run left in the run directory reach the folder at construction: a CSV
// compressed (also one whose compression was cut short), a compressed file moved.
TEST_F(TagContainerTest, LeftoversOfAnEarlierRunAreRecovered) {
  const std::string run = Container::run_dir + "/";
  archive_test::Write(run + "tag-log-100-17.csv", "1,2,1,3\n");
  archive_test::Write(run + "tag-log-200-17.csv", "4,5,1,6\n");
  archive_test::Write(run + "tag-log-200-17.csv.gz", "partial");
  { TagContainer first(folder_, 10, 1000, kDuid); }
  EXPECT_EQ(List(folder_), (std::vector<std::string>{"tag-log-100-17.csv.gz", "tag-log-200-17.csv.gz"}));
  EXPECT_EQ(Gunzip(folder_ + "/tag-log-100-17.csv.gz"), "1,2,1,3\n");
  EXPECT_EQ(Gunzip(folder_ + "/tag-log-200-17.csv.gz"), "4,5,1,6\n");
  EXPECT_TRUE(List(Container::run_dir).empty());

  // A compressed leftover alone is moved as it is.
  TagContainer tags(folder_, 10, 1000, kDuid);
  tags.InitTag(1);
  tags.Push(1, "1,1");
  const std::string gz = archive_test::Read(folder_ + "/tag-log-100-17.csv.gz");
  archive_test::Write(run + "tag-log-50-17.csv.gz", gz);
  tags.Archive();
  EXPECT_EQ(Archives().size(), 4u);
  EXPECT_EQ(Gunzip(folder_ + "/tag-log-50-17.csv.gz"), "1,2,1,3\n");
}

// Free bytes of the file system of path.
using testsupport::FreeBytes;

// Fills the file system of the run directory until `left` bytes are free.
void FillRunDirectory(const std::string& filler, unsigned long long left) {
  ASSERT_TRUE(testsupport::FillFileSystem(filler, left));
  ASSERT_EQ(FreeBytes(Container::run_dir), left);
}

// A run directory that is read-only, then full, then has room for the CSV file but not for its
// compressed form: no value is lost; the values are held while no CSV file can be written (the
// failure logged once for the whole stretch), and a CSV file that could not be compressed is
// compressed and moved by the next pass.
TEST_F(TagContainerTest, FailuresInTheRunDirectoryLoseNoValue) {
  ASSERT_EQ(::mount("tmpfs", Container::run_dir.c_str(), "tmpfs", 0, "size=1m"), 0);
  TagContainer tags(folder_, 5000, 5000, kDuid);
  tags.InitTag(1);
  std::mt19937 random(9);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string message = std::to_string(random() % 1000000) + "," + std::to_string(i);
    tags.Push(1, message);
    tessmer::AppendTagCsvLine(expected, 1, archive_test::Sample(message));
  }
  const unsigned long long page = 4096;
  const unsigned long long csv_pages = (expected.size() + page - 1) / page;
  const std::string filler_file = Container::run_dir + "/.filler";

  archive_test::LogCapture log;
  ASSERT_EQ(::mount(nullptr, Container::run_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                    "size=1m"), 0);
  tags.Archive();
  ASSERT_EQ(::mount(nullptr, Container::run_dir.c_str(), nullptr, MS_REMOUNT, "size=1m"), 0);
  EXPECT_EQ(tags.UnwrittenCount(), 3000u);
  EXPECT_FALSE(tags.ReadyToArchive());

  FillRunDirectory(filler_file, 0);
  tags.Archive();
  EXPECT_EQ(tags.UnwrittenCount(), 3000u);

  FillRunDirectory(filler_file, csv_pages * page);
  tags.Archive();
  EXPECT_EQ(tags.UnwrittenCount(), 0u);
  EXPECT_EQ(tags.LogCount(), 0);
  EXPECT_TRUE(Archives().empty());
  const std::string lines = log.Take();
  EXPECT_EQ(archive_test::Count(lines, "[ERR] TESSMER: Error opening temporary csv file: " +
                                           Container::run_dir + "/tag-log-"),
            1)
      << lines;
  EXPECT_EQ(archive_test::Count(lines, "[ERR] TESSMER: Error writing temporary csv file: "), 0);
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] TESSMER: Writing tag archives works again after 2 "
                                       "failed attempts in "),
            1);
  EXPECT_EQ(archive_test::Count(lines, " s; 0 tag values dropped meanwhile"), 1);
  EXPECT_EQ(archive_test::Count(lines, "[ERR] TESSMER: Failed to compress file:" +
                                           Container::run_dir + "/tag-log-"),
            1);

  ::unlink(filler_file.c_str());
  tags.Push(1, "42,5000");
  tags.Archive();
  const std::vector<std::string> contents = ArchiveContents();
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0], expected);
  EXPECT_EQ(contents[1], "1,42,1,5000\n");
  EXPECT_EQ(List(Container::run_dir), std::vector<std::string>{});
  ASSERT_EQ(::umount(Container::run_dir.c_str()), 0);
}

}  // namespace

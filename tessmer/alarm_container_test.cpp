/*
 * Checks the alarm container from record text to the files on disk: document format, file names,
 * channel parsing, the queue limit, failed writes and leftovers. The tests call Archive directly
 * and look at the folder straight afterwards, relying on the whole pass being done when it
 * returns. They use real folders, and one test mounts the run directory read-only, so it needs the
 * right to mount.
 */
#include "tessmer/alarm_container.h"

#include "tessmer/testing/archive_test_files.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <sys/mount.h>

#include <regex>

namespace {

using archive_test::List;
using archive_test::Read;

class AlarmContainerTest : public testing::Test {
 protected:
  void SetUp() override { folder_ = archive_test::FreshFolders("/var/cache/tessmer-alarms-"); }
  std::string folder_;
};

// Takes the same two steps as Push, without a queue or files.
std::string Document(int id, const std::string& message) {
  return AlarmContainer::EventDocument(id, kestro::RedisRecord::Parse(message));
}

// Besides the plain cases, these fix the edges: a missing timestamp gives 0, -1 wraps to the
// largest unsigned value, active=2 still means "starts", and level and message are left out. The
// writer escapes "/" and control characters but passes UTF-8 bytes through.
TEST_F(AlarmContainerTest, EventDocumentsAreTheCompactWriterOutput) {
  const struct {
    int id;
    const char* message;
    const char* document;
  } cases[] = {
      {5, "1,900,active=1,description=Pump 1 failed",
       R"({"alarmsTrigger":{"aid":"5","starts":"900","description":"Pump 1 failed"}})"},
      {5, "0,901,active=0,description=Pump 1 failed",
       R"({"alarmsTrigger":{"aid":"5","stops":"901","description":"Pump 1 failed"}})"},
      {6, "1,902", R"({"alarmsTrigger":{"aid":"6","starts":"902"}})"},
      {7, "1,903,active=2,level=3,message=x", R"({"alarmsTrigger":{"aid":"7","starts":"903"}})"},
      {8, "1,-1,active=0", R"({"alarmsTrigger":{"aid":"8","stops":"18446744073709551615"}})"},
      {9, "1", R"({"alarmsTrigger":{"aid":"9","starts":"0"}})"},
      {-3, "1,5,description=a/b \"c\" d\\e",
       R"({"alarmsTrigger":{"aid":"-3","starts":"5","description":"a\/b \"c\" d\\e"}})"},
      {10, "1,5,description=low\tlevel\ttank 2",  // a comma of the text travels as a tab
       R"({"alarmsTrigger":{"aid":"10","starts":"5","description":"low,level,tank 2"}})"},
      {11, "1,5,description=low\tlevel\x01\xc3\xa4",
       "{\"alarmsTrigger\":{\"aid\":\"11\",\"starts\":\"5\",\"description\":\"low,level\\u0001\xc3\xa4\"}}"},
  };
  for (const auto& c : cases) {
    std::string expected = c.document;
    // The writer's closing line feed, left out of the table.
    expected += "\n";
    EXPECT_EQ(Document(c.id, c.message), expected) << c.message;
  }
}

TEST_F(AlarmContainerTest, EachEventGetsAFileOfItsOwnWithIndexesWithinAPass) {
  AlarmContainer alarms(folder_, 10, 17);
  alarms.Push(5, "1,900,active=1,description=Pump 1 failed");
  alarms.Push(5, "0,950,active=0");
  alarms.Push(6, "1,960");
  EXPECT_EQ(alarms.LogCount(), 3);

  archive_test::LogCapture log;
  alarms.Archive();
  const std::string lines = log.Take();
  EXPECT_EQ(alarms.LogCount(), 0);
  EXPECT_NE(lines.find("[INFO] TESSMER: Archiving 3 alarms"), std::string::npos) << lines;

  const std::vector<std::string> names = List(folder_);
  ASSERT_EQ(names.size(), 3u);
  const std::regex pattern("alarm-log-([0-9]+)-([0-9]+)-17\\.json");
  // Keyed by index, so the checks below do not depend on the order in which List returns the
  // names.
  std::map<int, std::string> by_index;
  std::set<std::string> times;
  for (const std::string& name : names) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
    times.insert(match[1]);
    by_index[std::stoi(match[2])] = Read(folder_ + "/" + name);
  }
  EXPECT_EQ(times.size(), 3u);  // a new time for every file
  // Two line feeds: one from the JSON writer and one added when the file is written.
  EXPECT_EQ(by_index[0],
            R"({"alarmsTrigger":{"aid":"5","starts":"900","description":"Pump 1 failed"}})"
            "\n\n");
  EXPECT_EQ(by_index[1], "{\"alarmsTrigger\":{\"aid\":\"5\",\"stops\":\"950\"}}\n\n");
  EXPECT_EQ(by_index[2], "{\"alarmsTrigger\":{\"aid\":\"6\",\"starts\":\"960\"}}\n\n");
  // The files were moved, not copied.
  EXPECT_TRUE(List(Container::run_dir).empty());

  // The next pass counts from 0 again; an empty queue writes and logs nothing.
  alarms.Push(7, "1,970");
  alarms.Archive();
  EXPECT_EQ(List(folder_).size(), 4u);
  archive_test::LogCapture quiet;
  // The "Archiving" line is logged when a slice is sent, which an empty queue never reaches.
  alarms.Archive();
  EXPECT_EQ(quiet.Take(), "");
  int index_zero = 0;
  for (const std::string& name : List(folder_))
    if (name.find("-0-17.json") != std::string::npos) ++index_zero;
  // One from each pass; an index carried on from the first pass would have named the fourth file
  // with 3.
  EXPECT_EQ(index_zero, 2);
}

// The id passes through int, so "007" comes out as "7" and a leading blank disappears.
TEST_F(AlarmContainerTest, CallbackTakesTheIdAfterTheLastSlash) {
  const struct {
    const char* channel;
    const char* aid;  // nullptr: ignored
  } cases[] = {
      {"alarm/17/5", "5"},   {"alarm/17/007", "7"}, {"alarm/17/ 12", "12"},
      {"alarm/17/-4", "-4"}, {"alarm17", nullptr},
  };
  for (const auto& c : cases) {
    AlarmContainer alarms(folder_, 10, 17);
    AlarmSubscribeCallback(c.channel, "1,900", &alarms);
    if (c.aid == nullptr) {
      EXPECT_EQ(alarms.LogCount(), 0) << c.channel;
      continue;
    }
    ASSERT_EQ(alarms.LogCount(), 1) << c.channel;
    alarms.Archive();
    const std::vector<std::string> names = List(folder_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(Read(folder_ + "/" + names[0]),
              "{\"alarmsTrigger\":{\"aid\":\"" + std::string(c.aid) + "\",\"starts\":\"900\"}}\n\n");
    // The next channel expects exactly one file in the same folder.
    archive_test::Clear(folder_);
  }
}

// 99999999999 has only digits but does not fit an int; the others fail the digit check. A bad
// record and a bad "active" field throw while the document is built, before anything is queued.
TEST_F(AlarmContainerTest, BadInputThrowsAndQueuesNothing) {
  AlarmContainer alarms(folder_, 10, 17);
  // Only a whole decimal number after the last "/" is an alarm id.
  for (const char* channel : {"alarm/17/abc", "alarm/17/", "alarm/17/99999999999", "alarm/17/5abc",
                              "alarm/17/5 ", "alarm/17/5.0", "alarm/17/-", "alarm/17/0x5"})
    EXPECT_THROW(AlarmSubscribeCallback(channel, "1,900", &alarms), std::invalid_argument) << channel;
  EXPECT_THROW(AlarmSubscribeCallback("alarm/17/5", "not a record", &alarms), std::invalid_argument);
  EXPECT_THROW(AlarmSubscribeCallback("alarm/17/5", "1,900,active=yes", &alarms),
               boost::bad_lexical_cast);
  EXPECT_EQ(alarms.LogCount(), 0);
}

// Beyond alarm_queue_limit the newest events are refused and counted, with one line when the
// queue fills and one when it takes events again.
TEST_F(AlarmContainerTest, AFullQueueRefusesTheNewestEvents) {
  AlarmContainer alarms(folder_, 10, 17);
  alarms.SetQueueLimit(3);
  archive_test::LogCapture log;
  // Events 0, 1 and 2 fill the queue; 3 to 7 are the five refused.
  for (int i = 0; i < 8; ++i) alarms.Push(i, "1," + std::to_string(i));
  EXPECT_EQ(alarms.LogCount(), 3);
  EXPECT_EQ(alarms.RefusedCount(), 5u);
  alarms.Archive();
  // The pass has emptied the queue, so this event is accepted and ends the stretch, which logs the
  // second line.
  alarms.Push(9, "1,9");
  const std::string lines = log.Take();
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] TESSMER: Alarm queue full (3 events): newer events are refused\n"), 1);
  EXPECT_EQ(archive_test::Count(lines, "[WARNING] TESSMER: Alarm queue takes events again; 5 events refused\n"), 1);
  std::set<std::string> aids;
  // The text {"alarmsTrigger":{"aid":" takes positions 0 to 24, so position 25 is the id, a single
  // digit here.
  for (const std::string& name : List(folder_)) aids.insert(Read(folder_ + "/" + name).substr(25, 1));
  EXPECT_EQ(aids, (std::set<std::string>{"0", "1", "2"}));  // the oldest kept
  EXPECT_EQ(alarms.LogCount(), 1);

  // A stretch still open at stop is logged then (before, its refusals were in no line).
  archive_test::LogCapture at_stop;
  {
    // No pass runs, so the queue still holds two events when the scope ends and the destructor
    // logs the other four.
    AlarmContainer full(folder_ + "-full", 10, 17);
    full.SetQueueLimit(2);
    for (int i = 0; i < 6; ++i) full.Push(i, "1," + std::to_string(i));
  }
  EXPECT_EQ(archive_test::Count(at_stop.Take(), "[WARNING] TESSMER: Alarm queue still full at stop; 4 events refused\n"), 1);
}

// With the run directory read-only the pass ends at the first file and keeps every event; the
// next pass writes them all.
TEST_F(AlarmContainerTest, EventsStayQueuedWhenTheirFileCannotBeWritten) {
  AlarmContainer alarms(folder_, 10, 17);
  alarms.Push(1, "1,1");
  alarms.Push(2, "1,2");
  // The directory is first bound onto itself, then that mount is made read-only; Linux ignores the
  // read-only flag on the first bind. The rest of the file system stays writable.
  ASSERT_EQ(::mount(Container::run_dir.c_str(), Container::run_dir.c_str(), nullptr, MS_BIND,
                    nullptr), 0);
  ASSERT_EQ(::mount(nullptr, Container::run_dir.c_str(), nullptr,
                    MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  archive_test::LogCapture log;
  alarms.Archive();
  const std::string lines = log.Take();
  // Undone before the checks, so that a failed one does not leave the directory read-only.
  ASSERT_EQ(::umount(Container::run_dir.c_str()), 0);

  EXPECT_EQ(alarms.LogCount(), 2);
  EXPECT_TRUE(List(folder_).empty());
  // One line for two events: the pass stops at the first failure and does not try the second.
  EXPECT_EQ(archive_test::Count(lines, "[ERR] TESSMER: Error opening temporary csv file: " +
                                           Container::run_dir + "/alarm-log-"),
            1) << lines;
  // The earlier failure does not block a direct call, so both events are written now.
  alarms.Archive();
  EXPECT_EQ(alarms.LogCount(), 0);
  EXPECT_EQ(List(folder_).size(), 2u);
}

TEST_F(AlarmContainerTest, LeftoversOfAnEarlierRunAreMoved) {
  // The name has to follow the alarm archive pattern to be picked up: time 100, index 0, device
  // 17.
  archive_test::Write(Container::run_dir + "/alarm-log-100-0-17.json", "{}\n\n");
  archive_test::Write(Container::run_dir + "/unrelated.json", "x");
  // The constructor alone does the move; Archive is not called.
  AlarmContainer alarms(folder_, 10, 17);
  EXPECT_EQ(List(folder_), (std::vector<std::string>{"alarm-log-100-0-17.json"}));
  EXPECT_EQ(Read(folder_ + "/alarm-log-100-0-17.json"), "{}\n\n");
  EXPECT_EQ(List(Container::run_dir), (std::vector<std::string>{"unrelated.json"}));
}

}  // namespace

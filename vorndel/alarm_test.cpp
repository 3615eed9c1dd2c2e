/*
 * Checks Alarm::LoadAll by writing JSON to a temporary file and examining the map, keyed by source
 * key, or the exception that comes back. AlarmJson or a literal gives the alarm objects,
 * LoadAlarms wraps them in an "alarms" array, and Load writes the text and runs the loader.
 * Disabled alarms are dropped, and a condition is compiled only when the tag id is not 0. The
 * cases pin down which bad members fall back to a default and which abort the load.
 */
#include "vorndel/alarm.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// An alarm object with every member; `extra` is spliced in after "enable" and may override any.
std::string AlarmJson(const std::string& enable, const std::string& extra = "") {
  // The tests count on the first of two members with the same name being the one read, so extra
  // has to stand before the defaults: a tag_id of 0 given there hides the 1 at the end.
  return "{\"enable\": " + enable + extra +
         ", \"source_key\": \"tag/1\", \"result_key\": \"alarm/17/1\", \"message\": \"Hot\","
         " \"description\": \"Pump 1\", \"condition\": \"> 50\", \"level\": 2, \"tag_id\": 1}";
}

class LoadAllTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  std::string path_ = ::testing::TempDir() + "vorndel_alarms_test." + std::to_string(::getpid()) + ".json";

  AlarmMap Load(const std::string& content) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadAll opens it.
    std::ofstream(path_, std::ios::trunc) << content;
    return Alarm::LoadAll(path_);
  }
  AlarmMap LoadAlarms(const std::string& elements) { return Load("{\"alarms\": [" + elements + "]}"); }

  void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(LoadAllTest, ReadsEveryMember) {
  const AlarmMap map = LoadAlarms(
      "{\"enable\": true, \"job_id\": 3, \"tag_id\": 4, \"source_key\": \"tag/1\","
      " \"result_key\": \"alarm/17/5\", \"message\": \"High\", \"description\": \"Tank, left\","
      " \"condition\": \"> 50\", \"level\": \" 2 \", \"other\": 1}");
  ASSERT_EQ(map.size(), 1u);
  const Alarm& a = map.at("tag/1").at(0);
  EXPECT_TRUE(a.enable);
  EXPECT_EQ(a.job_id, 3);
  EXPECT_EQ(a.tag_id, 4);
  EXPECT_EQ(a.source_key, "tag/1");
  EXPECT_EQ(a.result_key, "alarm/17/5");
  EXPECT_EQ(a.message, "High");
  EXPECT_EQ(a.description, "Tank, left");
  EXPECT_EQ(a.condition, "> 50");
  EXPECT_EQ(a.level, 2);
  EXPECT_TRUE(a.checker.Check(51, 0));
  // Loading leaves the state record blank; an initial or stored record has to be set before the
  // alarm has a real state.
  EXPECT_TRUE(std::isnan(a.record().value));
  EXPECT_EQ(a.record().timestamp, 0);
  EXPECT_TRUE(a.record().fields.empty());
}

TEST_F(LoadAllTest, EnableForms) {
  for (const char* on : {"true", "\"true\"", "1", "\"1\""})
    EXPECT_EQ(LoadAlarms(AlarmJson(on)).size(), 1u) << on;
  for (const char* off : {"false", "\"false\"", "0", "\"0\""})
    EXPECT_TRUE(LoadAlarms(AlarmJson(off)).empty()) << off;
  EXPECT_THROW(LoadAlarms(AlarmJson("\"yes\"")), boost::property_tree::ptree_bad_data);
}

// The whole text has to be an integer, though spaces around it are allowed: " 7 " gives 7, while
// 1.5 gives 0 and not 1.
TEST_F(LoadAllTest, JobAndTagIdFallBackToZero) {
  struct Case {
    const char* json;
    int job_id;
  } cases[] = {{"", 0}, {", \"job_id\": \"12\"", 12}, {", \"job_id\": \"x12\"", 0},
               {", \"job_id\": 1.5", 0}, {", \"job_id\": \" 7 \"", 7}};
  for (const Case& c : cases)
    EXPECT_EQ(LoadAlarms(AlarmJson("true", c.json)).at("tag/1").at(0).job_id, c.job_id) << c.json;

  const Alarm a = LoadAlarms(AlarmJson("true", ", \"tag_id\": \"x1\"")).at("tag/1").at(0);
  EXPECT_EQ(a.tag_id, 0);
  EXPECT_FALSE(a.checker.Check(1000, 0));  // not compiled: never holds
}

TEST_F(LoadAllTest, OptionalTextsDefaultToEmpty) {
  const Alarm a = LoadAlarms(
      "{\"enable\": true, \"source_key\": \"s\", \"result_key\": \"r\", \"condition\": \"> 1\","
      " \"level\": 1}").at("s").at(0);
  EXPECT_EQ(a.message, "");
  EXPECT_EQ(a.description, "");
  EXPECT_EQ(a.job_id, 0);
  EXPECT_EQ(a.tag_id, 0);
}

TEST_F(LoadAllTest, ConditionIsCompiledOnlyWithTagId) {
  // tag_id 0: the text is kept as it stands, even one that would not compile.
  const Alarm a = LoadAlarms(AlarmJson("true", ", \"tag_id\": 0, \"condition\": \"x >\""))
                      .at("tag/1").at(0);
  EXPECT_EQ(a.condition, "x >");
  EXPECT_EQ(a.checker.text(), "");
  EXPECT_THROW(LoadAlarms(AlarmJson("true", ", \"condition\": \"x >\"")), std::invalid_argument);
}

// B comes first in the file yet A leads the map: keys are sorted, while alarms under one key keep
// file order. The disabled B leaves no gap.
TEST_F(LoadAllTest, GroupsBySourceKeyInFileOrder) {
  const AlarmMap map = LoadAlarms(AlarmJson("true", ", \"source_key\": \"B\", \"message\": \"1\"") + "," +
                                  AlarmJson("true", ", \"source_key\": \"A\", \"message\": \"2\"") + "," +
                                  AlarmJson("false", ", \"source_key\": \"B\", \"message\": \"off\"") + "," +
                                  AlarmJson("true", ", \"source_key\": \"B\", \"message\": \"3\""));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, "A");
  ASSERT_EQ(map.at("A").size(), 1u);
  EXPECT_EQ(map.at("A")[0].message, "2");
  ASSERT_EQ(map.at("B").size(), 2u);
  EXPECT_EQ(map.at("B")[0].message, "1");
  EXPECT_EQ(map.at("B")[1].message, "3");
  // The conditions moved with their alarms when the vectors grew.
  EXPECT_TRUE(map.at("B")[1].checker.Check(51, 0));
}

TEST_F(LoadAllTest, EmptyWithoutAlarms) {
  EXPECT_TRUE(Load("{}").empty());
  EXPECT_TRUE(Load("{\"other\": [1]}").empty());
  EXPECT_TRUE(Load("{\"alarms\": []}").empty());
}

// A property tree holds array elements as children with empty names and object members as named
// children, so both forms load alike and the name "first" plays no part.
TEST_F(LoadAllTest, AlarmsGivenAsObjectMembers) {
  const AlarmMap map = Load("{\"alarms\": {\"first\": " + AlarmJson("true") + "}}");
  EXPECT_EQ(map.at("tag/1").size(), 1u);
}

TEST_F(LoadAllTest, ABadAlarmStopsTheLoad) {
  const std::string good = AlarmJson("true");
  const std::string no_condition =
      "{\"enable\": true, \"source_key\": \"s\", \"result_key\": \"r\", \"level\": 1}";
  // In order: no condition, an element without members, a level that is not a number, one that is
  // not an integer, and no source_key. The condition "c" in the last is not what fails, since
  // without a tag_id it is not compiled.
  for (const std::string& bad :
       {no_condition, std::string("5"), AlarmJson("true", ", \"level\": \"high\""),
        AlarmJson("true", ", \"level\": 2.5"),
        std::string("{\"enable\": true, \"result_key\": \"r\", \"condition\": \"c\", \"level\": 1}")}) {
    EXPECT_THROW(LoadAlarms(good + "," + bad), boost::property_tree::ptree_error) << bad;
  }
}

TEST_F(LoadAllTest, FileErrorsNameTheFile) {
  try {
    Alarm::LoadAll(path_ + ".missing");
    FAIL();
  } catch (const boost::property_tree::json_parser_error& e) {
    EXPECT_NE(std::string(e.what()).find(path_ + ".missing: cannot open file"), std::string::npos);
  }
  EXPECT_THROW(Load("{\"alarms\": [}"), boost::property_tree::json_parser_error);
}

}  // namespace

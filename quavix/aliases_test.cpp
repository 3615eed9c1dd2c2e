/*
 * Checks ReadAliases against real files in a temporary directory made and removed for each test.
 * The cases cover which names and texts reach the map, the empty map of a missing file, and the
 * error whose message must hold the path.
 */
#include "quavix/aliases.h"
#include "testsupport/process.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using Aliases = std::map<std::string, std::string>;

class ReadAliasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("aliases-test");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& json) {
    const std::string path = dir_ + "/topics.json";
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test reads it.
    std::ofstream(path) << json;
    return path;
  }
  std::string dir_;
};

TEST_F(ReadAliasesTest, MapsChannelPatternsToTopics) {
  // Array elements have no names, so "x" and "y" both go to "" and the later "y" stays. An object
  // has no text of its own and gives "", while numbers and booleans keep theirs as written.
  const struct {
    const char* json;
    Aliases expected;
  } cases[] = {
      {R"({"aliases": {"tag/17": "plant/boiler/temperature", "tag/18": "plant/boiler/pressure"}})",
       {{"tag/17", "plant/boiler/temperature"}, {"tag/18", "plant/boiler/pressure"}}},
      {R"({"other": 1, "aliases": {"tag/*": "plant/all"}})", {{"tag/*", "plant/all"}}},
      {R"({"aliases": {"a": "first", "a": "second"}})", {{"a", "second"}}},
      {R"({"aliases": ["x", "y"]})", {{"", "y"}}},
      {R"({"aliases": {"n": 5, "o": {"deep": "x"}, "b": true}})", {{"n", "5"}, {"o", ""}, {"b", "true"}}},
      {R"({"aliases": {}})", {}},
      {R"({"topics": {"tag/1": "t"}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAliases(Write(c.json)), c.expected) << c.json;
}

TEST_F(ReadAliasesTest, MissingFileGivesNoAliases) {
  EXPECT_TRUE(ReadAliases(dir_ + "/absent.json").empty());
}

TEST_F(ReadAliasesTest, UnreadableOrInvalidJsonRaisesAnErrorNamingTheFile) {
  const std::string broken = Write(R"({"aliases": {"tag/1": )");
  for (const std::string& path : {broken, dir_}) {  // a directory exists but cannot be read as JSON
    try {
      ReadAliases(path);
      ADD_FAILURE() << path;
    } catch (const boost::property_tree::json_parser_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

}  // namespace

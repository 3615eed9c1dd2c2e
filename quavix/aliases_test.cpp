/*
 * Checks how an alias file becomes a map from channel pattern to topic, and how unusable content
 * is reported. The fixture makes a temporary directory before each test and removes it afterwards;
 * Write puts the JSON there for ReadAliases to read. The refusal table runs its files through both
 * forms of ReadAliases: the one that records problems in a JsonFields, and the one that throws the
 * first of them.
 */
#include "quavix/aliases.h"
#include "testsupport/process.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Aliases = std::map<std::string, std::string>;

class ReadAliasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("aliases-test");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Every call in a test overwrites the same topics.json, so a path from an earlier call then
  // leads to the new content. The stream is a temporary, closed at the end of its statement, so
  // the text is on disk before the path is returned.
  std::string Write(const std::string& json) {
    const std::string path = dir_ + "/topics.json";
    std::ofstream(path) << json;
    return path;
  }
  std::string dir_;
};

TEST_F(ReadAliasesTest, MapsChannelPatternsToTopics) {
  // Among the rules covered: the later of two equal keys wins, since the entries are assigned in
  // document order; an escaped character arrives as UTF-8, here the two bytes c3 a4; and a file
  // without "aliases" gives an empty map.
  const struct {
    const char* json;
    Aliases expected;
  } cases[] = {
      {R"({"aliases": {"tag/17": "plant/boiler/temperature", "tag/18": "plant/boiler/pressure"}})",
       {{"tag/17", "plant/boiler/temperature"}, {"tag/18", "plant/boiler/pressure"}}},
      {R"({"other": 1, "aliases": {"tag/*": "plant/all"}})", {{"tag/*", "plant/all"}}},
      {R"({"aliases": {"a": "first", "a": "second"}})", {{"a", "second"}}},
      {R"({"aliases": {"n": "5", "u": "pl\u00e4nt/1"}})", {{"n", "5"}, {"u", "pl\xc3\xa4nt/1"}}},
      {R"({"aliases": {}})", {}},
      {R"({"topics": {"tag/1": "t"}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAliases(Write(c.json)), c.expected) << c.json;
}

// A value that is no JSON string, or a string libmosquitto would not publish under, is refused:
// in the check every one (the others read), at start the first, naming the key and the file.
TEST_F(ReadAliasesTest, RefusesTopicsThatAreNoTopicNames) {
  // The property tree keeps only text, so the number 5 and the string "5" look the same in it. The
  // kinds recorded beside the tree are what make "n" fail and "s" pass in the second case.
  const struct {
    const char* json;
    std::vector<std::string> failures;  // after "<file>: "
    Aliases read;
  } cases[] = {
      {R"({"aliases": {"tag/1": "a/#", "tag/2": "a/+/b", "tag/3": "", "tag/4": "ok"}})",
       {R"(topic "a/#" is not an MQTT topic name, key "aliases.tag/1")",
        R"(topic "a/+/b" is not an MQTT topic name, key "aliases.tag/2")",
        R"(topic "" is not an MQTT topic name, key "aliases.tag/3")"},
       {{"tag/4", "ok"}}},
      {R"({"aliases": {"n": 5, "o": {"deep": "x"}, "a": ["x"], "b": true, "z": null, "s": "5"}})",
       {R"(the topic is a number, not a string, key "aliases.n")",
        R"(the topic is an object, not a string, key "aliases.o")",
        R"(the topic is an array, not a string, key "aliases.a")",
        R"(the topic is true, false or null, not a string, key "aliases.b")",
        R"(the topic is true, false or null, not a string, key "aliases.z")"},
       {{"s", "5"}}},
      {R"({"aliases": {"t": "a\u0000b", "c": "a\u0007b"}})",
       {R"(topic "a\x00b" is not an MQTT topic name, key "aliases.t")",
        R"(topic "a\x07b" is not an MQTT topic name, key "aliases.c")"},
       {}},
      {R"({"aliases": ["x", "y"]})", {R"(the aliases are an array, not an object, key "aliases")"}, {}},
      {R"({"aliases": "tag/1"})", {R"(the aliases are a string, not an object, key "aliases")"}, {}},
      // The first "aliases" is the one read, its members those checked.
      {R"({"aliases": {}, "aliases": {"t": 1}})", {}, {}},
      {R"({"aliases": {"t": 1}, "aliases": {}})", {R"(the topic is a number, not a string, key "aliases.t")"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string path = Write(c.json);
    JsonFields fields(path, false);
    EXPECT_EQ(ReadAliases(path, fields), c.read);
    std::vector<std::string> failures;
    for (const std::string& failure : c.failures) failures.push_back(path + ": " + failure);
    EXPECT_EQ(fields.failures(), failures);
    if (c.failures.empty()) continue;
    try {
      ReadAliases(path);
      // Reached only when nothing was thrown. It records a failure without ending the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      // The file changes place between the two forms: a recorded failure begins with the path and
      // a colon, while the thrown message ends with " in " and the path.
      EXPECT_EQ(e.what(), c.failures.front() + " in " + path);
    }
  }
}

TEST_F(ReadAliasesTest, KeysGivenTwiceAreWarnings) {
  const std::string path = Write("{\"aliases\": {\"tag/1\": \"a\",\n \"tag/1\": \"b\"},\n\"aliases\": {}}");
  JsonFields fields(path, false);
  EXPECT_EQ(ReadAliases(path, fields), (Aliases{{"tag/1", "b"}}));
  EXPECT_EQ(fields.warnings(), (std::vector<std::string>{path + ":2: duplicate key \"aliases.tag/1\" (first on line 1)",
                                                         path + ":3: duplicate key \"aliases\" (first on line 1)"}));
}

TEST_F(ReadAliasesTest, MissingFileGivesNoAliases) {
  EXPECT_TRUE(ReadAliases(dir_ + "/absent.json").empty());
}

TEST_F(ReadAliasesTest, UnreadableOrInvalidJsonRaisesAnErrorNamingTheFile) {
  const std::string broken = Write(R"({"aliases": {"tag/1": )");
  // The first path holds JSON that stops in the middle of an object. The directory passes the
  // existence check and fails only while being read, and must still end in the parser's error type
  // with its path in the message.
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

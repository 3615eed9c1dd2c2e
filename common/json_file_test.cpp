#include "common/json_file.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace pt = boost::property_tree;

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonFile, NestingDepth) {
  const struct {
    std::string text;
    int limit;
    bool deeper;
    int line;
  } rows[] = {
      {Nested(64), 64, false, 0},
      {Nested(65), 64, true, 1},
      {"{\"a\": [\n{\"b\":\n[1]}]}", 2, true, 2},
      {"[\"[[[\", \"\\\"[[[\"]", 1, false, 0},
      {"[]]]][[", 1, true, 1},
      {"", 0, false, 0},
  };
  for (const auto& row : rows) {
    // The rows that are not too deep expect 0, which shows that the scan leaves line alone when it
    // returns false.
    int line = 0;
    EXPECT_EQ(json_file::NestsDeeperThan(row.text, row.limit, &line), row.deeper) << row.text;
    EXPECT_EQ(line, row.line) << row.text;
  }
}

// The members the property tree forgets the line and the kind of, each as
// "<object> <where><key>:<line> <kind>".
std::vector<std::string> Outline(const std::string& text) {
  static const char* const kinds[] = {"string", "number", "literal", "object", "array"};
  std::vector<std::string> outline;
  for (const json_file::Member& m : json_file::Members(text))
    outline.push_back(std::to_string(m.object) + " " + m.where + m.key + ":" + std::to_string(m.line) + " " +
                      kinds[static_cast<int>(m.kind)] +
                      (m.value_object >= 0 ? " " + std::to_string(m.value_object) : std::string()));
  return outline;
}

TEST(JsonFile, Members) {
  const struct {
    std::string text;
    std::vector<std::string> outline;
  } rows[] = {
      {"{\"duid\": 17, \"s\": \"17\", \"t\": true, \"n\": null, \"f\": -1.5e3}",
       {"0 duid:1 number", "0 s:1 string", "0 t:1 literal", "0 n:1 literal", "0 f:1 number"}},
      {"{\"tags\": [{\"id\": 1},\n {\"id\": [2, {\"x\": {}}]}],\n \"o\": {\"a\": \"}\"}}",
       {"0 tags:1 array", "1 tags[0].id:1 number", "2 tags[1].id:2 array", "3 tags[1].id[1].x:2 object 4",
        "0 o:3 object 5", "5 o.a:3 string"}},
      {"[{\"a\": 1}, [], {\"b\": {}}]", {"0 [0].a:1 number", "1 [2].b:1 object 2"}},
      // Keys as the reader decodes them; a line break escaped in a string is no line.
      {"{\"\\u0061\\n\": \"x\\ny\",\n\"\\ud83d\\ude00\\\"\": 0}", {"0 a\n:1 string", "0 \xf0\x9f\x98\x80\":2 number"}},
      {"\"text\"", {}},
      {"", {}},
      {"{\"a\": ", {"0 a:1 literal"}},  // no text the reader takes: some list, no harm
  };
  for (const auto& row : rows) EXPECT_EQ(Outline(row.text), row.outline) << row.text;
}

TEST(JsonFile, DuplicateKeys) {
  const struct {
    std::string text;
    std::vector<std::string> duplicates;  // "<path>:<line>:<first line>"
  } rows[] = {
      {"{\"duid\": 17,\n\"duid\": 18}", {"duid:2:1"}},
      {"{\"alarms\": [{\"enable\": true,\n \"enable\": false, \"enable\": 1}]}",
       {"alarms[0].enable:2:1", "alarms[0].enable:2:1"}},
      {"{\"a\": \"x\", \"\\u0061\": \"y\"}", {"a:1:1"}},  // the same key once decoded
      // Alike keys in different objects are no duplicates, nor those of objects under a repeated key.
      {"{\"tags\": [{\"id\": 1}, {\"id\": 2}], \"o\": {\"id\": 3},\n \"o\": {\"id\": 4}}", {"o:2:1"}},
      {"{\"a\": 1, \"A\": 2, \"a \": 3}", {}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> found;
    for (const json_file::DuplicateKey& d : json_file::DuplicateKeys(json_file::Members(row.text)))
      found.push_back(d.path + ":" + std::to_string(d.line) + ":" + std::to_string(d.first_line));
    EXPECT_EQ(found, row.duplicates) << row.text;
  }
}

// What a reader threw, as the callers tell it apart.
template <typename Reader>
std::string Outcome(Reader read) {
  try {
    read();
  } catch (const pt::json_parser_error& e) {
    // what() includes the file name and line, so comparing two outcomes compares these as well.
    return std::string("json_parser_error ") + e.what();
  } catch (const std::exception& e) {
    return typeid(e).name() + std::string(" ") + e.what();
  }
  return "read";
}

class JsonFileRead : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = std::string(std::getenv("SANDBOX_DIR")) + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned.
    std::ofstream(path) << text;
    return path;
  }
};

// Below the limit, Read is the property tree's reader: the same tree or the same exception.
TEST_F(JsonFileRead, AsThePropertyTreeReader) {
  const std::string dir = std::string(std::getenv("SANDBOX_DIR")) + "/a-folder";
  // mkdir fails if the folder is already there, so the sandbox must be fresh for each run.
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string paths[] = {
      Write("good.json", "{\"duid\": \"17\", \"tags\": [{\"id\": 1}]}"),
      Write("syntax.json", "{\n\"duid\": }"),
      Write("empty.json", ""),
      std::string(std::getenv("SANDBOX_DIR")) + "/missing.json",
      dir,
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    pt::ptree expected, tree;
    EXPECT_EQ(Outcome([&] { json_file::Read(path, tree); }),
              Outcome([&] { pt::read_json(path, expected); }));
    // Checked after failures too: both trees must then hold the same content.
    EXPECT_EQ(tree, expected);
  }
}

// A text nested deeply enough to overflow the reader's stack is refused before it is parsed.
TEST_F(JsonFileRead, RefusesDeepNesting) {
  const std::string path = Write("deep.json", "{\"tags\":\n" + std::string(200000, '['));
  pt::ptree tree;
  try {
    json_file::Read(path, tree);
    FAIL() << "read";
  } catch (const pt::json_parser_error& e) {
    EXPECT_EQ(e.filename(), path);
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.message(), "nested deeper than 64 levels");
  }
  // Exactly 64 levels must still be read.
  EXPECT_NO_THROW(json_file::Read(Write("deepest.json", Nested(64)), tree));
}

}  // namespace

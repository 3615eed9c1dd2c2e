/*
 * Tests the bracket scan on short texts, then Read on files written to the directory in
 * SANDBOX_DIR, which must be set. Read is compared with Boost's own reader for ordinary and broken
 * files, and checked alone for texts at and far beyond the depth limit.
 */
#include "common/json_file.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <typeinfo>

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

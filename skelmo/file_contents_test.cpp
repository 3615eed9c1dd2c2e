/*
 * Tests the way from the identifier file to the request body without sending a request. Cases
 * write a file, read it with GetFileContents<int> and compare either the body made from the number
 * or the text of the exception. The fixture removes its temporary directory after each test.
 */
#include "skelmo/file_contents.h"
#include "skelmo/ping.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

class IdentifierFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("skelmo-duid");
    path_ = dir_ + "/duid";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is a temporary, so the file is flushed and closed before the test reads it.
  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << content; }
  std::string dir_, path_;
};

TEST_F(IdentifierFile, BodyCarriesTheFirstNumberOfTheFile) {
  const struct {
    const char* content;
    const char* body;
  } cases[] = {
      {"17\n", "duid=17"},     {"007\n", "duid=7"},        {"  \t007\n", "duid=7"},
      {"\n\n-42 x\n", "duid=-42"}, {"+5", "duid=5"},       {"12abc", "duid=12"},
      {"2147483647", "duid=2147483647"}, {"-2147483648", "duid=-2147483648"},
  };
  for (const auto& c : cases) {
    Write(c.content);
    EXPECT_EQ(RequestBody(GetFileContents<int>(path_)), c.body) << '"' << c.content << '"';
  }
}

TEST_F(IdentifierFile, NoNumberAtTheStartIsAnError) {
  // 2147483648 is one more than an int holds. Extraction then stores 2147483647 and sets failbit,
  // so only the stream's state tells it from a valid number.
  for (const char* content : {"", "  \n", "abc", "x17", "- 5", "2147483648", "99999999999"}) {
    Write(content);
    try {
      GetFileContents<int>(path_);
      ADD_FAILURE() << "no error for \"" << content << '"';
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not read device identifier from file: " + path_);
    }
  }
}

// SetUp only names the path; without a Write there is no file.
TEST_F(IdentifierFile, MissingFileIsAnError) {
  try {
    GetFileContents<int>(path_);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not load file: " + path_);
  }
}

}  // namespace

/*
 * Checks the settings reader through real files: a test composes JSON text, Load writes it to a
 * temporary path and runs Init on it, and the test compares the members or the exception's
 * message. The conversion to milliseconds is tested directly, without a file.
 */
#include "tessmer/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The required members apart from duid, without braces or outer commas, so that a test can put its
// own members before and after them.
const std::string kRequired =
    R"("log_upload_limit": 100, "log_url_timeout_sec": 5, "log_upload_rate_sec": 60,
       "log_url": "https://cloud/tags", "alarm_upload_limit": 10, "alarm_url_timeout_sec": 7,
       "alarm_upload_rate_sec": 30, "alarm_url": "https://cloud/alarms")";

class SettingsFile : public ::testing::Test {
 protected:
  std::string path_ = ::testing::TempDir() + "tessmer-settings-test.json";
  void TearDown() override { std::remove(path_.c_str()); }
  // Init on a file holding text; the exception's message, or "" when Init succeeded.
  std::string Load(const std::string& text, Settings* settings) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Init opens it. Opening truncates, so one test can load several texts in turn.
    std::ofstream(path_) << text;
    try {
      settings->Init(path_);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

TEST_F(SettingsFile, ReadsEveryMemberWithDefaultsAndTagsInOrder) {
  Settings s;
  // The quoted duid with blanks around it and the quoted id must read like plain numbers.
  ASSERT_EQ("", Load(R"({"duid": " 17 ", )" + kRequired + R"(, "tags": [
      {"id": 3, "topic": "tag/3"}, {"id": "1", "topic": "tag/1"}, {"id": 3, "topic": "tag/3b"}]})",
                     &s));
  EXPECT_EQ(17, s.duid);
  EXPECT_EQ(100, s.log_upload_limit);
  EXPECT_EQ(5, s.log_url_timeout_sec);
  EXPECT_EQ(60, s.log_upload_rate_sec);
  EXPECT_EQ("https://cloud/tags", s.log_url);
  EXPECT_EQ(10, s.alarm_upload_limit);
  EXPECT_EQ(7, s.alarm_url_timeout_sec);
  EXPECT_EQ(30, s.alarm_upload_rate_sec);
  EXPECT_EQ("https://cloud/alarms", s.alarm_url);
  EXPECT_EQ("/var/cache/tessmers", s.tag_folder);
  EXPECT_EQ("/var/cache/tessmer-alarms", s.alarm_folder);
  ASSERT_EQ(3u, s.tags.size());  // duplicates kept
  EXPECT_EQ(3, s.tags[0].id);
  EXPECT_EQ("tag/3", s.tags[0].topic);
  EXPECT_EQ(1, s.tags[1].id);
  EXPECT_EQ("tag/3b", s.tags[2].topic);

  Settings t;
  // The folders replace their defaults here, a negative duid is accepted, and a missing tags list
  // means no tags rather than a failure.
  ASSERT_EQ("", Load(R"({"duid": -2, "tag_folder": "/data/t", "alarm_folder": "/data/a", )" + kRequired + "}", &t));
  EXPECT_EQ(-2, t.duid);
  EXPECT_TRUE(t.tags.empty());
  EXPECT_EQ("/data/t", t.tag_folder);
  EXPECT_EQ("/data/a", t.alarm_folder);
}

TEST_F(SettingsFile, FailuresNameTheFirstBadKey) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // The member must match kRequired character for character, commas included; if it is not found,
  // erase throws std::out_of_range.
  auto without = [](const std::string& member) {
    std::string text = R"({"duid": 1, )" + kRequired + "}";
    return text.erase(text.find(member), member.size());
  };
  // substr(12) cuts the leading {"duid": 1, from the text, so the literal before it can supply
  // duid and the changed member without repeating either. 4294967296 is 2^32, too large for an
  // int. The last text is cut off, so the parser fails and only the path is expected.
  const Case cases[] = {
      {without(R"(, "alarm_url": "https://cloud/alarms")"), "alarm_url"},
      {without(R"("log_url_timeout_sec": 5,)"), "log_url_timeout_sec"},
      {R"({"duid": 17.5, )" + kRequired + "}", "conversion of data to type \"i\" failed, key \"duid\" in " + path_},
      {R"({"duid": 1, "log_url_timeout_sec": 2147484, )" + without(R"("log_url_timeout_sec": 5,)").substr(12),
       "2147484 is out of range (0 to 2147483), key \"log_url_timeout_sec\""},
      {R"({"duid": 1, "alarm_upload_rate_sec": -1, )" + without(R"("alarm_upload_rate_sec": 30,)").substr(12),
       "-1 is out of range (0 to 2147483647), key \"alarm_upload_rate_sec\""},
      {R"({"duid": 4294967296, )" + kRequired + "}", "conversion"},
      {R"({"duid": "x", "log_upload_limit": "y"})", "conversion"},
      {R"({"duid": 1, )" + kRequired + R"(, "tags": [{"id": 1}]})", "No such node (topic), key \"tags[0].topic\""},
      {R"({"duid": 1, )", path_},
  };
  for (const Case& c : cases) {
    Settings s;
    std::string message = Load(c.text, &s);
    EXPECT_NE(std::string::npos, message.find(c.message_part)) << c.text << " -> " << message;
  }
  Settings s;
  try {
    s.Init("/nonexistent/tessmer.json");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ("/nonexistent/tessmer.json: cannot open file", std::string(e.what()));
  }
}

TEST(SettingsTimeout, MillisecondsStayWithinAnInt) {
  // 2147483 is the last second count that converts exactly; larger ones stay at 2147483000, and
  // negative ones mirror this. The smallest int is written as a subtraction because 2147483648
  // does not fit an int literal.
  const struct {
    int sec, ms;
  } cases[] = {
      {0, 0}, {30, 30000}, {2147483, 2147483000}, {2147484, 2147483000},
      {2147483647, 2147483000}, {-1, -1000}, {-2147483647 - 1, -2147483000},
  };
  for (const auto& c : cases) EXPECT_EQ(Settings::TimeoutMs(c.sec), c.ms) << c.sec;
}

}  // namespace

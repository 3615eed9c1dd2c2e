// The configuration check (-t, --check) of each daemon binary: good and broken files, every problem
// reported with its file, status 0 or 1; nothing connected to (no Redis runs here), nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/process.h"

namespace {

using testsupport::Binary;
using testsupport::RunToEnd;
using testsupport::WriteFile;

using Files = std::map<std::string, std::string>;  // path -> content

// One run of a daemon's check: the files it finds, the exit status it must give and what it must
// print. The name only labels failures in the trace.
struct Case {
  std::string name;
  // A path left out of the map is not written for that run, which is how the cases for an absent
  // file are made.
  Files files;
  // Zero also demands that the report end in "configuration ok", and any other value demands that
  // it does not; RunCases ties the two together.
  int status;
  // An empty list leaves just the status and the closing line to be checked, as for a settings
  // file that is not JSON.
  std::vector<std::string> lines;  // each must be a whole line of the report
};

// Splits at newlines and keeps empty lines. Text after the last newline is dropped, so "a\nb"
// gives just "a", and a report whose final line lacks its newline loses that line here. Empty text
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The condition sets end before the body reads it. The step then moves start past the newline
  // just found, and the loop ends when no further newline exists.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Runs the cases one after another on the same fixed paths: write the files, run the check to its
// end, compare, remove the files. The comparisons are EXPECT rather than ASSERT, so a failed one
// still reaches the removal and the following cases still run.
void RunCases(const std::string& daemon, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(daemon + ": " + c.name);
    for (const auto& [path, content] : c.files) WriteFile(path, content);
    std::string out;
    // A mismatch prints the whole report, since the status alone would not tell which problem was
    // missed or wrongly raised.
    EXPECT_EQ(RunToEnd({Binary(daemon), "--check"}, &out), c.status) << out;
    const std::vector<std::string> lines = Lines(out);
    // Elements are compared whole, so a "warning: " prefix that is missing or unexpected fails the
    // match. Neither the order of the lines nor additional lines in the report matter.
    for (const std::string& expected : c.lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << out;
    // Compares two truth values, so it fails both when a good configuration lacks the closing line
    // and when a bad one has it. Warnings do not displace that line: a case with status 0 and
    // warnings must still end in it. The empty test comes first because back() on an empty vector
    // is undefined.
    EXPECT_EQ(c.status == 0, !lines.empty() && lines.back() == "configuration ok") << out;
    // Without this a later case would see files it did not list: "no settings file" would find the
    // /etc/tessmer.json of the case before it.
    for (const auto& entry : c.files) std::filesystem::remove(entry.first);
  }
}

// Works on its own copy and changes the first occurrence only. The text in from must be present:
// otherwise find gives npos and replace throws std::out_of_range.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

const char* const kTessmerJson = R"({"duid": 17, "tags": [{"id": 1, "topic": "tag/1"}],
  "log_upload_limit": 100, "log_url_timeout_sec": 30, "log_upload_rate_sec": 60,
  "log_url": "https://cloud.example/tags", "alarm_upload_limit": 10, "alarm_url_timeout_sec": 30,
  "alarm_upload_rate_sec": 10, "alarm_url": "https://cloud.example/alarms"})";
const char* const kTessmerConf = "api_key = k\napi_alarm_url = https://cloud.example/alarms\n";

// kTessmerJson with these tag ids in place of its one tag.
std::string TessmerJsonWithTags(std::initializer_list<int> ids) {
  std::string tags;
  // The separator is empty for the first tag only. The ids 1 and 2 give {"id": 1, "topic":
  // "tag/1"}, {"id": 2, "topic": "tag/2"}; a repeated id gives a repeated entry.
  for (int id : ids)
    tags += (tags.empty() ? "" : ", ") + std::string("{\"id\": ") + std::to_string(id) + ", \"topic\": \"tag/" +
            std::to_string(id) + "\"}";
  std::string json = kTessmerJson;
  // Must match the tag in kTessmerJson character for character, spaces included; if the two drift
  // apart, the replace below throws. The square brackets are not part of it and stay around the
  // new list.
  const std::string one = R"({"id": 1, "topic": "tag/1"})";
  return json.replace(json.find(one), one.size(), tags);
}

// Options and settings are both examined in one run, so problems in the first file must not hide
// those in the second. An option line without "=" counts twice: once for its syntax, and once
// because the variable is then not set.
TEST(ConfigurationCheck, Tessmer) {
  // The total for buffers is tag_buffer_size times the number of distinct ids. With ids 1, 2, 2
  // and 500000 it is 2 * 500000 = 1000000, which is just allowed; with ids 1, 2, 3 and 400000 it
  // is 1200000, which is refused.
  RunCases("tessmer", {
      {"good", {{"/etc/tessmer.conf", kTessmerConf}, {"/etc/tessmer.json", kTessmerJson}}, 0, {}},
      {"unknown keys are warnings",
       {{"/etc/tessmer.conf", std::string(kTessmerConf) + "api_kye = x\n"},
        {"/etc/tessmer.json", R"({"tag_foldr": "/x", )" + std::string(kTessmerJson + 1)}},
       0,
       {"warning: /etc/tessmer.conf:3: unknown key \"api_kye\"; did you mean \"api_key\"?",
        "warning: /etc/tessmer.json: unknown key \"tag_foldr\"; did you mean \"tag_folder\"?"}},
      {"every problem of both files",
       {{"/etc/tessmer.conf", "api_key s3cret\nupload_rate_sec = -1\napi_alarm_url = cloud/alarms\n"},
        {"/etc/tessmer.json", R"({"duid": 17, "tags": [{"id": "x", "topic": "tag/1"}],
           "log_upload_limit": 0, "log_url_timeout_sec": 2147484, "log_upload_rate_sec": -1,
           "log_url": "ftp://cloud/tags", "alarm_upload_limit": 10, "alarm_url_timeout_sec": -5,
           "alarm_upload_rate_sec": 10, "tag_folder": "/etc/tessmer.conf"})"}},
       1,
       {"/etc/tessmer.conf:1: no \"=\" after \"api_key\"",
        "/etc/tessmer.conf:2: upload_rate_sec -1 is out of range (0 to 2147483647)",
        "/etc/tessmer.conf: Could not find configuration variable: api_key",
        "/etc/tessmer.conf: api_alarm_url \"cloud/alarms\" is not a URL (Bad scheme)",
        "/etc/tessmer.json: 2147484 is out of range (0 to 2147483), key \"log_url_timeout_sec\"",
        "/etc/tessmer.json: -1 is out of range (0 to 2147483647), key \"log_upload_rate_sec\"",
        "/etc/tessmer.json: -5 is out of range (0 to 2147483), key \"alarm_url_timeout_sec\"",
        "/etc/tessmer.json: No such node (alarm_url), key \"alarm_url\"",
        "/etc/tessmer.json: conversion of data to type \"i\" failed, key \"tags[0].id\"",
        "/etc/tessmer.json: log_url \"ftp://cloud/tags\" has the scheme \"ftp\", not http or https",
        "tag_folder /etc/tessmer.conf is not a folder"}},
      {"URLs of other schemes",
       {{"/etc/tessmer.conf", "api_key = k\napi_alarm_url = dict://127.0.0.1:6379/info\n"},
        {"/etc/tessmer.json", Replaced(kTessmerJson, "https://cloud.example/tags", "file:///etc/shadow")}},
       1,
       {"/etc/tessmer.conf: api_alarm_url \"dict://127.0.0.1:6379/info\" has the scheme \"dict\", not http or https",
        "/etc/tessmer.json: log_url \"file:///etc/shadow\" has the scheme \"file\", not http or https"}},
      {"keys given twice are warnings",
       {{"/etc/tessmer.conf", kTessmerConf},
        {"/etc/tessmer.json", "{\"duid\": 18,\n" + std::string(kTessmerJson + 1)}},
       0,
       {"warning: /etc/tessmer.json:2: duplicate key \"duid\" (first on line 1)"}},
      // One tag's buffer and those of all tags together stay within what the gateway's memory holds.
      {"negative buffer size", {{"/etc/tessmer.conf", std::string(kTessmerConf) + "tag_buffer_size = -1\n"},
                                {"/etc/tessmer.json", kTessmerJson}},
       1, {"/etc/tessmer.conf:3: tag_buffer_size -1 is out of range (0 to 1000000)"}},
      {"one buffer beyond the bound",
       {{"/etc/tessmer.conf", std::string(kTessmerConf) + "tag_buffer_size = 2147483647\n"},
        {"/etc/tessmer.json", kTessmerJson}},
       1, {"/etc/tessmer.conf:3: tag_buffer_size 2147483647 is out of range (0 to 1000000)"}},
      {"all buffers at the bound (tags of one id share a buffer)",
       {{"/etc/tessmer.conf", std::string(kTessmerConf) + "tag_buffer_size = 500000\n"},
        {"/etc/tessmer.json", TessmerJsonWithTags({1, 2, 2})}},
       0, {}},
      {"all buffers beyond the bound",
       {{"/etc/tessmer.conf", std::string(kTessmerConf) + "tag_buffer_size = 400000\n"},
        {"/etc/tessmer.json", TessmerJsonWithTags({1, 2, 3})}},
       1, {"/etc/tessmer.conf: tag_buffer_size 400000 for 3 tags buffers up to 1200000 values, more than the "
           "1000000 all tags may hold together"}},
      {"settings file not JSON", {{"/etc/tessmer.conf", kTessmerConf}, {"/etc/tessmer.json", "{\"duid\": "}},
       1, {}},
      {"no settings file", {{"/etc/tessmer.conf", kTessmerConf}}, 1, {"/etc/tessmer.json: cannot open file"}},
  });
  // The folders a start would make are left unmade.
  EXPECT_FALSE(std::filesystem::exists("/var/cache/tessmers"));
  // Looked at after all the cases, so a folder made by any of them, passing or failing, shows up
  // here, though not which case made it.
  EXPECT_FALSE(std::filesystem::exists("/var/run/tessmer"));
}

const char* const kQuavixConf = "mqtt_host = 127.0.0.1\nmqtt_user = u\nmqtt_password = p\n";

// An absent alias file gives a warning and status 0, while one that breaks off midway belongs to a
// case with status 1. Where errors and warnings meet, as with the twice given tag/6, the warning
// must still be printed beside the errors.
TEST(ConfigurationCheck, Quavix) {
  // A valid alias file for the cases in which the option file alone should decide the result.
  const std::string aliases = R"({"aliases": {"tag/1": "plant/t1"}})";
  RunCases("quavix", {
      {"good", {{"/etc/quavix/quavix.conf", kQuavixConf}, {"/etc/quavix/topics.json", aliases}}, 0, {}},
      {"no alias file", {{"/etc/quavix/quavix.conf", kQuavixConf}}, 0,
       {"warning: /etc/quavix/topics.json: alias file not found: nothing is forwarded"}},
      {"unknown keys",
       {{"/etc/quavix/quavix.conf", std::string(kQuavixConf) + "mqtt_prot = 1884\n"},
        {"/etc/quavix/topics.json", R"({"alias": {}, "aliases": {}})"}},
       0,
       {"warning: /etc/quavix/quavix.conf:4: unknown key \"mqtt_prot\"; did you mean \"mqtt_port\"?",
        "warning: /etc/quavix/topics.json: unknown key \"alias\"; did you mean \"aliases\"?"}},
      {"topics that are no topic names, a key given twice",
       {{"/etc/quavix/quavix.conf", kQuavixConf},
        {"/etc/quavix/topics.json",
         "{\"aliases\": {\"tag/1\": \"a/#\", \"tag/2\": \"a/+/b\", \"tag/3\": \"\",\n"
         "\"tag/4\": 4, \"tag/5\": [\"x\"], \"tag/6\": \"plant/6\", \"tag/6\": \"plant/6b\"}}"}},
       1,
       {"/etc/quavix/topics.json: topic \"a/#\" is not an MQTT topic name, key \"aliases.tag/1\"",
        "/etc/quavix/topics.json: topic \"a/+/b\" is not an MQTT topic name, key \"aliases.tag/2\"",
        "/etc/quavix/topics.json: topic \"\" is not an MQTT topic name, key \"aliases.tag/3\"",
        "/etc/quavix/topics.json: the topic is a number, not a string, key \"aliases.tag/4\"",
        "/etc/quavix/topics.json: the topic is an array, not a string, key \"aliases.tag/5\"",
        "warning: /etc/quavix/topics.json:2: duplicate key \"aliases.tag/6\" (first on line 2)"}},
      {"every problem",
       {{"/etc/quavix/quavix.conf",
         "mqtt_host = h\nmqtt_password s3cret\nmqtt_qos = 3\nmqtt_port = 65536\nmqtt_last_will_qos = -1\n"
         "mqtt_cafile = /etc/quavix/missing-ca.pem\nmqtt_keyfile = /etc/quavix\n"},
        {"/etc/quavix/topics.json", R"({"aliases": {"tag/1": )"}},
       1,
       {"/etc/quavix/quavix.conf:2: no \"=\" after \"mqtt_password\"",
        "/etc/quavix/quavix.conf:3: mqtt_qos 3 is out of range (0 to 2)",
        "/etc/quavix/quavix.conf:4: mqtt_port 65536 is out of range (0 to 65535)",
        "/etc/quavix/quavix.conf:5: mqtt_last_will_qos -1 is out of range (0 to 2)",
        "/etc/quavix/quavix.conf: Could not find configuration variable: mqtt_user",
        "/etc/quavix/quavix.conf: Could not find configuration variable: mqtt_password",
        "/etc/quavix/quavix.conf: mqtt_cafile /etc/quavix/missing-ca.pem: No such file or directory",
        "/etc/quavix/quavix.conf: mqtt_keyfile /etc/quavix is a folder"}},
      {"a URL for the broker's host",
       {{"/etc/quavix/quavix.conf", Replaced(kQuavixConf, "127.0.0.1", "mqtt://broker.example:8883")},
        {"/etc/quavix/topics.json", aliases}},
       1,
       {"/etc/quavix/quavix.conf: mqtt_host \"mqtt://broker.example:8883\" is not a host name or address "
        "(the port is mqtt_port, TLS comes with mqtt_cafile)"}},
  });
}

// One valid alarm as a complete object. As with the tessmer settings, kAlarm + 1 drops its brace
// so that a case can put keys in front; an added "level": 1 then makes the alarm's own level the
// duplicate.
const char* const kAlarm =
    R"({"enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/17/1", "condition": "> 80", "level": 2})";

// The list of bad alarms starts with a good one, so the faulty entries are alarms[1] and
// alarms[2], and both must be reported in one run. The unknown option log_cnt is expected without
// the "warning: " prefix, unlike unknown keys in the definitions, which leave the status at 0.
TEST(ConfigurationCheck, Vorndel) {
  RunCases("vorndel", {
      {"good, no option file (the defaults)", {{"/etc/vorndel.json", std::string(R"({"alarms": [)") + kAlarm + "]}"}}, 0,
       {"warning: /etc/vorndel.conf: not found, the defaults are used"}},
      {"levels, facility and list length out of range",
       {{"/etc/vorndel.conf", "syslog_level = 12\nsyslog_facility = 9\nlog_count = -3\n"},
        {"/etc/vorndel.json", std::string(R"({"alarms": [)") + kAlarm + "]}"}},
       1,
       {"/etc/vorndel.conf:1: syslog_level 12 is out of range (0 to 7)",
        "/etc/vorndel.conf:2: syslog_facility 9 is out of range (0 to 7)",
        "/etc/vorndel.conf:3: log_count -3 is out of range (0 to 2147483647)"}},
      {"unknown keys in the definitions",
       {{"/etc/vorndel.json", R"({"alarm": [], "alarms": [{"enabled": true, )" + std::string(kAlarm + 1) + "]}"}},
       0,
       {"warning: /etc/vorndel.json: unknown key \"alarm\"; did you mean \"alarms\"?",
        "warning: /etc/vorndel.json: unknown key \"alarms[0].enabled\"; did you mean \"enable\"?"}},
      {"keys given twice are warnings",
       {{"/etc/vorndel.json", R"({"alarms": [{"enable": true, "enable": false,)" "\n" R"( "level": 1, )" +
                                  std::string(kAlarm + 1) + "]}"}},
       0,
       {"warning: /etc/vorndel.json:1: duplicate key \"alarms[0].enable\" (first on line 1)",
        "warning: /etc/vorndel.json:2: duplicate key \"alarms[0].level\" (first on line 2)"}},
      {"every bad alarm",
       {{"/etc/vorndel.conf", "log_count = 5\nlog_cnt = 5\n"},
        {"/etc/vorndel.json", std::string(R"({"alarms": [)") + kAlarm +
                                  R"(, {"enable": "yes", "source_key": "tag/2", "result_key": "r", "condition": "", "level": 1},
             {"enable": true, "tag_id": 3, "source_key": "tag/3", "condition": "x >", "level": "high"}]})"}},
       1,
       {"/etc/vorndel.conf:2: unknown key \"log_cnt\"; did you mean \"log_count\"?",
        "/etc/vorndel.json: conversion of data to type \"b\" failed, key \"alarms[1].enable\"",
        "/etc/vorndel.json: No such node (result_key), key \"alarms[2].result_key\"",
        "/etc/vorndel.json: conversion of data to type \"i\" failed, key \"alarms[2].level\""}},
      {"a condition that does not compile",
       {{"/etc/vorndel.json", R"({"alarms": [{"enable": true, "tag_id": 1, "source_key": "a", "result_key": "b", "condition": "x >>", "level": 1}]})"}},
       1, {}},
      {"no definitions file", {}, 1, {"/etc/vorndel.json: cannot open file"}},
  });
}

// The first check stands outside RunCases because a Case can describe files with content but not a
// folder in a file's place. It also uses the short option -t, where RunCases uses --check.
TEST(ConfigurationCheck, Skelmo) {
  // An option file that cannot be read is not taken for an empty one.
  std::filesystem::create_directories("/etc/skelmo.conf");
  std::string out;
  EXPECT_EQ(RunToEnd({Binary("skelmo"), "-t"}, &out), 1) << out;
  // The message has to be the first line of the report. On an empty report at() throws, which
  // fails the test instead of reading past the end.
  EXPECT_EQ(Lines(out).at(0), "/etc/skelmo.conf: cannot be read: Is a directory") << out;
  // Has to happen before RunCases, whose cases write a file at this very path. The removal works
  // on a folder because it is empty.
  std::filesystem::remove("/etc/skelmo.conf");

  RunCases("skelmo", {
      {"good", {{"/etc/skelmo.conf", "destination = https://cloud.example/ping\n"}, {"/run/board/duid", "17\n"}}, 0, {}},
      {"every problem",
       {{"/etc/skelmo.conf", "destination = cloud.example\nrequest_timeout_sec = 2147484\n"
                             "request_interval_sec = -1\nrequest_intervall_sec = 1\n"},
        {"/run/board/duid", "none\n"}},
       1,
       {"/etc/skelmo.conf:2: request_timeout_sec 2147484 is out of range (0 to 2147483)",
        "/etc/skelmo.conf:3: request_interval_sec -1 is out of range (0 to 2147483647)",
        "/etc/skelmo.conf:4: unknown key \"request_intervall_sec\"; did you mean \"request_interval_sec\"?",
        "/etc/skelmo.conf: destination \"cloud.example\" is not a URL (Bad scheme)",
        "Could not read device identifier from file: /run/board/duid"}},
      {"a local file as destination",
       {{"/etc/skelmo.conf", "destination = file:///etc/shadow\n"}, {"/run/board/duid", "17\n"}},
       1,
       {"/etc/skelmo.conf: destination \"file:///etc/shadow\" has the scheme \"file\", not http or https"}},
      {"nothing configured", {}, 1,
       {"/etc/skelmo.conf: Could not find configuration variable: destination",
        "Could not load file: /run/board/duid"}},
  });
}

}  // namespace

// The four daemons' option tables: what each option holds, and as which type, when neither the
// command line nor the option file gives it.
#include "common/config.h"
#include "quavix/options.h"
#include "skelmo/options.h"
#include "tessmer/options.h"
#include "vorndel/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

// Marks an option that has no default at all. An empty std::string is a different expectation:
// that option is present and holds "".
struct Absent {};
using Expected = std::variant<int, bool, std::string, Absent>;

struct Default {
  const char* name;
  // The alternative held here also fixes the type the option is read as, so 0 and false are not
  // interchangeable. Rows spell out std::string because a bare literal is a pointer, which also
  // converts to bool, and some C++17 libraries would pick that alternative.
  Expected value;
};

// Parses a command line holding just the program name, then reads each listed option back through
// Config's static getters. The parse must come first, as the getters take no daemon and answer
// from what it left behind. Options missing from the list go unchecked.
void ExpectDefaults(const DaemonOptions& daemon, const std::vector<Default>& defaults) {
  SCOPED_TRACE(daemon.program);
  // Inside the sandbox no option file of a daemon exists.
  const char* argv[] = {daemon.program.c_str(), nullptr};
  std::ostringstream out;
  // A fatal check: with any result but -1 the function returns here, before reading options from a
  // parse that did not go through. The parser's own output becomes the failure message.
  ASSERT_EQ(Config::Parse(daemon, 1, argv, out), -1) << out.str();
  for (const Default& d : defaults) {
    // The checks below are not fatal, so one run reports every wrong default, and this trace tells
    // which option each failure belongs to.
    SCOPED_TRACE(d.name);
    if (const int* i = std::get_if<int>(&d.value)) {
      EXPECT_EQ(Config::Get<int>(d.name), *i);
    } else if (const bool* b = std::get_if<bool>(&d.value)) {
      EXPECT_EQ(Config::Get<bool>(d.name), *b);
    } else if (const std::string* s = std::get_if<std::string>(&d.value)) {
      EXPECT_EQ(Config::Get<std::string>(d.name), *s);
    } else {
      // Get needs a type and Absent carries none, so absence is checked through FlagEnabled, for
      // valued options such as api_key as well as for plain flags.
      EXPECT_FALSE(Config::FlagEnabled(d.name));
    }
  }
}

const Expected kAbsent = Absent{};

TEST(OptionTables, Tessmer) {
  ExpectDefaults(TessmerOptions(), {{"debug", -1}, {"config", std::string("/etc/tessmer.json")},
                                    {"readyfile", std::string()}, {"help", kAbsent},
                                    {"version", kAbsent}, {"http", kAbsent}, {"redis", kAbsent}, {"check", kAbsent},
                                    {"syslog_level", 4}, {"syslog_facility", 0},
                                    {"upload_rate_sec", 10}, {"tag_buffer_size", 100},
                                    {"run_dir_limit_mb", 4}, {"alarm_queue_limit", 10000},
                                    {"alarm_folder", std::string("/var/cache/tessmer-alarms")},
                                    {"api_key", kAbsent}, {"api_alarm_url", kAbsent},
                                    {"status_interval_sec", 10}});
}

TEST(OptionTables, Quavix) {
  // mqtt_host must be absent while mqtt_cafile must be present and empty: the first row takes the
  // FlagEnabled branch, the second compares Get<std::string> with "".
  ExpectDefaults(QuavixOptions(),
                 {{"debug", -1}, {"config", std::string("/etc/quavix/quavix.conf")}, {"redis", kAbsent},
                  {"mqtt", kAbsent}, {"check", kAbsent}, {"syslog_level", 4},
                  {"syslog_facility", 0}, {"mqtt_host", kAbsent}, {"mqtt_user", kAbsent},
                  {"mqtt_password", kAbsent}, {"mqtt_qos", 0}, {"mqtt_port", 0},
                  {"mqtt_retain", true}, {"mqtt_use_last_will", false},
                  {"mqtt_last_will_topic", std::string()}, {"mqtt_last_will_message", std::string()},
                  {"mqtt_last_will_qos", 0}, {"mqtt_last_will_retain", false},
                  {"enable_threshold", true}, {"gi_interval_ms", 60000},
                  {"topics", std::string("/etc/quavix/topics.json")}, {"mqtt_cafile", std::string()},
                  {"mqtt_certfile", std::string()}, {"mqtt_keyfile", std::string()},
                  {"status_interval_sec", 10}});
}

TEST(OptionTables, Vorndel) {
  ExpectDefaults(VorndelOptions(), {{"debug", -1}, {"config", std::string("/etc/vorndel.json")},
                                    {"readyfile", std::string()}, {"redis", kAbsent},
                                    {"check", kAbsent}, {"syslog_level", 4}, {"syslog_facility", 0},
                                    {"log_count", 0}, {"status_interval_sec", 10}});
}

TEST(OptionTables, Skelmo) {
  ExpectDefaults(SkelmoOptions(), {{"debug", -1}, {"config", std::string("/etc/skelmo.conf")},
                                   {"once", kAbsent}, {"check", kAbsent}, {"syslog_level", 3},
                                   {"syslog_facility", 0}, {"destination", kAbsent},
                                   {"request_timeout_sec", 30}, {"request_interval_sec", 120},
                                   {"duid_filepath", std::string("/run/board/duid")},
                                   {"status_interval_sec", 10}});
}

}  // namespace

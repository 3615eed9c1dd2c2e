// The judgement of a status by its age and health, the exit status, and the layouts (table, JSON,
// Prometheus), without Redis.
#include "gateway-status/prometheus.h"
#include "gateway-status/status_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using gateway_status::DaemonStatus;
using gateway_status::State;

// A fixed "now" in Unix milliseconds, handed to each function under test, so that ages come out
// exact and no test depends on the clock of the machine.
constexpr std::int64_t kNow = 1800000000000;

// Builds a complete status hash with its times counted back from kNow. A negative age_ms puts
// "updated" in the future, as when the daemon's clock runs ahead.
DaemonStatus Status(const std::string& daemon, std::int64_t age_ms, int interval_sec = 10,
                    const std::string& health = "ok", const std::string& reason = "") {
  // "started" lies 3723000 ms back, which is 1 h 2 min 3 s, whatever the age. The order counts:
  // the table test expects the counters in the order given here. The zero in "last_alarm_upload"
  // stands for an upload that never happened.
  return {daemon,
          {{"pid", "42"},
           {"version", "2.2.6"},
           {"started", std::to_string(kNow - 3723000)},
           {"updated", std::to_string(kNow - age_ms)},
           {"interval_sec", std::to_string(interval_sec)},
           {"values_received", "1000"},
           {"tag_files_waiting", "3"},
           {"last_tag_upload", std::to_string(kNow - 5000)},
           {"last_alarm_upload", "0"},
           {"health", health},
           {"reason", reason}}};
}

// The interval stays at 10 s, so the health decides only up to an age of 20000 ms; beyond that the
// same hash is stale. The default of 1500 ms shows whether a layout drops the fraction (table, "1
// s") or keeps it (Prometheus, "1.500").
DaemonStatus Degraded(const std::string& daemon, int age_ms = 1500) {
  return Status(daemon, age_ms, 10, "degraded", "broker mqtt://h:1883 not accepting the connection");
}

// The limit itself still counts as ok: with a 10 s interval, 20000 ms passes and 20001 ms is
// stale. Reasons give whole seconds rounded down, so 20001 ms reads "20 s". An old status is stale
// even if it reports degraded, because its health is out of date as well.
TEST(StatusTable, JudgesByAgeThenByHealth) {
  struct Case {
    const char* name;
    DaemonStatus status;
    State state;
    const char* reason;
  } cases[] = {
      {"fresh", Status("a", 0), State::kOk, ""},
      {"two intervals", Status("a", 20000), State::kOk, ""},
      {"older", Status("a", 20001), State::kStale,
       "status not written for 20 s (every 10 s expected)"},
      {"short interval", Status("a", 2001, 1), State::kStale,
       "status not written for 2 s (every 1 s expected)"},
      {"clock ahead", Status("a", -5000), State::kOk, ""},
      {"degraded", Degraded("a"), State::kDegraded, "broker mqtt://h:1883 not accepting the connection"},
      {"degraded, no reason", Status("a", 0, 10, "degraded"), State::kDegraded, "no reason given"},
      {"stale beats degraded", Degraded("a", 30000), State::kStale,
       "status not written for 30 s (every 10 s expected)"},
      {"no health field", {"a", {{"updated", std::to_string(kNow)}}}, State::kOk, ""},
      {"no hash", {"a", {}}, State::kMissing, "no status in redis: not running, or not writing it"},
      {"no updated", {"a", {{"pid", "42"}}}, State::kMissing,
       "no status in redis: not running, or not writing it"},
      {"updated not a number", {"a", {{"updated", "soon"}}}, State::kMissing,
       "no status in redis: not running, or not writing it"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the two checks below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gateway_status::Judge(c.status, kNow), c.state);
    EXPECT_EQ(gateway_status::Reason(c.status, kNow), c.reason);
  }
}

// The worst state decides wherever it stands in the list: a 2 comes out with the degraded daemon
// first as well as last.
TEST(StatusTable, ExitStatusIsTheWorstState) {
  using gateway_status::ExitStatus;
  EXPECT_EQ(ExitStatus({Status("tessmer", 1500), Status("quavix", 0)}, kNow), 0);
  EXPECT_EQ(ExitStatus({Status("tessmer", 1500), Degraded("quavix")}, kNow), 1);
  EXPECT_EQ(ExitStatus({Degraded("tessmer"), Status("quavix", 60000)}, kNow), 2);
  EXPECT_EQ(ExitStatus({{"vorndel", {}}, Degraded("quavix")}, kNow), 2);
  // Without daemons there is none that is not ok, hence 0.
  EXPECT_EQ(ExitStatus({}, kNow), 0);
}

// The expected text includes the padding between columns, so a change of column width or separator
// fails here even if the values stay right.
TEST(StatusTable, TableShowsStateReasonAndCountersWithTimesAsAges) {
  std::ostringstream out;
  gateway_status::PrintTable(
      {Status("tessmer", 1500), Degraded("quavix"), Status("skelmo", 60000), {"vorndel", {}}}, kNow,
      out);
  const std::string text = out.str();
  // Ages and uptimes are cut, not rounded: 1500 ms gives "1 s", and an uptime of 3723 s gives "1 h
  // 2 min" without its 3 seconds.
  EXPECT_NE(text.find("tessmer  ok       1 s        42       2.2.6    1 h 2 min\n"
                      "  values_received 1000   tag_files_waiting 3   last_tag_upload 5 s ago   "
                      "last_alarm_upload never\n"),
            std::string::npos)
      << text;
  // The reason must come directly below the row, ahead of the counters.
  EXPECT_NE(text.find("quavix   degraded 1 s        42       2.2.6    1 h 2 min\n"
                      "  reason: broker mqtt://h:1883 not accepting the connection\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("skelmo   stale    1 min 0 s"), std::string::npos) << text;
  EXPECT_NE(text.find("  reason: status not written for 1 min 0 s (every 10 s expected)\n"),
            std::string::npos)
      << text;
  // The line break right after "-" shows that a missing daemon's row ends at the age, with no
  // cells or padding for pid, version and uptime.
  EXPECT_NE(text.find("vorndel  missing  -\n"), std::string::npos) << text;
  // Fields that the row or the reason line already uses must not turn up again among the counters.
  // A counter prints as its name, a blank and its value, hence the blank after "health" and "pid".
  for (const char* row_field : {"interval_sec", "health ", "reason \"", "pid "})
    EXPECT_EQ(text.find(row_field), std::string::npos) << row_field << " repeated: " << text;
}

// The whole output is compared, so the order of daemons and fields counts too. "-3" becomes a
// number, but "01234" stays a string because JSON allows no leading zero, and
// "12345678901234567890" stays one because it exceeds the signed 64-bit maximum of
// 9223372036854775807.
TEST(StatusTable, JsonKeepsNumbersAsNumbersAndEscapesText) {
  std::ostringstream out;
  gateway_status::PrintJson(
      {{"tessmer",
        {{"updated", std::to_string(kNow - 250)},
         {"version", "2.\"2\"\n"},
         {"n", "-3"},
         {"zip", "01234"},
         {"huge", "12345678901234567890"},
         {"health", "degraded"},
         {"reason", "a\\b"}}},
       {"skelmo", {}}},
      kNow, out);
  EXPECT_EQ(out.str(),
            "{\"tessmer\": {\"state\": \"degraded\", \"reason\": \"a\\\\b\", \"age_ms\": 250, "
            "\"fields\": {\"updated\": " +
                std::to_string(kNow - 250) +
                ", \"version\": \"2.\\\"2\\\"\\u000a\", \"n\": -3, \"zip\": \"01234\", "
                "\"huge\": \"12345678901234567890\", \"health\": \"degraded\", \"reason\": \"a\\\\b\"}}, "
                "\"skelmo\": {\"state\": \"missing\", \"reason\": \"no status in redis: not running, "
                "or not writing it\", \"age_ms\": null, \"fields\": {}}}\n");
  // The error text needs the same escaping, or a quote in it would break the JSON just when a
  // script has to read the failure.
  std::ostringstream error;
  gateway_status::PrintJsonError("cannot reach \"redis\"", error);
  EXPECT_EQ(error.str(), "{\"error\": \"cannot reach \\\"redis\\\"\"}\n");
}

// Times turn from milliseconds into seconds with three decimals: the start is 1800000000 - 3723 =
// 1799996277.000. A running count gets the suffix "_total" and type counter, a level such as the
// waiting files is a gauge without suffix, and an upload that never happened stays at 0.000.
TEST(StatusTable, PrometheusLabelsEverySampleWithItsDaemon) {
  std::ostringstream out;
  gateway_status::PrintPrometheus({Degraded("quavix"), {"vorndel", {}}}, kNow, out);
  const std::string text = out.str();
  // Each entry is looked up on its own, so the order of the metrics is free. The closing line
  // break makes the value match in full, and the two-line entries require the TYPE line directly
  // above its sample.
  for (const char* line : {
           "gateway_redis_up 1\n",
           "gateway_daemon_up{daemon=\"quavix\"} 1\n",
           "gateway_daemon_up{daemon=\"vorndel\"} 0\n",
           "gateway_daemon_state{daemon=\"quavix\",state=\"degraded\"} 1\n",
           "gateway_daemon_state{daemon=\"quavix\",state=\"ok\"} 0\n",
           "gateway_daemon_state{daemon=\"vorndel\",state=\"missing\"} 1\n",
           "gateway_daemon_status_age_seconds{daemon=\"quavix\"} 1.500\n",
           "gateway_daemon_start_time_seconds{daemon=\"quavix\"} 1799996277.000\n",
           "gateway_daemon_info{daemon=\"quavix\",version=\"2.2.6\"} 1\n",
           "# TYPE gateway_quavix_values_received_total counter\n"
           "gateway_quavix_values_received_total{daemon=\"quavix\"} 1000\n",
           "# TYPE gateway_quavix_tag_files_waiting gauge\n"
           "gateway_quavix_tag_files_waiting{daemon=\"quavix\"} 3\n",
           "gateway_quavix_last_tag_upload_timestamp_seconds{daemon=\"quavix\"} 1799999995.000\n",
           "gateway_quavix_last_alarm_upload_timestamp_seconds{daemon=\"quavix\"} 0.000\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
  // A daemon's own metrics carry its name followed by an underscore, while the label form
  // daemon="vorndel" has none and does not match.
  EXPECT_EQ(text.find("vorndel_"), std::string::npos) << "a missing daemon has no fields: " << text;
  EXPECT_EQ(text.find("pid"), std::string::npos) << text;
  // Each sample line but gateway_redis_up names its daemon.
  std::istringstream lines(text);
  // An empty line would fail here too: line[0] then reads as the null character, so the line is
  // taken for a sample without a label. The rfind from position 0 is a prefix test.
  for (std::string line; std::getline(lines, line);) {
    if (line[0] != '#' && line.rfind("gateway_redis_up", 0) != 0) {
      EXPECT_NE(line.find("daemon=\""), std::string::npos) << line;
    }
  }

  // Without Redis there are no hashes to judge, so names alone are passed in, and each named
  // daemon must be reported as down.
  std::ostringstream unreachable;
  gateway_status::PrintPrometheusUnreachable({"tessmer"}, unreachable);
  EXPECT_NE(unreachable.str().find("gateway_redis_up 0\n"), std::string::npos);
  EXPECT_NE(unreachable.str().find("gateway_daemon_up{daemon=\"tessmer\"} 0\n"), std::string::npos);
}

}  // namespace

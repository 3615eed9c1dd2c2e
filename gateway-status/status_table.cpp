/*
 * Judges each daemon's state from its hash and the time, and prints the result as a table or as
 * JSON. Judge is the one place where a state is decided: the printers, Reason and ExitStatus all
 * call it. They must be given the same now_ms, or a daemon near its limit could be shown as ok and
 * still give the exit status of a stale one.
 */
#include "gateway-status/status_table.h"

#include "gateway-status/status_fields.h"

#include <kestro/status_health.h>

#include <cstdio>
#include <iomanip>

namespace gateway_status {

namespace {

using kestro::status::Duration;

std::int64_t IntervalMs(const DaemonStatus& status) {
  std::int64_t interval_sec = 0;
  // An interval that is absent, not an integer, zero or negative counts as 10 seconds; zero would
  // make a status stale after a single millisecond.
  if (!Number(status.fields, "interval_sec", &interval_sec) || interval_sec <= 0) interval_sec = 10;
  return interval_sec * 1000;
}

std::string CounterText(const std::string& name, const std::string& value, std::int64_t now_ms) {
  // Only integer "last_" fields are times; other values are shown as they stand.
  if (name.rfind("last_", 0) != 0 || !IsInteger(value)) return value;
  const std::int64_t time_ms = std::stoll(value);
  if (time_ms == 0) return "never";
  // A time ahead of now, as when clocks differ, shows as an age of zero.
  return Duration(now_ms > time_ms ? now_ms - time_ms : 0) + " ago";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: where char is signed, those of a UTF-8 character would be
  // negative, pass the < 0x20 test and be escaped as control characters.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

State Judge(const DaemonStatus& status, std::int64_t now_ms) {
  std::int64_t updated = 0;
  if (status.fields.empty() || !Number(status.fields, "updated", &updated)) return State::kMissing;
  // One late write is tolerated: with an interval of 10 s, an age of 20000 ms is still fresh and
  // 20001 is stale. This comes before health, because a daemon that has stopped writing can no
  // longer vouch for its last "ok" or "degraded".
  if (now_ms - updated > 2 * IntervalMs(status)) return State::kStale;
  const std::string* health = Find(status.fields, "health");
  return health != nullptr && *health == "degraded" ? State::kDegraded : State::kOk;
}

const char* StateName(State state) {
  // With no default case, a compiler can warn when a State is added without a name here.
  switch (state) {
    case State::kOk:
      return "ok";
    case State::kDegraded:
      return "degraded";
    case State::kStale:
      return "stale";
    case State::kMissing:
      return "missing";
  }
  return "?";
}

std::string Reason(const DaemonStatus& status, std::int64_t now_ms) {
  switch (Judge(status, now_ms)) {
    case State::kOk:
      return "";
    case State::kDegraded: {
      const std::string* reason = Find(status.fields, "reason");
      return reason != nullptr && !reason->empty() ? *reason : "no reason given";
    }
    case State::kStale:
      return "status not written for " + Duration(Age(status, now_ms)) + " (every " +
             Duration(IntervalMs(status)) + " expected)";
    case State::kMissing:
      return "no status in redis: not running, or not writing it";
  }
  return "";
}

void PrintTable(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out) {
  constexpr int kWidth = 100;
  // setw holds for the next item only, while left stays set on the stream, so the rows repeat the
  // header's widths but not its alignment.
  out << std::left << std::setw(9) << "DAEMON" << std::setw(9) << "STATE" << std::setw(11)
      << "AGE" << std::setw(9) << "PID" << std::setw(9) << "VERSION"
      << "UP" << "\n";
  for (const DaemonStatus& status : statuses) {
    const State state = Judge(status, now_ms);
    out << std::setw(9) << status.daemon << std::setw(9) << StateName(state);
    if (state == State::kMissing) {
      out << "-\n";
      continue;
    }
    const std::string* pid = Find(status.fields, "pid");
    const std::string* version = Find(status.fields, "version");
    std::int64_t started = 0;
    out << std::setw(11) << Duration(Age(status, now_ms)) << std::setw(9) << (pid ? *pid : "?")
        << std::setw(9) << (version ? *version : "?")
        << (Number(status.fields, "started", &started) ? Duration(now_ms - started) : "?") << "\n";
    if (state != State::kOk) out << "  reason: " << Reason(status, now_ms) << "\n";

    std::string line = "  ";
    for (const auto& [name, value] : status.fields) {
      if (IsRowField(name)) continue;
      const std::string item = name + " " + CounterText(name, value, now_ms);
      // A size of 2 is the bare indent, so an item too long for the width still gets a line to
      // itself, uncut. With 60 characters on the line, an item of 37 just fits (60 + 3 + 37 = 100)
      // and one of 38 starts a new line.
      if (line.size() > 2 && line.size() + 3 + item.size() > kWidth) {
        out << line << "\n";
        line = "  ";
      }
      if (line.size() > 2) line += "   ";
      line += item;
    }
    // Writes the last line, which the loop leaves pending; a daemon without counters has none.
    if (line.size() > 2) out << line << "\n";
  }
}

void PrintJson(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out) {
  out << "{";
  const char* separator = "";
  for (const DaemonStatus& status : statuses) {
    const State state = Judge(status, now_ms);
    out << separator << JsonString(status.daemon) << ": {\"state\": " << JsonString(StateName(state))
        << ", \"reason\": " << JsonString(Reason(status, now_ms)) << ", \"age_ms\": ";
    // Age gives 0 when there is no update time, which would read as just written, hence null.
    if (state == State::kMissing) out << "null";
    else out << Age(status, now_ms);
    out << ", \"fields\": {";
    const char* field_separator = "";
    for (const auto& [name, value] : status.fields) {
      // Integers go out bare, which IsInteger makes valid by refusing leading zeros; the rest are
      // quoted.
      out << field_separator << JsonString(name) << ": "
          << (IsInteger(value) ? value : JsonString(value));
      field_separator = ", ";
    }
    out << "}}";
    separator = ", ";
  }
  out << "}\n";
}

void PrintJsonError(const std::string& error, std::ostream& out) {
  out << "{\"error\": " << JsonString(error) << "}\n";
}

int ExitStatus(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms) {
  int exit_status = 0;
  for (const DaemonStatus& status : statuses) {
    const State state = Judge(status, now_ms);
    // 2 is the worst status, so it returns at once. A degraded daemon only sets 1 and the loop
    // goes on: degraded followed by missing gives 2.
    if (state == State::kStale || state == State::kMissing) return 2;
    if (state == State::kDegraded) exit_status = 1;
  }
  return exit_status;
}

}  // namespace gateway_status

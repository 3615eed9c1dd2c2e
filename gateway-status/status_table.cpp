/*
 * Judges each daemon's hash by its age and writes the result as a table or as JSON. The table, the
 * JSON and the exit status all take their state from Judge, so with the same now_ms they agree.
 * Field values arrive as text and are checked digit by digit before they are used as numbers.
 * Nothing is kept between calls.
 */
#include "gateway-status/status_table.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace gateway_status {

const std::vector<std::string> kDaemons = {"tessmer", "quavix", "vorndel", "skelmo"};

namespace {

// The columns of a daemon's row, not repeated among its counters.
const char* const kRowFields[] = {"pid", "version", "started", "updated", "interval_sec"};

bool IsRowField(const std::string& name) {
  for (const char* row : kRowFields)
    if (name == row) return true;
  return false;
}

bool IsInteger(const std::string& text) {
  // A minus sign is skipped only when something follows it, so "-5" passes while "-" and "" do
  // not. A plus sign, a blank or a decimal point also makes the value a string.
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() > 19) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

const std::string* Find(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

// The field as an integer; false when it is absent or not one.
bool Number(const Fields& fields, const std::string& name, std::int64_t* value) {
  const std::string* text = Find(fields, name);
  // *value is left alone on failure, so callers set their default first.
  if (text == nullptr || !IsInteger(*text)) return false;
  *value = std::stoll(*text);
  return true;
}

// Meant for a daemon that is not missing: without a readable "updated" the age would count from 0,
// so both printers rule out kMissing before calling it. An "updated" ahead of now_ms gives 0
// rather than a negative age.
std::int64_t Age(const DaemonStatus& status, std::int64_t now_ms) {
  std::int64_t updated = 0;
  Number(status.fields, "updated", &updated);
  return now_ms > updated ? now_ms - updated : 0;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and fall into the control character
  // branch; they are copied unchanged.
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string CounterText(const std::string& name, const std::string& value, std::int64_t now_ms) {
  // Only integer values of "last_" counters become ages; other text is shown as it is.
  if (name.rfind("last_", 0) != 0 || !IsInteger(value)) return value;
  const std::int64_t time_ms = std::stoll(value);
  if (time_ms == 0) return "never";
  return Duration(now_ms > time_ms ? now_ms - time_ms : 0) + " ago";
}

}  // namespace

State Judge(const DaemonStatus& status, std::int64_t now_ms) {
  std::int64_t updated = 0;
  if (status.fields.empty() || !Number(status.fields, "updated", &updated)) return State::kMissing;
  std::int64_t interval_sec = 0;
  // A missing, unreadable or non-positive interval counts as 10 s, so such a hash can still be
  // judged.
  if (!Number(status.fields, "interval_sec", &interval_sec) || interval_sec <= 0) interval_sec = 10;
  // With an interval of 10 s, an age of 20000 ms is still ok and 20001 ms is stale. An "updated"
  // in the future gives a negative difference and counts as ok.
  return now_ms - updated > 2 * interval_sec * 1000 ? State::kStale : State::kOk;
}

const char* StateName(State state) {
  switch (state) {
    case State::kOk:
      return "ok";
    case State::kStale:
      return "stale";
    case State::kMissing:
      return "missing";
  }
  return "?";
}

std::string Duration(std::int64_t ms) {
  // Each step shows at most two units and cuts off the rest: 59999 ms is "59 s", and 7800000 ms is
  // 7800 s, so 7800 / 3600 = 2 h and 600 / 60 = 10 min.
  if (ms < 1000) return std::to_string(ms) + " ms";
  const std::int64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  if (s < 86400) return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
  return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

void PrintTable(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out) {
  constexpr int kWidth = 100;
  // std::left stays set on the stream for the rows below, whereas setw holds for one item and is
  // repeated for each column.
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

    std::string line = "  ";
    for (const auto& [name, value] : status.fields) {
      if (IsRowField(name)) continue;
      const std::string item = name + " " + CounterText(name, value, now_ms);
      // The 3 is the gap before the next item: after 80 characters an item of 17 still fits in
      // 100, one of 18 starts a new line. The first test keeps an overlong item from leaving an
      // empty line before it.
      if (line.size() > 2 && line.size() + 3 + item.size() > kWidth) {
        out << line << "\n";
        line = "  ";
      }
      if (line.size() > 2) line += "   ";
      line += item;
    }
    // Writes the last line, which the loop leaves pending; a daemon without counters gets none.
    if (line.size() > 2) out << line << "\n";
  }
}

void PrintJson(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out) {
  out << "{";
  const char* separator = "";
  for (const DaemonStatus& status : statuses) {
    const State state = Judge(status, now_ms);
    out << separator << JsonString(status.daemon) << ": {\"state\": " << JsonString(StateName(state))
        << ", \"age_ms\": ";
    // A missing daemon has no usable "updated", so null stands in for an age.
    if (state == State::kMissing) out << "null";
    else out << Age(status, now_ms);
    out << ", \"fields\": {";
    // Starts empty for each daemon, so that a comma comes only between fields.
    const char* field_separator = "";
    for (const auto& [name, value] : status.fields) {
      out << field_separator << JsonString(name) << ": "
          << (IsInteger(value) ? value : JsonString(value));
      field_separator = ", ";
    }
    out << "}}";
    separator = ", ";
  }
  out << "}\n";
}

// A stale daemon counts the same as a missing one, and an empty list gives 0.
int ExitStatus(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms) {
  for (const DaemonStatus& status : statuses)
    if (Judge(status, now_ms) != State::kOk) return 1;
  return 0;
}

}  // namespace gateway_status

/*
 * Writes the daemons' statuses as metric families, each a HELP and TYPE heading followed by its
 * samples. PrintPrometheus judges each daemon once and keeps names, states and up flags in lists
 * with the same index as the statuses, so the families agree with each other. The shared families
 * come first, and then DaemonFields derives further ones from the names and values of each hash's
 * own fields. When Redis is away there are no hashes, so PrintPrometheusUnreachable writes just
 * the two families that need none.
 */
#include "gateway-status/prometheus.h"

#include "gateway-status/status_fields.h"

#include <cstdio>

namespace gateway_status {

namespace {

// A State left out of this list would get no sample, and a daemon in that state would show 0 for
// all the others.
constexpr State kStates[] = {State::kOk, State::kDegraded, State::kStale, State::kMissing};

// The hash's fields that are levels, not counts since start.
bool IsGauge(const std::string& name) {
  // A level that is neither listed here nor ends in the suffix below is exported as a counter,
  // with _total added to its name.
  static const char* const kGauges[] = {"broker_connected", "active_alarms", "changes_not_stored"};
  for (const char* gauge : kGauges)
    if (name == gauge) return true;
  const std::string suffix = "_waiting";
  // The name must be longer than the suffix: "files_waiting" is a gauge, "_waiting" alone is not.
  // The size test also keeps the subtraction below from wrapping round.
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A metric name's part: letters, digits and underscores.
std::string NamePart(const std::string& text) {
  // Hyphens are allowed in a daemon's name but not in a metric's: "my-daemon_2" becomes
  // "my_daemon_2". The label keeps the true name.
  std::string part = text;
  for (char& c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return part;
}

// Backslash, quote and newline are the characters the format wants escaped in a label value.
// Working in one pass keeps the added backslashes from being escaped again.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string DaemonLabel(const std::string& daemon) { return "daemon=\"" + LabelValue(daemon) + "\""; }

void Family(std::ostream& out, const std::string& name, const char* type, const char* help) {
  out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

// Milliseconds as decimal seconds, in whole-number arithmetic so that nothing is rounded: 12005
// gives "12.005". Negative input becomes 0, since both the quotient and the remainder could
// otherwise carry a minus sign.
std::string Seconds(std::int64_t ms) {
  if (ms < 0) ms = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

// up is read at each index of daemons, so it must be at least as long.
void Up(std::ostream& out, const std::vector<std::string>& daemons, const std::vector<bool>& up) {
  Family(out, "gateway_daemon_up", "gauge",
         "Whether the daemon's status is fresh in Redis (ok or degraded).");
  for (std::size_t i = 0; i < daemons.size(); ++i)
    out << "gateway_daemon_up{" << DaemonLabel(daemons[i]) << "} " << (up[i] ? 1 : 0) << "\n";
}

// The daemon's own fields: counters, levels and times.
void DaemonFields(std::ostream& out, const DaemonStatus& status) {
  const std::string label = "{" + DaemonLabel(status.daemon) + "}";
  // The daemon's name is part of the metric's name, so that tessmer and skelmo with a field of the
  // same name do not declare one family twice.
  const std::string prefix = "gateway_" + NamePart(status.daemon) + "_";
  for (const auto& [name, value] : status.fields) {
    // A sample's value must be a number, so text fields are left out. The check also keeps
    // std::stoll below from throwing.
    if (IsRowField(name) || !IsInteger(value)) continue;
    // Tested before IsGauge, so a "last_" name that ends in "_waiting" is still a time. The hash
    // holds milliseconds: 1500 is written as 1.500.
    if (name.rfind("last_", 0) == 0) {
      const std::string metric = prefix + NamePart(name) + "_timestamp_seconds";
      Family(out, metric, "gauge", ("Unix time of " + NamePart(name) + " (0: never).").c_str());
      out << metric << label << " " << Seconds(std::stoll(value)) << "\n";
    } else if (IsGauge(name)) {
      const std::string metric = prefix + NamePart(name);
      Family(out, metric, "gauge", (NamePart(name) + " now.").c_str());
      out << metric << label << " " << value << "\n";
    } else {
      const std::string metric = prefix + NamePart(name) + "_total";
      Family(out, metric, "counter", (NamePart(name) + " since the daemon started.").c_str());
      out << metric << label << " " << value << "\n";
    }
  }
}

}  // namespace

void PrintPrometheus(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms,
                     std::ostream& out) {
  Family(out, "gateway_redis_up", "gauge", "Whether gateway-status could read Redis.");
  out << "gateway_redis_up 1\n";
  std::vector<std::string> daemons;
  std::vector<bool> up;
  std::vector<State> states;
  for (const DaemonStatus& status : statuses) {
    daemons.push_back(status.daemon);
    states.push_back(Judge(status, now_ms));
    up.push_back(states.back() == State::kOk || states.back() == State::kDegraded);
  }
  Up(out, daemons, up);
  Family(out, "gateway_daemon_state", "gauge",
         "The daemon's state: 1 for the state it is in, 0 for the others.");
  for (std::size_t i = 0; i < statuses.size(); ++i)
    for (const State state : kStates)
      out << "gateway_daemon_state{" << DaemonLabel(daemons[i]) << ",state=\"" << StateName(state)
          << "\"} " << (states[i] == state ? 1 : 0) << "\n";

  Family(out, "gateway_daemon_status_age_seconds", "gauge", "Age of the daemon's status in Redis.");
  for (std::size_t i = 0; i < statuses.size(); ++i)
    if (states[i] != State::kMissing)
      out << "gateway_daemon_status_age_seconds{" << DaemonLabel(daemons[i]) << "} "
          << Seconds(Age(statuses[i], now_ms)) << "\n";
  Family(out, "gateway_daemon_start_time_seconds", "gauge", "Unix time at which the daemon started.");
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    std::int64_t started = 0;
    // Without a readable start time there is no sample; writing 0 would claim a start in 1970.
    if (states[i] != State::kMissing && Number(statuses[i].fields, "started", &started))
      out << "gateway_daemon_start_time_seconds{" << DaemonLabel(daemons[i]) << "} "
          << Seconds(started) << "\n";
  }
  Family(out, "gateway_daemon_info", "gauge", "The daemon's version.");
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const std::string* version = Find(statuses[i].fields, "version");
    if (states[i] != State::kMissing && version != nullptr)
      out << "gateway_daemon_info{" << DaemonLabel(daemons[i]) << ",version=\""
          << LabelValue(*version) << "\"} 1\n";
  }
  for (std::size_t i = 0; i < statuses.size(); ++i)
    if (states[i] != State::kMissing) DaemonFields(out, statuses[i]);
}

void PrintPrometheusUnreachable(const std::vector<std::string>& daemons, std::ostream& out) {
  Family(out, "gateway_redis_up", "gauge", "Whether gateway-status could read Redis.");
  out << "gateway_redis_up 0\n";
  Up(out, daemons, std::vector<bool>(daemons.size(), false));
}

}  // namespace gateway_status

// What gateway-status shows: each daemon's status hash judged by its age and by the health the
// daemon wrote into it (ok, degraded, stale, missing), laid out as one table, as JSON or in the
// Prometheus text format, and the exit status. Pure: the hashes and the time come in, text goes
// out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace gateway_status {

using Fields = std::vector<std::pair<std::string, std::string>>;  // in the hash's order

struct DaemonStatus {
  std::string daemon;
  Fields fields;  // empty: no hash
};

enum class State { kOk, kDegraded, kStale, kMissing };

// Missing without a hash or without a readable "updated"; stale when "updated" is older than two
// of its intervals ("interval_sec"), so that one write came late; otherwise degraded when the
// daemon's "health" says so, else ok.
State Judge(const DaemonStatus& status, std::int64_t now_ms);
const char* StateName(State state);
// Why the state is not ok: the daemon's "reason" when degraded, the age when stale; empty when ok.
std::string Reason(const DaemonStatus& status, std::int64_t now_ms);

// One row per daemon (state, age, pid, version, uptime), the reason and its counters indented
// below it; a counter named "last_..." is a Unix time in ms and shown as its age ("never" for 0).
void PrintTable(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out);

// {"tessmer": {"state": "ok", "reason": "", "age_ms": 1200, "fields": {"pid": 17, ...}}, ...}:
// fields that are integers as numbers, others as strings; age_ms null when missing.
void PrintJson(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out);
// {"error": "..."}
void PrintJsonError(const std::string& error, std::ostream& out);

// 0 when every daemon is ok, 2 when one is stale or missing, 1 otherwise (one is degraded).
int ExitStatus(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms);
// The status when Redis cannot be reached.
constexpr int kUnreachable = 2;

}  // namespace gateway_status

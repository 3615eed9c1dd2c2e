// What gateway-status shows: each daemon's status hash judged by its age (ok, stale, missing) and
// laid out as one table or as JSON. Pure: the hashes and the time come in, text goes out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace gateway_status {

// The daemons shown, in this order.
extern const std::vector<std::string> kDaemons;

using Fields = std::vector<std::pair<std::string, std::string>>;  // in the hash's order

struct DaemonStatus {
  std::string daemon;
  Fields fields;  // empty: no hash
};

enum class State { kOk, kStale, kMissing };

// Missing without a hash or without a readable "updated"; stale when "updated" is older than two
// of its intervals ("interval_sec").
State Judge(const DaemonStatus& status, std::int64_t now_ms);
const char* StateName(State state);

// A duration for people: "850 ms", "12 s", "3 min 5 s", "2 h 10 min", "4 d 3 h".
std::string Duration(std::int64_t ms);

// One row per daemon (state, age, pid, version, uptime), its counters indented below it; a
// counter named "last_..." is a Unix time in ms and shown as its age ("never" for 0).
void PrintTable(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out);

// {"tessmer": {"state": "ok", "age_ms": 1200, "fields": {"pid": 17, "version": "2.2.6", ...}},
//  ...}: fields that are integers as numbers, others as strings; age_ms null when missing.
void PrintJson(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms, std::ostream& out);

// 0 when every daemon is ok, 1 otherwise.
int ExitStatus(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms);

}  // namespace gateway_status

// Reading the fields of one status hash as gateway-status's layouts need them. Pure.
#pragma once

#include "gateway-status/status_table.h"

#include <cstdint>
#include <string>

namespace gateway_status {

// A decimal integer of at most 18 digits (so it fits 64 bits), without a leading zero (so also a JSON number).
bool IsInteger(const std::string& text);
// A field shown in a daemon's row or its reason line (pid, version, started, updated,
// interval_sec, health, reason), not among its counters.
bool IsRowField(const std::string& name);
// The field's value; null when absent.
const std::string* Find(const Fields& fields, const std::string& name);
// The field as an integer; false when it is absent or not one.
bool Number(const Fields& fields, const std::string& name, std::int64_t* value);
// now_ms minus "updated" (0 for a time ahead of now or without one).
std::int64_t Age(const DaemonStatus& status, std::int64_t now_ms);

}  // namespace gateway_status

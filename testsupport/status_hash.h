// A daemon's status hash ("status:<daemon>") as the tests read it from a RedisServer, and a
// bounded wait for a field to reach a value.
#pragma once

#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

using StatusFields = std::map<std::string, std::string>;

// Empty when the hash does not exist.
inline StatusFields ReadStatus(const RedisServer& redis, const std::string& daemon) {
  std::istringstream reply(redis.Command({"HGETALL", "status:" + daemon}));
  StatusFields fields;
  std::string name, value;
  while (std::getline(reply, name) && std::getline(reply, value)) fields[name] = value;
  return fields;
}

// The field as a number; -1 when it is absent.
inline long long StatusNumber(const StatusFields& fields, const std::string& name) {
  const auto found = fields.find(name);
  return found == fields.end() ? -1 : std::stoll(found->second);
}

// Polls every 50 ms until done(fields) holds; the last fields read go to *last. False after the
// timeout.
inline bool WaitForStatus(const RedisServer& redis, const std::string& daemon,
                          const std::function<bool(const StatusFields&)>& done,
                          StatusFields* last = nullptr,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return WaitUntil(
      [&] {
        StatusFields fields = ReadStatus(redis, daemon);
        const bool ok = done(fields);
        if (last != nullptr) *last = std::move(fields);
        return ok;
      },
      timeout, std::chrono::milliseconds(50));
}

}  // namespace testsupport

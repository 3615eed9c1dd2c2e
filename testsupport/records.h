// Builds a record from its three parts, for tests that state records inline.
#pragma once

#include <kestro/redis_record.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace testsupport {

inline kestro::RedisRecord Record(double value, int64_t timestamp,
                                  std::map<std::string, std::string> fields = {}) {
  kestro::RedisRecord record;
  record.value = value;
  record.timestamp = timestamp;
  record.fields = std::move(fields);
  return record;
}

}  // namespace testsupport

// The "good quality" rules over a record's quality flags, one for each use: a tag archive's
// quality column counts a value as good unless it is "nt" or "iv"; the published quality digit
// also takes "ov" as doubtful. Both as masks of (1 << RedisRecord::Flag) bits, so a holder that
// keeps only the flags (tessmer's TagSample) applies the same rule as one that keeps the record.
//
// Constants and free functions without state; any thread.
#pragma once

#include <kestro/redis_record.h>

namespace kestro::record_quality {

constexpr unsigned Bit(RedisRecord::Flag flag) { return 1u << flag; }

// The flags that make a value doubtful in a tag archive's quality column.
inline constexpr unsigned kArchiveDoubtful = Bit(RedisRecord::NT) | Bit(RedisRecord::IV);
// The flags that make the published quality digit 0.
inline constexpr unsigned kPublishedDoubtful = kArchiveDoubtful | Bit(RedisRecord::OV);

// The flags of mask that the record carries, as a mask.
inline unsigned FlagsOf(const RedisRecord& record, unsigned mask) {
  unsigned found = 0;
  if (record.fields.empty()) return found;  // most records: no field to look up
  for (int flag = 0; flag < RedisRecord::kFlagCount; ++flag) {
    const auto f = static_cast<RedisRecord::Flag>(flag);
    if ((mask & Bit(f)) != 0 && record.Exists(f)) found |= Bit(f);
  }
  return found;
}

// Good: none of the doubtful flags is set.
inline bool Good(unsigned flags, unsigned doubtful) { return (flags & doubtful) == 0; }
inline bool Good(const RedisRecord& record, unsigned doubtful) {
  return FlagsOf(record, doubtful) == 0;
}

}  // namespace kestro::record_quality

// TagSample: what a tag buffer keeps of one record: the value, the time stamp and the quality
// flags the archive writes or may write ("nt", "iv", "ov"). The parsed record with its map of
// fields is dropped at Push, so a record with many fields costs one small slot once buffered.
//
// A plain value; copied freely on any thread.
#pragma once

#include <kestro/record_quality.h>
#include <kestro/redis_record.h>

#include <cstdint>

namespace tessmer {

struct TagSample {
  double value = 0;
  std::int64_t timestamp = 0;
  std::uint8_t flags = 0;  // record_quality bits of "nt", "iv", "ov"

  static TagSample FromRecord(const kestro::RedisRecord& record) {
    TagSample sample;
    sample.value = record.value;
    sample.timestamp = record.timestamp;
    sample.flags = static_cast<std::uint8_t>(
        kestro::record_quality::FlagsOf(record, kestro::record_quality::kPublishedDoubtful));
    return sample;
  }

  // Column 3 of the archive: 1 unless the record was flagged "nt" or "iv".
  bool Good() const {
    return kestro::record_quality::Good(flags, kestro::record_quality::kArchiveDoubtful);
  }
};

}  // namespace tessmer

// TagSample: what a tag buffer keeps of one record: the value, the time stamp and the quality
// flags the archive writes or may write ("nt", "iv", "ov"). The parsed record with its map of
// fields is dropped at Push, so a record with many fields costs one small slot once buffered.
//
// A plain value; copied freely on any thread.
#pragma once

#include <kestro/redis_record.h>

#include <cstdint>

namespace tessmer {

struct TagSample {
  enum Flag : std::uint8_t { kNt = 1, kIv = 2, kOv = 4 };

  double value = 0;
  std::int64_t timestamp = 0;
  std::uint8_t flags = 0;

  static TagSample FromRecord(const kestro::RedisRecord& record) {
    TagSample sample;
    sample.value = record.value;
    sample.timestamp = record.timestamp;
    if (!record.fields.empty()) {
      if (record.Exists(kestro::RedisRecord::NT)) sample.flags |= kNt;
      if (record.Exists(kestro::RedisRecord::IV)) sample.flags |= kIv;
      if (record.Exists(kestro::RedisRecord::OV)) sample.flags |= kOv;
    }
    return sample;
  }

  // Column 3 of the archive: 1 unless the record was flagged "nt" or "iv".
  bool Good() const { return (flags & (kNt | kIv)) == 0; }
};

}  // namespace tessmer

// The MQTT payload of one record: value as printf "%f" writes it (six decimals; "nan", "-nan",
// "inf", "-inf"), the time stamp as an unsigned 64-bit number, and the quality digit (0 when the
// record has "nt", "iv" or "ov", else 1): 23.5 at 100 is "23.500000,100,1".
//
// Written into the object's own buffer, so a message costs no formatting call through the C
// library's printf machinery and no allocation: a value with at most six decimals as the integer
// value * 1e6 with the decimal point put in, which is exact for it; any other by std::to_chars.
// One per Bridge, used on its event-loop thread; the text stays valid until the next Format().
#pragma once

#include <kestro/redis_record.h>

#include <cstdint>
#include <string_view>

// The quality digit's rule: false when the record has "nt", "iv" or "ov".
bool GoodQuality(const kestro::RedisRecord& record);

class PayloadFormatter {
 public:
  std::string_view Format(double value, int64_t timestamp, bool good_quality);
  std::string_view Format(const kestro::RedisRecord& record) {
    return Format(record.value, record.timestamp, GoodQuality(record));
  }

 private:
  // The longest "%f" of a double is 317 characters (-1.8e308), a 64-bit time stamp 20.
  char text_[384];
};

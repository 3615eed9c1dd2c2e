#include "quavix/payload.h"

#include <charconv>

bool GoodQuality(const kestro::RedisRecord& record) {
  using kestro::RedisRecord;
  return !record.Exists(RedisRecord::NT) && !record.Exists(RedisRecord::IV) &&
         !record.Exists(RedisRecord::OV);
}

std::string_view PayloadFormatter::Format(double value, int64_t timestamp, bool good_quality) {
  char* const end = text_ + sizeof text_;
  char* p = std::to_chars(text_, end, value, std::chars_format::fixed, 6).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, static_cast<uint64_t>(timestamp)).ptr;
  *p++ = ',';
  *p++ = good_quality ? '1' : '0';
  return std::string_view(text_, static_cast<size_t>(p - text_));
}

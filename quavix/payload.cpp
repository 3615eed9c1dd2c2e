#include "quavix/payload.h"

#include <charconv>
#include <cstdint>

std::string_view PayloadFormatter::Format(const kestro::RedisRecord& record) {
  char* const end = text_ + sizeof text_;
  char* p = std::to_chars(text_, end, record.value, std::chars_format::fixed, 6).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, static_cast<uint64_t>(record.timestamp)).ptr;
  const bool bad = record.Exists(kestro::RedisRecord::NT) || record.Exists(kestro::RedisRecord::IV) ||
                   record.Exists(kestro::RedisRecord::OV);
  *p++ = ',';
  *p++ = bad ? '0' : '1';
  return std::string_view(text_, static_cast<size_t>(p - text_));
}

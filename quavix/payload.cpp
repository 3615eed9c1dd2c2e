#include "quavix/payload.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// "%f" of value when value · 10^6 is near an integer, as record values with up to six decimals
// are: p = value * 1e6 is within 2^-4 of the exact product below 2^50, so an integer n within
// 1/4 of p is within 1/2 of the exact product, which "%f" rounds to n (no tie is that close).
// The text is then n with the decimal point six digits from the right. Null when value is not
// such a number (NaNs and infinities included); the caller then writes it the general way.
char* FixedSixFast(double value, char* out, char* end) {
  const double p = value * 1e6;
  if (!(std::fabs(p) < 0x1p50)) return nullptr;
  const int64_t n = static_cast<int64_t>(p < 0 ? p - 0.5 : p + 0.5);
  if (!(std::fabs(p - static_cast<double>(n)) < 0.25)) return nullptr;
  // Written from the right: six decimals, the point, then at least one digit.
  char digits[24];
  char* d = digits + sizeof digits;
  uint64_t rest = static_cast<uint64_t>(n < 0 ? -n : n);
  for (int i = 0; i < 6; ++i, rest /= 10) *--d = static_cast<char>('0' + rest % 10);
  *--d = '.';
  do {
    *--d = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  // The sign is the value's: -0.0 and the negatives that round to zero are "-0.000000".
  if (std::signbit(value)) *--d = '-';
  const size_t length = static_cast<size_t>(digits + sizeof digits - d);
  if (length > static_cast<size_t>(end - out)) return nullptr;
  std::memcpy(out, d, length);
  return out + length;
}

}  // namespace

bool GoodQuality(const kestro::RedisRecord& record) {
  using kestro::RedisRecord;
  return !record.Exists(RedisRecord::NT) && !record.Exists(RedisRecord::IV) &&
         !record.Exists(RedisRecord::OV);
}

std::string_view PayloadFormatter::Format(double value, int64_t timestamp, bool good_quality) {
  char* const end = text_ + sizeof text_;
  char* p = FixedSixFast(value, text_, end);
  if (p == nullptr) p = std::to_chars(text_, end, value, std::chars_format::fixed, 6).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, static_cast<uint64_t>(timestamp)).ptr;
  *p++ = ',';
  *p++ = good_quality ? '1' : '0';
  return std::string_view(text_, static_cast<size_t>(p - text_));
}

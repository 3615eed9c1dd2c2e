#include "quavix/payload.h"

#include <kestro/record_quality.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// "00" to "99", for two digits at a time.
struct DigitPairs {
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
  char text[200];
};
constexpr DigitPairs kDigitPairs;

// Writes the decimal digits of n so that they end just before end; returns where they begin.
// At least `least` digits, zeros in front.
char* DigitsBefore(char* end, uint64_t n, int least = 1) {
  char* p = end;
  while (n >= 100 || end - p < least - 1) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * n, 2);
  } else if (n != 0 || end - p < least) {
    *--p = static_cast<char>('0' + n);
  }
  return p;
}

// "%f" of value, ending just before end, when value · 10^6 is near an integer, as record values
// with up to six decimals are: p = value * 1e6 is within 2^-4 of the exact product below 2^50,
// so an integer n within 1/4 of p is within 1/2 of the exact product, which "%f" rounds to n
// (no tie is that close). The text is then n with the decimal point six digits from the right.
// Returns where the text begins; null when value is not such a number (NaNs and infinities
// included), for the caller to write it the general way.
char* FixedSixBefore(char* end, double value) {
  const double p = value * 1e6;
  if (!(std::fabs(p) < 0x1p50)) return nullptr;
  const int64_t n = static_cast<int64_t>(p < 0 ? p - 0.5 : p + 0.5);
  if (!(std::fabs(p - static_cast<double>(n)) < 0.25)) return nullptr;
  const uint64_t magnitude = static_cast<uint64_t>(n < 0 ? -n : n);
  char* begin = DigitsBefore(end, magnitude % 1000000, 6);
  *--begin = '.';
  begin = DigitsBefore(begin, magnitude / 1000000);
  // The sign is the value's: -0.0 and the negatives that round to zero are "-0.000000".
  if (std::signbit(value)) *--begin = '-';
  return begin;
}

}  // namespace

bool GoodQuality(const kestro::RedisRecord& record) {
  return kestro::record_quality::Good(record, kestro::record_quality::kPublishedDoubtful);
}

// Written from the right end of the buffer: the quality digit, the time stamp, then the value.
std::string_view PayloadFormatter::Format(double value, int64_t timestamp, bool good_quality) {
  char* const end = text_ + sizeof text_;
  char* tail = end;
  *--tail = good_quality ? '1' : '0';
  *--tail = ',';
  tail = DigitsBefore(tail, static_cast<uint64_t>(timestamp));
  *--tail = ',';
  if (const char* begin = FixedSixBefore(tail, value))
    return std::string_view(begin, static_cast<size_t>(end - begin));
  // Any other value from the left, the rest moved up behind it.
  const size_t tail_length = static_cast<size_t>(end - tail);
  char* const value_end = std::to_chars(text_, tail, value, std::chars_format::fixed, 6).ptr;
  std::memmove(value_end, tail, tail_length);
  return std::string_view(text_, static_cast<size_t>(value_end + tail_length - text_));
}

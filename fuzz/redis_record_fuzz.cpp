// RedisRecord::Parse on any text: a record or one of the four documented exceptions, and the
// record text of a parsed record parses back to the same record.
#include "fuzz/check.h"

#include <kestro/redis_record.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

bool SameValue(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestro::RedisRecord record;
  try {
    record = kestro::RedisRecord::Parse(text);
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  const kestro::RedisRecord again = kestro::RedisRecord::Parse(kestro::RecordText(record));
  // The record text writes a subnormal value as a zero of its sign.
  const double written = std::fpclassify(record.value) == FP_SUBNORMAL
                             ? std::copysign(0.0, record.value)
                             : record.value;
  FUZZ_CHECK(SameValue(again.value, written));
  FUZZ_CHECK(again.timestamp == record.timestamp);
  FUZZ_CHECK(again.fields == record.fields);
  return 0;
}

/*
 * Checks the payload text in two ways: whole payloads against fixed strings, and the value part
 * against what snprintf writes for the same double. The second comparison runs over hand-picked
 * edge cases and then over random values aimed at both ways the formatter can take. Comparing text
 * instead of numbers lets NaNs be checked and tells -0.0 from 0.0.
 */
#include "quavix/payload.h"
#include "testsupport/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using kestro::RedisRecord;
using testsupport::Record;

namespace {

// The reference text. The longest result, for -1.8e308, is a sign, 309 digits, the point and six
// decimals, 317 characters, so 400 bytes hold it with its terminator.
std::string Printf(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// The value part of the payload, up to its first comma.
std::string ValueText(PayloadFormatter& formatter, double value) {
  // The view points into the formatter's buffer and the next Format() overwrites it, hence the
  // copy into a string.
  const std::string_view payload = formatter.Format(Record(value, 0));
  return std::string(payload.substr(0, payload.find(',')));
}

// Copying the bytes keeps the bit pattern without breaking the aliasing rules, as a pointer cast
// would.
double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Only the presence of a quality field counts, so an empty "nt" gives 0, while " nt" with a
// leading space is another name and leaves 1. The time stamp is written unsigned: -1 becomes 2^64
// - 1.
TEST(PayloadFormatter, IsValueTimestampAndQualityDigit) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    RedisRecord record;
    std::string payload;
  } cases[] = {
      {Record(23.5, 100), "23.500000,100,1"},
      {Record(23.5, 100, {{"nt", ""}}), "23.500000,100,0"},
      {Record(1, 2, {{"iv", "x"}}), "1.000000,2,0"},
      {Record(1, 2, {{"ov", ""}}), "1.000000,2,0"},
      {Record(1, 2, {{"bl", ""}, {"unit", "kW"}, {" nt", ""}}), "1.000000,2,1"},
      {Record(-0.0, -1), "-0.000000,18446744073709551615,1"},
      {Record(0.000001, 1700000000123), "0.000001,1700000000123,1"},
      {Record(-1234567.25, 10), "-1234567.250000,10,1"},
      {Record(0.1234567, 99), "0.123457,99,1"},  // more than six decimals: the general way
      {Record(1e22, 100, {{"ov", ""}}), "1" + std::string(22, '0') + ".000000,100,0"},
      {Record(-inf, 0), "-inf,0,1"},
      {RedisRecord(), "nan,0,1"},
      {Record(-std::numeric_limits<double>::quiet_NaN(), 0), "-nan,0,1"},
  };
  // One formatter serves all cases, so text left in the buffer by a longer payload would show up
  // in a shorter one.
  PayloadFormatter formatter;
  for (const auto& c : cases) EXPECT_EQ(formatter.Format(c.record), c.payload);
}

// The value must read exactly as printf "%f" writes it, rounding and all.
TEST(PayloadFormatter, ValueIsByteIdenticalToPrintf) {
  // For example, -1e-7 scales to -0.1, which rounds to 0 at a distance of 0.1, so the integer path
  // writes it and takes the sign from the value: "-0.000000". 0.5e-6 scales to about 0.5, too far
  // from any integer, and goes to std::to_chars.
  const double cases[] = {0.0,
                          -0.0,
                          0.5e-6,  // a tie below the sixth decimal
                          1.5e-6,
                          2.5e-6,
                          0.0000004999999,
                          -0.0000005,
                          0.1,
                          123456.7890125,
                          -987654321.123456789,
                          9007199254740993.0,
                          1e15 + 0.3,
                          1e22,
                          1.7976931348623157e308,
                          -1.7976931348623157e308,
                          5e-324,
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN(),
                          FromBits(0x7ff0000000000001),  // a signalling NaN
                          FromBits(0xfff8000000000123),
                          // Near a tie of the sixth decimal, where value * 1e6 is near n + 1/2.
                          12.3456785,
                          -12.3456785,
                          1.0000025000000001,
                          0.0000025000000001,
                          // value * 1e6 near n + 1/4, where the integer path hands over.
                          0.00000025,
                          0.00000075,
                          1.00000025,
                          std::nextafter(1.00000025, 2.0),
                          std::nextafter(1.00000025, 0.0),
                          -1000.00000075,
                          // value * 1e6 near 2^50, where it stops being exact enough.
                          1125899906.842624,
                          1125899906.842623,
                          std::nextafter(1125899906.842624, 0.0),
                          std::nextafter(1125899906.842624, 2e9),
                          -1125899906.842624,
                          -1125899906.8426235,
                          1125899906.8426245,
                          // Negatives that round to zero, and ones that just do not.
                          -1e-7,
                          -4.9999e-7,
                          -5e-324,
                          -1e-300,
                          -0.0000005000001,
                          -0.000001};
  PayloadFormatter formatter;
  for (const double value : cases) EXPECT_EQ(ValueText(formatter, value), Printf(value)) << Printf(value);

  // The fixed seed repeats the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(20261221);
  std::uniform_real_distribution<double> plain(-1e7, 1e7);
  std::uniform_int_distribution<int> exponent(-30, 30);
  // Integers up to 2^53 in magnitude convert to double exactly.
  std::uniform_int_distribution<int64_t> digits(-(int64_t{1} << 53), int64_t{1} << 53);
  std::uniform_int_distribution<int> decimals(0, 9);
  // Straddles the 0.25 limit of the integer path. With n = 8000 and a shift of 3, a fraction of
  // 0.2499 gives a scaled value near 1000.2499, which the integer path takes; 0.2501 gives
  // 1000.2501, which it leaves to the general way.
  std::uniform_real_distribution<double> near_quarter(0.2499, 0.2501);
  for (int i = 0; i < 100000; ++i) {
    const int64_t n = digits(random);
    const double values[] = {
        plain(random), plain(random) * std::pow(10.0, exponent(random)),
        FromBits(random()),  // any bit pattern, NaNs and huge values included
        static_cast<double>(n) / std::pow(10.0, decimals(random)),  // as producers write values
        (static_cast<double>(n >> decimals(random)) + (n < 0 ? -1 : 1) * near_quarter(random)) / 1e6};
    for (const double value : values) {
      const std::string expected = Printf(value);
      // Stops at the first mismatch and names the round, instead of reporting up to 500000
      // failures.
      ASSERT_EQ(ValueText(formatter, value), expected) << i;
    }
  }
}

}  // namespace

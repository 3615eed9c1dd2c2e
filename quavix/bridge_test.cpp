#include "quavix/bridge.h"
#include "testsupport/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kestro::RedisRecord;

namespace {

using testsupport::Record;

TEST(Bridge, PayloadIsValueTimestampAndQualityDigit) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    RedisRecord record;
    const char* payload;
  } cases[] = {
      {Record(23.5, 100), "23.500000,100,1"},
      {Record(23.5, 100, {{"nt", ""}}), "23.500000,100,0"},
      {Record(1, 2, {{"iv", "x"}}), "1.000000,2,0"},
      {Record(1, 2, {{"ov", ""}}), "1.000000,2,0"},
      {Record(1, 2, {{"bl", ""}, {"unit", "kW"}, {" nt", ""}}), "1.000000,2,1"},
      {Record(-0.0, -1), "-0.000000,18446744073709551615,1"},
      {Record(-inf, 0), "-inf,0,1"},
      {RedisRecord(), "nan,0,1"},
      {Record(-std::numeric_limits<double>::quiet_NaN(), 0), "-nan,0,1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bridge::Payload(c.record), c.payload);
}

TEST(Bridge, PrintValueColoursTheChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double previous, current;
    const char* text;
  } cases[] = {
      {1, 2, "\33[0;32m2\33[0m"},
      {2, 1, "\33[0;31m1\33[0m"},
      {1.5, 1.5, "\33[0m1.5"},
      {nan, 1, "\33[0;31m1\33[0m"},          // no previous value
      {0, 1, "\33[0;31m1\33[0m"},            // zero is not comparable
      {1, 5e-324, "\33[0;31m4.94066e-324\33[0m"},  // nor a subnormal
      {123456789, 123456789.5, "\33[0;32m1.23457e+08\33[0m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bridge::PrintValue(c.previous, c.current), c.text) << c.previous << " " << c.current;
}

}  // namespace

// RecordText and RedisRecord::Parse together: every record written reads back as the same record.
#include <kestro/redis_record.h>
#include "testsupport/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using kestro::RecordText;
using kestro::RedisRecord;
using testsupport::Record;

// Equal values, NaN equal to NaN, and zeros of the same sign.
void ExpectSameRecord(const RedisRecord& read, const RedisRecord& expected) {
  if (std::isnan(expected.value)) {
    EXPECT_TRUE(std::isnan(read.value)) << read.value;
  } else {
    EXPECT_EQ(read.value, expected.value);
    EXPECT_EQ(std::signbit(read.value), std::signbit(expected.value));
  }
  EXPECT_EQ(read.timestamp, expected.timestamp);
  EXPECT_EQ(read.fields, expected.fields);
}

TEST(RecordTextTest, WhatIsWrittenParsesBackToTheSameRecord) {
  const double kMax = std::numeric_limits<double>::max();
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  const struct {
    RedisRecord written;
    std::optional<std::string> text;   // the exact text, where it is part of the contract
    std::optional<RedisRecord> read;   // what Parse gives back, when not the written record
  } cases[] = {
      {Record(23.5, 100, {{"nt", ""}, {"unit", "kW"}, {"desc", "pump 1,line 2"}}),
       "23.5,100,desc=pump 1\tline 2,nt=,unit=kW", {}},
      {RedisRecord(), "nan,0", {}},
      {Record(-0.1, -5), "-0.10000000000000001,-5", {}},
      {Record(-2.5, 1700000000123), "-2.5,1700000000123", {}},
      {Record(0.1, 0), {}, {}},
      {Record(1.0 / 3.0, 1), {}, {}},
      {Record(-0.0, 2), "-0,2", {}},
      {Record(kMax, INT64_MAX), {}, {}},
      {Record(-kMax, INT64_MIN), {}, {}},
      {Record(std::numeric_limits<double>::min(), 3), {}, {}},
      {Record(kInf, 4), "inf,4", {}},
      {Record(-kInf, 5), "-inf,5", {}},
      {Record(kNan, 6), {}, {}},
      {Record(-kNan, 7), {}, {}},
      {Record(1, 8, {{"desc", "a,b,,c"}, {"empty", ""}, {"eq", "x=y"}, {"", "no key"}, {" nt", ""}}),
       {}, {}},
      {Record(1, 9, {{"lead", ",trailing,"}, {"blank", " "}}), {}, {}},
      // strtod reports a range error for a subnormal number: it is written as a zero of its sign.
      {Record(kTiny, 1), "0,1", Record(0.0, 1)},
      {Record(-kTiny * 1000, 1), "-0,1", Record(-0.0, 1)},
  };
  for (const auto& c : cases) {
    const std::string text = RecordText(c.written);
    SCOPED_TRACE(text);
    if (c.text) {
      EXPECT_EQ(text, *c.text);
    }
    ExpectSameRecord(RedisRecord::Parse(text), c.read.value_or(c.written));
  }
}

TEST(RecordTextTest, RefusesKeysTheTextCannotCarry) {
  EXPECT_THROW(RecordText(Record(1, 2, {{"a,b", "x"}})), std::invalid_argument);
  EXPECT_THROW(RecordText(Record(1, 2, {{"a=b", ""}})), std::invalid_argument);
}

}  // namespace

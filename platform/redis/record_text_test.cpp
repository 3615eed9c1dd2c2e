// RecordText: what the record cache writes, and that RedisRecord::Parse gives it back.
#include <kestro/record_cache.h>
#include "testsupport/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using kestro::RecordText;
using kestro::RedisRecord;

using testsupport::Record;

TEST(RecordTextTest, WritesValueTimeStampAndFields) {
  // Fields come out in key order, not in the order given: desc, nt, unit. A comma inside a value
  // is written as a tab so that it does not end the field, and an empty value keeps its equals
  // sign.
  EXPECT_EQ(RecordText(Record(23.5, 100, {{"nt", ""}, {"unit", "kW"}, {"desc", "pump 1,line 2"}})),
            "23.5,100,desc=pump 1\tline 2,nt=,unit=kW");
  EXPECT_EQ(RecordText(RedisRecord()), "nan,0");
  // 0.1 has no exact binary form, so it takes 17 significant digits, while 23.5 above is exact and
  // stays short.
  EXPECT_EQ(RecordText(Record(-0.1, -5)), "-0.10000000000000001,-5");
}

TEST(RecordTextTest, ParseGivesBackWhatWasWritten) {
  const double kMax = std::numeric_limits<double>::max();
  const double kMinNormal = std::numeric_limits<double>::min();
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const RedisRecord cases[] = {
      Record(-2.5, 1700000000123),
      Record(0.1, 0),
      Record(1.0 / 3.0, 1),
      Record(-0.0, 2),
      Record(kMax, INT64_MAX),
      Record(-kMax, INT64_MIN),
      Record(kMinNormal, 3),
      Record(kInf, 4),
      Record(-kInf, 5),
      Record(kNan, 6),
      Record(-kNan, 7),
      Record(1, 8, {{"desc", "a,b,,c"}, {"empty", ""}, {"eq", "x=y"}, {"", "no key"}, {" nt", ""}}),
      Record(1, 9, {{"lead", ",trailing,"}, {"blank", " "}}),
  };
  for (const RedisRecord& written : cases) {
    const std::string text = RecordText(written);
    SCOPED_TRACE(text);
    const RedisRecord read = RedisRecord::Parse(text);
    // NaN is unequal to itself, so it needs isnan; its sign is not compared.
    if (std::isnan(written.value)) {
      EXPECT_TRUE(std::isnan(read.value));
    } else {
      EXPECT_EQ(read.value, written.value);
      // -0.0 and 0.0 compare equal, so only the sign bit shows whether the minus survived.
      EXPECT_EQ(std::signbit(read.value), std::signbit(written.value));
    }
    EXPECT_EQ(read.timestamp, written.timestamp);
    EXPECT_EQ(read.fields, written.fields);
  }
}

TEST(RecordTextTest, SubnormalValuesAreWrittenAsZero) {
  // strtod reports a range error for a subnormal number, so Parse could not read one back.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(RecordText(Record(tiny, 1)), "0,1");
  // A thousand times the smallest subnormal is still subnormal, and the zero keeps the sign.
  EXPECT_EQ(RecordText(Record(-tiny * 1000, 1)), "-0,1");
}

TEST(RecordTextTest, RefusesKeysTheTextCannotCarry) {
  // A comma in a key would end the field, and an equals sign would end the key early. Values may
  // hold both, as the cases above show.
  EXPECT_THROW(RecordText(Record(1, 2, {{"a,b", "x"}})), std::invalid_argument);
  EXPECT_THROW(RecordText(Record(1, 2, {{"a=b", ""}})), std::invalid_argument);
}

}  // namespace

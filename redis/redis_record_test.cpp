// RedisRecord: the record text, the field conversions and the flags.
#include <kestro/redis_record.h>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using kestro::RedisRecord;
using Fields = std::map<std::string, std::string>;

TEST(RedisRecordTest, ParseTable) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::string text;
    double value;
    int64_t timestamp;
    Fields fields;
  } cases[] = {
      {"7", 7, 0, {}},
      {" 1.5abc, 12xyz", 1.5, 12, {}},
      {"nan,5", kNan, 5, {}},
      {"-INF,-5", -std::numeric_limits<double>::infinity(), -5, {}},
      {"0x1p4,+9223372036854775807", 16, INT64_MAX, {}},
      {"1,-9223372036854775808", 1, INT64_MIN, {}},
      {"1,2,a=b=c", 1, 2, {{"a", "b=c"}}},
      {"1,2,a,a=x", 1, 2, {{"a", "x"}}},
      {"1,2,a=x,a", 1, 2, {{"a", ""}}},
      {"1,2,,x", 1, 2, {{"", ""}, {"x", ""}}},
      {"1,2,", 1, 2, {{"", ""}}},
      {"1,2, nt", 1, 2, {{" nt", ""}}},
      {"1,2,k=a\tb", 1, 2, {{"k", "a,b"}}},
      {"1,2,a\tb=c", 1, 2, {{"a\tb", "c"}}},
      {"1,2,k=", 1, 2, {{"k", ""}}},
      {"23.5,100,nt,unit=kW,desc=pump 1\tline 2", 23.5, 100,
       {{"desc", "pump 1,line 2"}, {"nt", ""}, {"unit", "kW"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RedisRecord r = RedisRecord::Parse(c.text);
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(r.value));
    else EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.timestamp, c.timestamp);
    EXPECT_EQ(r.fields, c.fields);
  }
}

TEST(RedisRecordTest, ParseFailureTable) {
  enum Kind { kInvalid, kRange };
  const struct {
    std::string text;
    Kind kind;
    const char* what;
  } cases[] = {
      {"", kInvalid, "stod"},
      {",5", kInvalid, "stod"},
      {"abc,5", kInvalid, "stod"},
      {"1e999,5", kRange, "stod"},
      {"7,", kInvalid, "stoll"},
      {"7,x", kInvalid, "stoll"},
      {"7, ,nt", kInvalid, "stoll"},
      {"7,9223372036854775808", kRange, "stoll"},
      {"7,-9223372036854775809,nt", kRange, "stoll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      RedisRecord::Parse(c.text);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.kind, kInvalid);
      EXPECT_STREQ(e.what(), c.what);
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.kind, kRange);
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST(RedisRecordTest, DefaultRecord) {
  const RedisRecord r;
  EXPECT_TRUE(std::isnan(r.value));
  EXPECT_EQ(r.timestamp, 0);
  EXPECT_TRUE(r.fields.empty());
  std::map<std::string, RedisRecord> held;
  EXPECT_TRUE(std::isnan(held["new"].value));
}

TEST(RedisRecordTest, GetConvertsLikeLexicalCast) {
  const RedisRecord r = RedisRecord::Parse(
      "0,0,i=12,plus=+12,neg=-7,half=12.5,blank= 12,empty,e3=1e3,minf=-inf,nan=NaN,nanp=nan(x1),bad=1e");
  EXPECT_EQ(r.Get<int>("i"), 12);
  EXPECT_EQ(r.Get<int>("plus"), 12);
  EXPECT_EQ(r.Get<int>("neg"), -7);
  for (const char* key : {"half", "blank", "empty"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(r.Get<int>(key), boost::bad_lexical_cast);
  }
  EXPECT_THROW(r.Get<int>("missing"), std::out_of_range);

  EXPECT_EQ(r.Get<double>("e3"), 1000);
  EXPECT_EQ(r.Get<double>("minf"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(r.Get<double>("nan")));
  EXPECT_TRUE(std::isnan(r.Get<double>("nanp")));
  EXPECT_EQ(r.Get<double>("half"), 12.5);
  EXPECT_THROW(r.Get<double>("bad"), boost::bad_lexical_cast);
  EXPECT_THROW(r.Get<double>("missing"), std::out_of_range);
}

TEST(RedisRecordTest, SetAddsOrReplacesTheText) {
  RedisRecord r;
  r.Set<int>("n", -5);
  EXPECT_EQ(r.fields.at("n"), "-5");
  r.Set<std::string>("n", " kept as is, ");
  EXPECT_EQ(r.fields.at("n"), " kept as is, ");
  r.Set<std::string>("e", "");
  EXPECT_EQ(r.fields, (Fields{{"e", ""}, {"n", " kept as is, "}}));
}

TEST(RedisRecordTest, FlagsAndExists) {
  const char* const kNames[] = {"nt", "ov", "bl", "sb",   "iv",   "cy", "ca", "ei", "er",
                                "otev", "test", "tm", "tp", "t", "cmd", "se", "lpc"};
  static_assert(RedisRecord::kFlagCount == 17, "17 flags");
  RedisRecord r;
  for (int i = 0; i < RedisRecord::kFlagCount; ++i) {
    const auto flag = static_cast<RedisRecord::Flag>(i);
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(r.FlagStr(flag), kNames[i]);
    EXPECT_FALSE(r.Exists(flag));
    r.fields[kNames[i]] = i % 2 ? "" : "x";
    EXPECT_TRUE(r.Exists(flag));
  }
  EXPECT_EQ(RedisRecord::LPC, 16);

  const RedisRecord parsed = RedisRecord::Parse("23.5,100,nt,unit=kW, iv");
  EXPECT_TRUE(parsed.Exists(RedisRecord::NT));
  EXPECT_FALSE(parsed.Exists(RedisRecord::IV));  // " iv" is another key
  EXPECT_TRUE(parsed.Exists(" iv"));
  EXPECT_TRUE(parsed.Exists("unit"));
  EXPECT_FALSE(parsed.Exists("kW"));

  const auto outside = static_cast<RedisRecord::Flag>(17);
  EXPECT_EQ(r.FlagStr(outside), "");
  EXPECT_FALSE(r.Exists(outside));
}

TEST(RedisRecordTest, CopiesAreWholeAndIndependent) {
  RedisRecord a = RedisRecord::Parse("1,2,k=v");
  RedisRecord b;
  b = a;
  b.Set<std::string>("k", "w");
  EXPECT_EQ(a.fields.at("k"), "v");
  EXPECT_EQ(b.value, 1);
  EXPECT_EQ(b.timestamp, 2);
  const RedisRecord& same = a;
  a = same;
  EXPECT_EQ(a.fields.at("k"), "v");
}

}  // namespace

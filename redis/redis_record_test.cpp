// RedisRecord: the record text, the field conversions and the flags.
#include <kestro/redis_record.h>

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using kestro::RedisRecord;
using Fields = std::map<std::string, std::string>;

// The first item is the value, the second the time stamp, which stays 0 when absent, and the rest
// are fields split at their first '='. Both numbers may have white space before and other text
// after them, so " 1.5abc, 12xyz" gives 1.5 and 12. A later duplicate key replaces the earlier
// one, even with an empty text. A tab stands for a comma in a field's text, but stays a tab in its
// key.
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
    // NaN is unequal to itself, so EXPECT_EQ would fail on the "nan,5" row even with the right
    // result.
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(r.value));
    else EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.timestamp, c.timestamp);
    EXPECT_EQ(r.fields, c.fields);
  }
}

// What std::stod or std::stoll makes of an item: the number's bits, or the exception's type.
template <typename Number, typename Read>
std::string Outcome(Read read) {
  try {
    const Number n = read();
    // Comparing bits tells -0 from 0 and lets equal NaN patterns match, neither of which == on
    // doubles would do.
    uint64_t bits = 0;
    std::memcpy(&bits, &n, sizeof n);
    return std::to_string(bits);
  } catch (const std::invalid_argument& e) {
    // The type goes before what(), because both exceptions carry the same text, "stod" or "stoll",
    // and would otherwise look alike.
    return std::string("invalid_argument ") + e.what();
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range ") + e.what();
  }
}

std::string ValueOutcome(const std::string& item) {
  // The time stamp of 1 is valid, so an exception can only come from the value.
  return Outcome<double>([&] { return RedisRecord::Parse(item + ",1").value; });
}
std::string StodOutcome(const std::string& item) {
  return Outcome<double>([&] { return std::stod(item); });
}
std::string TimestampOutcome(const std::string& item) {
  // The value of 1 is valid, so an exception can only come from the time stamp.
  return Outcome<int64_t>([&] { return RedisRecord::Parse("1," + item).timestamp; });
}
std::string StollOutcome(const std::string& item) {
  return Outcome<int64_t>([&] { return static_cast<int64_t>(std::stoll(item, nullptr, 10)); });
}

// Plain numbers take a shorter way than other texts; both must read every item as stod and
// stoll do, at the edges between them too.
TEST(RedisRecordTest, ParseReadsItemsAsStodAndStoll) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. It lies halfway
  // between two doubles and rounds to the even one, ...992, while the ".0000001" of the next item
  // tips it up to ...994. A reader that ignored the late digits would miss this.
  const char* const values[] = {
      "0", "-0", "00", "7", "12345.5", "-12.5", "0.1", "1.", ".5", "-", "-.5", "--1", "1.5.5",
      "1.5e3", "1e-400", "1e999", "+1", " 1", "1 ", "0x10", "1.5abc", "", "abc", "inf", "-nan",
      "0.0000000000000000000001", "123456789012345678901234", "1234567890123456789012345",
      "0.00000000000000000000001", "9007199254740993", "9007199254740993.0000001",
      "0.30000000000000004441", "179769313486231570000000", "4.9406564584124654e-324",
      "2.2250738585072011e-308", "99999999999999999999999.9",
      // 15 digits and 16, where the quotient of digits and power of ten hands over.
      "999999999999999", "9999999999999999", "0.123456789012345", "0.1234567890123456",
      "-0.000000000000001", "-0.000000000000000", "900719925474099.3", "9007199254740.993"};
  for (const char* item : values) EXPECT_EQ(ValueOutcome(item), StodOutcome(item)) << item;
  // Plain, but long enough for a range error.
  for (const std::string& item : {"0." + std::string(330, '0') + "1", "1" + std::string(330, '0')})
    EXPECT_EQ(ValueOutcome(item), StodOutcome(item)) << item;

  // Any 18 digits fit into int64_t, but 19 may not: one more than 9223372036854775807 has to end
  // in out_of_range instead of wrapping round. "1.5" and "1e3" both read as 1, because stoll stops
  // at the first character that is no digit.
  const char* const timestamps[] = {
      "0", "-0", "-1", "007", "123456789012345678", "-123456789012345678", "9223372036854775807",
      "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "99999999999999999999", "+5", " 5", "5x", "", "-", "1.5", "1e3"};
  for (const char* item : timestamps) EXPECT_EQ(TimestampOutcome(item), StollOutcome(item)) << item;

  // Random plain numbers of every length the shorter way takes, and one digit more.
  std::mt19937_64 random(15);
  // The generator's seed is fixed, so a failing item comes back on the next run.
  for (int i = 0; i < 300000; ++i) {
    std::string item = random() % 2 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 25);
    // With 5 digits and point 2 the item has the form dd.ddd. When point is 0 or equal to digits
    // no point is written, so whole numbers occur too.
    const int point = static_cast<int>(random() % (digits + 1));  // digits before the point
    for (int d = 0; d < digits; ++d) {
      if (d == point && d != 0) item += '.';
      item += static_cast<char>('0' + random() % 10);
    }
    // ASSERT ends the test at the first mismatch; EXPECT could fill the output with many thousands
    // of them.
    ASSERT_EQ(ValueOutcome(item), StodOutcome(item)) << item;
    // Without a point, find returns npos and substr keeps the whole item. A written point has at
    // least one digit before it, so integer is never empty or a bare "-".
    const std::string integer = item.substr(0, item.find('.'));
    ASSERT_EQ(TimestampOutcome(integer), StollOutcome(integer)) << integer;
  }
}

// what() tells which item failed: "stod" for the value, "stoll" for the time stamp. The time stamp
// may be absent but not empty: "7" is a record, "7," is not.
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
      // Reached only when Parse returns; without it, a text accepted by mistake would pass
      // unnoticed.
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

TEST(RedisRecordTest, TextsLongerThan64KiBAreRefusedUnparsed) {
  // The four bytes of "1,2," and a key of 65532 make exactly 65536, which is still accepted and
  // gives one field. Adding ",x" makes 65538, which is refused.
  std::string longest = "1,2,";
  longest += std::string(kestro::kMaxRecordTextBytes - longest.size(), 'k');
  EXPECT_EQ(RedisRecord::Parse(longest).fields.size(), 1u);
  // Refused even where the start is no number: the length is looked at first.
  for (const std::string& text : {longest + ",x", std::string(1 << 20, ',')}) {
    try {
      RedisRecord::Parse(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
      EXPECT_EQ(e.what(), "record text of " + std::to_string(text.size()) + " bytes, longer than 65536");
    }
  }
}

TEST(RedisRecordTest, DefaultRecord) {
  const RedisRecord r;
  EXPECT_TRUE(std::isnan(r.value));
  EXPECT_EQ(r.timestamp, 0);
  EXPECT_TRUE(r.fields.empty());
  // operator[] creates the absent entry, and that record too must start as NaN, not as a zero that
  // looks like a real value.
  std::map<std::string, RedisRecord> held;
  EXPECT_TRUE(std::isnan(held["new"].value));
}

// Get wants the whole text to be one number, where Parse takes what it finds at the start: "12.5"
// and " 12" are refused as int, though either would do as a time stamp of 12. A key with an empty
// text throws bad_lexical_cast, an absent key out_of_range.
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
  // strtod would accept "1e" as 1 and leave the "e" unread; Get refuses it.
  EXPECT_THROW(r.Get<double>("bad"), boost::bad_lexical_cast);
  EXPECT_THROW(r.Get<double>("missing"), std::out_of_range);
}

TEST(RedisRecordTest, SetAddsOrReplacesTheText) {
  RedisRecord r;
  r.Set<int>("n", -5);
  EXPECT_EQ(r.fields.at("n"), "-5");
  // The string goes in unchanged, blanks and comma included. The comma becomes a tab when
  // RecordText writes the record, not here.
  r.Set<std::string>("n", " kept as is, ");
  EXPECT_EQ(r.fields.at("n"), " kept as is, ");
  r.Set<std::string>("e", "");
  EXPECT_EQ(r.fields, (Fields{{"e", ""}, {"n", " kept as is, "}}));
}

TEST(RedisRecordTest, FlagsAndExists) {
  // The names stand in the order of the enum's values, since the loop casts the index to a Flag. A
  // flag added to the enum needs its name at the same place here.
  const char* const kNames[] = {"nt", "ov", "bl", "sb",   "iv",   "cy", "ca", "ei", "er",
                                "otev", "test", "tm", "tp", "t", "cmd", "se", "lpc"};
  static_assert(RedisRecord::kFlagCount == 17, "17 flags");
  RedisRecord r;
  for (int i = 0; i < RedisRecord::kFlagCount; ++i) {
    const auto flag = static_cast<RedisRecord::Flag>(i);
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(r.FlagStr(flag), kNames[i]);
    EXPECT_FALSE(r.Exists(flag));
    // Odd flags get an empty text and even ones "x": the presence of the key sets a flag, whatever
    // its text.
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

  // One past LPC, the last flag: FlagStr answers with an empty string and Exists with false.
  const auto outside = static_cast<RedisRecord::Flag>(17);
  EXPECT_EQ(r.FlagStr(outside), "");
  EXPECT_FALSE(r.Exists(outside));
}

TEST(RedisRecordTest, CopiesAreWholeAndIndependent) {
  RedisRecord a = RedisRecord::Parse("1,2,k=v");
  RedisRecord b;
  b = a;
  // A change to the copy must not reach the record it was copied from.
  b.Set<std::string>("k", "w");
  EXPECT_EQ(a.fields.at("k"), "v");
  EXPECT_EQ(b.value, 1);
  EXPECT_EQ(b.timestamp, 2);
  // Assigning through a reference makes this a self-assignment, which must leave the fields as
  // they were.
  const RedisRecord& same = a;
  a = same;
  EXPECT_EQ(a.fields.at("k"), "v");
}

}  // namespace

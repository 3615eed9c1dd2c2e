/*
 * Pins down how archive names are built, parsed and selected, mostly with tables of names run
 * through one loop per test. The first three tests cover the whole-name parser's three answers: a
 * match, no match, and a number too large. The round-trip test feeds built names back to that
 * parser, so a change to one side alone shows up. The last test covers the uploaders' looser
 * search, which takes some names the parser refuses and refuses some it takes.
 */
#include "tessmer/archive_names.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using tessmer::ArchiveFileName;
using tessmer::NameMatch;
using Type = ArchiveFileName::Type;

// 18446744073709551615, the largest number the parser accepts; the alarm name below that ends in
// 611 therefore expects kMax - 4.
constexpr unsigned long long kMax = std::numeric_limits<unsigned long long>::max();

TEST(ArchiveNamesTest, ParsesGoodNames) {
  // Numbers are compared by value, so 007 gives 7. Shapes without an index expect 0, the default
  // of a fresh ArchiveFileName, and so do all three numbers of a temporary name, even the one that
  // holds 123 and 4.
  const struct {
    const char* name;
    Type type;
    unsigned long long time_us, index, duid;
  } cases[] = {
      {"tag-log-1700000000000001-17.csv", Type::kTagCsv, 1700000000000001, 0, 17},
      {"tag-log-1700000000000001-17.csv.gz", Type::kTagArchive, 1700000000000001, 0, 17},
      {"tag-log-0-007.csv.gz", Type::kTagArchive, 0, 0, 7},
      {"tag-log-1-18446744073709551615.csv.gz", Type::kTagArchive, 1, 0, kMax},
      {"alarm-log-1700000000000001-0-17.json", Type::kAlarmArchive, 1700000000000001, 0, 17},
      {"alarm-log-5-12-18446744073709551611.json", Type::kAlarmArchive, 5, 12, kMax - 4},
      {".tessmer-moving-123-4.tmp", Type::kTemporary, 0, 0, 0},
      {".tessmer-moving-", Type::kTemporary, 0, 0, 0},  // whatever follows the prefix
  };
  for (const auto& c : cases) {
    // A fresh result for each name, so that no number left by an earlier case can satisfy a later
    // one.
    ArchiveFileName parsed;
    ASSERT_EQ(tessmer::ParseArchiveFileName(c.name, &parsed), NameMatch::kMatch) << c.name;
    EXPECT_EQ(parsed.type, c.type) << c.name;
    EXPECT_EQ(parsed.time_us, c.time_us) << c.name;
    EXPECT_EQ(parsed.index, c.index) << c.name;
    EXPECT_EQ(parsed.duid, c.duid) << c.name;
  }
}

TEST(ArchiveNamesTest, RefusesBadNames) {
  // Near misses: an empty number (tag-log--2.csv), a sign (+1), a number too many or too few, text
  // before or after the shape, or one family's prefix with the other's extension. The name has to
  // fit as a whole: tag-log-1-2.csv.gz.keep begins with a good name and is still refused.
  for (const char* name : {
           "", "tag-log-", "tag-log-1-2", "tag-log-1-2.csv.g", "tag-log-1-2.csv.gz.keep",
           "tag-log-1-2.csvx", "tag-log--2.csv", "tag-log-1-.csv", "tag-log-1_2.csv",
           "tag-log-+1-2.csv", "tag-log-1-2-3.csv", "xtag-log-1-2.csv", "tag-log-1-2.json",
           "alarm-log-1-2.json", "alarm-log-1-2-3.json.tmp", "alarm-log-1-2-3-4.json",
           "alarm-log-1-2-3.csv.gz", "alarm-log-a-2-3.json", "unknown-1-2.csv", "tessmer-moving-1-2.tmp",
           "x.tessmer-moving-1-2.tmp", ".tessmer-movin-1-2.tmp", ".", ".."}) {
    ArchiveFileName parsed;
    EXPECT_EQ(tessmer::ParseArchiveFileName(name, &parsed), NameMatch::kNoMatch) << name;
  }
}

// An archive shape with a number beyond 64 bits is told apart from a foreign name.
TEST(ArchiveNamesTest, NumbersBeyond64BitsAreInvalid) {
  // 18446744073709551616 is kMax + 1, which would wrap to 0 in unchecked 64-bit arithmetic, and
  // has as many digits as kMax, so its length alone does not give it away. 184467440737095516150
  // is kMax * 10. Between them the cases overflow the time, the index and the identifier.
  const struct {
    const char* name;
    Type type;
  } cases[] = {
      {"tag-log-1-18446744073709551616.csv", Type::kTagCsv},
      {"tag-log-99999999999999999999-1.csv.gz", Type::kTagArchive},
      {"alarm-log-1-18446744073709551616-1.json", Type::kAlarmArchive},
      {"alarm-log-1-1-184467440737095516150.json", Type::kAlarmArchive},
  };
  for (const auto& c : cases) {
    ArchiveFileName parsed;
    EXPECT_EQ(tessmer::ParseArchiveFileName(c.name, &parsed), NameMatch::kInvalid) << c.name;
    EXPECT_EQ(parsed.type, c.type) << c.name;
  }
}

TEST(ArchiveNamesTest, EveryBuilderRoundTripsThroughTheParser) {
  // The builders take a signed time, so the times stop at the long long maximum, while identifiers
  // are unsigned and go up to kMax.
  const long long times[] = {0, 1, 1700000000123456, std::numeric_limits<long long>::max()};
  const unsigned long long duids[] = {0, 17, kMax};
  for (const long long time : times) {
    for (const unsigned long long duid : duids) {
      ArchiveFileName parsed;
      ASSERT_EQ(tessmer::ParseArchiveFileName(tessmer::TagCsvName(time, duid), &parsed), NameMatch::kMatch);
      EXPECT_EQ(parsed.type, Type::kTagCsv);
      EXPECT_EQ(parsed.time_us, static_cast<unsigned long long>(time));
      EXPECT_EQ(parsed.duid, duid);

      const std::string archive = tessmer::TagArchiveName(time, duid);
      // Ties compression to naming: adding .gz to the CSV's name must give exactly what
      // TagArchiveName builds for the same time and identifier.
      EXPECT_EQ(archive, tessmer::CompressedName(tessmer::TagCsvName(time, duid)));
      ASSERT_EQ(tessmer::ParseArchiveFileName(archive, &parsed), NameMatch::kMatch);
      EXPECT_EQ(parsed.type, Type::kTagArchive);
      EXPECT_EQ(parsed.time_us, static_cast<unsigned long long>(time));
      EXPECT_EQ(parsed.duid, duid);

      for (const int index : {0, 1, std::numeric_limits<int>::max()}) {
        ASSERT_EQ(tessmer::ParseArchiveFileName(tessmer::AlarmArchiveName(time, index, duid), &parsed),
                  NameMatch::kMatch);
        EXPECT_EQ(parsed.type, Type::kAlarmArchive);
        EXPECT_EQ(parsed.time_us, static_cast<unsigned long long>(time));
        EXPECT_EQ(parsed.index, static_cast<unsigned long long>(index));
        EXPECT_EQ(parsed.duid, duid);
      }
    }
  }
  // Exact texts, because the round trips above would still pass if builders and parser changed
  // their format together.
  EXPECT_EQ(tessmer::TagArchiveName(1700000000000001, 17), "tag-log-1700000000000001-17.csv.gz");
  EXPECT_EQ(tessmer::AlarmArchiveName(1700000000000001, 2, 17), "alarm-log-1700000000000001-2-17.json");
  EXPECT_EQ(tessmer::TemporaryName(123, 4), ".tessmer-moving-123-4.tmp");
  ArchiveFileName parsed;
  ASSERT_EQ(tessmer::ParseArchiveFileName(tessmer::TemporaryName(4000000, kMax), &parsed), NameMatch::kMatch);
  EXPECT_EQ(parsed.type, Type::kTemporary);
}

// The uploaders search their pattern anywhere in a name, "." matching any character; the device
// identifier must fit a signed 64-bit integer. No temporary name is ever selected.
TEST(ArchiveNamesTest, UploaderPatternsSelectAndReadTheDeviceIdentifier) {
  const tessmer::ArchiveNamePattern tags = tessmer::TagArchivePattern();
  const tessmer::ArchiveNamePattern alarms = tessmer::AlarmArchivePattern();
  // In old-tag-log-1-7XcsvYgz the X and Y stand where the pattern has its dots.
  // 9223372036854775808 is one past the signed maximum, so it is kInvalid here although it fits
  // the parser's unsigned type. alarm-log-1-0.json lacks a third number, which makes it kNoMatch,
  // not kInvalid. The id column counts only in rows with a kMatch.
  const struct {
    std::string name;
    NameMatch tag, alarm;
    long long id;
  } cases[] = {
      {tessmer::TagArchiveName(1700000000000001, 17), NameMatch::kMatch, NameMatch::kNoMatch, 17},
      {"tag-log-1-007.csv.gz", NameMatch::kMatch, NameMatch::kNoMatch, 7},
      {"tag-log-1-7.csv.gz.keep", NameMatch::kMatch, NameMatch::kNoMatch, 7},
      {"old-tag-log-1-7XcsvYgz", NameMatch::kMatch, NameMatch::kNoMatch, 7},
      {"tag-log-1-9223372036854775807.csv.gz", NameMatch::kMatch, NameMatch::kNoMatch,
       std::numeric_limits<long long>::max()},
      {"tag-log-1-9223372036854775808.csv.gz", NameMatch::kInvalid, NameMatch::kNoMatch, 0},
      {"tag-log-1-99999999999999999999.csv.gz", NameMatch::kInvalid, NameMatch::kNoMatch, 0},
      {tessmer::TagCsvName(1, 7), NameMatch::kNoMatch, NameMatch::kNoMatch, 0},
      {tessmer::AlarmArchiveName(1700000000000001, 3, 42), NameMatch::kNoMatch, NameMatch::kMatch, 42},
      {"alarm-log-1-0-18446744073709551615.json", NameMatch::kNoMatch, NameMatch::kInvalid, 0},
      {"alarm-log-1-0.json", NameMatch::kNoMatch, NameMatch::kNoMatch, 0},
      {tessmer::TemporaryName(1, 2), NameMatch::kNoMatch, NameMatch::kNoMatch, 0},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a match that left id unset would fail the comparison.
    long long id = -1;
    EXPECT_EQ(tags.Match(c.name, &id), c.tag) << c.name;
    if (c.tag == NameMatch::kMatch) {
      EXPECT_EQ(id, c.id) << c.name;
    }
    // Reset so that an identifier read by the tag pattern cannot pass for one read by the alarm
    // pattern.
    id = -1;
    EXPECT_EQ(alarms.Match(c.name, &id), c.alarm) << c.name;
    if (c.alarm == NameMatch::kMatch) {
      EXPECT_EQ(id, c.id) << c.name;
    }
  }
}

}  // namespace

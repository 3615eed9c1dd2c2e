#include <kestro/record_quality.h>

#include <gtest/gtest.h>

namespace {

namespace quality = kestro::record_quality;

// Each rule against the flags that decide it and one that decides neither.
TEST(RecordQualityTest, EachUseCountsItsOwnFlagsAsDoubtful) {
  struct Case {
    const char* record;
    bool good_in_archive;
    bool good_when_published;
  };
  const Case cases[] = {
      {"1,5", true, true},        {"1,5,nt", false, false},   {"1,5,iv", false, false},
      {"1,5,ov", true, false},    {"1,5,bl", true, true},     {"1,5,description=nt", true, true},
      {"1,5,ov,iv=1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const kestro::RedisRecord record = kestro::RedisRecord::Parse(c.record);
    EXPECT_EQ(quality::Good(record, quality::kArchiveDoubtful), c.good_in_archive);
    EXPECT_EQ(quality::Good(record, quality::kPublishedDoubtful), c.good_when_published);
    // A holder that keeps only the flags decides the same.
    const unsigned flags = quality::FlagsOf(record, quality::kPublishedDoubtful);
    EXPECT_EQ(quality::Good(flags, quality::kArchiveDoubtful), c.good_in_archive);
  }
}

}  // namespace

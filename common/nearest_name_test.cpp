/*
 * Checks the edit distance and the name suggestions built on it against small tables. Each row
 * prints its own inputs when it fails, so one bad row does not hide the others.
 */
#include "common/nearest_name.h"

#include <gtest/gtest.h>

namespace {

TEST(NearestName, DistanceCountsSwapsAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  // "ca" to "abc" counts 3, not 2: a swapped pair is not edited again, so no letter can be
  // inserted between the two.
  const Case cases[] = {
      {"api_key", "api_key", 0}, {"api_kye", "api_key", 1},  {"mqtt_prot", "mqtt_port", 1},
      {"log_cnt", "log_count", 2}, {"", "abc", 3},            {"abc", "", 3},
      {"ca", "abc", 3},            {"syslog_lvl", "syslog_level", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_name::Distance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

TEST(NearestName, SuggestsOnlyANearName) {
  const std::vector<std::string> known = {"syslog_level", "syslog_facility", "log_count", "api_key", "rate", "qos"};
  struct Case {
    const char* unknown;
    const char* nearest;  // empty: no suggestion
  };
  // "the_syslog_facility_nr" has 22 characters, so 22 / 3 = 7 edits are allowed, exactly what
  // dropping "the_" and "_nr" costs.
  const Case cases[] = {
      {"api_kye", "api_key"},
      {"log_cnt", "log_count"},
      {"syslog_levle", "syslog_level"},
      {"syslog_facilty", "syslog_facility"},
      {"rtae", "rate"},
      {"qso", "qos"},
      {"syslog_lev", "syslog_level"},
      // Two edits of a short name leave too little of it; a long name allows a third of it.
      {"ra", ""},
      {"x", ""},
      {"", ""},
      {"colour", ""},
      {"the_syslog_facility_nr", "syslog_facility"},
      {"extra.rate", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_name::Nearest(c.unknown, known), c.nearest) << c.unknown;
  EXPECT_EQ(nearest_name::DidYouMean("api_kye", known), "; did you mean \"api_key\"?");
  EXPECT_EQ(nearest_name::DidYouMean("colour", known), "");
}

}  // namespace

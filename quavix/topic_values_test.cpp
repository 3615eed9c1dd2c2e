// The change filter, the per-topic last records, the general interrogation and the loading of
// stored values, stepped through without a broker or Redis.
#include "quavix/payload.h"
#include "quavix/topic_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kestro::RedisRecord;
using ::testing::ElementsAre;

std::string Describe(const RedisRecord& record) {
  std::ostringstream text;
  text << record.value << ',' << record.timestamp;
  for (const auto& field : record.fields) text << ',' << field.first << '=' << field.second;
  return text.str();
}

// What a topic keeps, told as Describe tells the record it came from (the fields hold no comma).
std::string Describe(const TopicValue& value) {
  std::ostringstream text;
  text << value.value << ',' << value.timestamp << value.fields;
  return text.str();
}

// What a general interrogation sends, one "topic record" line per topic.
std::vector<std::string> Interrogation(const TopicValues& values) {
  std::vector<std::string> sent;
  values.ForEach([&](const std::string& topic, const TopicValue& record) {
    sent.push_back(topic + " " + Describe(record));
  });
  return sent;
}

const double kNone = std::numeric_limits<double>::quiet_NaN();

TEST(TopicValues, FilterHoldsBackUnchangedValuesAndEveryArrivalBecomesTheLastRecord) {
  const struct Step {
    const char* topic;
    const char* text;
    bool sent_with_filter;
    double previous_value;
  } steps[] = {
      {"t", "23.5,100", true, kNone},  // the first record of a topic
      {"t", "23.5,100", false, 23.5},
      {"t", "23.5,200", false, 23.5},  // only the time stamp changed
      {"t", "23.5,300,nt", true, 23.5},  // a flag field added
      {"t", "23.5,301,nt", false, 23.5},
      {"t", "23.5,302,nt=1", true, 23.5},  // a field's text changed
      {"t", "23.5,303", true, 23.5},       // the flag gone again
      {"u", "23.5,303", true, kNone},      // topics are apart
      {"t", "-1.25,-1,iv,unit=kW", true, 23.5},
      {"t", "-1.25,7,unit=kW,iv", false, -1.25},  // the same fields in another order
      {"t", "1.25,7,unit=kW,iv", true, -1.25},
      {"t", "0,8", true, 1.25},
      {"t", "-0,9", true, 0},  // bit patterns: -0 is not 0
      {"t", "nan,10", true, -0.0},
      {"t", "nan,11", false, kNone},  // the same NaN
      {"t", "-nan,12", true, kNone},  // another NaN
      {"t", "-nan,13", false, kNone},
  };
  // by_place: after its first arrival a topic arrives at the place that arrival gave, as the
  // bridge sends a channel it has seen.
  for (const bool by_place : {false, true}) {
    for (const bool filter : {true, false}) {
      TopicValues values(filter);
      std::map<std::string, TopicValues::Place> places;
      for (const Step& step : steps) {
        const auto place = places.find(step.topic);
        const TopicValues::Arrival arrival =
            by_place && place != places.end() ? values.Arrive(place->second, RedisRecord::Parse(step.text))
                                              : values.Arrive(step.topic, RedisRecord::Parse(step.text));
        places.insert_or_assign(step.topic, arrival.place);
        const std::string where = std::string(filter ? "filter on, " : "filter off, ") +
                                  (by_place ? "by place, " : "by topic, ") + step.text;
        EXPECT_EQ(arrival.send, !filter || step.sent_with_filter) << where;
        EXPECT_THAT(arrival.previous_value, ::testing::NanSensitiveDoubleEq(step.previous_value)) << where;
        EXPECT_EQ(Describe(arrival.last), Describe(RedisRecord::Parse(step.text))) << where;
        EXPECT_EQ(arrival.place.topic(), step.topic) << where;
      }
      // The last record of each topic, also when it was held back.
      EXPECT_THAT(Interrogation(values), ElementsAre("t -nan,13", "u 23.5,303")) << filter << by_place;
    }
  }
}

TEST(TopicValues, LoadTakesTheStoredRecordOfEveryAliasThatNamesAKey) {
  const std::map<std::string, std::string> aliases = {
      {"tag/1", "plant/1"},       // stored: loaded
      {"tag/2", "plant/2"},       // nothing stored: nothing loaded
      {"tag/3", "plant/3"},       // not a record: reported
      {"tag/4", "plant/4"},       // the read fails: reported
      {"tag/5", "plant/shared"},  // two aliases, one topic: the later key wins...
      {"tag/6", "plant/shared"},
      {"tag/7", "plant/kept"},    // ...unless it has nothing stored
      {"tag/8", "plant/kept"},
      {"area/*", "plant/areas"},  // patterns are not keys: not even read
      {"tag/?", "plant/areas"},
      {"tag/[12]", "plant/areas"},
      {"tag\\/1", "plant/areas"},
  };
  const std::map<std::string, std::string> stored = {
      {"tag/1", "5,50"},   {"tag/3", "garbage"}, {"tag/5", "1,1"},   {"tag/6", "2,2,unit=kW"},
      {"tag/7", "7,7"},    {"area/*", "9,9"},    {"tag/?", "9,9"},   {"tag/[12]", "9,9"},
      {"tag\\/1", "9,9"},
  };
  std::vector<std::string> read, failures;
  TopicValues values;
  values.Load(
      aliases,
      [&](const std::string& key, std::string* text) {
        read.push_back(key);
        if (key == "tag/4") throw std::runtime_error("no connection");
        const auto it = stored.find(key);
        if (it == stored.end()) return false;
        *text = it->second;
        return true;
      },
      [&](const std::string& key, const std::exception& error) { failures.push_back(key + ": " + error.what()); });

  EXPECT_THAT(read, ElementsAre("tag/1", "tag/2", "tag/3", "tag/4", "tag/5", "tag/6", "tag/7", "tag/8"));
  EXPECT_THAT(failures, ElementsAre("tag/3: stod", "tag/4: no connection"));
  EXPECT_THAT(Interrogation(values), ElementsAre("plant/1 5,50", "plant/kept 7,7", "plant/shared 2,2,unit=kW"));

  // A loaded record is the topic's last one for the filter; a topic that loaded nothing sends its
  // first value whatever it is.
  const TopicValues::Arrival loaded = values.Arrive("plant/1", RedisRecord::Parse("5,60"));
  EXPECT_FALSE(loaded.send);
  // A place stays valid while other topics come in.
  values.Load(
      aliases,
      [](const std::string& key, std::string* text) {
        *text = "6,6";
        return key == "tag/2";
      },
      [](const std::string&, const std::exception&) {});
  const TopicValues::Arrival again = values.Arrive(loaded.place, RedisRecord::Parse("5,70"));
  EXPECT_FALSE(again.send);
  EXPECT_EQ(again.place.topic(), "plant/1");
  EXPECT_FALSE(values.Arrive("plant/2", RedisRecord::Parse("6,0")).send);
  EXPECT_TRUE(values.Arrive("plant/3", RedisRecord::Parse("nan,0")).send);
}

}  // namespace

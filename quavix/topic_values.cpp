/*
 * Reduces records to TopicValues and keeps one per topic in a single map, which Load fills from
 * stored texts and Arrive from arriving records. Arrive by topic finds the entry and hands a known
 * one to Arrive by place, which compares before it overwrites.
 */
#include "quavix/topic_values.h"
#include "quavix/aliases.h"
#include "quavix/payload.h"

#include <cstring>
#include <limits>
#include <utility>

using kestro::RedisRecord;

namespace {

// The change filter's equality: the value's bit pattern (a NaN equals the same NaN, 0 differs
// from -0) and the fields, not the time stamp.
bool SameValue(const TopicValue& a, const TopicValue& b) {
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.fields == b.fields;
}

}  // namespace

TopicValue TopicValue::Of(const RedisRecord& record) {
  // The map yields fields in key order, so "unit=kW,iv" and "iv,unit=kW" both become
  // ",iv=,unit=kW" and compare equal.
  TopicValue kept{record.value, record.timestamp, GoodQuality(record), std::string()};
  kestro::AppendFieldsText(record.fields, &kept.fields);
  return kept;
}

TopicValues::Arrival TopicValues::Arrive(const std::string& topic, const RedisRecord& record) {
  const auto [last, is_new] = last_.try_emplace(topic);
  // A new entry holds no record yet, so it is filled without asking the filter.
  if (is_new) {
    last->second = TopicValue::Of(record);
    return {true, std::numeric_limits<double>::quiet_NaN(), last->second, Place(last)};
  }
  return Arrive(Place(last), record);
}

TopicValues::Arrival TopicValues::Arrive(Place place, const RedisRecord& record) {
  TopicValue arriving = TopicValue::Of(record);
  TopicValue& last = place.entry_->second;
  const bool send = !change_filter_ || !SameValue(last, arriving);
  // Copied before the move below, because last refers to the entry being overwritten.
  const double previous_value = last.value;
  last = std::move(arriving);
  return {send, previous_value, last, place};
}

void TopicValues::Load(const std::map<std::string, std::string>& aliases, const ReadStored& read,
                       const LoadFailed& failed) {
  for (const auto& [channel, topic] : aliases) {
    if (IsChannelPattern(channel)) continue;
    try {
      std::string text;
      // The right side is evaluated before last_[topic], so a text that fails to parse leaves no
      // empty entry behind.
      if (read(channel, &text)) last_[topic] = TopicValue::Of(RedisRecord::Parse(text));
    } catch (const std::exception& e) {
      failed(channel, e);
    }
  }
}

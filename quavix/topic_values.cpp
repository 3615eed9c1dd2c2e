#include "quavix/topic_values.h"

#include <cstring>
#include <limits>
#include <utility>

using kestro::RedisRecord;

namespace {

// Redis glob characters: a pattern holding one is not a key.
bool IsPattern(const std::string& channel) { return channel.find_first_of("*?[\\") != std::string::npos; }

// The change filter's equality: the value's bit pattern (a NaN equals the same NaN, 0 differs
// from -0) and the fields, not the time stamp.
bool SameValue(const RedisRecord& a, const RedisRecord& b) {
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.fields == b.fields;
}

}  // namespace

TopicValues::Arrival TopicValues::Arrive(const std::string& topic, RedisRecord record) {
  const auto [last, is_new] = last_.try_emplace(topic);
  if (is_new) {
    last->second = std::move(record);
    return {true, std::numeric_limits<double>::quiet_NaN(), last->second, Place(last)};
  }
  return Arrive(Place(last), std::move(record));
}

TopicValues::Arrival TopicValues::Arrive(Place place, RedisRecord record) {
  RedisRecord& last = place.entry_->second;
  const bool send = !change_filter_ || !SameValue(last, record);
  const double previous_value = last.value;
  last = std::move(record);
  return {send, previous_value, last, place};
}

void TopicValues::Load(const std::map<std::string, std::string>& aliases, const ReadStored& read,
                       const LoadFailed& failed) {
  for (const auto& [channel, topic] : aliases) {
    if (IsPattern(channel)) continue;
    try {
      std::string text;
      if (read(channel, &text)) last_[topic] = RedisRecord::Parse(text);
    } catch (const std::exception& e) {
      failed(channel, e);
    }
  }
}

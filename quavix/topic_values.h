// The bridge's decisions about values, apart from Redis and MQTT: the last record of every MQTT
// topic, the change filter that says whether an arriving record is sent, what a general
// interrogation sends, and what loading the values stored in Redis at start puts in.
//
// A plain value owned by the Bridge and used on its event-loop thread only; no locking.
// Arrive never fails; Load reports every alias it could not load and goes on.
#pragma once

#include <kestro/redis_record.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>

// What the bridge keeps of a topic's last record: what its payload sends (value, time stamp,
// quality) and what the change filter compares (the value's bits and the fields, as one text).
// One string however many fields the record had, instead of a map node per field.
struct TopicValue {
  double value;
  int64_t timestamp;
  bool good_quality;   // none of "nt", "iv", "ov"
  std::string fields;  // AppendFieldsText of the record's fields

  static TopicValue Of(const kestro::RedisRecord& record);
};

class TopicValues {
 public:
  // change_filter false: every arriving record is sent.
  explicit TopicValues(bool change_filter = true) : change_filter_(change_filter) {}

  // Where a topic's last record is kept: taken from one arrival and handed to the next ones of
  // the topic, it spares them the look-up of the topic. Valid as long as this TopicValues (not
  // across an assignment to it).
  class Place {
   public:
    const std::string& topic() const { return entry_->first; }

   private:
    friend class TopicValues;
    explicit Place(std::map<std::string, TopicValue>::iterator entry) : entry_(entry) {}
    std::map<std::string, TopicValue>::iterator entry_;
  };

  struct Arrival {
    bool send;                          // false: unchanged, the filter holds it back
    double previous_value;              // the topic's last value before this one; NaN for none
    const TopicValue& last;             // what is kept of the arriving record, now the topic's last one
    Place place;                        // the topic's place
  };
  // Keeps the record as the topic's last one, whether sent or not, so a held-back value still
  // brings its time stamp into the next general interrogation. With the filter on, a record is
  // held back when the topic has one whose value has the same bit pattern and whose fields are
  // equal; time stamps are not compared.
  Arrival Arrive(const std::string& topic, const kestro::RedisRecord& record);
  // The same for the topic of place.
  Arrival Arrive(Place place, const kestro::RedisRecord& record);

  // Whether the topic has a last record.
  bool Knows(const std::string& topic) const { return last_.count(topic) != 0; }
  // The topic's last record; null when it has none.
  const TopicValue* Last(const std::string& topic) const {
    const auto entry = last_.find(topic);
    return entry == last_.end() ? nullptr : &entry->second;
  }

  // What a general interrogation sends: visit(topic, value) for every topic's last value, in
  // topic order. The change filter does not apply.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& entry : last_) visit(entry.first, entry.second);
  }

  // The stored text of a key: false when the store holds none. May throw.
  using ReadStored = std::function<bool(const std::string& key, std::string* text)>;
  using LoadFailed = std::function<void(const std::string& key, const std::exception& error)>;
  // For every alias (channel pattern -> topic) that names one key (no glob character), in key
  // order: the record stored under the key becomes the topic's last one. A key without a stored
  // text loads nothing, so no made-up value is ever sent. A read that throws or a text that is not
  // a record is handed to failed and loads nothing.
  void Load(const std::map<std::string, std::string>& aliases, const ReadStored& read,
            const LoadFailed& failed);

 private:
  bool change_filter_;
  std::map<std::string, TopicValue> last_;
};

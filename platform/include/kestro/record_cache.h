// Records held by key over a Redis client.
//
// Get(key, false) reads the key from Redis (GET), parses the text (RedisRecord::Parse) and holds
// the record; a key Redis does not have is held as the default record, and Found(key) tells the
// two apart. Set(key, record, log_count, publish) holds the record and writes its record text
// (SET key); with publish true it also PUBLISHes the text on the channel named by the key; with
// log_count N > 0 it also keeps the newest N texts in the list key + ":log".
//
// SET and PUBLISH run as one transaction: either both or neither.
//
// Errors: Get throws std::runtime_error when Redis cannot be reached (after the client's one
// reconnection attempt) or refuses a command, and lets the parse errors of RedisRecord::Parse
// through. Set answers such failures by its SetResult, which says what it wrote; it throws only
// std::invalid_argument for a record RecordText cannot write (then nothing was sent).
//
// Thread safety: used on the client's event-loop thread only. Owned by the daemon; the client must
// outlive it.
#pragma once

#include <kestro/redis_client.h>
#include <kestro/redis_record.h>

#include <map>
#include <string>

namespace kestro {

// What a Set wrote to Redis.
struct [[nodiscard]] SetResult {
  enum class Written {
    kAll,         // the record stored (and published), its log list kept; the record is held
    kRecordOnly,  // the record stored (and published) and held, but its log list failed
    kNothing,     // neither stored nor published; the record held before is held still
  };
  Written written = Written::kAll;
  std::string error;  // why not all was written ("Cannot store record <key>: ..."); empty for kAll

  bool record_stored() const { return written != Written::kNothing; }
};

class RecordCacheBase {
 public:
  virtual ~RecordCacheBase() = default;
  virtual RedisRecord& Get(const std::string& key, bool cached_only) = 0;
  virtual SetResult Set(const std::string& key, const RedisRecord& record, int log_count, bool publish) = 0;
};

class RecordCache : public RecordCacheBase {
 public:
  explicit RecordCache(redis::Client& client) : client_(client) {}

  // cached_only false: read from Redis as above. cached_only true: the record held now (the
  // default record when none is held), without a round trip.
  RedisRecord& Get(const std::string& key, bool cached_only) override;
  SetResult Set(const std::string& key, const RedisRecord& record, int log_count, bool publish) override;

  // Whether the last read of key from Redis found it (false when never read).
  bool Found(const std::string& key) const;

 private:
  struct Entry {
    RedisRecord record;
    bool found = false;
  };
  redis::Client& client_;
  std::map<std::string, Entry> entries_;
};

}  // namespace kestro

// AlarmContainer: the alarm events of this device as they arrive on the Redis pattern
// "alarm/<duid>/*", each turned at once into its JSON document, and written one file per event
// (named by archive_names.h, index 0, 1, 2 within a pass) into the alarm folder by the alarm
// archive timer and once more at stop. No size limit, no early archive.
//
// A file is written and synced in run_dir, then moved into the folder. A file that could not be
// moved stays in run_dir and is moved by the next Archive (and by the constructor, for leftovers
// of an earlier run); an event whose file cannot be written stays queued.
//
// Owned by TessmerWiring; used on the event-loop thread only. No lock.
#pragma once

#include "tessmer/container.h"

#include <kestro/redis_record.h>

#include <deque>
#include <string>

class AlarmContainer : public Container {
 public:
  static const std::string archive_prefix;  // "alarm-log-"

  // Prepares the folders (Container), then moves alarm archives left in run_dir into the folder.
  AlarmContainer(const std::string& folder, int limit, unsigned long long duid);

  // Turns the record text into the event document and queues it. Throws the parser's exception
  // for text that is not a record and boost::bad_lexical_cast for an "active" field that is not
  // an integer; nothing is queued then.
  void Push(int id, const std::string& message) override;
  int LogCount() override { return static_cast<int>(alarms.size()); }
  void Archive() override;

  // Moves alarm archives found in run_dir (from a failed move or an earlier run).
  void RetryLeftovers();

  // The event document as the compact JSON writer gives it, ending in a line feed:
  // {"alarmsTrigger":{"aid":"5","starts":"900","description":"Pump 1 failed"}}
  static std::string EventDocument(int id, const kestro::RedisRecord& record);

 private:
  [[maybe_unused]] int limit;  // alarm_upload_limit: kept, not consulted
  std::deque<std::string> alarms;
};

// Callback of the alarm pattern subscription: the alarm id is the number after the channel's
// last "/" (as std::stoi reads it, which throws when there is none); a channel without "/" is
// ignored.
void AlarmSubscribeCallback(const std::string& channel, const std::string& message,
                            Container* container);

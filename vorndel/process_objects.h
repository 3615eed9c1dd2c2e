// vorndel's process-wide objects, built during static initialisation in this order and destroyed
// at process exit in reverse: the event loop, the Redis client of the record cache ("vorndel-cache",
// also used for the existence queries of start-up) and the record cache of the alarm state records.
// The alarm counters for the status are built with them. Used by the main thread only (which runs
// the event loop).
#pragma once

#include <kestro/record_cache.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>

extern boost::asio::io_service io;
extern kestro::redis::Client redis_client;
extern kestro::RecordCache cache;

// Since start: source records evaluated, changes of state stored, changes Redis did not store.
struct AlarmCounts {
  unsigned long long records = 0;
  unsigned long long changes = 0;
  unsigned long long not_stored = 0;
};
extern AlarmCounts alarm_counts;

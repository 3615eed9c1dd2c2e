// vorndel's process-wide objects, built during static initialisation in this order and destroyed
// at process exit in reverse: the event loop, the Redis client of the record cache ("vorndel-cache",
// also used for the existence queries of start-up), the record cache of the alarm state records,
// the store of the alarm changes over it, and the alarm counters for the status. Used by the main
// thread only (which runs the event loop).
#pragma once

#include "vorndel/change_store.h"

#include <kestro/record_cache.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>

extern boost::asio::io_service io;
extern kestro::redis::Client redis_client;
extern kestro::RecordCache cache;
extern ChangeStore change_store;

// Since start: source records evaluated, changes of state decided.
struct AlarmCounts {
  unsigned long long records = 0;
  unsigned long long changes = 0;
};
extern AlarmCounts alarm_counts;

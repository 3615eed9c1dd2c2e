/*
 * Defines the shared objects, each placed after those its constructor refers to.
 */
#include "vorndel/process_objects.h"

boost::asio::io_service io;
kestro::redis::Client redis_client(io, "vorndel-cache");
kestro::RecordCache cache(redis_client);
ChangeStore change_store(io, redis_client, cache);
AlarmCounts alarm_counts;

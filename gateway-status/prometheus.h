// The daemons' status in the Prometheus text exposition format (version 0.0.4), for a node
// exporter's text-file collector or any scraper:
//   gateway_redis_up                                   1 when Redis answered
//   gateway_daemon_up{daemon}                          1 when the status is fresh (ok or degraded)
//   gateway_daemon_state{daemon,state}                 1 for the daemon's state, 0 for the others
//   gateway_daemon_status_age_seconds{daemon}          age of the status hash
//   gateway_daemon_start_time_seconds{daemon}          when the daemon started (Unix time)
//   gateway_daemon_info{daemon,version}                1
//   gateway_<daemon>_<counter>_total{daemon}           each counter of the hash
//   gateway_<daemon>_<gauge>{daemon}                   each level of the hash (files waiting, ...)
//   gateway_<daemon>_<last_...>_timestamp_seconds{daemon}  each "last_..." time (0: never)
// Every sample of a daemon carries its label; a missing daemon has only up and state.
// Pure: the hashes and the time come in, text goes out.
#pragma once

#include "gateway-status/status_table.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace gateway_status {

void PrintPrometheus(const std::vector<DaemonStatus>& statuses, std::int64_t now_ms,
                     std::ostream& out);
// Redis could not be reached: gateway_redis_up 0 and every daemon down, state unknown.
void PrintPrometheusUnreachable(const std::vector<std::string>& daemons, std::ostream& out);

}  // namespace gateway_status

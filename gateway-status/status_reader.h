// Reads the daemons' status hashes from the gateway's Redis (<kestro/gateway_redis.h>), all in
// one round trip. Used by gateway-status's main thread.
#pragma once

#include "gateway-status/status_table.h"

#include <string>
#include <vector>

namespace gateway_status {

// The status of each daemon in order (empty fields where there is no hash); false with *error
// set when Redis cannot be reached or answers with an error.
bool ReadStatuses(const std::vector<std::string>& daemons, std::vector<DaemonStatus>* statuses,
                  std::string* error);

}  // namespace gateway_status

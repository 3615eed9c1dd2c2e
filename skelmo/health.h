// skelmo's health for its status hash: degraded while its last request failed, with the reason.
//
// Pure. Called by the status collect function on the event-loop thread.
#pragma once

#include "skelmo/ping.h"

#include <kestro/status_health.h>

kestro::status::Health SkelmoHealth(const PingCounts& counts);

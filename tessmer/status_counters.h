// tessmer's status hash (<kestro/status_writer.h>): its counters (values received, invalid and
// archived, archives written, and per archive kind the uploads accepted, refused and failed, the
// files dropped, the files and bytes waiting in the folder and the time of the last accepted
// upload) and its health (tessmer/health.h) from the same facts.
//
// Owned by main; Add is called by the status writer on the main thread and reads the containers
// there, the uploaders' atomic counters and the subscriber's state.
#pragma once

#include "tessmer/health.h"
#include "tessmer/wiring.h"

#include <kestro/redis_client.h>
#include <kestro/status_writer.h>

class TessmerStatus {
 public:
  TessmerStatus(const TessmerWiring& wiring, const kestro::redis::Client& subscriber,
                int interval_sec)
      : wiring_(wiring), subscriber_(subscriber), judge_(interval_sec * 1000LL) {}

  void Add(kestro::status::Fields& fields);

 private:
  const TessmerWiring& wiring_;
  const kestro::redis::Client& subscriber_;
  tessmer::HealthJudge judge_;
};

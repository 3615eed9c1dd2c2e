// tessmer's counters for its status hash (<kestro/status_writer.h>): values received, invalid and
// archived, archives written, and per archive kind the uploads accepted, refused and failed, the
// files dropped, the files and bytes waiting in the folder and the time of the last accepted
// upload.
//
// Called by the status writer on the main thread; reads the containers there and the uploaders'
// atomic counters.
#pragma once

#include "tessmer/wiring.h"

#include <kestro/status_writer.h>

void AddTessmerStatus(const TessmerWiring& wiring, kestro::status::Fields& fields);

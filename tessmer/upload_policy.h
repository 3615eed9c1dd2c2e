// UploadPolicy: what one archive kind brings to the upload cycle that both uploaders share
// (UploadWorker): which names it takes up and where their device identifier is, the request that
// posts one file, and which body of a 2xx answer accepts it. TagUploadPolicy and
// AlarmUploadPolicy are the two kinds.
//
// What an answer's status means for the file sent is the same for both kinds (ClassOfStatus).
//
// Owned by the UploadWorker that runs it; called on its worker thread only. A policy holds only
// what it was constructed with, so it needs no lock.
#pragma once

#include "tessmer/archive_names.h"

#include <kestro/url_check.h>

#include <atomic>
#include <string>

namespace tessmer {

class UploadConnection;

enum class StatusClass {
  kSuccess,       // 2xx: the body decides
  kRefused,       // a 4xx that refuses this file: it is dropped, never sent again
  kNotAboutFile,  // a 4xx about the request, the account or the endpoint (credentials, URL,
                  // an endpoint gone, a proxy's size limit, rate limit): the file is kept and the
                  // cycle ends, as for a server failure
  kFailed,        // any other status: the file is kept and the cycle ends
};

StatusClass ClassOfStatus(long status);
// What a kNotAboutFile status usually means, for the log ("" for any other status).
const char* UsualCause(long status);

// What became of one file's upload.
enum class UploadOutcome {
  kAccepted,  // a 2xx status with a body that accepts it: deleted
  kDropped,   // refused (StatusClass::kRefused): deleted, never sent again
  kRefused,   // a 2xx status with a body that does not accept it: kept, the cycle ends
  kFailed,    // the file could not be read, another status (a kNotAboutFile 4xx too) or a
              // transfer error: kept, the cycle ends
};

// True when the file is done with and is to be deleted.
inline bool DoneWith(UploadOutcome outcome) {
  return outcome == UploadOutcome::kAccepted || outcome == UploadOutcome::kDropped;
}

class UploadPolicy {
 public:
  virtual ~UploadPolicy() = default;

  virtual const ArchiveNamePattern& Names() const = 0;
  // Posts the file at path for the device over the uploader's connection; a transfer in progress
  // ends (kFailed) within a second of stop becoming true.
  virtual UploadOutcome Upload(const std::string& path, long long duid, UploadConnection& connection,
                               const std::atomic<bool>& stop) const = 0;
  virtual bool Accepts(const std::string& body) const = 0;
  // Where the files go, as the log names it (EndpointForLog).
  virtual std::string Endpoint() const = 0;
};

using kestro::EndpointForLog;

}  // namespace tessmer

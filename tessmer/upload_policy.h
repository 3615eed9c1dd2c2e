// UploadPolicy: what one archive kind brings to the upload cycle that both uploaders share
// (UploadWorker): which names it takes up and where their device identifier is, the request that
// posts one file, and which body of a 2xx answer accepts it. TagUploadPolicy and
// AlarmUploadPolicy are the two kinds.
//
// Owned by the UploadWorker that runs it; called on its worker thread only. A policy holds only
// what it was constructed with, so it needs no lock.
#pragma once

#include "tessmer/archive_names.h"

#include <string>

namespace tessmer {

// What became of one file's upload.
enum class UploadOutcome {
  kAccepted,  // a 2xx status with a body that accepts it: deleted
  kDropped,   // refused with a 4xx status: deleted, never sent again
  kRefused,   // a 2xx status with a body that does not accept it: kept, the cycle ends
  kFailed,    // the file could not be read, another status or a transfer error: kept, the cycle ends
};

// True when the file is done with and is to be deleted.
inline bool DoneWith(UploadOutcome outcome) {
  return outcome == UploadOutcome::kAccepted || outcome == UploadOutcome::kDropped;
}

class UploadPolicy {
 public:
  virtual ~UploadPolicy() = default;

  virtual const ArchiveNamePattern& Names() const = 0;
  // Posts the file at path for the device.
  virtual UploadOutcome Upload(const std::string& path, long long duid) const = 0;
  virtual bool Accepts(const std::string& body) const = 0;
};

}  // namespace tessmer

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

class UploadPolicy {
 public:
  virtual ~UploadPolicy() = default;

  virtual const ArchiveNamePattern& Names() const = 0;
  // Posts the file at path for the device; true when it is done with (accepted, or refused with a
  // 4xx status) and is to be deleted, false when it stays and the cycle ends.
  virtual bool Upload(const std::string& path, long long duid) const = 0;
  virtual bool Accepts(const std::string& body) const = 0;
};

}  // namespace tessmer

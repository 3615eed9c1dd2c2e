// AlarmUploadPolicy: alarm archives (AlarmArchivePattern, one event each) go out as the raw
// request body with the header lines "X-Duid: <id>" and "X-Api-Key: <key>", in that order; the
// server accepts one with a body that is one JSON value nested at most 64 deep, as a deeper one
// would exhaust the reader's stack. The API key is sent in its header line only, never logged.
//
// Owned by AlarmUploadThread's worker; used on its thread (see upload_policy.h).
#pragma once

#include "tessmer/upload_policy.h"

#include <string>

namespace tessmer {

class AlarmUploadPolicy : public UploadPolicy {
 public:
  AlarmUploadPolicy(const std::string& url, int timeout_ms, const std::string& api_key);

  const ArchiveNamePattern& Names() const override { return names_; }
  UploadOutcome Upload(const std::string& path, long long duid, UploadConnection& connection,
                       const std::atomic<bool>& stop) const override;
  // Logs why a body is refused at debug level.
  bool Accepts(const std::string& body) const override;
  std::string Endpoint() const override { return EndpointForLog(url_); }

 private:
  ArchiveNamePattern names_;
  std::string api_key_;
  std::string url_;
  int timeout_ms_;
};

}  // namespace tessmer

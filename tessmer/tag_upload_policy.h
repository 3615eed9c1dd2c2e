// TagUploadPolicy: tag archives (TagArchivePattern) go out as a multipart form with the fields
// "duid" and "file" (the archive streamed from disk under its base name), with the given header
// lines; the server accepts one with the body "1" exactly.
//
// Owned by UploadThread's worker; used on its thread (see upload_policy.h).
#pragma once

#include "tessmer/upload_policy.h"

#include <list>
#include <string>

namespace tessmer {

class TagUploadPolicy : public UploadPolicy {
 public:
  TagUploadPolicy(const std::string& url, int timeout_ms, const std::list<std::string>& header_lines);

  const ArchiveNamePattern& Names() const override { return names_; }
  UploadOutcome Upload(const std::string& path, long long duid, UploadConnection& connection,
                       const std::atomic<bool>& stop) const override;
  bool Accepts(const std::string& body) const override;
  std::string Endpoint() const override { return EndpointForLog(url_); }

 private:
  ArchiveNamePattern names_;
  std::list<std::string> header_lines_;
  std::string url_;
  int timeout_ms_;
};

}  // namespace tessmer

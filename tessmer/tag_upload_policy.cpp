/*
 * Sends one tag archive as a multipart form and judges the reply. Upload first checks that the
 * file opens, then gives PostArchive two callbacks: one puts the form on the request, the other
 * passes the reply body to Accepts.
 */
#include "tessmer/tag_upload_policy.h"

#include "tessmer/archive_post.h"

#include <curlpp/Form.hpp>
#include <curlpp/Options.hpp>

namespace tessmer {

TagUploadPolicy::TagUploadPolicy(const std::string& url, int timeout_ms,
                                 const std::list<std::string>& header_lines)
    : names_(TagArchivePattern()), header_lines_(header_lines), url_(url), timeout_ms_(timeout_ms) {}

UploadOutcome TagUploadPolicy::Upload(const std::string& path, long long duid, UploadConnection& connection,
                                     const std::atomic<bool>& stop) const {
  // The library streams the file from disk; opening it here only proves that it can be read.
  if (!OpenArchive(path)) return UploadOutcome::kFailed;
  // The form callback holds id and path by reference, so it must not be called after Upload has
  // returned.
  const std::string id = std::to_string(duid);
  return PostArchive(
      path, connection, stop, header_lines_, url_, timeout_ms_,
      [&](curlpp::Easy& request) {
        curlpp::Forms form;
        form.push_back(new curlpp::FormParts::Content("duid", id));
        form.push_back(new curlpp::FormParts::File("file", path));
        request.setOpt(curlpp::options::HttpPost(form));
      },
      [this](const std::string& body) { return Accepts(body); });
}

bool TagUploadPolicy::Accepts(const std::string& body) const { return body == "1"; }

}  // namespace tessmer

/*
 * Sends one archive as an HTTP POST and turns the result into an UploadOutcome. The caller
 * supplies the request body through set_body and judges a successful answer through accept_body;
 * the class of the status code settles the other answers. Errors derived from std::exception, from
 * set-up to transfer, are logged and become kFailed instead of leaving PostArchive.
 */
#include "tessmer/archive_post.h"
#include "tessmer/log_prefix.h"
#include "tessmer/upload_policy.h"

#include <kestro/log.h>
#include <kestro/log_text.h>

#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>

#include <algorithm>
#include <exception>
#include <mutex>

namespace tessmer {

namespace {
// More of a response body than this is dropped: no answer the uploaders accept is that long.
constexpr std::size_t kMaxResponseBody = 1 << 20;
}  // namespace

// Callers that arrive during the set-up wait for it to finish. If it throws, the flag stays unset
// and the next call tries again.
void InitTransferLibrary() {
  static std::once_flag once;
  // Never released: the library stays set up until the process ends, so no thread can tear it
  // down while the other one transfers.
  std::call_once(once, [] { curlpp::initialize(CURL_GLOBAL_ALL); });
}

std::ifstream OpenArchive(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    KLOG(3, kTessmerPrefix) << "Could not load file: " << path;
  else
    KLOG(6, kTessmerPrefix) << "Uploading file: " << path;
  return file;
}

UploadOutcome PostArchive(const std::string& path, const std::list<std::string>& header_lines,
                 const std::string& url, int timeout_ms,
                 const std::function<void(curlpp::Easy&)>& set_body,
                 const std::function<bool(const std::string& body)>& accept_body) {
  try {
    InitTransferLibrary();
    // Declared before request so that it outlives it: the write callback holds a reference to it.
    std::string body;
    curlpp::Easy request;
    request.setOpt(curlpp::options::HttpHeader(header_lines));
    request.setOpt(curlpp::options::Url(url));
    request.setOpt(curlpp::options::Timeout(timeout_ms / 1000));
    // Keeps libcurl from using signals for time-outs, which do not suit a process with several
    // threads.
    request.setOpt(curlpp::options::NoSignal(true));
    request.setOpt(curlpp::options::Post(true));
    // Called before the write callback and the TLS checks are set, so those settings override
    // anything set_body chose for them.
    set_body(request);
    request.setOpt(curlpp::options::WriteFunction([&body](char* data, size_t size, size_t count) {
      // The full count is returned even when the cap drops bytes, because libcurl takes a smaller
      // one as a write error and aborts. With 1,048,000 bytes held, a chunk of 16,384 adds only
      // 576. The inner min keeps the unsigned subtraction from wrapping.
      size_t bytes = size * count;
      body.append(data, std::min(bytes, kMaxResponseBody - std::min(body.size(), kMaxResponseBody)));
      return bytes;
    }));
    request.setOpt(curlpp::options::SslVerifyPeer(true));
    request.setOpt(curlpp::options::SslVerifyHost(2L));
    request.perform();
    long status = 0;
    curlpp::InfoTypeConverter<long>::get(request, CURLINFO_RESPONSE_CODE, status);

    const StatusClass kind = ClassOfStatus(status);
    if (kind == StatusClass::kSuccess) {
      KLOG(7, kTessmerPrefix) << "Response (" << status << "): " << kestro::log::PeerText(body);
      return accept_body(body) ? UploadOutcome::kAccepted : UploadOutcome::kRefused;
    }
    KLOG(3, kTessmerPrefix) << "Response (" << status << "): " << kestro::log::PeerText(body);
    if (kind == StatusClass::kRefused) {
      KLOG(4, kTessmerPrefix) << "Dropped file: " << path << " (status " << status << ")";
      return UploadOutcome::kDropped;
    }
    // This class only adds a log line; the outcome is kFailed, as for any class not handled above.
    if (kind == StatusClass::kNotAboutFile)
      KLOG(3, kTessmerPrefix) << "Kept file: " << path << " (status " << status << ": "
                              << UsualCause(status) << ")";
    return UploadOutcome::kFailed;
  } catch (const std::exception& error) {
    KLOG(3, kTessmerPrefix) << error.what();
    return UploadOutcome::kFailed;
  }
}

}  // namespace tessmer

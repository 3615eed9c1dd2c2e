#include "tessmer/archive_post.h"
#include "tessmer/log_prefix.h"
#include "tessmer/upload_policy.h"

#include <kestro/http_protocols.h>
#include <kestro/log.h>
#include <kestro/log_text.h>

#include <curlpp/Exception.hpp>
#include <curlpp/Options.hpp>
#include <curlpp/cURLpp.hpp>

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace tessmer {

namespace {

// What libcurl's callbacks see of one transfer. They are called from C: nothing is thrown
// through them.
struct Transfer {
  explicit Transfer(const std::atomic<bool>& stop_flag) : stop(stop_flag) {}
  const std::atomic<bool>& stop;
  std::string body;
  std::uint64_t received = 0;  // of the body, also what was refused
  std::uint64_t header_bytes = 0;
  bool header_done = false;  // the blank line after the header lines came
  bool too_long = false;
  bool stopped = false;
  // libcurl's text of a failure. The reset before each request drops the buffer that curlpp set
  // on its handle, whose text then belongs to an earlier transfer, so each request sets this one.
  char error[CURL_ERROR_SIZE] = {};
};

// Taking fewer bytes than offered ends the transfer (CURLE_WRITE_ERROR).
size_t CollectBody(char* data, size_t size, size_t count, void* target) noexcept {
  auto* transfer = static_cast<Transfer*>(target);
  const size_t bytes = size * count;
  transfer->received += bytes;
  if (bytes > kMaxResponseBody - transfer->body.size()) {
    transfer->too_long = true;
    return 0;
  }
  try {
    transfer->body.append(data, bytes);
  } catch (...) {
    return 0;
  }
  return bytes;
}

// Each header line of the answer, the status line and the blank line after the last included.
size_t SeeHeaderLine(char* data, size_t size, size_t count, void* target) noexcept {
  auto* transfer = static_cast<Transfer*>(target);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) transfer->header_done = false;  // also after a 100 Continue
  if (line == "\r\n" || line == "\n") transfer->header_done = true;
  transfer->header_bytes += bytes;
  return bytes;
}

// Called at least ten times a second (UploadConnection::Perform); non-zero ends the transfer
// (CURLE_ABORTED_BY_CALLBACK).
int CheckStop(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* transfer = static_cast<Transfer*>(target);
  transfer->stopped = transfer->stop.load();
  return transfer->stopped ? 1 : 0;
}

void Require(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw std::runtime_error(std::string(what) + ": " + curl_easy_strerror(code));
}

// Sets what curlpp has no option for on the handle underneath.
void SetTransferCallbacks(curlpp::Easy& request, Transfer* transfer) {
  CURL* handle = request.getHandle();
  Require(kestro::LimitToHttp(handle), "Could not limit the transfer to http and https");
  Require(kestro::TrustSystemCertificateFolder(handle), "Could not set the trusted certificates");
  Require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectBody), "Could not set the answer's sink");
  Require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(transfer)), "Could not set the answer's sink");
  Require(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &SeeHeaderLine), "Could not set the header check");
  Require(curl_easy_setopt(handle, CURLOPT_HEADERDATA, static_cast<void*>(transfer)), "Could not set the header check");
  Require(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CheckStop), "Could not set the stop check");
  Require(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(transfer)), "Could not set the stop check");
  Require(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L), "Could not set the stop check");
  Require(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer->error), "Could not set the error buffer");
}

long ResponseCode(const curlpp::Easy& request) {
  long status = 0;
  curl_easy_getinfo(request.getHandle(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// What the line of a failed upload ends with: where it went (without credentials) and what became
// of the file: "; https://cloud.example/tags; tag-log-....csv.gz kept for the next cycle".
std::string Fate(const std::string& url, const std::string& path, bool kept) {
  return "; " + EndpointForLog(url) + "; " + path.substr(path.rfind('/') + 1) +
         (kept ? " kept for the next cycle" : " dropped");
}

// Why a transfer that libcurl ended failed, as one log line: the library's own text where it gave
// one; else its code's text and where the answer was, since the code alone can mislead (a header
// line over libcurl's limit of 100 KiB fails as "Out of memory").
void LogTransferError(const std::string& url, const std::string& path, const curlpp::Easy& request,
                      const Transfer& transfer, CURLcode code) {
  if (transfer.stopped) {
    KLOG(6, kTessmerPrefix) << "Upload of " << path << " stopped: the uploader stops; file kept";
    return;
  }
  if (transfer.too_long) {
    KLOG(3, kTessmerPrefix) << "Answer (" << ResponseCode(request) << ") longer than " << kMaxResponseBody
                            << " bytes: transfer stopped after " << transfer.received << " bytes; file kept: "
                            << path << Fate(url, path, true);
    return;
  }
  if (transfer.error[0] != '\0') {
    KLOG(3, kTessmerPrefix) << transfer.error << Fate(url, path, true);
    return;
  }
  std::string where;
  if (transfer.header_bytes > 0 && !transfer.header_done)
    where = " while reading the answer's header lines, " + std::to_string(transfer.header_bytes) +
            " bytes of them taken (libcurl takes a line of up to 100 KiB)";
  else if (transfer.header_done)
    where = " while reading the answer's body";
  KLOG(3, kTessmerPrefix) << "Transfer failed: " << curl_easy_strerror(code) << " (libcurl error "
                          << static_cast<int>(code) << ")" << where << Fate(url, path, true);
}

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

UploadOutcome PostArchive(const std::string& path, UploadConnection& connection,
                 const std::atomic<bool>& stop,
                 const std::list<std::string>& header_lines,
                 const std::string& url, int timeout_ms,
                 const std::function<void(curlpp::Easy&)>& set_body,
                 const std::function<bool(const std::string& body)>& accept_body) {
  Transfer transfer(stop);
  try {
    InitTransferLibrary();
    curlpp::Easy& request = connection.NextRequest();
    CURLcode code = CURLE_OK;
    try {
      // Without "Expect:" libcurl asks for a 100 Continue before a body of 1 MiB or more and waits
      // a second for it where a proxy or server ignores the question.
      std::list<std::string> lines = header_lines;
      lines.emplace_back("Expect:");
      request.setOpt(curlpp::options::HttpHeader(lines));
      request.setOpt(curlpp::options::Url(url));
      request.setOpt(curlpp::options::Timeout(timeout_ms / 1000));
      request.setOpt(curlpp::options::NoSignal(true));
      request.setOpt(curlpp::options::Post(true));
      set_body(request);
      SetTransferCallbacks(request, &transfer);
      request.setOpt(curlpp::options::SslVerifyPeer(true));
      request.setOpt(curlpp::options::SslVerifyHost(2L));
      code = connection.Perform(request);
    } catch (const curlpp::LibcurlRuntimeError& error) {
      code = error.whatCode();
    }
    if (code != CURLE_OK) {
      LogTransferError(url, path, request, transfer, code);
      connection.Close();
      return UploadOutcome::kFailed;
    }
    const long status = ResponseCode(request);
    const std::string& body = transfer.body;

    const StatusClass kind = ClassOfStatus(status);
    if (kind == StatusClass::kSuccess) {
      KLOG(7, kTessmerPrefix) << "Response (" << status << "): " << kestro::log::PeerText(body);
      if (accept_body(body)) return UploadOutcome::kAccepted;
      KLOG(3, kTessmerPrefix) << "Answer (" << status << ") does not accept the file: "
                              << kestro::log::PeerText(body) << Fate(url, path, true);
      return UploadOutcome::kRefused;
    }
    KLOG(3, kTessmerPrefix) << "Response (" << status << "): " << kestro::log::PeerText(body)
                            << Fate(url, path, kind != StatusClass::kRefused);
    if (kind == StatusClass::kRefused) {
      KLOG(4, kTessmerPrefix) << "Dropped file: " << path << " (status " << status << ")";
      return UploadOutcome::kDropped;
    }
    if (kind == StatusClass::kNotAboutFile)
      KLOG(3, kTessmerPrefix) << "Kept file: " << path << " (status " << status << ": "
                              << UsualCause(status) << ")";
    return UploadOutcome::kFailed;
  } catch (const std::exception& error) {
    connection.Close();
    const std::string text = error.what();
    KLOG(3, kTessmerPrefix) << (text.empty() ? "Transfer failed" : text) << Fate(url, path, true);
    return UploadOutcome::kFailed;
  }
}

}  // namespace tessmer

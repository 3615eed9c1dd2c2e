// One archive upload request over libcurl (curlpp): the settings both upload policies share (URL,
// only http and https, the whole-transfer timeout in seconds, POST, no "Expect: 100-continue",
// collection of the response body, TLS verified against the system's certificate folder), one
// transfer per attempt on the uploader's kept connection (UploadConnection), which a failed
// transfer closes, ended as soon as the answer passes
// kMaxResponseBody or a stop is asked for, and the judgement of its status code and body by ClassOfStatus
// (upload_policy.h): a 2xx status is accepted when accept_body says so, a 4xx that refuses the
// file is done with (the file is dropped, never sent again), a 4xx that says nothing about the
// file, any other status and a transfer error (no connection, time-out, rejected certificate)
// fail. Each outcome is logged with the status and body or the error's text; header lines are
// sent as given and never logged.
//
// Called on the uploader threads, both at once; the library's process-wide set-up is made once.
#pragma once

#include "tessmer/upload_connection.h"
#include "tessmer/upload_policy.h"

#include <curlpp/Easy.hpp>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <functional>
#include <list>
#include <string>

namespace tessmer {

// No answer the uploaders accept is longer; a longer one ends the transfer, the file is kept.
constexpr std::size_t kMaxResponseBody = 1 << 20;

// libcurl's process-wide initialisation, done once however many threads call it at once.
void InitTransferLibrary();

// The archive opened for reading (binary), the upload of it logged; when it cannot be opened,
// that is logged and the stream returned is not open.
std::ifstream OpenArchive(const std::string& path);

// What became of the file at path; a file refused (ClassOfStatus) is dropped, which is logged as
// a warning with the path and the status; a kept one is logged with the status's usual cause.
// The transfer ends (kFailed) within a second of stop becoming true. The request goes over the
// connection's open connection when the server kept it; a failed transfer closes it.
UploadOutcome PostArchive(const std::string& path, UploadConnection& connection,
                 const std::atomic<bool>& stop,
                 const std::list<std::string>& header_lines,
                 const std::string& url, int timeout_ms,
                 const std::function<void(curlpp::Easy&)>& set_body,
                 const std::function<bool(const std::string& body)>& accept_body);

}  // namespace tessmer

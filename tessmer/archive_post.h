// One archive upload request over libcurl (curlpp): the settings both upload policies share (URL,
// the whole-transfer timeout in seconds, POST, collection of the response body, verified TLS),
// one transfer per attempt, and the judgement of its status code and body: a 2xx status is
// accepted when accept_body says so, a 4xx status is done with (the file is dropped, never sent
// again), any other status and a transfer error (no connection, time-out, rejected certificate)
// fail. Each outcome is logged with the status and body or the error's text; header lines are
// sent as given and never logged.
//
// Called on the uploader threads, both at once; the library's process-wide set-up is made once.
#pragma once

#include "tessmer/upload_policy.h"

#include <curlpp/Easy.hpp>

#include <fstream>
#include <functional>
#include <list>
#include <string>

namespace tessmer {

// libcurl's process-wide initialisation, done once however many threads call it at once.
void InitTransferLibrary();

// The archive opened for reading (binary), the upload of it logged; when it cannot be opened,
// that is logged and the stream returned is not open.
std::ifstream OpenArchive(const std::string& path);

// What became of the file at path; a file refused with a 4xx status (dropped) is logged as a
// warning with the path and the status.
UploadOutcome PostArchive(const std::string& path, const std::list<std::string>& header_lines,
                 const std::string& url, int timeout_ms,
                 const std::function<void(curlpp::Easy&)>& set_body,
                 const std::function<bool(const std::string& body)>& accept_body);

}  // namespace tessmer

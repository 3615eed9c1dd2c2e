// One archive upload request over libcurl (curlpp): the settings both uploaders share (URL, the
// whole-transfer timeout in seconds, POST, collection of the response body, verified TLS), one
// transfer per attempt, and the judgement of its status code and body:
//   2xx: "Response (code): body" at debug level; accepted when accept_body(body) says so;
//   4xx: the same text at error level; done with (the file is dropped, never sent again);
//   any other status: the same text at error level; failed.
// A transfer error (no connection, time-out, rejected certificate) logs its text at error level
// and fails. Header lines are sent as given and never logged.
//
// Called on the uploader threads, both at once; the library's process-wide set-up is made once.
#pragma once

#include <curlpp/Easy.hpp>

#include <functional>
#include <list>
#include <string>

namespace tessmer {

// libcurl's process-wide initialisation, done once however many threads call it at once.
void InitTransferLibrary();

// True when the file is done with (accepted, or refused with a 4xx status).
bool PostArchive(const std::list<std::string>& header_lines, const std::string& url, int timeout_ms,
                 const std::function<void(curlpp::Easy&)>& set_body,
                 const std::function<bool(const std::string& body)>& accept_body);

}  // namespace tessmer

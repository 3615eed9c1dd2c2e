// UploadConnection: the one libcurl request object an uploader keeps while the files of a cycle
// go out, so that consecutive uploads share its open connection (HTTP keep-alive) and TLS
// session instead of a new TCP connection and handshake per file. Each upload starts from the
// handle reset to libcurl's defaults (curl_easy_reset keeps the session ID cache; the connection
// stays in the cache of the multi handle that runs the transfers), so no option of one request is
// left for the next. A failed transfer and the end of a cycle close it: a connection in an
// unknown state is never used again, and none is held open through the wait between cycles.
//
// Owned by UploadWorker; used on its worker thread only.
#pragma once

#include <curl/curl.h>
#include <curlpp/Easy.hpp>

#include <memory>

namespace tessmer {

class UploadConnection {
 public:
  UploadConnection() = default;
  ~UploadConnection() { Close(); }
  UploadConnection(const UploadConnection&) = delete;
  UploadConnection& operator=(const UploadConnection&) = delete;

  // The request object for the next upload, every option at libcurl's default; made on first use
  // and after Close.
  curlpp::Easy& NextRequest();
  // Runs the transfer of request (from NextRequest) to its end over the kept connection. The
  // request's progress callback is called at least ten times a second, also while nothing moves,
  // so a stop it sees ends the transfer soon.
  CURLcode Perform(curlpp::Easy& request);
  // Closes the connection, if one is open, and frees the handles with their TLS state.
  void Close();

 private:
  std::unique_ptr<curlpp::Easy> request_;
  CURLM* transfers_ = nullptr;
};

}  // namespace tessmer

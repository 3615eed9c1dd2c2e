// A small HTTP client for one URL (libcurl underneath).
//
// Post sends one POST of a body with a content type and waits for the answer, at most timeout_ms
// milliseconds for the whole exchange. TLS peers are verified (certificate and host name).
// Post returns true with the response body in *response when the exchange succeeded with an HTTP
// status from 200 to 299; false otherwise, with *response describing the failure: the transfer
// library's error text, or "HTTP status " and the code, then the body.
//
// Thread safety: one client per thread; clients in different threads may run at once.
#pragma once

#include <string>

namespace kestro {

class HttpClient {
 public:
  HttpClient(std::string url, long timeout_ms);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Post(const std::string& body, std::string* response, const std::string& content_type);

 private:
  std::string url_;
  long timeout_ms_;
};

}  // namespace kestro

// A small HTTP client for one URL (libcurl underneath).
//
// Post sends one POST of a body with a content type and waits for the answer, at most timeout_ms
// milliseconds for the whole exchange. TLS peers are verified (certificate and host name, against
// the system's certificate folder: kestro::TrustSystemCertificateFolder); only http and https
// are spoken, also in redirects (a file:// URL fails without reading anything).
// Post returns true with the response body in *response when the exchange succeeded with an HTTP
// status from 200 to 299; false otherwise, with *response describing the failure: the transfer
// library's error text, or "HTTP status " and the code, then ": " and the body when there is one
// (cut and escaped for a log line, kestro::log::PeerText). At most kMaxResponseBytes of an answer
// are collected: a longer one stops the transfer and fails ("answer longer than ...").
//
// Owned by the code that posts, for one request or many to the same URL.
// Thread safety: one client per thread; clients in different threads may run at once. libcurl's
// process-wide set-up is done once, on first use, under std::call_once; code that uses libcurl
// directly calls HttpClient::GlobalInit() first instead of curl_global_init.
#pragma once

#include <cstddef>
#include <string>

namespace kestro {

class HttpClient {
 public:
  // A cloud's answer is a word or two; nothing longer is read into memory.
  static constexpr std::size_t kMaxResponseBytes = 64 * 1024;

  HttpClient(std::string url, long timeout_ms);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Post(const std::string& body, std::string* response, const std::string& content_type);

  // libcurl's process-wide initialisation, done once however many threads call it; false when it
  // failed (every later call gives the same answer).
  static bool GlobalInit();

 private:
  std::string url_;
  long timeout_ms_;
  void* handle_ = nullptr;  // the libcurl easy handle, made on the first Post, reused after
};

}  // namespace kestro

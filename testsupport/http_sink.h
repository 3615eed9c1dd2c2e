// A real HTTP or HTTPS server on 127.0.0.1 for tests and the demo: it listens on an ephemeral (or
// given) port, records every request it receives and answers each one from a script of replies
// (status, body, optional delay), falling back to a default reply or to a handler.
//
// Plain HTTP goes through a small recording relay in front of the server library, so a record
// also holds the request exactly as it came over the wire (request line, header lines in the
// order sent, body bytes); over HTTPS the headers are those parsed by the library (ordered by
// name) and the raw text is empty. For HTTPS a self-signed certificate for 127.0.0.1 is made for
// each sink; ca_file() names it in PEM form, so a client that should trust the sink can.
//
// A connection is kept open for further requests (keep-alive), up to 1,000 requests, as common web
// servers do, unless a reply carries "Connection: close"; ConnectionsAccepted counts them.
//
// Thread safety: the server answers on threads of its own; every public member may be called from
// any thread. The destructor stops the server and joins its threads.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpPart {
  std::string name;
  std::string filename;  // empty for a plain field
  std::string content_type;
  std::string content;
};

struct HttpRequestRecord {
  std::string method;
  std::string path;
  // Plain HTTP: in the order received. HTTPS: ordered by name.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                // empty for a multipart form: see parts
  std::vector<HttpPart> parts;     // the fields and files of a multipart form, ordered by name
  std::string raw;                 // plain HTTP only: request line, headers, blank line, body

  // The first value of a header, name compared without case; empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The part of that name, or nullptr.
  const HttpPart* Part(const std::string& name) const;
};

struct HttpReply {
  static constexpr std::uint64_t kEndless = ~std::uint64_t{0};

  int status = 200;
  std::string body = "1";
  std::chrono::milliseconds delay{0};  // before the answer is sent (cut short when the sink goes)
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers{};  // further header lines
  // Above 0: instead of body, that many bytes of 'x', made as they are sent, after their
  // Content-Length; kEndless: sent chunked without end, until the client goes away.
  std::uint64_t generated_bytes = 0;
  // Above 0: a generated body trickles, one byte after each pause.
  std::chrono::milliseconds generated_pace{0};
};

class HttpSink {
 public:
  enum class Scheme { kHttp, kHttps };

  // port 0: an ephemeral port. A handler given here answers from the first request on, as a
  // client that is already trying the port needs (SetHandler after the start leaves a moment in
  // which the default reply answers). Throws std::runtime_error when the server cannot start.
  // tls_valid: the HTTPS certificate's notBefore and notAfter ("YYYYMMDDHHMMSSZ"); empty: from an
  // hour ago for 7 days.
  explicit HttpSink(Scheme scheme = Scheme::kHttp, int port = 0,
                    std::function<HttpReply(const HttpRequestRecord&)> handler = nullptr,
                    const std::pair<std::string, std::string>& tls_valid = {});
  ~HttpSink();
  HttpSink(const HttpSink&) = delete;
  HttpSink& operator=(const HttpSink&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (or https).
  std::string Url(const std::string& path = "/") const;
  // PEM file of the HTTPS sink's certificate; empty for plain HTTP.
  std::string ca_file() const { return ca_file_; }

  // Replies used in order for the next requests, before the handler or the default reply.
  void Script(std::vector<HttpReply> replies);
  // The reply to every request not covered by the script; drops a handler set before.
  void SetDefaultReply(const HttpReply& reply);
  // Answers every request not covered by the script, instead of the default reply.
  void SetHandler(std::function<HttpReply(const HttpRequestRecord&)> handler);

  std::vector<HttpRequestRecord> Requests() const;
  std::size_t RequestCount() const;
  // True once at least n requests have been recorded, false when the timeout passed first.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void ClearRequests();

  // Bytes of generated bodies (HttpReply::generated_bytes) handed to the connections so far; what
  // the socket buffers hold is counted, whether the client read it or not.
  std::uint64_t GeneratedBytesSent() const { return generated_sent_; }

  // TCP connections the server took since the start (over plain HTTP through the relay, which
  // opens one to the server per client connection).
  std::size_t ConnectionsAccepted() const { return connections_accepted_; }

  // Called once per answered request, after it is recorded (for printing; may be empty).
  void SetObserver(std::function<void(const HttpRequestRecord&, const HttpReply&)> observer);

 private:
  class Impl;
  HttpReply Answer(HttpRequestRecord&& record);

  Scheme scheme_;
  int port_ = 0;
  std::string ca_file_;
  mutable std::mutex mutex_;
  std::condition_variable recorded_;
  std::deque<HttpReply> script_;
  HttpReply default_reply_;
  std::function<HttpReply(const HttpRequestRecord&)> handler_;
  std::function<void(const HttpRequestRecord&, const HttpReply&)> observer_;
  std::vector<HttpRequestRecord> requests_;
  std::atomic<std::uint64_t> generated_sent_{0};
  std::atomic<std::size_t> connections_accepted_{0};
  std::atomic<bool> closing_{false};  // ends generated bodies, so the server can stop
  std::unique_ptr<Impl> impl_;
};

// Makes the certificate of a PEM file trusted machine-wide (in a test: the sandbox's own /etc) as
// update-ca-certificates does: appended to /etc/ssl/certs/ca-certificates.crt and copied into
// /etc/ssl/certs as "<subject hash>.<n>", the first n free. Throws std::runtime_error when the
// file holds no certificate.
void TrustSystemWide(const std::string& pem_file);
// The certificate of pem_file appended to /etc/ssl/certs/ca-certificates.crt only, as a hand edit
// of the bundle would be, with no link by its subject hash.
void TrustInBundleOnly(const std::string& pem_file);

}  // namespace testsupport

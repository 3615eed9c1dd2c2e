/*
 * Runs a loopback web server that records the requests reaching its handler and chooses the reply
 * to each. Over plain HTTP, a relay accepts the client, keeps the bytes it sent and passes them to
 * the library's server on a private port; over HTTPS the server takes the public port itself. The
 * server's handler builds a record, Answer picks the reply and stores the record under mutex_, and
 * the handler then waits out the delay and sends. Two locks split the shared state: relay_mutex
 * covers the captured bytes, mutex_ the script, handler, observer and records. Shutdown sets
 * closing_ first, then stops the server, and the relay last.
 */
#include "testsupport/http_sink.h"
#include "testsupport/process.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <strings.h>
#include <thread>
#include <utility>

namespace testsupport {

namespace {

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Each write goes out at once: on a kept connection a second small write would otherwise wait for
// the peer's delayed acknowledgement of the first.
void SendAtOnce(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int ListenLoopback(int port, int* bound_port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  // With port 0 the kernel has picked the port by now, so it is read back from the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound_port = ntohs(addr.sin_port);
  return fd;
}

// Reports failure as -1 rather than by throwing, because it runs on the accept thread, where an
// escaping exception would end the process. The local port it hands back is the one the server
// sees as the client's, which makes it the key of the connections map.
int ConnectLoopback(int port, int* local_port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *local_port = ntohs(addr.sin_port);
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test. A short send is continued by the loop.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Self-signed certificate and key for 127.0.0.1 (also as subjectAltName IP, which clients check).
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  explicit SelfSigned(const std::pair<std::string, std::string>& valid) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    // The value 2 means X.509 v3, the version that allows the extensions added below.
    X509_set_version(cert, 2);
    // The added 1 keeps the serial number above zero when rand() returns 0.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand()) + 1);
    if (valid.first.empty()) {
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
      X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    } else if (!ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), valid.first.c_str()) ||
               !ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), valid.second.c_str())) {
      throw std::runtime_error("bad certificate validity " + valid.first + " - " + valid.second);
    }
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate its own root; CA:TRUE below lets a client
    // load it as a trust anchor.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (!ext) throw std::runtime_error("cannot make a test certificate extension");
      // X509_add_ext stores a copy, so the extension made here is still ours to free.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields and extensions set above; a later
    // change would invalidate it.
    if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign test certificate");
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  void WritePem(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || PEM_write_X509(f, cert) != 1) throw std::runtime_error("cannot write " + path);
    std::fclose(f);
  }
};

}  // namespace

std::string HttpRequestRecord::Header(const std::string& name) const {
  // An absent header and one with an empty value both give an empty string; HasHeader tells them
  // apart.
  for (const auto& h : headers)
    if (SameName(h.first, name)) return h.second;
  return std::string();
}

bool HttpRequestRecord::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return SameName(h.first, name); });
}

const HttpPart* HttpRequestRecord::Part(const std::string& name) const {
  // The first match wins when a name occurs twice. The pointer refers into this record and lasts
  // as long as its parts are left unchanged.
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// The server library's server, and for plain HTTP the recording relay in front of it: the relay
// owns the public port, copies each connection to the server's private port and keeps the bytes
// the client sent, keyed by the relay's local port (which the server sees as the remote port).
class HttpSink::Impl {
 public:
  struct Connection {
    std::string raw;  // bytes received and not yet handed to a request record
  };

  std::unique_ptr<httplib::Server> server;
  std::thread server_thread;
  std::string temp_dir;

  int relay_fd = -1;
  // Read by the accept and pump loops, whose polls time out after 100 ms, so they notice it
  // without being woken.
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  // Guards connections, which the accept thread, the pump threads and the server's answering
  // threads share.
  std::mutex relay_mutex;
  std::map<int, Connection> connections;
  struct PumpThread {
    std::thread thread;
    // Set as the thread's last step, so joining a pump marked done hardly waits. It is shared
    // because the PumpThread holding it moves about inside the vector.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<PumpThread> pumps;  // accept thread only

  void StartRelay(int public_port, int inner_port, int* bound_port) {
    // Throws when the port cannot be taken, before any relay thread has been started.
    relay_fd = ListenLoopback(public_port, bound_port);
    accept_thread = std::thread([this, inner_port] { AcceptLoop(inner_port); });
  }

  void AcceptLoop(int inner_port) {
    while (!stopping) {
      pollfd p{relay_fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept4(relay_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int local_port = 0;
      int inner = ConnectLoopback(inner_port, &local_port);
      if (inner < 0) {
        close(client);
        continue;
      }
      SendAtOnce(client);
      SendAtOnce(inner);
      // Finished pumps are joined on each new connection, so a long-running sink does not pile up
      // ended threads.
      ReapPumps();
      {
        std::lock_guard<std::mutex> lock(relay_mutex);
        // The entry exists before the pump starts, and a fresh Connection replaces whatever an
        // earlier use of the same port number left.
        connections[local_port] = Connection();
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      pumps.push_back({std::thread([this, client, inner, local_port, done] {
                         Pump(client, inner, local_port);
                         *done = true;
                       }),
                       done});
    }
  }

  void ReapPumps() {
    for (auto it = pumps.begin(); it != pumps.end();) {
      if (*it->done) {
        it->thread.join();
        it = pumps.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Carries both directions of one connection on one thread and owns both sockets. The end of
  // either side, or a failed write, ends the pair.
  void Pump(int client, int inner, int local_port) {
    char buffer[16384];
    while (!stopping) {
      pollfd p[2] = {{client, POLLIN, 0}, {inner, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      // Any event counts, hang-up and error included: the recv then returns 0 or -1 and the loop
      // ends.
      if (p[0].revents) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        {
          std::lock_guard<std::mutex> lock(relay_mutex);
          // Recorded before it is forwarded. The server can answer as soon as it has the bytes,
          // and its handler then calls TakeRaw, which must already find them here.
          connections[local_port].raw.append(buffer, static_cast<size_t>(n));
        }
        if (!WriteAll(inner, buffer, static_cast<size_t>(n))) break;
      }
      if (p[1].revents) {
        ssize_t n = recv(inner, buffer, sizeof buffer, 0);
        if (n <= 0 || !WriteAll(client, buffer, static_cast<size_t>(n))) break;
      }
    }
    {
      // Before the port is released, so that a new connection on it keeps its record.
      std::lock_guard<std::mutex> lock(relay_mutex);
      connections.erase(local_port);
    }
    close(client);
    close(inner);
  }

  // The next request of that connection as it was sent: head up to the blank line, then as many
  // body bytes as Content-Length says.
  std::string TakeRaw(int remote_port) {
    // Taking is destructive: each call removes one request, so requests on a kept connection come
    // out in the order sent. An unknown port or an incomplete head gives an empty string.
    std::lock_guard<std::mutex> lock(relay_mutex);
    auto it = connections.find(remote_port);
    if (it == connections.end()) return std::string();
    Connection& c = it->second;
    size_t head_end = c.raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::string();
    head_end += 4;
    std::string head = c.raw.substr(0, head_end);
    size_t length = 0;
    size_t line = head.find("\r\n");
    // line stands on the CRLF before the header to read. For "GET / HTTP/1.1", "Content-Length: 5"
    // and the blank line it starts at 14, moves to 33, reads an empty text there and stops at 35,
    // since 35 + 2 is the head's size of 37. With the body "hello", 42 bytes are taken and
    // whatever follows stays for the next request.
    while (line != std::string::npos && line + 2 < head.size()) {
      size_t next = head.find("\r\n", line + 2);
      std::string text = head.substr(line + 2, next - line - 2);
      size_t colon = text.find(':');
      if (colon != std::string::npos && SameName(text.substr(0, colon), "Content-Length"))
        length = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
      line = next;
    }
    // Content-Length is the client's claim; the cap keeps the cut within the bytes captured so
    // far.
    length = std::min(length, c.raw.size() - head_end);
    std::string raw = c.raw.substr(0, head_end + length);
    c.raw.erase(0, head_end + length);  // a long-running sink keeps no bytes it handed out
    return raw;
  }

  // The order matters. The server goes first, so that no handler still reads the captured bytes.
  // The accept thread is joined before pumps is touched, as that thread alone changes the vector
  // until then, and relay_fd is closed once nothing polls it. For HTTPS the relay steps find
  // nothing to do.
  void Stop() {
    if (server) server->stop();
    if (server_thread.joinable()) server_thread.join();
    stopping = true;
    if (accept_thread.joinable()) accept_thread.join();
    for (auto& p : pumps) p.thread.join();
    if (relay_fd >= 0) close(relay_fd);
    if (!temp_dir.empty()) {
      // The error_code overload does not throw on a failed removal, which matters because the
      // destructor calls this.
      std::error_code ignored;
      std::filesystem::remove_all(temp_dir, ignored);
    }
  }
};

namespace {

// Header lines of a raw request head, in order.
std::vector<std::pair<std::string, std::string>> HeadersOf(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t end = raw.find("\r\n\r\n");
  size_t line = raw.find("\r\n");
  // The last header's CRLF is where the blank line's match begins, so line reaches end there and
  // neither the blank line nor the body is read as a header. An empty raw text gives no headers.
  while (line != std::string::npos && line < end) {
    size_t next = raw.find("\r\n", line + 2);
    std::string text = raw.substr(line + 2, next - line - 2);
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
      // Drops the blanks after the colon: in "X-Duid: abc" the colon is at 6 and the value starts
      // at 8.
      size_t value = text.find_first_not_of(" \t", colon + 1);
      headers.emplace_back(text.substr(0, colon),
                           value == std::string::npos ? std::string() : text.substr(value));
    }
    line = next;
  }
  return headers;
}

constexpr size_t kGeneratedChunk = 64 * 1024;

// The server library's pool of answering threads, which it hands each accepted connection,
// counting them. A wrapper rather than a subclass: newer versions of the library make the pool
// final and have enqueue return whether it took the connection.
class CountingThreadPool : public httplib::TaskQueue {
 public:
  CountingThreadPool(size_t threads, std::atomic<std::size_t>& accepted)
      : pool_(threads), accepted_(accepted) {}
  auto enqueue(std::function<void()> connection) -> decltype(std::declval<httplib::TaskQueue&>().enqueue(
      std::function<void()>())) override {
    // Counted before the hand-over, so a connection is already in the count when its first request
    // is recorded.
    ++accepted_;
    return pool_.enqueue(std::move(connection));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::size_t>& accepted_;
};

// One piece of a generated body; false ends the answer (the sink closes or the client left).
bool SendGenerated(httplib::DataSink& sink, size_t bytes, const std::atomic<bool>& closing,
                   std::atomic<std::uint64_t>& sent) {
  // One read-only block shared by the answering threads. bytes must not exceed kGeneratedChunk,
  // since the write reads that many from it; the callers' piece size ensures this.
  static const std::string chunk(kGeneratedChunk, 'x');
  if (closing || !sink.write(chunk.data(), bytes)) return false;
  sent += bytes;
  return true;
}

}  // namespace

// Handlers are installed before the port is bound, and the server thread starts after binding, so
// a bind failure is thrown to the caller. The constructor returns once the server is running,
// which means a client may connect at once and the destructor has a running server to stop.
HttpSink::HttpSink(Scheme scheme, int port, std::function<HttpReply(const HttpRequestRecord&)> handler,
                   const std::pair<std::string, std::string>& tls_valid)
    : scheme_(scheme), handler_(std::move(handler)), impl_(new Impl) {
  if (scheme == Scheme::kHttps) {
    // Stop removes this folder, so the path in ca_file_ is good only while the sink lives.
    impl_->temp_dir = MakeTempDir("http-sink");
    SelfSigned certificate(tls_valid);
    ca_file_ = impl_->temp_dir + "/cert.pem";
    certificate.WritePem(ca_file_);
    impl_->server.reset(new httplib::SSLServer(certificate.cert, certificate.key));
  } else {
    impl_->server.reset(new httplib::Server);
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("HTTP sink: server library not usable");
  // The server asks for its pool when it starts listening, and owns the one returned. The pool
  // keeps a reference to the sink's counter, so it must end before the sink does; Stop sees to
  // that.
  server.new_task_queue = [this] { return new CountingThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT, connections_accepted_); };
  server.set_keep_alive_max_count(1000);
  // Answers go out at once on a kept connection, rather than after the client's delayed
  // acknowledgement of the header lines' segment.
  server.set_tcp_nodelay(true);

  // Runs on an answering thread, possibly several at once for different connections; what it
  // shares goes through TakeRaw, Answer or atomics.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    HttpRequestRecord record;
    record.method = req.method;
    record.path = req.path;
    if (scheme_ == Scheme::kHttp) {
      // The remote port here is the relay's local port, the key under which Pump stored the bytes.
      // Headers are parsed from those bytes because the library's own map loses the order sent.
      record.raw = impl_->TakeRaw(req.remote_port);
      record.headers = HeadersOf(record.raw);
    } else {
      for (const auto& h : req.headers) record.headers.emplace_back(h.first, h.second);
    }
    for (const auto& f : req.files)
      record.parts.push_back({f.second.name, f.second.filename, f.second.content_type, f.second.content});
    if (record.parts.empty()) record.body = req.body;
    // The request is recorded before the delay, so WaitForRequests can return while the client is
    // still waiting for its answer.
    HttpReply reply = Answer(std::move(record));
    // In steps, so that a sink going away does not wait for the rest of a delay.
    const auto answer_at = std::chrono::steady_clock::now() + reply.delay;
    while (!closing_ && std::chrono::steady_clock::now() < answer_at)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.status = reply.status;
    for (const auto& header : reply.headers) res.set_header(header.first.c_str(), header.second);
    if (reply.generated_bytes == 0) {
      res.set_content(reply.body, reply.content_type.c_str());
    } else {
      const std::chrono::milliseconds pace = reply.generated_pace;
      const size_t piece = pace.count() > 0 ? 1 : kGeneratedChunk;
      // Captured by value into the providers below, since the library calls them after this
      // handler has returned.
      auto send = [this, pace](httplib::DataSink& sink, size_t bytes) {
        // Paces each byte: 10 bytes at 50 ms take about half a second. This sleep is not cut
        // short, so closing can wait for one pause.
        if (pace.count() > 0) std::this_thread::sleep_for(pace);
        return SendGenerated(sink, bytes, closing_, generated_sent_);
      };
      // The chunked provider does not signal an end, so such a body stops when send returns false:
      // the sink is closing or the write failed.
      if (reply.generated_bytes == HttpReply::kEndless)
        res.set_chunked_content_provider(reply.content_type, [send, piece](size_t, httplib::DataSink& sink) {
          return send(sink, piece);
        });
      else
        res.set_content_provider(static_cast<size_t>(reply.generated_bytes), reply.content_type,
                                 [send, piece](size_t, size_t length, httplib::DataSink& sink) {
                                   // length is what remains, so the last piece is shorter: 100000
                                   // bytes go out as 65536 and then 34464.
                                   return send(sink, std::min(length, piece));
                                 });
    }
  };
  const char* any = ".*";
  server.Get(any, handle);
  server.Post(any, handle);
  server.Put(any, handle);
  server.Delete(any, handle);
  server.Patch(any, handle);

  // The relay would see only ciphertext over TLS, so here the server binds the public port itself.
  if (scheme == Scheme::kHttps) {
    if (port == 0) {
      port_ = server.bind_to_any_port("127.0.0.1");
    } else {
      // A failed bind becomes -1, so one test below covers both ways of binding.
      port_ = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("HTTP sink: cannot bind 127.0.0.1:" + std::to_string(port));
  } else {
    int inner_port = server.bind_to_any_port("127.0.0.1");
    if (inner_port <= 0) throw std::runtime_error("HTTP sink: cannot bind the server");
    impl_->StartRelay(port, inner_port, &port_);
  }
  impl_->server_thread = std::thread([this] { impl_->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpSink::~HttpSink() {
  // Must come before Stop: a delayed reply or an endless body would otherwise hold its answering
  // thread, and Stop waits for the server to finish.
  closing_ = true;
  impl_->Stop();
}


// The path is appended as it stands, so it needs its leading slash.
std::string HttpSink::Url(const std::string& path) const {
  return std::string(scheme_ == Scheme::kHttps ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(port_) + path;
}

void HttpSink::Script(std::vector<HttpReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces what is left of an earlier script; an empty list returns at once to the handler or
  // default reply.
  script_.assign(replies.begin(), replies.end());
}

void HttpSink::SetDefaultReply(const HttpReply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_reply_ = reply;
  // Answer prefers a handler to the default reply, so one left in place would hide the new reply.
  // Scripted replies still come first.
  handler_ = nullptr;
}

void HttpSink::SetHandler(std::function<HttpReply(const HttpRequestRecord&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty function brings the default reply back.
  handler_ = std::move(handler);
}

void HttpSink::SetObserver(std::function<void(const HttpRequestRecord&, const HttpReply&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

// Picks the script's front, else the handler, else the default reply. The lock is held while the
// handler and observer run, so their calls come one at a time and in the order of the records;
// neither may call a member of this sink that takes mutex_, such as RequestCount, or it would
// deadlock.
HttpReply HttpSink::Answer(HttpRequestRecord&& record) {
  std::unique_lock<std::mutex> lock(mutex_);
  HttpReply reply = default_reply_;
  if (!script_.empty()) {
    reply = script_.front();
    script_.pop_front();
  } else if (handler_) {
    reply = handler_(record);
  }
  if (observer_) observer_(record, reply);
  // Moved only now, because the handler and observer read the record first.
  requests_.push_back(std::move(record));
  // Unlocked before notifying, so a woken waiter can take the mutex straight away.
  lock.unlock();
  recorded_.notify_all();
  return reply;
}

std::vector<HttpRequestRecord> HttpSink::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, which the caller can read while further requests arrive.
  return requests_;
}

std::size_t HttpSink::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

bool HttpSink::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before waiting, so requests that came earlier count too. The count is
  // of records held, so after ClearRequests it starts again from 0.
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void HttpSink::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves the script, the connection count and the generated-byte count as they are.
  requests_.clear();
}

void TrustSystemWide(const std::string& pem_file) {
  const std::string folder = "/etc/ssl/certs";
  const std::string pem = ReadFile(pem_file);
  BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = text != nullptr ? PEM_read_bio_X509(text, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(text);
  // Checked before anything under /etc is written, so a file without a certificate changes nothing
  // there.
  if (certificate == nullptr) throw std::runtime_error("TrustSystemWide: no certificate in " + pem_file);
  char hash[16];
  // OpenSSL finds a certificate in a folder by its subject hash as eight hex digits, hence the
  // zero padding: 0x1a2b3c becomes 001a2b3c.
  std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(certificate));
  X509_free(certificate);
  TrustInBundleOnly(pem_file);
  // Counts up to the first free suffix: with .0 and .1 present the file becomes .2. The sinks'
  // certificates share one subject and so one hash, and the lookup tries suffixes in turn from 0,
  // so there must be no gap.
  int n = 0;
  while (std::filesystem::exists(folder + "/" + hash + "." + std::to_string(n))) ++n;
  WriteFile(folder + "/" + hash + "." + std::to_string(n), pem);
}

void TrustInBundleOnly(const std::string& pem_file) {
  // Append mode keeps the certificates already in the bundle; calling this twice for one file adds
  // it twice.
  std::ofstream("/etc/ssl/certs/ca-certificates.crt", std::ios::app) << ReadFile(pem_file);
}

}  // namespace testsupport

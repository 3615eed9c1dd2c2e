// A real redis-server for one test, listening only on the gateway's socket (no TCP port). Meant to run inside the sandbox, where that path is
// the test's own. Start() waits until the server answers; Stop() ends it and waits for its exit.
// The data directory is a private temporary folder, so Stop() then Start() keeps no data unless
// the test asked for persistence (keep_data: an RDB file is saved on stop and loaded on start).
//
// Thread safety: one thread drives a server object; the command helpers open their own
// connection per call and may be used from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "testsupport/process.h"

#include <kestro/gateway_redis.h>

namespace testsupport {

class RedisServer {
 public:
  static constexpr const char* kSocket = kestro::redis::kGatewaySocket;

  explicit RedisServer(bool keep_data = false);
  ~RedisServer();  // stops the server
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  void Start();  // throws std::runtime_error when it does not come up within 10 s
  void Stop();
  // Ends the server abruptly (SIGKILL, no save), as a crash would.
  void Kill();
  bool running() const { return pid_ > 0; }
  // The server's own log lines (of the current or the last run).
  std::string Log() const;

  // One command over a fresh connection; the reply as text (integers in decimal, nil as "(nil)",
  // arrays as their elements joined by "\n"). Throws std::runtime_error on connection failure
  // and on an error reply.
  std::string Command(const std::vector<std::string>& words) const;
  // Returns the number of clients that received the message.
  long long Publish(const std::string& channel, const std::string& message) const;
  // Publishes the messages on the channel in order, pipelined in one round trip (a burst as fast
  // as the server takes it); throws as Command does.
  void PublishAll(const std::string& channel, const std::vector<std::string>& messages) const;
  void Set(const std::string& key, const std::string& value) const;
  // False when the key does not exist.
  bool Get(const std::string& key, std::string* value) const;

  // True once at least n clients are subscribed to the channel (SUBSCRIBE, not patterns), or
  // at least n pattern subscriptions exist in all; false when the timeout passed first.
  bool WaitForSubscribers(const std::string& channel, int n = 1,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForPatterns(int n = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // The subscriptions of the clients that named themselves client_name (CLIENT SETNAME; empty:
  // every client), as the server counts them: channels (SUBSCRIBE) and patterns (PSUBSCRIBE).
  struct Subscriptions {
    long long channels = 0;
    long long patterns = 0;
    bool operator==(const Subscriptions& o) const {
      return channels == o.channels && patterns == o.patterns;
    }
  };
  Subscriptions SubscriptionsOf(const std::string& client_name) const;
  // True once those clients hold at least the given number of each kind, or of both kinds
  // together (a build that subscribes either way).
  bool WaitForSubscriptionsOf(const std::string& client_name, Subscriptions at_least,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForSubscriptionsOf(const std::string& client_name, long long in_all,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string dir_;
  bool keep_data_;
  pid_t pid_ = -1;
  std::unique_ptr<Process> process_;
};

}  // namespace testsupport

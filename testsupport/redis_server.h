// A real redis-server for one test, listening only on the gateway's socket
// "/var/run/redis/redis.sock" (no TCP port). Meant to run inside the sandbox, where that path is
// the test's own. Start() waits until the server answers; Stop() ends it and waits for its exit.
// The data directory is a private temporary folder, so Stop() then Start() keeps no data unless
// the test asked for persistence (keep_data: an RDB file is saved on stop and loaded on start).
//
// Thread safety: one thread drives a server object; the command helpers open their own
// connection per call and may be used from any thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class RedisServer {
 public:
  static constexpr const char* kSocket = "/var/run/redis/redis.sock";

  explicit RedisServer(bool keep_data = false);
  ~RedisServer();  // stops the server
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  void Start();  // throws std::runtime_error when it does not come up within 10 s
  void Stop();
  bool running() const { return pid_ > 0; }

  // One command over a fresh connection; the reply as text (integers in decimal, nil as "(nil)",
  // arrays as their elements joined by "\n"). Throws std::runtime_error on connection failure.
  std::string Command(const std::vector<std::string>& words) const;
  void Publish(const std::string& channel, const std::string& message) const;
  void Set(const std::string& key, const std::string& value) const;
  // False when the key does not exist.
  bool Get(const std::string& key, std::string* value) const;

 private:
  std::string dir_;
  bool keep_data_;
  pid_t pid_ = -1;
};

}  // namespace testsupport

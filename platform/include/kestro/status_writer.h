// StatusWriter keeps one daemon's status in the gateway's Redis: the hash "status:<daemon>" with
// "pid", "version", "started" and "updated" (Unix milliseconds), "interval_sec", and the
// daemon's own counters and health (<kestro/status_health.h>), which its collect function adds on
// each write. It writes once at Start, then every interval on the daemon's event loop, and once
// more at Stop (a clean stop).
// Each write replaces the hash and gives it an expiry of three intervals, so the status of a
// daemon that died disappears. An interval of 0 writes nothing. "started" and "updated" come from
// the wall clock given (the real one by default), so a test sets them.
//
// Writing is best effort: a Redis that is away costs one failed connection attempt per interval
// and is logged once per outage (level 4, prefix "REDIS"), and once again, with how long the
// writes failed (the real steady clock), when a write succeeds after it (level 4).
// The writer has a command connection of its own, opened at the first write; no thread and no
// buffer beyond the one command it builds per write.
//
// Owned by the daemon's main (or its wiring); Start, Stop, the timer and the collect function all
// run on the event-loop thread (the main thread before and after the loop runs).
#pragma once

#include <kestro/clock.h>
#include <kestro/log_text.h>
#include <kestro/redis_client.h>
#include <kestro/status_health.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace kestro {
namespace status {

inline constexpr char kKeyPrefix[] = "status:";

// The counters of one write, in the order they are added.
class Fields {
 public:
  Fields(redis::Command* command, std::int64_t now_ms) : command_(command), now_ms_(now_ms) {}
  // The time of the write ("updated", Unix milliseconds).
  std::int64_t now_ms() const { return now_ms_; }
  Fields& Add(const char* name, unsigned long long value);
  Fields& Add(const char* name, long long value);
  Fields& Add(const char* name, const std::string& value);
  // The fields "health" and "reason".
  Fields& Add(const Health& health);

 private:
  redis::Command* command_;
  std::int64_t now_ms_;
};

class StatusWriter {
 public:
  using Collect = std::function<void(Fields&)>;

  // version: "major.minor.patch". The client points at the gateway's socket.
  StatusWriter(boost::asio::io_service& io, const std::string& daemon, const std::string& version,
               int interval_sec, Collect collect, WallClockMs wall_clock = WallNowMs);
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  // Writes at once and arms the timer.
  void Start();
  // Cancels the timer and writes a last time (when started).
  void Stop();
  // One write now; true when Redis took it.
  bool Write();

  const std::string& key() const { return key_; }

 private:
  void Arm();

  boost::asio::steady_timer timer_;
  redis::Client client_;
  const std::string key_;
  const std::string version_;
  const int interval_sec_;
  const Collect collect_;
  const WallClockMs wall_clock_;
  const std::int64_t started_ms_;
  bool started_ = false;
  log::Outage outage_;  // on while writes fail; its first failure was logged
};

}  // namespace status
}  // namespace kestro

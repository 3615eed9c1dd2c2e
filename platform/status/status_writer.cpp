/*
 * Publishes a daemon's status as a Redis hash that expires unless it is renewed. Start writes once
 * and arms a timer; each expiry writes again and rearms, and Stop writes a last time. A write
 * gathers the fixed fields, lets the collect callback append its own through Fields, and sends
 * everything as one transaction. Fields appends straight to the HSET command, so each name has to
 * be followed by its value.
 */
#include <kestro/status_writer.h>

#include <kestro/gateway_redis.h>
#include <kestro/log.h>

#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

namespace kestro {
namespace status {

Fields& Fields::Add(const char* name, unsigned long long value) {
  command_->AddArgs(name).AddArgs(value);
  return *this;
}

Fields& Fields::Add(const char* name, long long value) {
  command_->AddArgs(name).AddArgs(value);
  return *this;
}

Fields& Fields::Add(const char* name, const std::string& value) {
  command_->AddArgs(name).AddArgs(value);
  return *this;
}

Fields& Fields::Add(const Health& health) {
  return Add("health", std::string(health.State())).Add("reason", health.Reason());
}

// started_ms_ calls the member wall_clock_, because the parameter has been moved from by then; the
// member must therefore be declared before started_ms_.
StatusWriter::StatusWriter(boost::asio::io_service& io, const std::string& daemon,
                           const std::string& version, int interval_sec, Collect collect,
                           WallClockMs wall_clock)
    : timer_(io),
      client_(io, daemon + "-status"),
      key_(kKeyPrefix + daemon),
      version_(version),
      interval_sec_(interval_sec),
      collect_(std::move(collect)),
      wall_clock_(std::move(wall_clock)),
      started_ms_(wall_clock_()) {
  redis::UseGatewaySocket(client_);
  client_.LogCommandFailures(false);
}

void StatusWriter::Start() {
  if (interval_sec_ <= 0) return;
  started_ = true;
  Write();
  Arm();
}

void StatusWriter::Stop() {
  if (!started_) return;
  // Cleared before the cancel because a timer that has already expired may have its handler queued
  // without an error; the flag then keeps it from writing and rearming.
  started_ = false;
  timer_.cancel();
  Write();
}

void StatusWriter::Arm() {
  timer_.expires_after(std::chrono::seconds(interval_sec_));
  timer_.async_wait([this](const boost::system::error_code& error) {
    if (error || !started_) return;
    Write();
    Arm();
  });
}

bool StatusWriter::Write() {
  redis::Command hset("HSET");
  hset.AddArgs(key_);
  Fields fields(&hset, wall_clock_());
  fields.Add("pid", static_cast<long long>(getpid()))
      .Add("version", version_)
      .Add("started", static_cast<long long>(started_ms_))
      .Add("updated", static_cast<long long>(fields.now_ms()))
      .Add("interval_sec", static_cast<long long>(interval_sec_));
  if (collect_) collect_(fields);

  // One transaction: a reader never sees the hash without its expiry or half of its fields.
  const std::vector<redis::Command> commands{
      redis::Command("MULTI"), redis::Command("DEL").AddArgs(key_), std::move(hset),
      redis::Command("PEXPIRE").AddArgs(key_).AddArgs(3LL * interval_sec_ * 1000),
      redis::Command("EXEC")};
  // The DEL in the transaction drops fields that an earlier write had and this one lacks. An
  // interval of 2 s gives an expiry of 6000 ms, so one late write does not lose the key.
  const std::vector<redis::Message> replies = client_.ExecuteAll(commands);
  // The last reply belongs to EXEC, which answers with an array once the transaction has run.
  const bool written = !replies.empty() && replies.back().type == redis::Message::Type::kArray;
  std::string lasted;
  if (!written && outage_.Began()) {
    KLOG(4, redis::kLogPrefix) << "Could not write the status " << key_ << " to redis on "
                               << redis::kGatewaySocket << "; trying again every "
                               << interval_sec_ << " s";
  } else if (written && outage_.Ended(&lasted)) {
    KLOG(4, redis::kLogPrefix) << "Status " << key_ << " written to redis again after " << lasted;
  }
  return written;
}

}  // namespace status
}  // namespace kestro

// What the subscriber connection of a Client wants and does, apart from any socket: the channels
// and patterns with their callbacks, the commands that set up a fresh connection, the dispatch of
// message and pmessage replies to the callbacks, and the reconnection back-off.
//
// A callback that throws is caught here: the channel and the error are logged at level 4 with
// prefix "REDIS" and the dispatch goes on.
//
// Thread safety: owned by the Client's implementation and used on its event-loop thread only.
#pragma once

#include <kestro/redis_client.h>

#include <chrono>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace kestro {
namespace redis {

class SubscriptionState {
 public:
  using Words = std::vector<std::string>;

  static constexpr std::chrono::milliseconds kFirstDelay{100};
  static constexpr std::chrono::milliseconds kMaxDelay{5000};

  // Registers a callback. Returns the command to send on a connection that is up, or an empty
  // list when the channel (pattern) is already subscribed there.
  Words AddChannel(const std::string& channel, Callback callback);
  Words AddPattern(const std::string& pattern, Callback callback);

  bool empty() const { return channels_.empty() && patterns_.empty(); }
  size_t size() const { return channels_.size() + patterns_.size(); }

  // The commands for a fresh connection, in order: CLIENT SETNAME client_name, then one SUBSCRIBE
  // with every channel and one PSUBSCRIBE with every pattern (each only when there are any).
  std::vector<Words> ConnectCommands(const std::string& client_name) const;

  enum class Reply { kMessage, kPMessage, kConfirmation, kOther };
  // Hands a message or pmessage reply to the callbacks of its channel or pattern, in the order
  // they were registered. While delivery is off nothing is called.
  Reply Dispatch(const Message& reply);
  void SetDelivering(bool on) { delivering_ = on; }

  // The wait before the next connection attempt: 100 ms, doubling on each call up to 5 s.
  std::chrono::milliseconds NextDelay();
  // A connection came up: the next wait starts again at 100 ms.
  void ResetDelay() { next_delay_ = kFirstDelay; }

 private:
  // std::list: a callback may register another one for its own channel while it runs.
  using Callbacks = std::list<Callback>;
  void Deliver(const Callbacks& callbacks, const std::string& channel, const std::string& message);

  std::map<std::string, Callbacks> channels_;
  std::map<std::string, Callbacks> patterns_;
  bool delivering_ = true;
  std::chrono::milliseconds next_delay_ = kFirstDelay;
};

}  // namespace redis
}  // namespace kestro

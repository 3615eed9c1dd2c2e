// Every decision about a Client's subscriber connection, apart from any socket: the channels and
// patterns with their callbacks, the dispatch of message and pmessage replies to them, and the
// connection's life (started, opening or up, reconnecting, the back-off, what a fresh connection
// must restore).
//
// Events go in and the one action the client must carry out next comes out (Step, Subscribe,
// PSubscribe); the client feeds back what its I/O did as the next event. No call blocks or touches
// a socket, and only the throttles of the two log lines below and the length of an outage
// (outage_lasted) read a clock, the one given (the real one by default), so every path can be
// stepped through without a server or a wait.
//
// A message the connection refused for its length (reply_scanner.h: record text is never that
// long, and parsing it could cost a hundred times its size) is counted and logged at most once a
// minute with its channel and size. A callback that throws is caught and logged with its
// channel, at most once a minute with the count of the others; the dispatch goes on.
//
// Thread safety: owned by the Client's implementation and used on its event-loop thread only.
#pragma once

#include <kestro/clock.h>
#include <kestro/log_text.h>
#include <kestro/reconnect_backoff.h>
#include <kestro/redis_client.h>

#include "name_index.h"
#include "reply_scanner.h"

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct redisReply;

namespace kestro {
namespace redis {

class SubscriptionState {
 public:
  using Words = std::vector<std::string>;

  static constexpr std::chrono::milliseconds kFirstDelay{100};
  static constexpr std::chrono::milliseconds kMaxDelay = kMaxReconnectDelay;

  enum class Event {
    kStart,           // the client starts (its command connection is up)
    kStop,            // the client stops; the connection and any wait are gone
    kCannotConnect,   // a kConnect could not even begin (no such socket, refused at once)
    kConnectFailed,   // a kConnect that began failed later
    kConnected,       // a kConnect succeeded
    kConnectionLost,  // the connection that was up (or opening) went away
    kRetryDue,        // the wait of a kRetryLater ended
  };

  // What the client writes to the log with the action.
  enum class Report {
    kNone,
    kCannotConnect,           // could not connect (level 4)
    kCannotConnectRetrying,   // could not connect (4), then the failed attempt and the wait (7)
    kRetryFailed,             // the failed attempt and the wait (7)
    kLost,                    // the connection was lost (4), then the wait (7)
    kRestored,                // connected again with size() subscriptions after outage_lasted() (4)
  };

  struct Action {
    enum class Type {
      kNone,
      kConnect,     // open the subscriber connection and send `commands` on it, in order
      kSend,        // send `commands` (one command) on the connection that is opening or up
      kRetryLater,  // wait `delay`, then step kRetryDue
      kGiveUp,      // Start fails: the client stops
    };
    Type type = Type::kNone;
    std::vector<Words> commands;
    std::chrono::milliseconds delay{0};
    Report report = Report::kNone;

    bool operator==(const Action& o) const {
      return type == o.type && commands == o.commands && delay == o.delay && report == o.report;
    }
  };

  // client_name: the name the subscriber connection gives itself (CLIENT SETNAME); clock: the
  // time of the log throttles and of the outage.
  explicit SubscriptionState(std::string client_name, SteadyClock clock = SteadyNow);

  Action Step(Event event);
  // Registers a callback; the action subscribes on the connection when there is one to use.
  Action Subscribe(const std::string& channel, Callback callback);
  Action PSubscribe(const std::string& pattern, Callback callback);

  bool started() const { return started_; }
  // Started, and the connection is being brought back after a loss or a failed attempt.
  bool reconnecting() const { return reconnecting_; }
  // With kRestored: how long the connection was away, from its loss or first failed attempt.
  const std::string& outage_lasted() const { return outage_lasted_; }
  bool empty() const { return channels_.first.empty() && patterns_.first.empty(); }
  size_t size() const { return channels_.first.size() + patterns_.first.size(); }

  // The commands for a fresh connection, in order: CLIENT SETNAME, then one SUBSCRIBE with every
  // channel and one PSUBSCRIBE with every pattern, each in byte order (each only when there are
  // any).
  std::vector<Words> ConnectCommands() const;

  enum class Reply { kMessage, kPMessage, kConfirmation, kOther };
  // Hands a message or pmessage reply to the callbacks of its channel or pattern, in the order
  // they were registered. Between kStop and kStart nothing is called.
  Reply Dispatch(const redisReply& reply);
  // Counts and logs a message the connection skipped for its length.
  void Refused(const RefusedMessage& message);

  // Messages refused for their length, and callbacks that threw, since construction.
  std::uint64_t refused() const { return refused_log_.total(); }
  std::uint64_t failed_callbacks() const { return failure_log_.total(); }

 private:
  // Hashed without a hash code kept in each node, for the rare further callbacks of a name.
  struct NameHash {
    std::size_t operator()(const std::string& name) const noexcept {
      return std::hash<std::string_view>()(name);
    }
  };
  using Entry = std::pair<std::string, Callback>;
  // The callbacks of the channels, or of the patterns: the first of each name in `first`, in the
  // order registered (a std::deque keeps their addresses, so `index` can point at them, and makes
  // no allocation per entry), looked up by every message through `index`; the others of a name
  // in `more` (std::list: a callback may register another one for its own channel while it runs).
  struct Registry {
    std::deque<Entry> first;
    NameIndex<Entry> index;
    std::unordered_map<std::string, std::list<Callback>, NameHash> more;
  };
  Action Register(Registry& registry, const char* command,
                  const std::string& name, Callback callback);
  Action Connect();
  // A connection attempt failed: retry later, reported as first_failure unless reconnecting.
  Action AttemptFailed(Report first_failure);
  Action RetryLater(Report report);
  // To the callbacks of name (a channel or a pattern), found without a string made per message.
  void Deliver(const Registry& registry, std::string_view name, std::string_view channel,
               std::string_view message);
  // False when the client stopped before the call.
  bool Call(const Callback& callback, std::string_view channel, std::string_view message);
  void CallbackFailed(std::string_view channel, const char* what);

  const std::string client_name_;
  Registry channels_;
  Registry patterns_;

  bool started_ = false;
  bool connection_ = false;    // a connection is opening or up
  bool reconnecting_ = false;  // started, and the connection is being brought back
  bool start_attempt_ = false; // the pending kConnect is the one of kStart
  ReconnectBackoff backoff_{{kFirstDelay, kMaxDelay}};
  std::string key_;  // Deliver's key, its buffer reused
  log::LogThrottle refused_log_;
  log::LogThrottle failure_log_;
  log::Outage outage_;
  std::string outage_lasted_;
};

}  // namespace redis
}  // namespace kestro

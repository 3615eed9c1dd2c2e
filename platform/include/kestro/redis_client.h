// Redis client on a daemon's Boost.Asio event loop (hiredis underneath).
//
// A Client holds up to two connections to one server:
//   - a command connection, opened by Start(), used synchronously by Execute() and the command
//     groups Key, Hash and List (blocking round trips; the server is local);
//   - a subscriber connection, driven asynchronously by the event loop, that carries every
//     Subscribe()/PSubscribe() registration; opened by Start() when there are registrations,
//     otherwise by the first registration after Start().
// Both connections name themselves with CLIENT SETNAME <name>.
//
// When the server goes away the subscriber connection is brought back with a bounded back-off
// and every subscription restored, so a daemon keeps working across a Redis restart. A failed
// synchronous command reconnects once and retries before it reports failure. Outages and
// failures are logged under kLogPrefix: a failing command's lines at most once a minute (with the
// count held back), and the first command that works again with how long commands failed, by the
// steady clock given to the constructor.
//
// Subscription callbacks run on the event-loop thread and get the channel and the message as views
// into the reply as read, valid for the call only. A callback that throws std::exception is
// logged and the client goes on with the next message.
//
// Thread safety: a Client and everything reached through it is used on its event-loop thread only
// (or on the main thread before the loop runs). Owned by the daemon's main or by the object that
// uses it; the destructor calls Stop(). A callback may call Stop() but must not destroy its
// client; the io_service must outlive the client. Start() and every command connection set
// SIGPIPE to be ignored when it has its default action, so that a server that went away gives an error instead of ending the
// process.
#pragma once

#include <kestro/clock.h>

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/lexical_cast.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestro {
namespace redis {

// The prefix of the client's log lines (the daemons' "redis" switch lets them through).
inline constexpr char kLogPrefix[] = "REDIS";

// The longest wait between two attempts to bring a lost subscriber connection back (the wait
// doubles from 100 ms up to it). Short, as the server is local: a restart of Redis is followed
// within it.
inline constexpr std::chrono::milliseconds kMaxReconnectDelay{1000};

using Callback = boost::function<void(std::string_view channel, std::string_view message)>;

// A Callback for code written for strings: each message is copied into two strings of the
// callback's own, reused, so that it costs no allocation once texts of its size have been seen.
Callback CopiedToStrings(
    boost::function<void(const std::string& channel, const std::string& message)> callback);

// One command: a command text (the command word, or words such as "CLIENT SETNAME"), a
// single-text flag and a list of arguments. Copyable.
class Command {
 public:
  explicit Command(const std::string& text = std::string(), bool single_text = false)
      : text_(text), command_text_(text), single_text_(single_text) {}

  // Appends arg (converted with lexical_cast) to the arguments; with the single-text flag set the
  // command text also gets a blank and the argument.
  template <typename T>
  Command& AddArgs(const T& arg) {
    const std::string s = boost::lexical_cast<std::string>(arg);
    args_.push_back(s);
    if (single_text_) text_ += " " + s;
    return *this;
  }

  const std::string& text() const { return text_; }
  bool single_text() const { return single_text_; }
  const std::vector<std::string>& args() const { return args_; }

  // The words sent to the server: the words of the command text given to the constructor (split
  // at blanks), then the arguments, each as one binary-safe word (never re-split, so arguments
  // may hold blanks or any bytes).
  std::vector<std::string> Words() const;

 private:
  std::string text_;
  std::string command_text_;  // the text as given, without the arguments
  bool single_text_;
  std::vector<std::string> args_;
};

// One reply.
struct Message {
  enum class Type { kNone, kString, kStatus, kError, kInteger, kNil, kArray };
  Type type = Type::kNone;
  long long integer = 0;   // kInteger
  std::string str;         // kString, kStatus, kError
  std::vector<Message> elements;  // kArray
  bool IsError() const { return type == Type::kError || type == Type::kNone; }
};

class Client {
 public:
  // clock: the time of the command failures' throttle and outage (the real one by default).
  Client(boost::asio::io_service& io, const std::string& name, SteadyClock clock = SteadyNow);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Defaults: host "127.0.0.1", port 6379, unix-socket mode off. In unix-socket mode the host
  // setting is the socket's path.
  void SetUnixSocket(bool on);
  void SetHost(const std::string& host);
  void SetPort(int port);
  // Off: a failed synchronous command is only reported to the caller, for a caller that logs
  // outages itself (on by default).
  void LogCommandFailures(bool on);
  const std::string& name() const { return name_; }

  // For the daemons' health: the subscriber connection is being brought back after it was lost
  // (or its first attempt failed); the last synchronous command found no server (until one
  // succeeds).
  bool SubscriberDown() const;
  bool CommandsFailing() const;

  // Connects both connections; false when the server cannot be reached. Later outages are
  // handled by reconnection.
  bool Start();
  // Disconnects; no callback runs afterwards. Safe to call more than once.
  void Stop();

  // Registers a callback for a channel or a pattern; may be called before or after Start().
  // Under PSubscribe the callback gets the concrete channel the message arrived on.
  void Subscribe(const std::string& channel, Callback callback);
  void PSubscribe(const std::string& pattern, Callback callback);

  // The command queue of the command connection: AppendCommand queues a command and raises the
  // count of awaited replies by one; GetLastResponse reads every awaited reply and returns the
  // last one (type kNone when the connection failed). Execute does both for one command.
  void AppendCommand(const Command& command);
  Message GetLastResponse();
  Message Execute(const Command& command);
  // Sends the commands in one round trip and returns their replies in order; an empty list when
  // the connection failed (after one reconnection and one retry).
  std::vector<Message> ExecuteAll(const std::vector<Command>& commands);

  // Command groups over Execute(). Each throws std::runtime_error when the server cannot be
  // reached or answers with an error.
  class KeyCommands {
   public:
    explicit KeyCommands(Client& client) : client_(client) {}
    bool Exists(const std::string& key);
    // False when the key does not exist.
    bool Get(const std::string& key, std::string* value);
    void Set(const std::string& key, const std::string& value);
    void Publish(const std::string& channel, const std::string& message);
   private:
    Client& client_;
  };
  class HashCommands {
   public:
    explicit HashCommands(Client& client) : client_(client) {}
    bool Get(const std::string& key, const std::string& field, std::string* value);
    void Set(const std::string& key, const std::string& field, const std::string& value);
   private:
    Client& client_;
  };
  class ListCommands {
   public:
    explicit ListCommands(Client& client) : client_(client) {}
    // LPUSH value, then LTRIM to the newest `keep` entries (keep > 0).
    void PushTrimmed(const std::string& key, const std::string& value, int keep);
    std::vector<std::string> Range(const std::string& key, long long start, long long stop);
   private:
    Client& client_;
  };

  KeyCommands Key{*this};
  HashCommands Hash{*this};
  ListCommands List{*this};

 private:
  class Impl;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace redis
}  // namespace kestro

/*
 * Talks to Redis over two connections: a blocking one for commands, and an asynchronous one on the
 * event loop for subscriptions. Run sends a batch on the first and reconnects once if a kept
 * connection fails. The second is driven by state_: every event goes into Step, and CarryOut
 * performs the action that comes back, which can lead to further events. Both sides share one Impl
 * without locks, so calls from outside must not overlap with the loop's handlers or with each
 * other.
 */
#include <kestro/redis_client.h>

#include <kestro/log.h>
#include <kestro/log_text.h>

#include "command_argv.h"
#include "subscriber_connection.h"
#include "subscription_state.h"

#include <boost/asio/steady_timer.hpp>
#include <hiredis/hiredis.h>

#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <utility>

namespace kestro {
namespace redis {
namespace {

// Seconds and microseconds. The command connection blocks its caller, so these bound how long a
// connect or a single wait for the server can hold up the thread.
constexpr timeval kConnectTimeout{2, 0};
constexpr timeval kCommandTimeout{5, 0};

// hiredis writes with write(2): a server that went away must give EPIPE, not end the process.
void IgnoreSigpipe() {
  // Only the default disposition is replaced; a handler the program installed itself stays in
  // place.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);
}

// Makes a deep copy, nested arrays included, so the result stays valid after freeReplyObject. A
// reply type outside the list gives a default Message with no content.
Message ToMessage(const redisReply* r) {
  Message m;
  switch (r->type) {
    case REDIS_REPLY_STRING: m.type = Message::Type::kString; break;
    case REDIS_REPLY_STATUS: m.type = Message::Type::kStatus; break;
    case REDIS_REPLY_ERROR: m.type = Message::Type::kError; break;
    case REDIS_REPLY_INTEGER: m.type = Message::Type::kInteger; break;
    case REDIS_REPLY_NIL: m.type = Message::Type::kNil; break;
    case REDIS_REPLY_ARRAY: m.type = Message::Type::kArray; break;
    default: return m;
  }
  if (r->type == REDIS_REPLY_INTEGER) m.integer = r->integer;
  // The length is passed along because a Redis string may hold zero bytes.
  if (r->str != nullptr) m.str.assign(r->str, r->len);
  m.elements.reserve(r->elements);
  for (size_t i = 0; i < r->elements; ++i) m.elements.push_back(ToMessage(r->element[i]));
  return m;
}

}  // namespace

Callback CopiedToStrings(
    boost::function<void(const std::string& channel, const std::string& message)> callback) {
  // The two strings live in the closure and keep their capacity, so later messages of similar
  // length need no new allocation. The lambda is mutable for that reason, and the callback must
  // copy what it wants to keep, as the next message overwrites them.
  return [callback = std::move(callback), channel_text = std::string(),
          message_text = std::string()](std::string_view channel, std::string_view message) mutable {
    channel_text.assign(channel.data(), channel.size());
    message_text.assign(message.data(), message.size());
    callback(channel_text, message_text);
  };
}

// Splits the command text at white space but takes each argument whole: the text "SET k" with the
// argument "a b" gives three words. A value with spaces, or an empty one, therefore has to be an
// argument.
std::vector<std::string> Command::Words() const {
  std::vector<std::string> words;
  std::istringstream in(command_text_);
  for (std::string word; in >> word;) words.push_back(word);
  words.insert(words.end(), args_.begin(), args_.end());
  return words;
}

// The two connections; the subscriber connection carries out what its SubscriptionState decides.
class Client::Impl final : private SubscriberConnection::Listener {
 public:
  // Members are initialised in declaration order, and command_outage_ comes after the others that
  // take the clock. Declaring it earlier would leave them a moved-from one.
  Impl(boost::asio::io_service& io, const std::string& name, SteadyClock clock)
      : io_(io),
        name_(name),
        state_(name),
        retry_timer_(io),
        clock_(clock),
        broken_log_(std::chrono::minutes(1), clock),
        failed_log_(std::chrono::minutes(1), clock),
        command_outage_(std::move(clock)) {}
  ~Impl() { Stop(); }

  bool Start();
  void Stop();
  void Subscribe(const std::string& name, Callback callback, bool pattern);
  std::vector<Message> Run(const std::vector<Command>& commands);

  bool unix_socket = false;
  bool log_command_failures = true;
  std::string host = "127.0.0.1";
  int port = 6379;
  std::vector<Command> queued;
  // Tells how the latest non-empty Run ended: cleared before its first attempt and set again when
  // it fails, whether or not failures are logged.
  bool commands_failing = false;

  bool subscriber_down() const { return state_.reconnecting(); }

 private:
  using Action = SubscriptionState::Action;
  using Event = SubscriptionState::Event;

  std::string Endpoint() const {
    return unix_socket ? host : host + ":" + std::to_string(port);
  }

  redisContext* ConnectCommandConnection(std::string* error) const;
  bool RoundTrip(const std::vector<Command>& commands, std::vector<Message>* replies,
                 std::string* error);
  void CommandsWork();
  void CommandsFailed(const std::vector<Command>& commands, const std::string& error);

  // error: what the I/O that led to the action reported, for its log lines.
  void CarryOut(const Action& action, const std::string& error = std::string());
  void Report(const Action& action, const std::string& error) const;
  bool ConnectSubscriber(const std::vector<std::vector<std::string>>& commands, std::string* error);
  void SendOnSubscriber(const std::vector<std::string>& words);
  void RetryLater(std::chrono::milliseconds delay);

  // SubscriberConnection::Listener
  void Connected() override;
  void ConnectFailed(const std::string& error) override;
  void Lost(const std::string& error) override;
  void Replied(const redisReply& reply) override;
  void Refused(const RefusedMessage& message) override;
  template <typename Step>
  static void NothingThrown(const char* what, Step step) noexcept;

  boost::asio::io_service& io_;
  const std::string name_;
  // Owned here and freed with redisFree. Null before the first connect and after a failed Run,
  // which makes the next Run open a new one.
  redisContext* command_ = nullptr;
  std::shared_ptr<SubscriberConnection> subscriber_;  // connecting or connected; null otherwise
  SubscriptionState state_;
  boost::asio::steady_timer retry_timer_;
  // Watched by the retry handler: a wait that had already expired when the client was stopped
  // and destroyed still runs its handler, which must then touch nothing.
  const std::shared_ptr<char> alive_ = std::make_shared<char>();
  // Command failures: their lines once a minute, and the outage from the first failed command to
  // the first that works again.
  SteadyClock clock_;
  log::LogThrottle broken_log_;
  log::LogThrottle failed_log_;
  log::Outage command_outage_;
  std::uint64_t failed_in_outage_ = 0;
};

bool Client::Impl::Start() {
  if (state_.started()) return true;
  IgnoreSigpipe();
  std::string error;
  // A connection that an earlier Run opened is kept. If none can be made, the state machine has
  // not been stepped yet, so Start can simply be called again.
  if (command_ == nullptr) command_ = ConnectCommandConnection(&error);
  if (command_ == nullptr) {
    KLOG(4, kLogPrefix) << "Could not connect to redis on " << Endpoint() << ": " << error;
    return false;
  }
  CarryOut(state_.Step(Event::kStart));
  // Read after CarryOut, since a failed connect is already handled inside it and may have ended in
  // Stop.
  return state_.started();
}

void Client::Impl::Stop() {
  // The returned action is dropped on purpose: the lines below do the closing themselves. Every
  // step tolerates being repeated, which matters because Stop runs again from the destructors.
  state_.Step(Event::kStop);
  retry_timer_.cancel();
  if (subscriber_ != nullptr) {
    subscriber_->Close();
    subscriber_.reset();
  }
  if (command_ != nullptr) {
    redisFree(command_);
    command_ = nullptr;
  }
  // Commands appended but not yet sent are dropped, so they do not go out after a later start.
  queued.clear();
}

// Returns a connection the caller owns, already named with CLIENT SETNAME, or null with the reason
// in error. Each failing path frees the context first.
redisContext* Client::Impl::ConnectCommandConnection(std::string* error) const {
  IgnoreSigpipe();  // also for a client used without Start()
  redisContext* c = unix_socket ? redisConnectUnixWithTimeout(host.c_str(), kConnectTimeout)
                                : redisConnectWithTimeout(host.c_str(), port, kConnectTimeout);
  if (c == nullptr) {
    *error = "cannot allocate a connection";
    return nullptr;
  }
  // hiredis reports a failed connect through err on a context that still has to be freed. Setting
  // the timeout can set err too, which is why it is tested again before the first command.
  if (c->err == 0) redisSetTimeout(c, kCommandTimeout);
  if (c->err == 0) {
    const std::vector<std::string> words{"CLIENT", "SETNAME", name_};
    CommandArgv argv(words);
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(c, argv.argc(), argv.pointers.data(), argv.lengths.data()));
    if (reply != nullptr) {
      // A server that refuses the name makes the whole connect fail. Its text is copied before the
      // reply that holds it is freed.
      const bool failed = reply->type == REDIS_REPLY_ERROR;
      if (failed) *error = "CLIENT SETNAME: " + std::string(reply->str, reply->len);
      freeReplyObject(reply);
      if (!failed) return c;
      redisFree(c);
      return nullptr;
    }
  }
  *error = c->errstr;
  redisFree(c);
  return nullptr;
}

// Sends the batch as a pipeline: all commands are buffered first, and the first redisGetReply
// writes them out. False means the connection failed; an error reply from the server is an
// ordinary result of type kError, so it causes no reconnect.
bool Client::Impl::RoundTrip(const std::vector<Command>& commands, std::vector<Message>* replies,
                             std::string* error) {
  replies->clear();
  for (const Command& command : commands) {
    const std::vector<std::string> words = command.Words();
    // hiredis formats the command into its own buffer during the append, so words and argv are
    // needed no longer than this pass.
    CommandArgv argv(words);
    if (redisAppendCommandArgv(command_, argv.argc(), argv.pointers.data(),
                               argv.lengths.data()) != REDIS_OK) {
      *error = command_->errstr;
      return false;
    }
  }
  // Replies arrive in the order of the commands, so exactly one is read for each. Leaving one
  // unread would shift every later answer on this connection.
  for (size_t i = 0; i < commands.size(); ++i) {
    void* reply = nullptr;
    if (redisGetReply(command_, &reply) != REDIS_OK || reply == nullptr) {
      *error = command_->err != 0 ? command_->errstr : "no reply";
      return false;
    }
    replies->push_back(ToMessage(static_cast<redisReply*>(reply)));
    freeReplyObject(reply);
  }
  return true;
}

// Makes two attempts at most. A kept connection may have been closed by the server since its last
// use, so its failure earns one retry on a new connection; a connection opened in this call gets
// none. The result holds one reply per command, or is empty when both attempts fail.
std::vector<Message> Client::Impl::Run(const std::vector<Command>& commands) {
  std::vector<Message> replies;
  if (commands.empty()) return replies;
  std::string error;
  bool reconnected = false;
  if (command_ == nullptr) {
    command_ = ConnectCommandConnection(&error);
    // Set even if the connect failed. It keeps the retry below from waiting through a second
    // connect timeout, and guarantees that command_ is not null there.
    reconnected = true;
  }
  commands_failing = false;
  if (command_ != nullptr && RoundTrip(commands, &replies, &error)) {
    CommandsWork();
    return replies;
  }

  if (!reconnected) {
    std::uint64_t held_back = 0;
    if (log_command_failures && broken_log_.Due(&held_back))
      KLOG(4, kLogPrefix) << "Command connection to redis broken (" << error << "), reconnecting"
                          << log::HeldBackText(held_back, "broken connections");
    redisFree(command_);
    command_ = ConnectCommandConnection(&error);
    // The whole batch is sent again. RoundTrip clears the replies first, so answers from the
    // broken connection are not mixed in.
    if (command_ != nullptr && RoundTrip(commands, &replies, &error)) {
      CommandsWork();
      return replies;
    }
  }
  CommandsFailed(commands, error);
  return {};
}

// A caller that logs its own outages (LogCommandFailures(false)) neither begins nor ends one here.
void Client::Impl::CommandsWork() {
  std::string lasted;
  if (!log_command_failures || !command_outage_.Ended(&lasted)) return;
  KLOG(4, kLogPrefix) << "Command connection to redis works again after " << lasted << "; "
                      << failed_in_outage_ << " commands failed meanwhile";
  failed_in_outage_ = 0;
  // The next outage's first failure is logged at once.
  failed_log_ = log::LogThrottle(std::chrono::minutes(1), clock_);
}

void Client::Impl::CommandsFailed(const std::vector<Command>& commands, const std::string& error) {
  if (log_command_failures) {
    command_outage_.Began();
    ++failed_in_outage_;
    std::uint64_t held_back = 0;
    // Run returns early for an empty batch, so front() exists. One line stands for the batch and
    // names its first command.
    if (failed_log_.Due(&held_back))
      KLOG(4, kLogPrefix) << "Redis command " << commands.front().text() << " on " << Endpoint()
                          << " failed: " << error << log::HeldBackText(held_back, "failed commands");
  }
  // After a failure, replies may still be under way that belong to commands already given up.
  // Dropping the connection keeps the next Run from taking them for its own.
  if (command_ != nullptr) {
    redisFree(command_);
    command_ = nullptr;
  }
  commands_failing = true;
}

void Client::Impl::Subscribe(const std::string& name, Callback callback, bool pattern) {
  // The state machine records the subscription and decides whether something has to be sent now;
  // this method only carries that out.
  CarryOut(pattern ? state_.PSubscribe(name, std::move(callback))
                   : state_.Subscribe(name, std::move(callback)));
}

void Client::Impl::CarryOut(const Action& action, const std::string& error) {
  // Logged before acting, because the action can change the counts that the lines show, and a
  // nested CarryOut would otherwise log its lines ahead of this one.
  Report(action, error);
  switch (action.type) {
    case Action::Type::kNone:
      return;
    case Action::Type::kConnect: {
      std::string connect_error;
      // A connection that cannot even be opened is fed back as an event. The action that follows,
      // such as waiting or giving up, is carried out by this nested call with the new error text.
      if (!ConnectSubscriber(action.commands, &connect_error))
        CarryOut(state_.Step(Event::kCannotConnect), connect_error);
      return;
    }
    case Action::Type::kSend:
      for (const std::vector<std::string>& words : action.commands) SendOnSubscriber(words);
      return;
    case Action::Type::kRetryLater:
      RetryLater(action.delay);
      return;
    case Action::Type::kGiveUp:
      Stop();
      return;
  }
}

void Client::Impl::Report(const Action& action, const std::string& error) const {
  using R = SubscriptionState::Report;
  switch (action.report) {
    case R::kNone:
      return;
    case R::kCannotConnect:
      KLOG(4, kLogPrefix) << "Could not connect to redis on " << Endpoint() << ": " << error;
      return;
    case R::kCannotConnectRetrying:
      KLOG(4, kLogPrefix) << "Could not connect to redis on " << Endpoint() << ": " << error;
      KLOG(7, kLogPrefix) << "Reconnection to redis failed: " << error << "; next attempt in "
                          << action.delay.count() << " ms";
      return;
    case R::kRetryFailed:
      // Further failed attempts give this line alone, without the level 4 line that
      // kCannotConnectRetrying adds, so a long outage does not repeat it at every attempt.
      KLOG(7, kLogPrefix) << "Reconnection to redis failed: " << error << "; next attempt in "
                          << action.delay.count() << " ms";
      return;
    case R::kLost:
      KLOG(4, kLogPrefix) << "Connection to redis lost: " << error;
      // Redis also closes a subscriber that falls behind (its pub/sub output limit): whatever is
      // published until the subscriptions are back never reaches this process.
      KLOG(3, kLogPrefix) << "Subscriptions dropped (" << state_.size()
                          << "): values published until they are restored are lost";
      KLOG(7, kLogPrefix) << "Next connection attempt in " << action.delay.count() << " ms";
      return;
    case R::kRestored:
      KLOG(4, kLogPrefix) << "Reconnected to redis on " << Endpoint() << " after "
                          << state_.outage_lasted() << ", " << state_.size()
                          << " subscriptions restored";
      return;
  }
}

bool Client::Impl::ConnectSubscriber(const std::vector<std::vector<std::string>>& commands,
                                     std::string* error) {
  subscriber_ = SubscriberConnection::Open(io_, unix_socket, host, port, this, error);
  if (subscriber_ == nullptr) return false;
  // The commands are handed over without waiting for Connected, as the connect may still be in
  // progress at this point.
  for (const std::vector<std::string>& words : commands) SendOnSubscriber(words);
  return true;
}

void Client::Impl::SendOnSubscriber(const std::vector<std::string>& words) {
  // Without a connection the words are dropped here; a new connection gets its own list with the
  // kConnect action.
  if (subscriber_ != nullptr) subscriber_->Send(words);
}

void Client::Impl::RetryLater(std::chrono::milliseconds delay) {
  // Setting a new expiry cancels a wait that is still pending, so two retries never run side by
  // side.
  retry_timer_.expires_from_now(delay);
  // The handler touches nothing when the timer was cancelled (Stop) or the client is gone.
  const std::weak_ptr<char> alive = alive_;
  retry_timer_.async_wait([this, alive](const boost::system::error_code& ec) {
    // The weak pointer is tested before any member is used. A cancelled wait shows in ec, but one
    // that had expired before the cancel arrives without an error, and then only alive tells
    // whether this still exists.
    if (!ec && !alive.expired()) CarryOut(state_.Step(Event::kRetryDue));
  });
}

// The connection's calls come from its handlers on the event loop: whatever escapes them (out of
// memory while a long reply is read, for one) is logged here instead of ending the loop.
template <typename Step>
void Client::Impl::NothingThrown(const char* what, Step step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    KLOG(3, kLogPrefix) << what << " failed: " << e.what();
  } catch (...) {
    KLOG(3, kLogPrefix) << what << " failed: unknown exception";
  }
}

void Client::Impl::Connected() {
  NothingThrown("Redis connection callback", [&] { CarryOut(state_.Step(Event::kConnected)); });
}

void Client::Impl::ConnectFailed(const std::string& error) {
  NothingThrown("Redis connection callback", [&] {
    // Reset before the action is carried out: the action may open a new connection and store it in
    // subscriber_, which a later reset would throw away. Lost keeps the same order.
    subscriber_.reset();
    CarryOut(state_.Step(Event::kConnectFailed), error);
  });
}

void Client::Impl::Lost(const std::string& error) {
  NothingThrown("Redis disconnection callback", [&] {
    subscriber_.reset();
    CarryOut(state_.Step(Event::kConnectionLost), error);
  });
}

void Client::Impl::Replied(const redisReply& reply) {
  NothingThrown("Redis reply", [&] {
    const SubscriptionState::Reply kind = state_.Dispatch(reply);
    // Replies that Dispatch recognises need nothing more. Of the others, only errors are logged,
    // with the server's text passed through PeerText.
    if (kind == SubscriptionState::Reply::kOther && reply.type == REDIS_REPLY_ERROR)
      KLOG(4, kLogPrefix) << "Redis refused a subscriber command: "
                          << log::PeerText(std::string_view(reply.str, reply.len));
  });
}

void Client::Impl::Refused(const RefusedMessage& message) {
  NothingThrown("Redis reply", [&] { state_.Refused(message); });
}

Client::Client(boost::asio::io_service& io, const std::string& name, SteadyClock clock)
    : name_(name), impl_(new Impl(io, name, std::move(clock))) {}

Client::~Client() { Stop(); }

// These settings are read when a connection is opened, so a change leaves open connections alone
// and counts from the next connect. With a Unix socket the host is used as the socket's path and
// the port is ignored.
void Client::SetUnixSocket(bool on) { impl_->unix_socket = on; }
void Client::SetHost(const std::string& host) { impl_->host = host; }
void Client::SetPort(int port) { impl_->port = port; }
void Client::LogCommandFailures(bool on) { impl_->log_command_failures = on; }
bool Client::SubscriberDown() const { return impl_->subscriber_down(); }
bool Client::CommandsFailing() const { return impl_->commands_failing; }

bool Client::Start() { return impl_->Start(); }
void Client::Stop() { impl_->Stop(); }

void Client::Subscribe(const std::string& channel, Callback callback) {
  impl_->Subscribe(channel, std::move(callback), false);
}
void Client::PSubscribe(const std::string& pattern, Callback callback) {
  impl_->Subscribe(pattern, std::move(callback), true);
}

void Client::AppendCommand(const Command& command) { impl_->queued.push_back(command); }

Message Client::GetLastResponse() {
  std::vector<Command> commands;
  // The queue is emptied before the commands run, so a failed batch is not sent again by the next
  // call.
  commands.swap(impl_->queued);
  std::vector<Message> replies = impl_->Run(commands);
  // Only the last reply is returned; the earlier ones are dropped. A default Message stands both
  // for a failed batch and for an empty queue, and CommandsFailing tells the failure after a batch
  // that had commands.
  return replies.empty() ? Message() : std::move(replies.back());
}

// Commands appended earlier go out first in the same batch: after AppendCommand(a), Execute(b)
// sends both and returns the reply to b.
Message Client::Execute(const Command& command) {
  AppendCommand(command);
  return GetLastResponse();
}

// Leaves the queue of AppendCommand untouched and returns every reply, in the order of the
// commands.
std::vector<Message> Client::ExecuteAll(const std::vector<Command>& commands) {
  return impl_->Run(commands);
}

}  // namespace redis
}  // namespace kestro

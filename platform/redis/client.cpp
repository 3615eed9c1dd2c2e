#include <kestro/redis_client.h>

#include <kestro/log.h>

#include "asio_adapter.h"
#include "subscription_state.h"

#include <boost/asio/steady_timer.hpp>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <csignal>
#include <memory>
#include <sstream>

namespace kestro {
namespace redis {
namespace {

constexpr timeval kConnectTimeout{2, 0};
constexpr timeval kCommandTimeout{5, 0};

// hiredis writes with write(2): a server that went away must give EPIPE, not end the process.
void IgnoreSigpipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);
}

// The argument vector hiredis takes, pointing into words (which must outlive it).
struct Argv {
  explicit Argv(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      pointers.push_back(w.data());
      lengths.push_back(w.size());
    }
  }
  int argc() const { return static_cast<int>(pointers.size()); }
  std::vector<const char*> pointers;
  std::vector<size_t> lengths;
};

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
  if (r->str != nullptr) m.str.assign(r->str, r->len);
  for (size_t i = 0; i < r->elements; ++i) m.elements.push_back(ToMessage(r->element[i]));
  return m;
}

}  // namespace

std::vector<std::string> Command::Words() const {
  std::vector<std::string> words;
  std::istringstream in(command_text_);
  for (std::string word; in >> word;) words.push_back(word);
  words.insert(words.end(), args_.begin(), args_.end());
  return words;
}

// The two connections and the reconnection of the subscriber connection.
class Client::Impl {
 public:
  Impl(boost::asio::io_service& io, const std::string& name)
      : io_(io), name_(name), retry_timer_(io) {}
  ~Impl() { Stop(); }

  bool Start();
  void Stop();
  void Subscribe(const std::string& name, Callback callback, bool pattern);
  std::vector<Message> Run(const std::vector<Command>& commands);

  bool unix_socket = false;
  std::string host = "127.0.0.1";
  int port = 6379;
  std::vector<Command> queued;

 private:
  std::string Endpoint() const {
    return unix_socket ? host : host + ":" + std::to_string(port);
  }

  redisContext* ConnectCommandConnection(std::string* error) const;
  bool RoundTrip(const std::vector<Command>& commands, std::vector<Message>* replies,
                 std::string* error);

  bool ConnectSubscriber(std::string* error);
  void SendOnSubscriber(const std::vector<std::string>& words);
  std::chrono::milliseconds ScheduleReconnect();
  void Reconnect();

  static void OnConnect(const redisAsyncContext* ac, int status);
  static void OnDisconnect(const redisAsyncContext* ac, int status);
  static void OnReply(redisAsyncContext* ac, void* reply, void* privdata);

  boost::asio::io_service& io_;
  const std::string name_;
  redisContext* command_ = nullptr;
  redisAsyncContext* subscriber_ = nullptr;  // connecting or connected; null otherwise
  bool started_ = false;
  bool reconnecting_ = false;  // the subscriber connection is down and being brought back
  SubscriptionState state_;
  boost::asio::steady_timer retry_timer_;
  // Watched by the retry handler: a wait that had already expired when the client was stopped
  // and destroyed still runs its handler, which must then touch nothing.
  const std::shared_ptr<char> alive_ = std::make_shared<char>();
};

bool Client::Impl::Start() {
  if (started_) return true;
  IgnoreSigpipe();
  std::string error;
  if (command_ == nullptr) command_ = ConnectCommandConnection(&error);
  if (command_ == nullptr) {
    KLOG(4, "REDIS") << "Could not connect to redis on " << Endpoint() << ": " << error;
    return false;
  }
  started_ = true;
  state_.SetDelivering(true);
  state_.ResetDelay();
  if (!state_.empty() && !ConnectSubscriber(&error)) {
    KLOG(4, "REDIS") << "Could not connect to redis on " << Endpoint() << ": " << error;
    Stop();
    return false;
  }
  return true;
}

void Client::Impl::Stop() {
  started_ = false;
  reconnecting_ = false;
  state_.SetDelivering(false);
  retry_timer_.cancel();
  if (subscriber_ != nullptr) {
    redisAsyncContext* ac = subscriber_;
    subscriber_ = nullptr;
    ac->data = nullptr;  // its callbacks, run while it is freed, find no client
    redisAsyncFree(ac);
  }
  if (command_ != nullptr) {
    redisFree(command_);
    command_ = nullptr;
  }
  queued.clear();
}

redisContext* Client::Impl::ConnectCommandConnection(std::string* error) const {
  redisContext* c = unix_socket ? redisConnectUnixWithTimeout(host.c_str(), kConnectTimeout)
                                : redisConnectWithTimeout(host.c_str(), port, kConnectTimeout);
  if (c == nullptr) {
    *error = "cannot allocate a connection";
    return nullptr;
  }
  if (c->err == 0) redisSetTimeout(c, kCommandTimeout);
  if (c->err == 0) {
    const std::vector<std::string> words{"CLIENT", "SETNAME", name_};
    Argv argv(words);
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(c, argv.argc(), argv.pointers.data(), argv.lengths.data()));
    if (reply != nullptr) {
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

bool Client::Impl::RoundTrip(const std::vector<Command>& commands, std::vector<Message>* replies,
                             std::string* error) {
  replies->clear();
  for (const Command& command : commands) {
    const std::vector<std::string> words = command.Words();
    Argv argv(words);
    if (redisAppendCommandArgv(command_, argv.argc(), argv.pointers.data(),
                               argv.lengths.data()) != REDIS_OK) {
      *error = command_->errstr;
      return false;
    }
  }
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

std::vector<Message> Client::Impl::Run(const std::vector<Command>& commands) {
  std::vector<Message> replies;
  if (commands.empty()) return replies;
  std::string error;
  bool reconnected = false;
  if (command_ == nullptr) {
    command_ = ConnectCommandConnection(&error);
    reconnected = true;
  }
  if (command_ != nullptr && RoundTrip(commands, &replies, &error)) return replies;

  if (!reconnected) {
    KLOG(4, "REDIS") << "Command connection to redis broken (" << error << "), reconnecting";
    redisFree(command_);
    command_ = ConnectCommandConnection(&error);
    if (command_ != nullptr && RoundTrip(commands, &replies, &error)) return replies;
  }
  KLOG(4, "REDIS") << "Redis command " << commands.front().text() << " on " << Endpoint()
                   << " failed: " << error;
  if (command_ != nullptr) {
    redisFree(command_);
    command_ = nullptr;
  }
  return {};
}

void Client::Impl::Subscribe(const std::string& name, Callback callback, bool pattern) {
  const std::vector<std::string> words =
      pattern ? state_.AddPattern(name, std::move(callback)) : state_.AddChannel(name, std::move(callback));
  if (!started_) return;  // Start() connects with every registration
  if (subscriber_ != nullptr) {
    if (!words.empty()) SendOnSubscriber(words);
    return;
  }
  if (reconnecting_) return;  // the reconnection restores every registration
  std::string error;
  if (!ConnectSubscriber(&error)) {
    KLOG(4, "REDIS") << "Could not connect to redis on " << Endpoint() << ": " << error;
    reconnecting_ = true;
    ScheduleReconnect();
  }
}

bool Client::Impl::ConnectSubscriber(std::string* error) {
  redisAsyncContext* ac = unix_socket ? redisAsyncConnectUnix(host.c_str())
                                      : redisAsyncConnect(host.c_str(), port);
  if (ac == nullptr) {
    *error = "cannot allocate a connection";
    return false;
  }
  if (ac->err != 0) {
    *error = ac->errstr;
    redisAsyncFree(ac);
    return false;
  }
  ac->data = this;
  AttachToAsio(io_, ac);
  redisAsyncSetConnectCallback(ac, &Impl::OnConnect);
  redisAsyncSetDisconnectCallback(ac, &Impl::OnDisconnect);
  subscriber_ = ac;
  for (const std::vector<std::string>& words : state_.ConnectCommands(name_))
    SendOnSubscriber(words);
  return true;
}

void Client::Impl::SendOnSubscriber(const std::vector<std::string>& words) {
  Argv argv(words);
  if (redisAsyncCommandArgv(subscriber_, &Impl::OnReply, nullptr, argv.argc(),
                            argv.pointers.data(), argv.lengths.data()) != REDIS_OK) {
    KLOG(4, "REDIS") << "Could not send " << words.front() << " to redis: "
                     << (subscriber_->errstr[0] != '\0' ? subscriber_->errstr : "connection closing");
  }
}

std::chrono::milliseconds Client::Impl::ScheduleReconnect() {
  const std::chrono::milliseconds delay = state_.NextDelay();
  retry_timer_.expires_from_now(delay);
  // The handler touches nothing when the timer was cancelled (Stop) or the client is gone.
  retry_timer_.async_wait([this, alive = std::weak_ptr<char>(alive_)](const boost::system::error_code& ec) {
    if (!ec && !alive.expired() && started_) Reconnect();
  });
  return delay;
}

void Client::Impl::Reconnect() {
  std::string error;
  if (ConnectSubscriber(&error)) return;
  const std::chrono::milliseconds delay = ScheduleReconnect();
  KLOG(7, "REDIS") << "Reconnection to redis failed: " << error << "; next attempt in "
                   << delay.count() << " ms";
}

void Client::Impl::OnConnect(const redisAsyncContext* ac, int status) {
  auto* self = static_cast<Impl*>(ac->data);
  if (self == nullptr) return;
  if (status != REDIS_OK) {
    // hiredis frees the context after this callback.
    self->subscriber_ = nullptr;
    const std::string error = ac->errstr;
    if (!self->reconnecting_) {
      KLOG(4, "REDIS") << "Could not connect to redis on " << self->Endpoint() << ": " << error;
      self->reconnecting_ = true;
    }
    const std::chrono::milliseconds delay = self->ScheduleReconnect();
    KLOG(7, "REDIS") << "Reconnection to redis failed: " << error << "; next attempt in "
                     << delay.count() << " ms";
    return;
  }
  self->state_.ResetDelay();
  if (self->reconnecting_) {
    self->reconnecting_ = false;
    KLOG(5, "REDIS") << "Reconnected to redis on " << self->Endpoint() << ", "
                     << self->state_.size() << " subscriptions restored";
  }
}

void Client::Impl::OnDisconnect(const redisAsyncContext* ac, int /*status*/) {
  auto* self = static_cast<Impl*>(ac->data);
  if (self == nullptr) return;  // Stop() freed it
  self->subscriber_ = nullptr;
  if (!self->started_) return;
  KLOG(4, "REDIS") << "Connection to redis lost: "
                   << (ac->errstr[0] != '\0' ? ac->errstr : "closed by the server");
  self->reconnecting_ = true;
  const std::chrono::milliseconds delay = self->ScheduleReconnect();
  KLOG(7, "REDIS") << "Next connection attempt in " << delay.count() << " ms";
}

void Client::Impl::OnReply(redisAsyncContext* ac, void* reply, void* /*privdata*/) {
  auto* self = static_cast<Impl*>(ac->data);
  if (self == nullptr || reply == nullptr) return;  // stopped, or the context is going away
  const Message message = ToMessage(static_cast<redisReply*>(reply));
  if (self->state_.Dispatch(message) == SubscriptionState::Reply::kOther &&
      message.type == Message::Type::kError) {
    KLOG(4, "REDIS") << "Redis refused a subscriber command: " << message.str;
  }
}

Client::Client(boost::asio::io_service& io, const std::string& name)
    : name_(name), impl_(new Impl(io, name)) {}

Client::~Client() { Stop(); }

void Client::SetUnixSocket(bool on) { impl_->unix_socket = on; }
void Client::SetHost(const std::string& host) { impl_->host = host; }
void Client::SetPort(int port) { impl_->port = port; }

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
  commands.swap(impl_->queued);
  std::vector<Message> replies = impl_->Run(commands);
  return replies.empty() ? Message() : std::move(replies.back());
}

Message Client::Execute(const Command& command) {
  AppendCommand(command);
  return GetLastResponse();
}

std::vector<Message> Client::ExecuteAll(const std::vector<Command>& commands) {
  return impl_->Run(commands);
}

}  // namespace redis
}  // namespace kestro

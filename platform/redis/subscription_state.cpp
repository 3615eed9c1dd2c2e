/*
 * Runs the life of a Redis subscriber connection as a state machine and hands incoming messages to
 * callbacks. Step and Register share the flags started_, connection_ and reconnecting_, which
 * decide whether a new name is sent now, left for a later attempt, or opens the connection.
 * Connect builds its commands from the two registries, so what an earlier connection had
 * subscribed need not be remembered. The delay given by RetryLater grows until kConnected or a new
 * start resets it. Dispatch sorts a parsed reply by kind and passes messages through Deliver to
 * Call, which checks started_ before each callback.
 */
#include "subscription_state.h"

#include <kestro/log.h>

#include <hiredis/hiredis.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace kestro {
namespace redis {

using log::LevelValid;
using log::LogEntry;
using log::PeerText;

constexpr std::chrono::milliseconds SubscriptionState::kFirstDelay;
constexpr std::chrono::milliseconds SubscriptionState::kMaxDelay;

namespace {

bool IsText(const redisReply* r) { return r->type == REDIS_REPLY_STRING; }
// The view points into the reply and is valid only as long as the reply is. It takes the length
// from len, so a zero byte inside a message does not cut it short.
std::string_view Text(const redisReply* r) { return std::string_view(r->str, r->len); }

}  // namespace

SubscriptionState::SubscriptionState(std::string client_name, SteadyClock clock)
    : client_name_(std::move(client_name)),
      refused_log_(std::chrono::minutes(1), clock),
      failure_log_(std::chrono::minutes(1), clock),
      outage_(std::move(clock)) {}

SubscriptionState::Action SubscriptionState::Step(Event event) {
  // Any event uses the flag up, so only the event right after a connecting kStart sees it set. A
  // kCannotConnect there gives up; a kConnectFailed there, or a kCannotConnect later, leads to a
  // retry.
  const bool start_attempt = std::exchange(start_attempt_, false);
  switch (event) {
    case Event::kStart:
      if (started_) return {};
      started_ = true;
      backoff_.Reset();
      if (empty()) return {};
      start_attempt_ = true;
      return Connect();

    case Event::kStop:
      started_ = false;
      outage_.Ended(&outage_lasted_);
      connection_ = false;
      reconnecting_ = false;
      return {};

    case Event::kCannotConnect:
      connection_ = false;
      // started_ stays true here, so the client must step kStop before another kStart has any
      // effect.
      if (start_attempt) return {Action::Type::kGiveUp, {}, {}, Report::kCannotConnect};
      return AttemptFailed(Report::kCannotConnect);

    case Event::kConnectFailed:
      connection_ = false;
      if (!started_) return {};
      return AttemptFailed(Report::kCannotConnectRetrying);

    case Event::kConnected:
      backoff_.Reset();
      // A connection that follows no loss or failure restores nothing, so it is not reported.
      if (!reconnecting_) return {};
      reconnecting_ = false;
      outage_.Ended(&outage_lasted_);
      return {Action::Type::kNone, {}, {}, Report::kRestored};

    case Event::kConnectionLost:
      connection_ = false;
      if (!started_) return {};
      reconnecting_ = true;
      outage_.Began();
      return RetryLater(Report::kLost);

    case Event::kRetryDue:
      // A wait that ended as the client stopped, or after it started again, is stale.
      if (!started_ || !reconnecting_ || connection_) return {};
      return Connect();
  }
  return {};
}

SubscriptionState::Action SubscriptionState::Subscribe(const std::string& channel,
                                                       Callback callback) {
  return Register(channels_, "SUBSCRIBE", channel, std::move(callback));
}

SubscriptionState::Action SubscriptionState::PSubscribe(const std::string& pattern,
                                                        Callback callback) {
  return Register(patterns_, "PSUBSCRIBE", pattern, std::move(callback));
}

SubscriptionState::Action SubscriptionState::Register(Registry& registry,
                                                      const char* command, const std::string& name,
                                                      Callback callback) {
  const bool first = registry.index.Find(name) == nullptr;
  if (first) {
    registry.first.emplace_back(name, std::move(callback));
    // The index keeps a pointer to the entry, so the entry must be in its final place in the deque
    // first.
    registry.index.Add(&registry.first.back());
  } else {
    registry.more[name].push_back(std::move(callback));
  }
  if (!started_) return {};  // kStart connects with every registration
  if (connection_) {
    // The server already knows the name, so a further callback for it needs no command.
    if (!first) return {};
    // This also covers a connection still opening: its commands were built in Connect before this
    // name was registered.
    return {Action::Type::kSend, {{command, name}}, {}, Report::kNone};
  }
  if (reconnecting_) return {};  // the next attempt restores every registration
  // Reached, for example, when kStart found nothing registered and so opened no connection.
  return Connect();
}

SubscriptionState::Action SubscriptionState::Connect() {
  // Set before the outcome is known, so that a registration made while the connection opens gives
  // kSend and not a second kConnect. The failure and loss events clear it.
  connection_ = true;
  return {Action::Type::kConnect, ConnectCommands(), {}, Report::kNone};
}

SubscriptionState::Action SubscriptionState::AttemptFailed(Report first_failure) {
  // The outage is already being timed, so a further failed attempt must not begin it again.
  if (reconnecting_) return RetryLater(Report::kRetryFailed);
  reconnecting_ = true;
  outage_.Began();
  return RetryLater(first_failure);
}

SubscriptionState::Action SubscriptionState::RetryLater(Report report) {
  return {Action::Type::kRetryLater, {}, backoff_.Next(), report};
}

namespace {

// The command with every name of the registry, in byte order.
template <typename Registry>
SubscriptionState::Words CommandFor(const char* command, const Registry& registry) {
  SubscriptionState::Words words;
  for (const auto& entry : registry.first) words.push_back(entry.first);
  std::sort(words.begin(), words.end());
  // The command goes in after the sort, which would otherwise move it in among the names.
  words.insert(words.begin(), command);
  return words;
}

}  // namespace

std::vector<SubscriptionState::Words> SubscriptionState::ConnectCommands() const {
  std::vector<Words> commands;
  // The name is set first because a RESP2 connection that has subscribed accepts hardly any other
  // commands.
  commands.push_back({"CLIENT", "SETNAME", client_name_});
  if (!channels_.first.empty()) commands.push_back(CommandFor("SUBSCRIBE", channels_));
  if (!patterns_.first.empty()) commands.push_back(CommandFor("PSUBSCRIBE", patterns_));
  return commands;
}

SubscriptionState::Reply SubscriptionState::Dispatch(const redisReply& reply) {
  // The order matters: element is read only once the reply is known to be an array with at least
  // one element.
  if (reply.type != REDIS_REPLY_ARRAY || reply.elements == 0 || !IsText(reply.element[0]))
    return Reply::kOther;
  const redisReply* const* e = reply.element;
  const std::size_t size = reply.elements;
  const std::string_view kind = Text(e[0]);

  const bool message = kind == "message" && size == 3 && IsText(e[1]) && IsText(e[2]);
  const bool pmessage =
      kind == "pmessage" && size == 4 && IsText(e[1]) && IsText(e[2]) && IsText(e[3]);
  if (message) {
    // A plain message is looked up by its channel. A pmessage is looked up by its pattern, but its
    // callbacks get the concrete channel.
    Deliver(channels_, Text(e[1]), Text(e[1]), Text(e[2]));
    return Reply::kMessage;
  }
  if (pmessage) {
    Deliver(patterns_, Text(e[1]), Text(e[2]), Text(e[3]));
    return Reply::kPMessage;
  }
  if ((kind == "subscribe" || kind == "psubscribe") && size == 3) return Reply::kConfirmation;
  return Reply::kOther;
}

// Any local publisher can send such messages at any rate, so the line is throttled. A channel
// name too long to take is named by its first bytes.
void SubscriptionState::Refused(const RefusedMessage& message) {
  using Part = RefusedMessage::Part;
  constexpr std::size_t kNamedBytes = 64;
  std::uint64_t held_back = 0;
  // Due comes first so that each refusal is counted even when the log level keeps the line from
  // being written.
  if (!refused_log_.Due(&held_back) || !LevelValid(4)) return;
  LogEntry line(4, kLogPrefix, std::string());
  switch (message.too_long) {
    case Part::kText:
      line.stream() << "Message of " << message.too_long_bytes << " bytes on channel "
                    << PeerText(message.channel) << " refused (longer than "
                    << ReplyScanner::kMaxTextBytes << " bytes";
      break;
    case Part::kChannel:
      line.stream() << "Message on a channel name of " << message.too_long_bytes << " bytes ("
                    << PeerText(message.channel.substr(0, kNamedBytes)) << "...) refused (longer than "
                    << ReplyScanner::kMaxNameBytes << " bytes";
      break;
    case Part::kPattern:
      line.stream() << "Message on a pattern of " << message.too_long_bytes
                    << " bytes refused (longer than " << ReplyScanner::kMaxNameBytes << " bytes";
      break;
  }
  // Each case above leaves its parenthesis open; the totals go inside it and the last statement
  // closes it.
  line.stream() << "; " << refused_log_.total() << " refused in all";
  if (held_back != 0) line.stream() << ", " << held_back << " since the last line";
  line.stream() << ")";
}

void SubscriptionState::Deliver(const Registry& registry, std::string_view name,
                                std::string_view channel, std::string_view message) {
  const Entry* const first = registry.index.Find(name);
  if (first == nullptr || !Call(first->second, channel, message)) return;
  if (registry.more.empty()) return;
  key_.assign(name.data(), name.size());
  // Looked up only after the first callback has run, so callbacks that one adds to its own name
  // get this message too.
  const auto more = registry.more.find(key_);
  if (more == registry.more.end()) return;
  for (const Callback& callback : more->second)
    if (!Call(callback, channel, message)) return;
}

bool SubscriptionState::Call(const Callback& callback, std::string_view channel,
                             std::string_view message) {
  if (!started_) return false;
  try {
    callback(channel, message);
  } catch (const std::exception& e) {
    CallbackFailed(channel, e.what());
  } catch (...) {
    CallbackFailed(channel, "unknown exception");
  }
  // A callback that threw still counts as called, so the ones after it run.
  return true;
}

// Any local publisher can make every message fail, so the line is throttled.
void SubscriptionState::CallbackFailed(std::string_view channel, const char* what) {
  std::uint64_t held_back = 0;
  if (!failure_log_.Due(&held_back) || !LevelValid(4)) return;
  LogEntry line(4, kLogPrefix, std::string());
  line.stream() << "Callback for channel " << PeerText(channel) << " failed: " << PeerText(what);
  line.stream() << log::HeldBackText(held_back, "failures");
}

}  // namespace redis
}  // namespace kestro

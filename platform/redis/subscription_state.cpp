#include "subscription_state.h"

#include <kestro/log.h>

#include <algorithm>
#include <exception>

namespace kestro {
namespace redis {

constexpr std::chrono::milliseconds SubscriptionState::kFirstDelay;
constexpr std::chrono::milliseconds SubscriptionState::kMaxDelay;

namespace {

bool IsText(const Message& m) { return m.type == Message::Type::kString; }

}  // namespace

SubscriptionState::Words SubscriptionState::AddChannel(const std::string& channel,
                                                       Callback callback) {
  Callbacks& callbacks = channels_[channel];
  callbacks.push_back(std::move(callback));
  if (callbacks.size() > 1) return {};
  return {"SUBSCRIBE", channel};
}

SubscriptionState::Words SubscriptionState::AddPattern(const std::string& pattern,
                                                       Callback callback) {
  Callbacks& callbacks = patterns_[pattern];
  callbacks.push_back(std::move(callback));
  if (callbacks.size() > 1) return {};
  return {"PSUBSCRIBE", pattern};
}

std::vector<SubscriptionState::Words> SubscriptionState::ConnectCommands(
    const std::string& client_name) const {
  std::vector<Words> commands;
  commands.push_back({"CLIENT", "SETNAME", client_name});
  if (!channels_.empty()) {
    Words words{"SUBSCRIBE"};
    for (const auto& entry : channels_) words.push_back(entry.first);
    commands.push_back(std::move(words));
  }
  if (!patterns_.empty()) {
    Words words{"PSUBSCRIBE"};
    for (const auto& entry : patterns_) words.push_back(entry.first);
    commands.push_back(std::move(words));
  }
  return commands;
}

SubscriptionState::Reply SubscriptionState::Dispatch(const Message& reply) {
  if (reply.type != Message::Type::kArray || reply.elements.empty() || !IsText(reply.elements[0]))
    return Reply::kOther;
  const std::vector<Message>& e = reply.elements;
  const std::string& kind = e[0].str;

  if (kind == "message" && e.size() == 3 && IsText(e[1]) && IsText(e[2])) {
    const auto it = channels_.find(e[1].str);
    if (it != channels_.end()) Deliver(it->second, e[1].str, e[2].str);
    return Reply::kMessage;
  }
  if (kind == "pmessage" && e.size() == 4 && IsText(e[1]) && IsText(e[2]) && IsText(e[3])) {
    const auto it = patterns_.find(e[1].str);
    if (it != patterns_.end()) Deliver(it->second, e[2].str, e[3].str);
    return Reply::kPMessage;
  }
  if ((kind == "subscribe" || kind == "psubscribe") && e.size() == 3) return Reply::kConfirmation;
  return Reply::kOther;
}

void SubscriptionState::Deliver(const Callbacks& callbacks, const std::string& channel,
                                const std::string& message) {
  for (const Callback& callback : callbacks) {
    if (!delivering_) return;
    try {
      callback(channel, message);
    } catch (const std::exception& e) {
      KLOG(4, "REDIS") << "Callback for channel " << channel << " failed: " << e.what();
    } catch (...) {
      KLOG(4, "REDIS") << "Callback for channel " << channel << " failed: unknown exception";
    }
  }
}

std::chrono::milliseconds SubscriptionState::NextDelay() {
  const std::chrono::milliseconds delay = next_delay_;
  next_delay_ = std::min(next_delay_ * 2, kMaxDelay);
  return delay;
}

}  // namespace redis
}  // namespace kestro

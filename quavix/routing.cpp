#include "quavix/routing.h"
#include "quavix/aliases.h"
#include "quavix/log_prefix.h"

#include <kestro/log.h>

#include <cmath>
#include <sstream>
#include <utility>

using kestro::RedisRecord;

Routing::Routing(Settings settings, Publisher& publisher, kestro::WallClockMs clock,
                 kestro::SteadyClock steady_clock)
    : settings_(std::move(settings)),
      publisher_(publisher),
      clock_(std::move(clock)),
      steady_clock_(std::move(steady_clock)),
      values_(settings_.change_filter),
      gate_(settings_.wildcard_topic_limit) {
  subscriptions_.reserve(settings_.aliases.size());
  for (const auto& alias : settings_.aliases)
    subscriptions_.push_back({alias.first, IsChannelPattern(alias.first), std::nullopt});
}

void Routing::LoadStored(const TopicValues::ReadStored& read) {
  KLOG(7, kBridgePrefix) << "Loading previous values";
  values_.Load(settings_.aliases, read, [](const std::string& key, const std::exception& error) {
    KLOG(4, kBridgePrefix) << "Could not load the value of " << key << ": " << error.what();
  });
}

void Routing::OnMessage(Subscription& subscription, std::string_view channel_text,
                        std::string_view message) {
  ++counts_.received;
  const RedisRecord record = RedisRecord::Parse(message);
  // A pattern delivers many channels: only a plain channel's subscription keeps a route.
  std::optional<TopicValues::Place>* kept = subscription.pattern ? nullptr : &subscription.route;
  const TopicValues::Place* place = kept != nullptr && *kept ? &**kept : nullptr;
  if (place == nullptr) {
    channel_.assign(channel_text.data(), channel_text.size());
    const auto route = routes_.find(channel_);
    if (route != routes_.end())
      place = &route->second;
    else if (!Admitted(channel_))
      return;
  }
  const TopicValues::Arrival arrival =
      place != nullptr ? values_.Arrive(*place, record) : ArriveFirst(channel_, record);
  if (kept != nullptr && !*kept) *kept = arrival.place;
  const std::string& topic = arrival.place.topic();
  if (!arrival.send) {
    ++counts_.skipped;
    KLOG(7, kBridgePrefix) << "\33[2;37m" << "[skip] " << topic << "\33[0m"
                           << ": " << PrintValue(arrival.previous_value, arrival.last.value);
    return;
  }
  KLOG(7, kBridgePrefix) << "\33[0;32m" << "[send] " << topic << "\33[0m"
                         << ": " << PrintValue(arrival.previous_value, arrival.last.value);
  Push(topic, arrival.last);
}

// A channel without a route yet: its topic must be topic text, and one learned through a wildcard
// must fit the bound. Asked once a record of it parsed, so failing texts count nothing.
bool Routing::Admitted(const std::string& channel) {
  const auto alias = settings_.aliases.find(channel);
  const bool aliased = alias != settings_.aliases.end();
  const std::string& topic = aliased ? alias->second : channel;
  return values_.Knows(topic) || gate_.Admit(topic, aliased, steady_clock_());
}

TopicValues::Arrival Routing::ArriveFirst(const std::string& channel, const RedisRecord& record) {
  const auto alias = settings_.aliases.find(channel);
  const std::string& topic = alias != settings_.aliases.end() ? alias->second : channel;
  const TopicValues::Arrival arrival = values_.Arrive(topic, record);
  routes_.emplace(channel, arrival.place);
  return arrival;
}

void Routing::Push(const std::string& topic, const TopicValue& value) {
  if (!publisher_.connected()) return Hold(topic);
  if (!publisher_.MqttPush(topic, payload_.Format(value.value, value.timestamp, value.good_quality)))
    return Hold(topic);
  ++counts_.sent;
  counts_.last_publish_ms = clock_();
}

void Routing::Hold(const std::string& topic) {
  if (!settings_.passes) held_.insert(topic);
}

// Values that changed while the broker was away, and the retained ones a broker without
// persistence has lost, go out at once; the first connection at start waits for the pass 1 s
// after start, and the periodic timer goes on as it was. Without passes, what arrived while
// nothing could be published goes out.
void Routing::OnAccepted() {
  if (!settings_.passes)
    SendHeld();
  else if (first_pass_done_)
    SendAllStates();
}

void Routing::SendHeld() {
  if (held_.empty()) return;
  KLOG(6, kBridgePrefix) << "Sending " << held_.size()
                         << " values that arrived while the broker could not be reached";
  std::set<std::string> held;
  held.swap(held_);
  for (const std::string& topic : held)
    if (const TopicValue* value = values_.Last(topic)) Push(topic, *value);
}

// Nothing is said or sent while the broker connection is down: the pass that follows its
// acceptance sends the values.
void Routing::OnPass() {
  first_pass_done_ = true;
  if (publisher_.connected()) SendAllStates();
}

void Routing::SendAllStates() {
  KLOG(6, kBridgePrefix) << "Sending all states";
  values_.ForEach([this](const std::string& topic, const TopicValue& value) {
    KLOG(7, kBridgePrefix) << "\33[0;33m" << "[ gi ] " << topic << "\33[0m" << ": "
                           << value.value;
    Push(topic, value);
  });
}

std::string Routing::PrintValue(double previous, double current) {
  std::ostringstream text;
  if (!std::isnormal(previous) || !std::isnormal(current))
    text << "\33[0;31m" << current << "\33[0m";
  else if (previous < current)
    text << "\33[0;32m" << current << "\33[0m";
  else if (previous > current)
    text << "\33[0;31m" << current << "\33[0m";
  else
    text << "\33[0m" << current;
  return text.str();
}

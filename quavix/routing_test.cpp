// The bridge's routing stepped through without Redis or a broker: messages, passes and accepted
// connections in; the publications ("topic payload") and the counters out.
#include "quavix/routing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using Publications = std::vector<std::string>;

// The broker connection as the routing sees it.
class Recorder : public Routing::Publisher {
 public:
  bool connected() const override { return connected_; }
  bool MqttPush(const std::string& topic, std::string_view payload) override {
    if (refusing_) return false;
    published_.push_back(topic + " " + std::string(payload));
    return true;
  }
  Publications Take() {
    Publications taken;
    taken.swap(published_);
    return taken;
  }

  bool connected_ = true;
  bool refusing_ = false;  // connected, but the client does not take the publication

 private:
  Publications published_;
};

const std::map<std::string, std::string> kAliases = {
    {"tag/17", "plant/boiler/temperature"},
    {"tag/18", "plant/boiler/pressure"},
    {"area/*", "plant/areas"},
    {"tag/*", "wild"},
};

struct Bench {
  explicit Bench(bool change_filter, bool passes = false)
      : routing({kAliases, change_filter, passes, 3}, broker, [this] { return now_ms; }) {}

  Routing::Subscription& Sub(const std::string& name) {
    for (Routing::Subscription& s : routing.subscriptions())
      if (s.name == name) return s;
    throw std::invalid_argument("no subscription " + name);
  }
  Publications Deliver(const std::string& subscription, const std::string& channel,
                       const std::string& message) {
    routing.OnMessage(Sub(subscription), channel, message);
    return broker.Take();
  }

  Recorder broker;
  long long now_ms = 0;
  Routing routing;
};

// Every channel of a wildcard goes under its own name, each with its own last value; a channel
// that is an alias key goes under the alias's topic whichever subscription delivered it. Run with
// the change filter on and off: off, the unchanged values go out too and nothing is skipped.
TEST(Routing, RoutesEveryChannelToItsTopicAndCountsWhatItSkips) {
  const struct Step {
    const char* subscription;
    const char* channel;
    const char* message;
    const char* published;  // "topic payload"; null: not forwarded at all
    bool changed;           // false: the filter holds it back
  } steps[] = {
      {"tag/17", "tag/17", "23.5,100", "plant/boiler/temperature 23.500000,100,1", true},
      {"tag/17", "tag/17", "23.5,200", "plant/boiler/temperature 23.500000,200,1", false},
      {"area/*", "area/1", "1,1", "area/1 1.000000,1,1", true},
      {"area/*", "area/2", "2,2", "area/2 2.000000,2,1", true},
      {"area/*", "area/1", "1,3", "area/1 1.000000,3,1", false},  // area/1's own last value
      {"area/*", "area/2", "5,5", "area/2 5.000000,5,1", true},
      {"tag/*", "tag/18", "7,7", "plant/boiler/pressure 7.000000,7,1", true},
      {"tag/18", "tag/18", "7,7", "plant/boiler/pressure 7.000000,7,1", false},  // the same twice
      {"tag/18", "tag/18", "8,8", "plant/boiler/pressure 8.000000,8,1", true},
      {"tag/*", "tag/x", "8,8,nt", "tag/x 8.000000,8,0", true},
      {"tag/*", "tag/+", "9,9", nullptr, true},   // no topic text
      {"tag/*", "tag/y", "9,9", nullptr, true},   // the fourth wildcard topic, over the bound of 3
      {"tag/*", "tag/x", "8,9,nt", "tag/x 8.000000,9,0", false},
      {"tag/17", "tag/17", "-1.25,-1,iv", "plant/boiler/temperature -1.250000,18446744073709551615,0", true},
      {"tag/*", "tag/17", "-1.25,-1,iv", "plant/boiler/temperature -1.250000,18446744073709551615,0", false},
  };
  for (const bool filter : {true, false}) {
    Bench bench(filter);
    Routing::Counts expected;
    for (const Step& step : steps) {
      bench.now_ms += 10;
      const bool out = step.published != nullptr && (step.changed || !filter);
      const Publications published = bench.Deliver(step.subscription, step.channel, step.message);
      EXPECT_EQ(published, out ? Publications{step.published} : Publications{})
          << "filter " << filter << ", " << step.channel << " " << step.message;
      ++expected.received;
      expected.sent += out;
      expected.skipped += step.published != nullptr && !out;
      if (out) expected.last_publish_ms = bench.now_ms;
    }
    const Routing::Counts& counts = bench.routing.counts();
    EXPECT_EQ(counts.received, expected.received) << filter;
    EXPECT_EQ(counts.sent, expected.sent) << filter;
    EXPECT_EQ(counts.skipped, expected.skipped) << filter;
    EXPECT_EQ(counts.last_publish_ms, expected.last_publish_ms) << filter;
    EXPECT_EQ(counts.skipped, filter ? 5u : 0u);

    // Not a record: counted as received, nothing else.
    EXPECT_ANY_THROW(bench.Deliver("tag/17", "tag/17", "not a record"));
    EXPECT_EQ(bench.routing.counts().received, expected.received + 1);
    EXPECT_EQ(bench.routing.counts().sent, expected.sent);
  }
}

// What each kind of event publishes, as a sequence: without passes what the broker could not take
// is held and goes out once it accepts a connection; with passes every topic's last value goes out
// on each pass and on each acceptance after the first pass, and nothing while the broker is away.
TEST(Routing, HoldsWhatTheBrokerCannotTakeAndSendsItOnceItAccepts) {
  enum class Event { kMessage, kPass, kLost, kRefusing, kAccepted };
  struct Step {
    Event event;
    const char* channel;  // kMessage: on the channel's own subscription
    const char* message;
    Publications published;
  };
  const char* const kTemperature = "plant/boiler/temperature";
  const auto t = [&](const char* payload) { return std::string(kTemperature) + " " + payload; };
  const auto p = [](const char* payload) { return std::string("plant/boiler/pressure ") + payload; };
  const struct {
    bool passes;
    std::vector<Step> steps;
  } sequences[] = {
      {false,
       {
           {Event::kLost, "", "", {}},
           {Event::kMessage, "tag/17", "1,1", {}},
           {Event::kMessage, "tag/18", "2,2", {}},
           {Event::kMessage, "tag/17", "1,2", {}},  // unchanged: nothing to hold beyond 1,1's topic
           {Event::kAccepted, "", "", {p("2.000000,2,1"), t("1.000000,2,1")}},
           {Event::kAccepted, "", "", {}},  // nothing held any more
           {Event::kMessage, "tag/17", "3,3", {t("3.000000,3,1")}},
           {Event::kRefusing, "", "", {}},
           {Event::kMessage, "tag/18", "4,4", {}},
           {Event::kAccepted, "", "", {p("4.000000,4,1")}},
       }},
      {true,
       {
           {Event::kMessage, "tag/17", "1,1", {t("1.000000,1,1")}},
           {Event::kLost, "", "", {}},
           {Event::kMessage, "tag/18", "2,2", {}},
           {Event::kAccepted, "", "", {}},  // before the first pass
           {Event::kPass, "", "", {p("2.000000,2,1"), t("1.000000,1,1")}},
           {Event::kLost, "", "", {}},
           {Event::kPass, "", "", {}},
           {Event::kMessage, "tag/17", "3,3", {}},
           {Event::kAccepted, "", "", {p("2.000000,2,1"), t("3.000000,3,1")}},
           {Event::kRefusing, "", "", {}},
           {Event::kPass, "", "", {}},
           {Event::kAccepted, "", "", {p("2.000000,2,1"), t("3.000000,3,1")}},
       }},
  };
  for (const auto& sequence : sequences) {
    Bench bench(true, sequence.passes);
    unsigned long long sent = 0;
    int n = 0;
    for (const Step& step : sequence.steps) {
      switch (step.event) {
        case Event::kMessage:
          bench.routing.OnMessage(bench.Sub(step.channel), step.channel, step.message);
          break;
        case Event::kPass:
          bench.routing.OnPass();
          break;
        case Event::kLost:
          bench.broker.connected_ = false;
          break;
        case Event::kRefusing:
          bench.broker.refusing_ = true;
          break;
        case Event::kAccepted:
          bench.broker.connected_ = true;
          bench.broker.refusing_ = false;
          bench.routing.OnAccepted();
          break;
      }
      EXPECT_EQ(bench.broker.Take(), step.published) << "passes " << sequence.passes << ", step " << n++;
      sent += step.published.size();
    }
    EXPECT_EQ(bench.routing.counts().sent, sent) << sequence.passes;
  }
}

// Start-up: one subscription per alias, a plain name as a channel and a name with a glob
// character as a pattern; the value stored under a plain alias's key is its topic's last one, so
// an equal first message is held back.
TEST(Routing, SubscribesPlainNamesAsChannelsAndLoadsTheirStoredValues) {
  Recorder broker;
  Routing routing({{{"tag/1", "plant/1"}, {"tag/2", "plant/2"}, {"tag/?", "q"}, {"tag/[12]", "r"},
                    {"tag\\/1", "s"}, {"area/*", "plant/areas"}},
                   true, false, 10},
                  broker, [] { return 1LL; });
  std::vector<std::string> kinds;
  for (const Routing::Subscription& s : routing.subscriptions())
    kinds.push_back((s.pattern ? "pattern " : "channel ") + s.name);
  EXPECT_THAT(kinds, ElementsAre("pattern area/*", "channel tag/1", "channel tag/2", "pattern tag/?",
                                 "pattern tag/[12]", "pattern tag\\/1"));

  std::vector<std::string> read;
  routing.LoadStored([&](const std::string& key, std::string* text) {
    read.push_back(key);
    *text = "5,50";
    return key == "tag/1";
  });
  EXPECT_THAT(read, ElementsAre("tag/1", "tag/2"));
  routing.OnMessage(routing.subscriptions()[1], "tag/1", "5,60");
  routing.OnMessage(routing.subscriptions()[2], "tag/2", "5,60");
  EXPECT_THAT(broker.Take(), ElementsAre("plant/2 5.000000,60,1"));
  EXPECT_EQ(routing.counts().skipped, 1u);
}

}  // namespace

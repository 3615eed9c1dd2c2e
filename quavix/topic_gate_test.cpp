// Which channel names are MQTT topic text, the bound on topics learned through wildcards, and the
// throttle of the refusal line with time stepped.
#include "quavix/topic_gate.h"

#include "testsupport/stderr_capture.h"

#include <kestro/log.h>

#include <gtest/gtest.h>

#include <syslog.h>

#include <string>

using namespace std::chrono_literals;

namespace {

const std::chrono::steady_clock::time_point kStart{};

TEST(TopicGate, ChannelNamesMustBeTopicText) {
  using namespace std::string_literals;
  // The names are std::string because of the NUL case: with the s suffix the literal keeps all 8
  // bytes, while a plain literal would end at the NUL and leave "nul", a valid name.
  const struct {
    std::string name;
    bool topic;
  } cases[] = {
      {"tag/1", true},           {"plant/k\xc3\xa9sselhaus", true}, {"/", true},
      {"tag/+", false},          {"tag/#", false},                  {"a+b", false},
      {"nul\0byte"s, false},     {"", false},                       {"bad\xff", false},
      {"ctl\x01", false},        {std::string(65535, 'a'), true},   {std::string(65536, 'a'), false},
  };
  // The name is cut to 20 characters to keep a failure of the 65,535-byte cases readable.
  for (const auto& c : cases) EXPECT_EQ(IsTopicName(c.name), c.topic) << c.name.substr(0, 20);
}

TEST(TopicGate, WildcardTopicsAreBoundedAliasedOnesAreNot) {
  TopicGate gate(2);
  EXPECT_TRUE(gate.Admit("tag/1", false, kStart));
  EXPECT_FALSE(gate.Admit("tag/+", false, kStart));  // refused names do not count
  EXPECT_TRUE(gate.Admit("tag/2", false, kStart));
  EXPECT_FALSE(gate.Admit("tag/3", false, kStart));
  EXPECT_FALSE(gate.Admit("tag/4", false, kStart));
  EXPECT_TRUE(gate.Admit("plant/boiler", true, kStart));
  EXPECT_FALSE(gate.Admit("plant/#", true, kStart));
  EXPECT_EQ(gate.learned(), 2u);
}

// A publisher can send a refused name per message: one line at once, then one a minute with the
// count; the limit's warning once.
TEST(TopicGate, RefusalsAreLoggedOnceAMinuteTheLimitOnce) {
  kestro::log::Init(7, -1, "topic_gate_test", LOG_LOCAL0);
  testsupport::StderrCapture log;
  TopicGate gate(1);
  const struct {
    std::chrono::milliseconds at;
    const char* topic;
    const char* line;  // the line this refusal adds; null: none
  } steps[] = {
      {0ms, "tag/+", "Channel tag/+ is not an MQTT topic name: not forwarded (1 refused in all)"},
      {1ms, "tag/#", nullptr},
      {59999ms, "tag/+", nullptr},
      {60000ms, "a+b", "Channel a+b is not an MQTT topic name: not forwarded (4 refused in all)"},
      {60500ms, "tag/+", nullptr},
      {61000ms, "tag/1", nullptr},  // admitted
      {61001ms, "tag/2", "wildcard_topic_limit of 1 topics reached"},
      {200000ms, "tag/3", nullptr},
  };
  std::size_t lines = 0;
  for (const auto& step : steps) {
    gate.Admit(step.topic, false, kStart + step.at);
    const std::vector<std::string> now = log.Lines();
    if (step.line) {
      ASSERT_EQ(now.size(), lines + 1) << step.at.count();
      EXPECT_NE(now.back().find(std::string("[WARNING] BRIDGE: ") + step.line), std::string::npos)
          << now.back();
    }
    EXPECT_EQ(now.size(), lines + (step.line ? 1 : 0)) << step.at.count();
    lines = now.size();
  }
}

}  // namespace

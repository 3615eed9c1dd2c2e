// Which channel names are MQTT topic text, and the bound on topics learned through wildcards.
#include "quavix/topic_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  // With a limit of 2, tag/1 and tag/2 fill it, so tag/3 and tag/4 are refused while a valid
  // aliased topic still passes.
  TopicGate gate(2);
  EXPECT_TRUE(gate.Admit("tag/1", false));
  EXPECT_FALSE(gate.Admit("tag/+", false));  // refused names do not count
  EXPECT_TRUE(gate.Admit("tag/2", false));
  EXPECT_FALSE(gate.Admit("tag/3", false));
  EXPECT_FALSE(gate.Admit("tag/4", false));
  EXPECT_TRUE(gate.Admit("plant/boiler", true));
  EXPECT_FALSE(gate.Admit("plant/#", true));
  EXPECT_EQ(gate.learned(), 2u);
}

}  // namespace

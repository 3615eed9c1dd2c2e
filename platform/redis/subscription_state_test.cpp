// The subscriber connection's state without a server: set-up commands, dispatch, back-off.
#include "subscription_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kestro::redis::Message;
using kestro::redis::SubscriptionState;
using Words = SubscriptionState::Words;
using Reply = SubscriptionState::Reply;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

Message Text(const std::string& s) {
  Message m;
  m.type = Message::Type::kString;
  m.str = s;
  return m;
}
Message Integer(long long n) {
  Message m;
  m.type = Message::Type::kInteger;
  m.integer = n;
  return m;
}
Message Array(std::vector<Message> elements) {
  Message m;
  m.type = Message::Type::kArray;
  m.elements = std::move(elements);
  return m;
}

class SubscriptionStateTest : public ::testing::Test {
 protected:
  kestro::redis::Callback Record(const std::string& who) {
    return [this, who](const std::string& channel, const std::string& message) {
      calls_.push_back(who + " " + channel + " " + message);
    };
  }
  SubscriptionState state_;
  std::vector<std::string> calls_;
};

TEST_F(SubscriptionStateTest, ConnectCommandsNameTheConnectionAndRestoreEverySubscription) {
  EXPECT_THAT(state_.ConnectCommands("quavix"), ElementsAre(Words{"CLIENT", "SETNAME", "quavix"}));

  EXPECT_EQ(state_.AddChannel("tag/b", Record("1")), (Words{"SUBSCRIBE", "tag/b"}));
  EXPECT_EQ(state_.AddChannel("tag/a", Record("2")), (Words{"SUBSCRIBE", "tag/a"}));
  EXPECT_EQ(state_.AddChannel("tag/a", Record("3")), Words{});  // already subscribed
  EXPECT_EQ(state_.AddPattern("alarm/*", Record("4")), (Words{"PSUBSCRIBE", "alarm/*"}));
  EXPECT_EQ(state_.AddPattern("tag/a", Record("5")), (Words{"PSUBSCRIBE", "tag/a"}));

  EXPECT_THAT(state_.ConnectCommands("quavix"),
              ElementsAre(Words{"CLIENT", "SETNAME", "quavix"}, Words{"SUBSCRIBE", "tag/a", "tag/b"},
                          Words{"PSUBSCRIBE", "alarm/*", "tag/a"}));
  EXPECT_EQ(state_.size(), 4u);
}

TEST_F(SubscriptionStateTest, DispatchesRepliesToTheirCallbacks) {
  state_.AddChannel("tag/a", Record("a1"));
  state_.AddChannel("tag/a", Record("a2"));
  state_.AddPattern("alarm/*", Record("p"));

  const struct {
    const char* name;
    Message reply;
    Reply kind;
    std::vector<std::string> calls;
  } cases[] = {
      {"message", Array({Text("message"), Text("tag/a"), Text("1,2")}), Reply::kMessage,
       {"a1 tag/a 1,2", "a2 tag/a 1,2"}},
      {"message on another channel", Array({Text("message"), Text("tag/b"), Text("1")}),
       Reply::kMessage, {}},
      {"pmessage gives the concrete channel",
       Array({Text("pmessage"), Text("alarm/*"), Text("alarm/7/1"), Text("0,5")}), Reply::kPMessage,
       {"p alarm/7/1 0,5"}},
      {"pmessage of another pattern",
       Array({Text("pmessage"), Text("tag/*"), Text("tag/a"), Text("1")}), Reply::kPMessage, {}},
      {"empty message", Array({Text("message"), Text("tag/a"), Text("")}), Reply::kMessage,
       {"a1 tag/a ", "a2 tag/a "}},
      {"subscribe confirmation", Array({Text("subscribe"), Text("tag/a"), Integer(1)}),
       Reply::kConfirmation, {}},
      {"psubscribe confirmation", Array({Text("psubscribe"), Text("alarm/*"), Integer(2)}),
       Reply::kConfirmation, {}},
      {"message with too few parts", Array({Text("message"), Text("tag/a")}), Reply::kOther, {}},
      {"message with a number", Array({Text("message"), Text("tag/a"), Integer(3)}), Reply::kOther,
       {}},
      {"status reply", Text("OK"), Reply::kOther, {}},
      {"empty array", Array({}), Reply::kOther, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    EXPECT_EQ(state_.Dispatch(c.reply), c.kind);
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(SubscriptionStateTest, ACallbackThatThrowsDoesNotStopTheOthers) {
  state_.AddChannel("tag/a", [](const std::string&, const std::string&) {
    throw std::runtime_error("not record text");
  });
  state_.AddChannel("tag/a", [](const std::string&, const std::string&) { throw 42; });
  state_.AddChannel("tag/a", Record("next"));
  EXPECT_EQ(state_.Dispatch(Array({Text("message"), Text("tag/a"), Text("x")})), Reply::kMessage);
  EXPECT_THAT(calls_, ElementsAre("next tag/a x"));
}

TEST_F(SubscriptionStateTest, NothingIsDeliveredWhileDeliveryIsOff) {
  state_.AddChannel("tag/a", [this](const std::string&, const std::string&) {
    calls_.push_back("first");
    state_.SetDelivering(false);  // as Stop() from inside a callback does
  });
  state_.AddChannel("tag/a", Record("second"));
  const Message message = Array({Text("message"), Text("tag/a"), Text("x")});
  state_.Dispatch(message);
  state_.Dispatch(message);
  EXPECT_THAT(calls_, ElementsAre("first"));
  state_.SetDelivering(true);
  calls_.clear();
  state_.Dispatch(message);
  EXPECT_EQ(calls_.size(), 1u);  // the first turns delivery off again
}

TEST_F(SubscriptionStateTest, BackOffDoublesUpToFiveSecondsAndStartsAgainAfterAConnection) {
  std::vector<long long> delays;
  for (int i = 0; i < 9; ++i) delays.push_back(state_.NextDelay().count());
  EXPECT_THAT(delays, ElementsAre(100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000));
  state_.ResetDelay();
  EXPECT_EQ(state_.NextDelay(), 100ms);
}

}  // namespace

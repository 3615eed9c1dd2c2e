// The subscriber connection's decisions without a server: its life stepped through in tables
// (connect, restore, back-off, stop), and the dispatch of replies to the callbacks.
#include "subscription_state.h"

#include "testsupport/stderr_capture.h"

#include <kestro/log.h>

#include <gmock/gmock.h>
#include <hiredis/hiredis.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using kestro::redis::SubscriptionState;
using Words = SubscriptionState::Words;
using Reply = SubscriptionState::Reply;
using Event = SubscriptionState::Event;
using Report = SubscriptionState::Report;
using Action = SubscriptionState::Action;
using Type = Action::Type;
using ::testing::ElementsAre;

// Replies as the server writes them, read by hiredis's reader as the client reads them.
std::string Text(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }
// The RESP integer form, as in the count that ends a subscribe confirmation.
std::string Integer(long long n) { return ":" + std::to_string(n) + "\r\n"; }
std::string Status(const std::string& s) { return "+" + s + "\r\n"; }
// The elements must already be encoded, by Text or Integer for example, since they are only joined
// after the count. No elements gives "*0\r\n", an empty array.
std::string Array(const std::vector<std::string>& elements) {
  std::string text = "*" + std::to_string(elements.size()) + "\r\n";
  for (const std::string& e : elements) text += e;
  return text;
}

// freeReplyObject also frees the nested elements, so one deleter on the outer reply is enough.
struct ReplyDeleter {
  void operator()(void* reply) const { freeReplyObject(reply); }
};
using ReplyPointer = std::unique_ptr<redisReply, ReplyDeleter>;

// Reads exactly the text given and returns a reply the caller owns, which outlives the reader. For
// incomplete input hiredis returns REDIS_OK with a null reply, so the null check is what catches a
// truncated text.
ReplyPointer Parsed(const std::string& text) {
  const std::unique_ptr<redisReader, void (*)(redisReader*)> reader(redisReaderCreate(), redisReaderFree);
  void* reply = nullptr;
  if (redisReaderFeed(reader.get(), text.data(), text.size()) != REDIS_OK ||
      redisReaderGetReply(reader.get(), &reply) != REDIS_OK || reply == nullptr)
    throw std::invalid_argument("not one reply: " + text);
  return ReplyPointer(static_cast<redisReply*>(reply));
}

// A started state, so that replies are delivered.
class SubscriptionStateTest : public ::testing::Test {
 protected:
  // Nothing is registered yet, so this only sets started_ and asks for no connection. The actions
  // that later registrations return are ignored by the dispatch tests.
  void SetUp() override { state_.Step(Event::kStart); }
  // Each call is kept as "who channel message", for example "a1 tag/a 1,2", so that one list shows
  // which callbacks ran, in what order and with what. The views are copied because the reply
  // behind them is freed after the dispatch.
  kestro::redis::Callback Record(const std::string& who) {
    return [this, who](std::string_view channel, std::string_view message) {
      calls_.push_back(who + " " + std::string(channel) + " " + std::string(message));
    };
  }
  // The same through the copies into strings.
  kestro::redis::Callback RecordStrings(const std::string& who) {
    return kestro::redis::CopiedToStrings([this, who](const std::string& channel, const std::string& message) {
      calls_.push_back(who + " " + channel + " " + message);
    });
  }
  std::chrono::steady_clock::time_point now_{};  // the time of the state's log throttles
  // The clock reads now_ through this at each call, so a test moves time for the throttles by
  // changing now_. No test has to wait.
  SubscriptionState state_{"quavix", [this] { return now_; }};
  std::vector<std::string> calls_;
};

// One step of a connection's life: an event, or a registration (channel or pattern), and the
// action it must give.
struct Step {
  std::variant<Event, std::string> input;  // a string: Subscribe; "p:" before it: PSubscribe
  Action action;
};

// The last word must match the client name given to the states under test, since whole commands
// are compared.
const Words kSetName{"CLIENT", "SETNAME", "quavix"};

// The report is a parameter because kRestored comes with no action to carry out.
Action None(Report report = Report::kNone) { return {Type::kNone, {}, {}, report}; }
Action Connect(std::vector<Words> commands) {
  return {Type::kConnect, std::move(commands), {}, Report::kNone};
}
// Takes a single command because a registration on an existing connection sends just its own name.
Action Send(Words command) { return {Type::kSend, {std::move(command)}, {}, Report::kNone}; }
Action Retry(long long ms, Report report) {
  return {Type::kRetryLater, {}, std::chrono::milliseconds(ms), report};
}
Action GiveUp() { return {Type::kGiveUp, {}, {}, Report::kCannotConnect}; }

// There is no default case, so a compiler that checks enum switches can point out an event added
// later. The final "?" covers only values outside the enum.
const char* Name(Event e) {
  switch (e) {
    case Event::kStart: return "Start";
    case Event::kStop: return "Stop";
    case Event::kCannotConnect: return "CannotConnect";
    case Event::kConnectFailed: return "ConnectFailed";
    case Event::kConnected: return "Connected";
    case Event::kConnectionLost: return "ConnectionLost";
    case Event::kRetryDue: return "RetryDue";
  }
  return "?";
}

}  // namespace

namespace kestro {
namespace redis {
// For readable failures: "Connect [CLIENT SETNAME quavix] [SUBSCRIBE a] delay 0 report 0".
void PrintTo(const SubscriptionState::Action& a, std::ostream* os) {
  // GoogleTest finds this function by argument-dependent lookup, so it has to stand in the
  // namespace of the type it prints. The names are indexed by the enum value and must keep the
  // order of Action::Type.
  static const char* const kTypes[] = {"None", "Connect", "Send", "RetryLater", "GiveUp"};
  *os << kTypes[static_cast<int>(a.type)];
  for (const auto& words : a.commands) {
    *os << " [";
    for (size_t i = 0; i < words.size(); ++i) *os << (i ? " " : "") << words[i];
    *os << "]";
  }
  *os << " delay " << a.delay.count() << " report " << static_cast<int>(a.report);
}
}  // namespace redis
}  // namespace kestro

namespace {

// Feeds the steps to one state in turn, so each expected action depends on all the steps before
// it. To insert a step, check the delays and commands expected after it.
void RunSteps(SubscriptionState& state, const std::vector<Step>& steps) {
  int n = 0;
  for (const Step& step : steps) {
    ++n;
    // Null when the step holds a string, which makes it a registration.
    const Event* event = std::get_if<Event>(&step.input);
    const std::string name = event != nullptr ? "" : std::get<std::string>(step.input);
    // The tables share this one loop, so the step's number, counted from 1, and its input are what
    // locate a failure.
    SCOPED_TRACE(std::to_string(n) + ": " + (event != nullptr ? Name(*event) : "subscribe " + name));
    auto ignore = [](std::string_view, std::string_view) {};
    // rfind with position 0 can match only at the start, so it tests for the prefix without
    // searching the rest of the name. substr(2) then drops the prefix.
    const Action action = event != nullptr             ? state.Step(*event)
                          : name.rfind("p:", 0) == 0 ? state.PSubscribe(name.substr(2), ignore)
                                                       : state.Subscribe(name, ignore);
    // A mismatch does not end the run, so later steps are still checked, though they may fail as a
    // consequence.
    EXPECT_EQ(action, step.action);
  }
}

// The waits double from 100 ms through 200, 400 and 800; the next would be 1600 and is held at
// 1000. Both kinds of failed attempt advance the same back-off, and kConnected sets it back to
// 100.
TEST(SubscriptionStateSteps, OutagesBackOffDoublingToOneSecondAndRestoreEverySubscription) {
  // tag/a stands before tag/b although it is registered after it, because the names are sorted and
  // not kept in order of registration.
  const std::vector<Words> all{kSetName, {"SUBSCRIBE", "tag/a", "tag/b"}, {"PSUBSCRIBE", "alarm/*"}};
  SubscriptionState state("quavix");
  RunSteps(state, {
      {"tag/b", None()},  // before Start: kept for the first connection
      {"p:alarm/*", None()},
      {"tag/a", None()},
      {Event::kStart, Connect(all)},
      {"tag/a", None()},  // already subscribed
      {Event::kConnected, None()},
      {Event::kConnectionLost, Retry(100, Report::kLost)},
      {Event::kRetryDue, Connect(all)},
      {Event::kCannotConnect, Retry(200, Report::kRetryFailed)},
      {Event::kRetryDue, Connect(all)},
      {Event::kConnectFailed, Retry(400, Report::kRetryFailed)},
      {Event::kRetryDue, Connect(all)},
      {Event::kCannotConnect, Retry(800, Report::kRetryFailed)},
      {Event::kRetryDue, Connect(all)},
      {Event::kCannotConnect, Retry(1000, Report::kRetryFailed)},  // the socket is local
      {Event::kRetryDue, Connect(all)},
      {Event::kCannotConnect, Retry(1000, Report::kRetryFailed)},
      {Event::kRetryDue, Connect(all)},
      {Event::kConnected, None(Report::kRestored)},
      {Event::kConnected, None()},  // reported once
      // The next outage starts the back-off again.
      {Event::kConnectionLost, Retry(100, Report::kLost)},
      {"tag/c", None()},  // while away: the next connection restores it
      {Event::kRetryDue,
       Connect({kSetName, {"SUBSCRIBE", "tag/a", "tag/b", "tag/c"}, {"PSUBSCRIBE", "alarm/*"}})},
      {"tag/d", Send({"SUBSCRIBE", "tag/d"})},  // on the connection being opened
      {Event::kConnected, None(Report::kRestored)},
  });
  // The four channels tag/a to tag/d and one pattern. The second registration of tag/a adds a
  // callback but no subscription.
  EXPECT_EQ(state.size(), 5u);
}

// Steps events at chosen times to show that an outage is measured from its loss to the connection
// that ends it, across the failed attempts between.
TEST(SubscriptionStateSteps, ARestoreSaysHowLongTheConnectionWasAway) {
  using std::chrono::milliseconds;
  std::chrono::steady_clock::time_point now{};
  SubscriptionState state("quavix", [&] { return now; });
  // Times are absolute, in milliseconds from the clock's zero, so the length of an outage is the
  // difference of two of the numbers below.
  const auto at = [&](int ms, Event event) {
    now = std::chrono::steady_clock::time_point{} + milliseconds(ms);
    return state.Step(event);
  };
  state.Subscribe("tag/a", [](std::string_view, std::string_view) {});
  at(0, Event::kStart);
  at(100, Event::kConnected);
  at(1000, Event::kConnectionLost);  // the outage begins
  at(1100, Event::kRetryDue);
  at(1150, Event::kCannotConnect);   // does not move its start
  at(4100, Event::kRetryDue);
  EXPECT_EQ(at(4200, Event::kConnected).report, Report::kRestored);
  // 4200 - 1000 = 3200 ms. Counted from the failed attempt at 1150 it would be 3050 ms.
  EXPECT_EQ(state.outage_lasted(), "3.2 s");
  // A first attempt after a registration that fails begins an outage too.
  at(5000, Event::kConnectionLost);
  at(5100, Event::kRetryDue);
  at(5200, Event::kConnectFailed);
  at(70000, Event::kRetryDue);
  EXPECT_EQ(at(70100, Event::kConnected).report, Report::kRestored);
  // 70100 - 5000 = 65100 ms, counted from the loss; from a minute on, the text shows whole
  // seconds.
  EXPECT_EQ(state.outage_lasted(), "1 min 5 s");
}

TEST(SubscriptionStateSteps, TheFirstRegistrationAfterStartConnects) {
  SubscriptionState state("quavix");
  RunSteps(state, {
      {Event::kStart, None()},  // nothing to subscribe: no subscriber connection
      {Event::kStart, None()},  // started already
      {"tag/a", Connect({kSetName, {"SUBSCRIBE", "tag/a"}})},
      {"p:tag/*", Send({"PSUBSCRIBE", "tag/*"})},
      {"p:tag/*", None()},
      {"tag/*", Send({"SUBSCRIBE", "tag/*"})},  // a channel and a pattern are apart
      {Event::kConnectFailed, Retry(100, Report::kCannotConnectRetrying)},
      {Event::kRetryDue, Connect({kSetName, {"SUBSCRIBE", "tag/*", "tag/a"}, {"PSUBSCRIBE", "tag/*"}})},
      {Event::kConnected, None(Report::kRestored)},
  });

  // The same opening, but refused at once. As the attempt came from a registration and not from
  // kStart, it is retried and the client does not give up. tag/b is registered during the wait, so
  // it gives no action and joins the next connection's command.
  SubscriptionState refused("quavix");
  RunSteps(refused, {
      {Event::kStart, None()},
      {"tag/a", Connect({kSetName, {"SUBSCRIBE", "tag/a"}})},
      {Event::kCannotConnect, Retry(100, Report::kCannotConnect)},
      {"tag/b", None()},
      {Event::kRetryDue, Connect({kSetName, {"SUBSCRIBE", "tag/a", "tag/b"}})},
      {Event::kConnected, None(Report::kRestored)},
  });
}

// The kStop between the two starts is needed: giving up leaves the state started, and a kStart
// then returns no action.
TEST(SubscriptionStateSteps, StartGivesUpWhenItCannotConnectAndCanBeRepeated) {
  SubscriptionState state("quavix");
  RunSteps(state, {
      {"tag/a", None()},
      {Event::kStart, Connect({kSetName, {"SUBSCRIBE", "tag/a"}})},
      {Event::kCannotConnect, GiveUp()},
      {Event::kStop, None()},
      {Event::kStart, Connect({kSetName, {"SUBSCRIBE", "tag/a"}})},
      {Event::kConnected, None()},  // a first connection restores nothing
  });
  // Giving up the first time leaves no trace once the second start has connected.
  EXPECT_TRUE(state.started());
}

// A second loss without a connection between them continues the back-off, from 100 to 200. After
// kStop, late events and registrations give no action. The later kRetryDue steps come from a wait
// older than the new start and must not open a second connection.
TEST(SubscriptionStateSteps, NothingIsScheduledOrSentOnceStopped) {
  SubscriptionState state("quavix");
  RunSteps(state, {
      {"tag/a", None()},
      {Event::kStart, Connect({kSetName, {"SUBSCRIBE", "tag/a"}})},
      {Event::kConnected, None()},
      {Event::kConnectionLost, Retry(100, Report::kLost)},
      {Event::kConnectionLost, Retry(200, Report::kLost)},
      {Event::kStop, None()},
      {Event::kRetryDue, None()},  // a wait that ended as the client stopped
      {Event::kConnectionLost, None()},
      {Event::kConnectFailed, None()},
      {"tag/b", None()},
      // Started again: connects at once, the back-off from the start, no stale retry.
      {Event::kStart, Connect({kSetName, {"SUBSCRIBE", "tag/a", "tag/b"}})},
      {Event::kRetryDue, None()},
      {Event::kConnected, None()},
      {Event::kRetryDue, None()},
      {Event::kConnectionLost, Retry(100, Report::kLost)},
  });
}

TEST_F(SubscriptionStateTest, DispatchesRepliesToTheirCallbacks) {
  // Two callbacks share a channel, one taking views and one taking strings, so that both forms and
  // their order are checked by the same replies.
  state_.Subscribe("tag/a", Record("a1"));
  state_.Subscribe("tag/a", RecordStrings("a2"));
  state_.PSubscribe("alarm/*", Record("p"));

  // The kind tells how the reply was recognised, not whether anyone was called: a message on a
  // channel without callbacks is still kMessage with no calls.
  const struct {
    const char* name;
    std::string reply;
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
      {"message of the longest size taken",
       Array({Text("message"), Text("tag/b"), Text(std::string(64 * 1024, '1'))}),
       Reply::kMessage, {}},
      {"subscribe confirmation", Array({Text("subscribe"), Text("tag/a"), Integer(1)}),
       Reply::kConfirmation, {}},
      {"psubscribe confirmation", Array({Text("psubscribe"), Text("alarm/*"), Integer(2)}),
       Reply::kConfirmation, {}},
      {"message with too few parts", Array({Text("message"), Text("tag/a")}), Reply::kOther, {}},
      {"message with a number", Array({Text("message"), Text("tag/a"), Integer(3)}), Reply::kOther,
       {}},
      {"status reply", Status("OK"), Reply::kOther, {}},
      {"empty array", Array({}), Reply::kOther, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case lists only its own calls, so those of the case before must go.
    calls_.clear();
    // The temporary reply lives until the end of this statement, so the views the callbacks
    // receive stay valid during the dispatch.
    EXPECT_EQ(state_.Dispatch(*Parsed(c.reply)), c.kind);
    EXPECT_EQ(calls_, c.calls);
  }
}

// Registers from inside a running callback, which must not disturb the entry being called or the
// dispatch under way.
TEST_F(SubscriptionStateTest, ACallbackMayRegisterOthersWhileItRuns) {
  // The first of a channel adds two more to its own channel and one to another, once.
  bool added = false;
  state_.Subscribe("tag/a", [&](std::string_view, std::string_view) {
    calls_.push_back("first");
    // Without this guard each message would register the others again, and the second dispatch
    // would call more than is expected.
    if (std::exchange(added, true)) return;
    state_.Subscribe("tag/a", Record("second"));
    state_.Subscribe("tag/a", Record("third"));
    // So many new names make both the deque and the index grow while the callback stored in that
    // deque is still running.
    for (int i = 0; i < 100; ++i) state_.Subscribe("tag/b" + std::to_string(i), Record("b"));
  });
  const std::string on_a = Array({Text("message"), Text("tag/a"), Text("1")});
  state_.Dispatch(*Parsed(on_a));
  // The two added to the same channel receive the very message during which they were registered.
  EXPECT_THAT(calls_, ElementsAre("first", "second tag/a 1", "third tag/a 1"));
  calls_.clear();
  state_.Dispatch(*Parsed(on_a));
  state_.Dispatch(*Parsed(Array({Text("message"), Text("tag/b7"), Text("2")})));
  EXPECT_THAT(calls_, ElementsAre("first", "second tag/a 1", "third tag/a 1", "b tag/b7 2"));
  // tag/a and the hundred tag/b names; the second and third callbacks of tag/a are not counted, as
  // size counts names.
  EXPECT_EQ(state_.size(), 101u);
}

TEST_F(SubscriptionStateTest, ACallbackThatThrowsDoesNotStopTheOthers) {
  state_.Subscribe("tag/a", [](std::string_view, std::string_view) {
    throw std::runtime_error("not record text");
  });
  // Not derived from std::exception, so it takes the catch-all branch, while the callback before
  // it takes the other.
  state_.Subscribe("tag/a", [](std::string_view, std::string_view) { throw 42; });
  state_.Subscribe("tag/a", Record("next"));
  // The kind of the reply is the same whether its callbacks return or throw.
  EXPECT_EQ(state_.Dispatch(*Parsed(Array({Text("message"), Text("tag/a"), Text("x")}))), Reply::kMessage);
  EXPECT_THAT(calls_, ElementsAre("next tag/a x"));
}

TEST_F(SubscriptionStateTest, RefusalsAndFailuresAreCountedAndLoggedOnceAMinute) {
  kestro::log::Init(7, -1, "subscription_state_test", 0);
  // The line feed in the name must come out as \x0a, or a publisher could start a line of its own
  // in the log.
  state_.Subscribe("tag/\nfake line", [](std::string_view, std::string_view) {
    throw std::runtime_error("stod");
  });
  const ReplyPointer bad = Parsed(Array({Text("message"), Text("tag/\nfake line"), Text("x")}));
  kestro::redis::RefusedMessage huge;
  // 1048576 bytes, well over the 65536 taken.
  huge.too_long_bytes = 1 << 20;
  huge.channel = "tag/\nfake line";
  testsupport::StderrCapture capture;
  // Only the first round writes: one line for the failure, then one for the refusal, in the order
  // of the two calls. The other 999 of each are held back but counted.
  for (int i = 0; i < 1000; ++i) {
    state_.Dispatch(*bad);
    state_.Refused(huge);
  }
  EXPECT_EQ(state_.failed_callbacks(), 1000u);
  EXPECT_EQ(state_.refused(), 1000u);
  // The refusal line says 1 in all because it was written at the first refusal, before the other
  // 999.
  EXPECT_THAT(capture.Lines(),
              ElementsAre(::testing::EndsWith("Callback for channel tag/\\x0afake line failed: stod"),
                          ::testing::EndsWith("Message of 1048576 bytes on channel tag/\\x0afake line "
                                              "refused (longer than 65536 bytes; 1 refused in all)")))
      << capture.Text();

  // A minute later the next of each is logged with the count held back; within it, none.
  now_ += std::chrono::seconds(59);
  state_.Dispatch(*bad);
  state_.Refused(huge);
  // Still the two lines from before: 59 seconds is within the minute, so this round is only
  // counted.
  EXPECT_EQ(capture.Lines().size(), 2u) << capture.Text();
  now_ += std::chrono::seconds(1);
  state_.Dispatch(*bad);
  state_.Refused(huge);
  // Held back since the first line are 999 from the loop and 1 at 59 seconds, which makes 1000.
  // The total of 1002 adds the first refusal and the present one.
  EXPECT_THAT(capture.Lines(),
              ElementsAre(::testing::_, ::testing::_,
                          ::testing::EndsWith("Callback for channel tag/\\x0afake line failed: stod "
                                              "(1000 more failures since the last line)"),
                          ::testing::EndsWith("refused (longer than 65536 bytes; 1002 refused in all, "
                                              "1000 since the last line)")))
      << capture.Text();
}

// Each part too long is said as such; a channel name too long is cut to its first 64 bytes.
TEST_F(SubscriptionStateTest, ARefusalSaysWhichPartWasTooLong) {
  using Part = kestro::redis::RefusedMessage::Part;
  kestro::log::Init(7, -1, "subscription_state_test", 0);
  // The first 64 bytes are 60 times c, the byte 0x01 and 3 times d. The cut is made before
  // escaping, so \x01 counts as one byte although it takes four characters in the line.
  const std::string name = std::string(60, 'c') + "\x01" + std::string(2000, 'd');
  // Each expected line stops before the totals, which are the same for each case and are added in
  // the comparison.
  const struct {
    Part part;
    std::size_t bytes;
    std::string channel;
    const char* line;
  } cases[] = {
      {Part::kText, 70000, "tag/1", "Message of 70000 bytes on channel tag/1 refused (longer than 65536 bytes"},
      {Part::kChannel, 10485760, name.substr(0, 1024),
       "Message on a channel name of 10485760 bytes (cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
       "\\x01ddd...) refused (longer than 1024 bytes"},
      {Part::kPattern, 2000, "", "Message on a pattern of 2000 bytes refused (longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SubscriptionState state("tessmer");  // a throttle of its own
    kestro::redis::RefusedMessage message;
    message.too_long = c.part;
    message.too_long_bytes = c.bytes;
    message.channel = c.channel;
    testsupport::StderrCapture capture;
    state.Refused(message);
    // The total is 1 each time because each case has a new state.
    EXPECT_THAT(capture.Lines(), ElementsAre(::testing::EndsWith(std::string(c.line) + "; 1 refused in all)")));
  }
}

// A callback that stops the client ends the dispatch it is part of. The second callback is not
// called, although it is registered for the same channel, and the next message reaches nobody.
TEST_F(SubscriptionStateTest, NothingIsDeliveredWhileDeliveryIsOff) {
  state_.Subscribe("tag/a", [this](std::string_view, std::string_view) {
    calls_.push_back("first");
    state_.Step(Event::kStop);  // as Stop() from inside a callback does
  });
  state_.Subscribe("tag/a", Record("second"));
  const ReplyPointer message = Parsed(Array({Text("message"), Text("tag/a"), Text("x")}));
  state_.Dispatch(*message);
  state_.Dispatch(*message);
  EXPECT_THAT(calls_, ElementsAre("first"));
  // The registrations survive the stop, so after this the first callback is called again without
  // being registered anew.
  state_.Step(Event::kStart);
  calls_.clear();
  state_.Dispatch(*message);
  EXPECT_EQ(calls_.size(), 1u);  // the first turns delivery off again
}

}  // namespace

// Peer text made fit for a log line, and the throttle of a repeated line.
#include <kestro/log_text.h>

#include <gtest/gtest.h>

#include <string>

namespace kl = kestro::log;

namespace {

TEST(PeerText, EscapesControlsAndBrokenUtf8AndCutsLongText) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"plain text 1", "plain text 1"},
      {"", ""},
      {"two\nlines\r\t", "two\\x0alines\\x0d\\x09"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"\x1b[31mred", "\\x1b[31mred"},      // no terminal escape gets through
      {"back\\slash", "back\\x5cslash"},    // an escape in the text cannot pass for one of ours
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x85next", "\\xc2\\x85next"},   // C1 control NEL
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},                    // cut sequence
      {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(kl::PeerText(c.text), c.line) << c.line;

  EXPECT_EQ(kl::PeerText(std::string(300, 'a')), std::string(200, 'a') + "... (300 bytes)");
  EXPECT_EQ(kl::PeerText(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(kl::PeerText(std::string(1 << 20, '\n'), 8), "\\x0a\\x0a... (1048576 bytes)");
  // A character is never cut in half.
  EXPECT_EQ(kl::PeerText("ab\xe2\x82\xac\xe2\x82\xac", 4), "ab\xe2\x82\xac... (8 bytes)");
}

TEST(LogThrottle, OneLinePerIntervalWithTheCountHeldBack) {
  using std::chrono::seconds;
  kl::LogThrottle throttle(seconds(60));
  const kl::LogThrottle::Clock::time_point t0{};
  std::uint64_t held = 99;
  EXPECT_TRUE(throttle.Due(t0 + seconds(1), &held));
  EXPECT_EQ(held, 0u);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(throttle.Due(t0 + seconds(2), &held));
  EXPECT_FALSE(throttle.Due(t0 + seconds(60), &held));
  EXPECT_TRUE(throttle.Due(t0 + seconds(61), &held));
  EXPECT_EQ(held, 1001u);
  EXPECT_TRUE(throttle.Due(t0 + seconds(200), &held));
  EXPECT_EQ(held, 0u);
  EXPECT_EQ(throttle.total(), 1004u);
}

TEST(LogThrottle, ReadsTheClockItIsGiven) {
  using std::chrono::seconds;
  kl::LogThrottle::Clock::time_point now{};
  kl::LogThrottle throttle(seconds(60), [&] { return now; });
  std::uint64_t held = 99;
  const struct {
    int at_s;
    bool due;
    std::uint64_t held;  // when due
  } steps[] = {{0, true, 0}, {59, false, 0}, {59, false, 0}, {60, true, 2}, {119, false, 0},
               {500, true, 1}, {500, false, 0}};
  for (const auto& step : steps) {
    now = kl::LogThrottle::Clock::time_point{} + seconds(step.at_s);
    SCOPED_TRACE(step.at_s);
    EXPECT_EQ(throttle.Due(&held), step.due);
    if (step.due) {
      EXPECT_EQ(held, step.held);
    }
  }
}

TEST(LastedText, TenthsOfSecondsThenMinutesHoursDays) {
  using namespace std::chrono;
  const struct {
    steady_clock::duration lasted;
    const char* text;
  } cases[] = {{milliseconds(0), "0.0 s"},          {milliseconds(99), "0.0 s"},
               {milliseconds(3250), "3.2 s"},        {milliseconds(59999), "59.9 s"},
               {seconds(60), "1 min 0 s"},           {seconds(185), "3 min 5 s"},
               {minutes(130) + seconds(59), "2 h 10 min"}, {hours(99), "4 d 3 h"},
               {-seconds(5), "0.0 s"}};
  for (const auto& c : cases) EXPECT_EQ(kl::LastedText(c.lasted), c.text);
  EXPECT_EQ(kl::HeldBackText(0, "warnings"), "");
  EXPECT_EQ(kl::HeldBackText(12, "early archives"), " (12 more early archives since the last line)");
}

TEST(Outage, LastsFromTheFirstFailureToTheFirstSuccess) {
  using std::chrono::milliseconds;
  kl::Outage::Clock::time_point now{};
  kl::Outage outage([&] { return now; });
  std::string lasted = "untouched";
  const struct {
    int at_ms;
    bool failed;   // else succeeded
    bool result;   // Began's or Ended's
    const char* lasted;  // after a success that ended an outage
  } steps[] = {{0, false, false, "untouched"},  // success without an outage: no line
               {1000, true, true, ""},          // the outage begins
               {2000, true, false, ""},         // later failures do not move its start
               {4200, false, true, "3.2 s"},    // the end, measured from the first failure
               {5000, false, false, "3.2 s"},   // said once
               {6000, true, true, ""},          {6500, false, true, "0.5 s"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_ms);
    now = kl::Outage::Clock::time_point{} + milliseconds(step.at_ms);
    EXPECT_EQ(step.failed ? outage.Began() : outage.Ended(&lasted), step.result);
    if (!step.failed) {
      EXPECT_EQ(lasted, step.lasted);
    }
    EXPECT_EQ(outage.on(), step.failed);
  }
}

}  // namespace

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

}  // namespace

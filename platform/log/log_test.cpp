/*
 * Runs the log functions, mostly against captured standard error, and checks which lines come out,
 * how they are laid out and that threads do not mix them. The settings are shared by the whole
 * process, so each test that depends on them calls Init first. Init leaves the echo switch alone,
 * so the echo test has to turn it off itself to keep it from reaching later tests.
 */
#include <kestro/log.h>

#include "testsupport/stderr_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kl = kestro::log;

namespace {

using testsupport::StderrCapture;

// Syslog stays quiet in these tests: level 0 is never written.
const int kQuietSyslog = -1;

TEST(Log, LevelValidTakesEitherDestination) {
  struct Case {
    int debug, syslog, level;
    bool valid;
  };
  // The row with level 0 and both limits at -1 is false only while the echo of errors is off.
  const Case cases[] = {
      {-1, 4, 3, true}, {-1, 4, 4, true},  {-1, 4, 5, false}, {7, 3, 7, true},
      {5, 3, 6, false}, {0, -1, 0, true},  {-1, -1, 0, false}, {6, 6, 7, false},
  };
  for (const Case& c : cases) {
    kl::Init(c.debug, c.syslog, "log_test", LOG_LOCAL0);
    EXPECT_EQ(kl::LevelValid(c.level), c.valid) << c.debug << " " << c.syslog << " " << c.level;
  }
}

// Seven entries give five lines: level 7 is above debug level 6, and the REDIS notice is stopped
// by the filter.
TEST(Log, DebugOutputFollowsLevelAndPrefixFilter) {
  StderrCapture capture;
  kl::Init(6, kQuietSyslog, "log_test", LOG_LOCAL0);
  KLOG(6, "ANY") << "before the filter " << 42;
  KLOG(7, "ANY") << "above the debug level";
  kl::BlockPrefixes();
  kl::AllowPrefix("MAIN");
  KLOG(5, "MAIN") << "allowed";
  KLOG(5, "REDIS") << "blocked";
  KLOG(4, "REDIS") << "a warning passes the filter";
  KLOG(3, "MQTT") << "an error passes the filter";
  // Built directly because KLOG passes an empty detail; the temporary dies at the end of the
  // statement, which emits the line.
  kl::LogEntry(3, "MAIN", "detail").stream() << "with detail";

  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 5u) << capture.Text();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[INFO\] ANY: before the filter 42)")))
      << lines[0];
  EXPECT_NE(lines[1].find("[NOTICE] MAIN: allowed"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("[WARNING] REDIS: a warning passes the filter"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("[ERR] MQTT: an error passes the filter"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("[ERR] MAIN: with detail (detail)"), std::string::npos) << lines[4];
}

// Errors reach standard error once: on the debug output when it shows them, otherwise as the
// echo while it is on.
TEST(Log, EchoedErrorsAppearOnce) {
  struct Case {
    int debug;
    bool echo;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {-1, true, {"log_test: error one"}},
      {2, true, {"log_test: error one"}},
      {-1, false, {}},
      {7, true, {"[ERR] MAIN: error one", "[WARNING] MAIN: warning"}},
  };
  for (const Case& c : cases) {
    StderrCapture capture;
    kl::Init(c.debug, kQuietSyslog, "log_test", LOG_LOCAL0);
    kl::BlockPrefixes();
    kl::EchoErrors(c.echo);
    KLOG(3, "MAIN") << "error one";
    KLOG(4, "MAIN") << "warning";
    kl::EchoErrors(false);
    KLOG(3, "MAIN") << "after the echo";
    const std::vector<std::string> lines = capture.Lines();
    // The line logged after the echo is off shows only on a debug output that takes level 3: debug
    // 7 gives 2 + 1 = 3 lines, debug 2 just the one echoed.
    const size_t shown = c.debug >= 3 ? c.expected.size() + 1 : c.expected.size();
    // Ends the test on a wrong count, so the loop below cannot index past the captured lines.
    ASSERT_EQ(lines.size(), shown) << c.debug << "\n" << capture.Text();
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_NE(lines[i].find(c.expected[i]), std::string::npos) << lines[i];
  }
}

TEST(Log, LinesStayWholeAcrossThreads) {
  StderrCapture capture;
  kl::Init(7, kQuietSyslog, "log_test", LOG_LOCAL0);
  const int kThreads = 8, kLines = 2000;
  const std::string filler(200, 'x');
  std::vector<std::thread> threads;
  // Each thread needs its own copy of t, which changes as the loop goes on; the other captures may
  // be references because the threads are joined before those variables go away.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) KLOG(7, "T") << "thread " << t << " line " << i << " " << filler;
    });
  for (std::thread& t : threads) t.join();

  const std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The whole line must match, with exactly 200 x at its end, so a line cut short or mixed with
  // another fails.
  const std::regex whole(R"(.* \[DEBUG\] T: thread \d+ line \d+ x{200})");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(Log, LocalFacilities) {
  const int expected[] = {LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2, LOG_LOCAL3,
                          LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(kl::Syslog::GetLocalFacility(n), expected[n]);
  // 8 and -1 lie just outside the table on either side and take the fallback.
  EXPECT_EQ(kl::Syslog::GetLocalFacility(8), LOG_LOCAL0);
  EXPECT_EQ(kl::Syslog::GetLocalFacility(-1), LOG_LOCAL0);
}

}  // namespace

// skelmo end to end: the real binary against a real HTTP sink on loopback, with its default
// option file "/etc/skelmo.conf" and identifier file "/run/board/duid" (the sandbox's own).
#include "testsupport/http_sink.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::HttpReply;
using testsupport::HttpSink;
using testsupport::Process;

const char* const kOptionFile = "/etc/skelmo.conf";
const char* const kDuidFile = "/run/board/duid";

class SkelmoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(kOptionFile);
    testsupport::WriteFile(kDuidFile, "17\n");
  }
  void TearDown() override {
    std::remove(kOptionFile);
    std::remove(kDuidFile);
  }

  void WriteOptions(const std::string& destination, int interval_sec = 120, int timeout_sec = 30) {
    testsupport::WriteFile(kOptionFile, "destination = " + destination +
                                            "\nrequest_interval_sec = " + std::to_string(interval_sec) +
                                            "\nrequest_timeout_sec = " + std::to_string(timeout_sec) + "\n");
  }

  // Once mode to the end; the status, the output in *output.
  int RunOnce(std::string* output) {
    return testsupport::RunToEnd({testsupport::Binary("skelmo"), "-o", "-d", "7"}, output);
  }

  HttpSink sink_;
};

TEST_F(SkelmoTest, PostsTheIdentifierAsAForm) {
  testsupport::WriteFile(kDuidFile, "  007\n");
  WriteOptions(sink_.Url("/ping"));
  std::string output;
  EXPECT_EQ(RunOnce(&output), 0) << output;

  const auto requests = sink_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/ping");
  EXPECT_EQ(requests[0].body, "duid=7");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_NE(output.find("SKELMO: Sending request to " + sink_.Url("/ping")), std::string::npos) << output;
  EXPECT_NE(output.find("SKELMO: Success"), std::string::npos) << output;
}

TEST_F(SkelmoTest, OnceModeStatusFollowsTheAnswer) {
  const struct {
    HttpReply reply;
    int status;
    const char* line;
  } cases[] = {
      {{200, "0"}, 1, "[ERR] SKELMO: Invalid response"},
      {{200, "0\n"}, 0, "SKELMO: Success"},
      {{200, "1"}, 0, "SKELMO: Response: 1"},
      {{200, "OK"}, 0, "SKELMO: Success"},
      {{200, ""}, 0, "SKELMO: Success"},
      {{503, "busy"}, 1, "[ERR] SKELMO: Request failed: HTTP status 503"},
  };
  WriteOptions(sink_.Url("/ping"));
  for (const auto& c : cases) {
    sink_.Script({c.reply});
    std::string output;
    EXPECT_EQ(RunOnce(&output), c.status) << '"' << c.reply.body << "\"\n" << output;
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
  }
  EXPECT_EQ(sink_.RequestCount(), std::size(cases));
}

TEST_F(SkelmoTest, FailedRequestIsReported) {
  // Nothing listens on port 1 of the sandbox's loopback.
  WriteOptions("http://127.0.0.1:1/ping");
  std::string output;
  EXPECT_EQ(RunOnce(&output), 1);
  EXPECT_NE(output.find("[ERR] SKELMO: Request failed: "), std::string::npos) << output;

  // A server slower than the request time-out.
  WriteOptions(sink_.Url("/ping"), 120, 1);
  sink_.Script({{200, "1", 2000ms}});
  const auto start = Clock::now();
  EXPECT_EQ(RunOnce(&output), 1);
  EXPECT_LT(Clock::now() - start, 1800ms);
  EXPECT_NE(output.find("[ERR] SKELMO: Request failed: "), std::string::npos) << output;
}

TEST_F(SkelmoTest, StartUpFailuresEndWithStatusOne) {
  WriteOptions(sink_.Url("/ping"), 1);
  const struct {
    const char* duid_file;  // nullptr: no file
    const char* line;
  } cases[] = {
      {nullptr, "[ERR] SKELMO: Could not load file: /run/board/duid"},
      {"", "[ERR] SKELMO: Could not read device identifier from file: /run/board/duid"},
      {"gateway\n", "[ERR] SKELMO: Could not read device identifier from file: /run/board/duid"},
  };
  for (const auto& c : cases) {
    std::remove(kDuidFile);
    if (c.duid_file) testsupport::WriteFile(kDuidFile, c.duid_file);
    for (bool once : {true, false}) {
      std::vector<std::string> argv = {testsupport::Binary("skelmo"), "-d", "7"};
      if (once) argv.push_back("-o");
      std::string output;
      EXPECT_EQ(testsupport::RunToEnd(argv, &output, 10s), 1) << output;
      EXPECT_NE(output.find(c.line), std::string::npos) << output;
    }
  }
  EXPECT_EQ(sink_.RequestCount(), 0u);

  // No destination configured: the first request fails, in both modes.
  testsupport::WriteFile(kDuidFile, "17\n");
  testsupport::WriteFile(kOptionFile, "request_interval_sec = 1\n");
  for (bool once : {true, false}) {
    std::vector<std::string> argv = {testsupport::Binary("skelmo"), "-d", "7"};
    if (once) argv.push_back("-o");
    std::string output;
    EXPECT_EQ(testsupport::RunToEnd(argv, &output, 10s), 1) << output;
    EXPECT_NE(output.find("[ERR] SKELMO: /etc/skelmo.conf: Could not find configuration variable: destination"),
              std::string::npos)
        << output;
  }
}

// A destination of another scheme is refused before any transfer, so no local file is read and
// none of it reaches the log.
TEST_F(SkelmoTest, FileTargetsAreNotRead) {
  const std::string folder = testsupport::MakeTempDir("skelmo-file");
  const std::string secret = folder + "/shadow";
  testsupport::WriteFile(secret, "root:$6$SECRET-HASH:19000:0:99999:7:::\n");
  WriteOptions("file://" + secret, 1);
  for (bool once : {true, false}) {
    std::vector<std::string> argv = {testsupport::Binary("skelmo"), "-d", "7"};
    if (once) argv.push_back("-o");
    std::string output;
    EXPECT_EQ(testsupport::RunToEnd(argv, &output, 10s), 1) << output;
    EXPECT_NE(output.find("[ERR] SKELMO: /etc/skelmo.conf: destination \"file://" + secret +
                          "\" has the scheme \"file\", not http or https"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("SECRET"), std::string::npos) << output;
  }
  std::filesystem::remove_all(folder);
}

// Start times of the requests, taken by the sink as they arrive.
class Arrivals {
 public:
  explicit Arrivals(HttpSink& sink, std::chrono::milliseconds delay) {
    sink.SetHandler([this, delay](const testsupport::HttpRequestRecord&) {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(Clock::now());
      return HttpReply{200, "1", delay};
    });
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The first request goes out at once; when the next ones follow is stepped in
// skelmo_ping_schedule_test.
TEST_F(SkelmoTest, PeriodicModeSendsAtOnce) {
  WriteOptions(sink_.Url("/ping"), 60);
  const auto start = Clock::now();
  Process skelmo({testsupport::Binary("skelmo"), "-d", "7"});
  ASSERT_TRUE(sink_.WaitForRequests(1, 5s));
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_TRUE(skelmo.WaitForLine("SKELMO: Success", 5s));
  EXPECT_EQ(sink_.Requests()[0].body, "duid=17");
  EXPECT_TRUE(skelmo.Running());
}

TEST_F(SkelmoTest, IntervalCountsFromStartToStart) {
  // A 0.4 s answer with a 1 s interval: starts 1 s apart, as the real timer keeps them.
  const auto delay = 400ms;
  Arrivals arrivals(sink_, delay);
  WriteOptions(sink_.Url("/ping"), 1);
  Process skelmo({testsupport::Binary("skelmo"), "-d", "7"});
  ASSERT_TRUE(sink_.WaitForRequests(3, 10s)) << skelmo.Output();
  const auto times = arrivals.times();
  // One late arrival shortens the next gap by as much (the timer counts from the start), so the
  // lower bound leaves room for a slow scheduler; a timer set after the answer still fails the
  // upper bound.
  for (std::size_t i = 1; i < 3; ++i) {
    const double gap = Seconds(times[i] - times[i - 1]);
    EXPECT_GT(gap, 1.0 - 0.25) << "request " << i;
    EXPECT_LT(gap, 1.0 + 0.3) << "request " << i;
  }
  EXPECT_TRUE(skelmo.Running());
}

// The first success after failures ends the outage at level 4, naming the destination without
// its query (it may hold a key).
TEST_F(SkelmoTest, PeriodicModeGoesOnAfterFailures) {
  WriteOptions(sink_.Url("/ping") + "?key=SECRET", 0);
  sink_.Script({{503, "busy"}, {200, "0"}});
  Process skelmo({testsupport::Binary("skelmo"), "-d", "7"});
  const std::string end = "[WARNING] SKELMO: Requests to " + sink_.Url("/ping") + " work again after ";
  ASSERT_TRUE(skelmo.WaitForLine(end, 10s)) << skelmo.Output();
  EXPECT_EQ(skelmo.CountLines("[ERR] SKELMO: Request failed: HTTP status 503: busy"), 1);
  EXPECT_EQ(skelmo.CountLines("[ERR] SKELMO: Invalid response"), 1);
  EXPECT_EQ(skelmo.CountLines(" s; 2 failed meanwhile"), 1) << skelmo.Output();
  EXPECT_TRUE(skelmo.Running());
}

}  // namespace

// StatusWriter against a real redis-server on the gateway's socket: the hash and its expiry, the
// writes on the timer and at stop, an interval of 0, and a Redis that is away.
#include <kestro/log.h>
#include <kestro/status_writer.h>

#include "testsupport/redis_server.h"
#include "testsupport/status_hash.h"
#include "testsupport/stderr_capture.h"

#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace {

using namespace std::chrono_literals;
using kestro::status::Fields;
using kestro::status::StatusWriter;
using testsupport::ReadStatus;
using testsupport::StatusNumber;

class StatusWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kestro::log::Init(7, -1, "status_writer_test", LOG_LOCAL0); }
  void SetUp() override { redis_.Start(); }

  // A writer whose one counter is the number of writes so far.
  StatusWriter Writer(int interval_sec) {
    // The count goes up while the hash is being built, so a write that then fails would count too.
    return StatusWriter(io_, "demo", "1.2.3", interval_sec,
                        [this](Fields& fields) { fields.Add("writes", ++writes_); });
  }

  // Runs the event loop until it has nothing left to do; false when it still had after timeout.
  bool RunUntilIdle(std::chrono::milliseconds timeout = 5s) {
    io_.restart();
    io_.run_for(timeout);
    return io_.stopped();
  }

  boost::asio::io_service io_;
  testsupport::RedisServer redis_;
  unsigned long long writes_ = 0;
};

// The wall clock given: "started" at construction, "updated" and the collect function's time at
// the write.
TEST_F(StatusWriterTest, WritesTheHashWithAnExpiryOfThreeIntervals) {
  std::int64_t now_ms = 1700000000000;
  StatusWriter writer(
      io_, "demo", "1.2.3", 2,
      [](Fields& fields) {
        fields.Add("count", 42ULL).Add("offset", -7LL).Add("name", std::string("a b"));
        fields.Add("collected_at", static_cast<long long>(fields.now_ms()));
      },
      [&] { return now_ms; });
  now_ms += 1500;
  writer.Start();
  const testsupport::StatusFields fields = ReadStatus(redis_, "demo");
  EXPECT_EQ(StatusNumber(fields, "pid"), getpid());
  EXPECT_EQ(fields.at("version"), "1.2.3");
  EXPECT_EQ(StatusNumber(fields, "interval_sec"), 2);
  EXPECT_EQ(StatusNumber(fields, "count"), 42);
  EXPECT_EQ(StatusNumber(fields, "offset"), -7);
  EXPECT_EQ(fields.at("name"), "a b");
  EXPECT_EQ(StatusNumber(fields, "started"), 1700000000000LL);  // Unix milliseconds
  EXPECT_EQ(StatusNumber(fields, "updated"), 1700000001500LL);
  EXPECT_EQ(StatusNumber(fields, "collected_at"), 1700000001500LL);
  const long long ttl = std::stoll(redis_.Command({"PTTL", "status:demo"}));
  EXPECT_GT(ttl, 5000);
  EXPECT_LE(ttl, 6000);
}

TEST_F(StatusWriterTest, WritesEveryIntervalAndAtStopAndNothingAfterIt) {
  StatusWriter writer = Writer(1);
  const auto started = std::chrono::steady_clock::now();
  writer.Start();
  EXPECT_EQ(StatusNumber(ReadStatus(redis_, "demo"), "writes"), 1);
  io_.restart();
  ASSERT_EQ(io_.run_one_for(3s), 1u) << "the timer's write";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "one interval after the start";
  EXPECT_EQ(StatusNumber(ReadStatus(redis_, "demo"), "writes"), 2);
  writer.Stop();
  EXPECT_EQ(StatusNumber(ReadStatus(redis_, "demo"), "writes"), 3);
  // Stopped, the writer leaves nothing on the event loop that could write again.
  EXPECT_TRUE(RunUntilIdle());
  EXPECT_EQ(writes_, 3u);

  // A daemon that died writes nothing more: the last write expires after three intervals.
  const long long ttl = std::stoll(redis_.Command({"PTTL", "status:demo"}));
  EXPECT_GT(ttl, 2000);
  EXPECT_LE(ttl, 3000);
}

TEST_F(StatusWriterTest, IntervalZeroWritesNothing) {
  StatusWriter writer = Writer(0);
  writer.Start();
  EXPECT_TRUE(RunUntilIdle()) << "no timer armed";
  writer.Stop();
  EXPECT_EQ(writes_, 0u);
  EXPECT_EQ(redis_.Command({"EXISTS", "status:demo"}), "0");
}

// Write is called directly, without the timer. Three failures in a row give one line, the first
// success one, the second success none, and the next outage one more: two failures and one
// recovery.
TEST_F(StatusWriterTest, ARedisThatIsAwayIsLoggedOncePerOutage) {
  StatusWriter writer = Writer(1);
  testsupport::StderrCapture log;
  redis_.Stop();
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(writer.Write());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "a Redis that is away costs little";
  redis_.Start();
  EXPECT_TRUE(writer.Write());
  EXPECT_TRUE(writer.Write());
  redis_.Stop();
  EXPECT_FALSE(writer.Write());

  const std::string text = log.Text();
  int failures = 0, recoveries = 0;
  for (const std::string& line : log.Lines()) {
    // The comparison adds 1 for a matching line and 0 for another.
    failures += line.find("Could not write the status status:demo") != std::string::npos;
    recoveries += line.find("Status status:demo written to redis again") != std::string::npos;
  }
  EXPECT_EQ(failures, 2) << text;
  EXPECT_EQ(recoveries, 1) << text;
  EXPECT_EQ(text.find("Redis command"), std::string::npos) << "the client's own lines stay out: " << text;
}

}  // namespace

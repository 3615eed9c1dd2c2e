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

namespace {

using namespace std::chrono_literals;
using kestro::status::Fields;
using kestro::status::StatusWriter;
using testsupport::ReadStatus;
using testsupport::StatusNumber;

// Each test has its own server. io_ runs only inside RunFor, so writes on the timer happen there,
// while those of Start, Stop and Write happen in the call itself.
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

  void RunFor(std::chrono::milliseconds time) {
    // run_for leaves the io_service stopped when it runs out of work; without the restart the next
    // call would return at once.
    io_.restart();
    io_.run_for(time);
  }

  boost::asio::io_service io_;
  testsupport::RedisServer redis_;
  unsigned long long writes_ = 0;
};

TEST_F(StatusWriterTest, WritesTheHashWithAnExpiryOfThreeIntervals) {
  StatusWriter writer(io_, "demo", "1.2.3", 2, [](Fields& fields) {
    fields.Add("count", 42ULL).Add("offset", -7LL).Add("name", std::string("a b"));
  });
  writer.Start();
  const testsupport::StatusFields fields = ReadStatus(redis_, "demo");
  EXPECT_EQ(StatusNumber(fields, "pid"), getpid());
  EXPECT_EQ(fields.at("version"), "1.2.3");
  EXPECT_EQ(StatusNumber(fields, "interval_sec"), 2);
  EXPECT_EQ(StatusNumber(fields, "count"), 42);
  EXPECT_EQ(StatusNumber(fields, "offset"), -7);
  EXPECT_EQ(fields.at("name"), "a b");
  const long long started = StatusNumber(fields, "started");
  const long long updated = StatusNumber(fields, "updated");
  EXPECT_GT(started, 1700000000000LL);  // Unix milliseconds
  EXPECT_GE(updated, started);
  EXPECT_LT(updated - started, 5000);
  const long long ttl = std::stoll(redis_.Command({"PTTL", "status:demo"}));
  // The write sets 3 * 2 * 1000 = 6000 ms; the lower bound allows a second for the reads made
  // before.
  EXPECT_GT(ttl, 5000);
  EXPECT_LE(ttl, 6000);
}

TEST_F(StatusWriterTest, WritesEveryIntervalAndAtStopAndExpiresWhenNoLongerWritten) {
  StatusWriter writer = Writer(1);
  writer.Start();
  // 2.5 s ends midway between the second write on the timer and a third, so small delays do not
  // change the count.
  RunFor(2500ms);
  EXPECT_EQ(StatusNumber(ReadStatus(redis_, "demo"), "writes"), 3);  // at start, after 1 s and 2 s
  writer.Stop();
  EXPECT_EQ(StatusNumber(ReadStatus(redis_, "demo"), "writes"), 4);
  // Longer than the interval, so a timer still armed would write a fifth time.
  RunFor(1500ms);
  EXPECT_EQ(writes_, 4u) << "no write after the stop";

  // A daemon that died writes nothing more: its status is gone after three intervals.
  EXPECT_TRUE(testsupport::WaitForStatus(
      redis_, "demo", [](const testsupport::StatusFields& f) { return f.empty(); }, nullptr, 10s));
}

// Start returns before it marks the writer as started, so Stop has no last write to make either.
TEST_F(StatusWriterTest, IntervalZeroWritesNothing) {
  StatusWriter writer = Writer(0);
  writer.Start();
  RunFor(200ms);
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

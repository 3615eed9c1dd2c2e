// The test sandbox, the private Redis server and child processes, as every other test uses them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "testsupport/process.h"
#include "testsupport/redis_server.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(Sandbox, FixedPathsAreTheTestsOwn) {
  const char* scratch = std::getenv("SANDBOX_DIR");
  ASSERT_NE(scratch, nullptr) << "tests run inside testsupport/sandbox";
  EXPECT_TRUE(std::filesystem::is_directory(scratch));
  EXPECT_TRUE(std::filesystem::is_directory("/var/run/redis"));
  EXPECT_EQ(std::filesystem::canonical("/var/run"), std::filesystem::path("/run"));
  for (const char* path : {"/etc/support-test.conf", "/var/run/support-test/ready", "/var/run/redis/x",
                           "/var/cache/support-test/archive"}) {
    WriteFile(path, "1\n");
    EXPECT_EQ(ReadFile(path), "1\n") << path;
  }
  // A nested call runs in the same sandbox.
  std::string output;
  // Reads back what the loop above wrote, which a newly made sandbox would not hold.
  EXPECT_EQ(RunToEnd({GATEWAY_SOURCE_DIR "/testsupport/sandbox", "cat", "/etc/support-test.conf"},
                     &output),
            0);
  EXPECT_EQ(output, "1\n");
}

TEST(RedisServer, ServesTheGatewaySocketAndRestartsEmpty) {
  RedisServer redis;
  redis.Start();
  ASSERT_TRUE(redis.running());
  EXPECT_TRUE(std::filesystem::exists(RedisServer::kSocket));
  redis.Set("tag/1", "23.5,1700000000123");
  std::string value;
  ASSERT_TRUE(redis.Get("tag/1", &value));
  EXPECT_EQ(value, "23.5,1700000000123");
  EXPECT_FALSE(redis.Get("tag/none", &value));
  EXPECT_EQ(redis.Command({"LPUSH", "list", "a", "b"}), "2");
  // LPUSH puts each element at the head, so b comes before a; Command joins the elements of an
  // array reply with line feeds.
  EXPECT_EQ(redis.Command({"LRANGE", "list", "0", "-1"}), "b\na");
  EXPECT_THROW(redis.Command({"NOSUCHCOMMAND"}), std::runtime_error);

  redis.Stop();
  EXPECT_FALSE(redis.running());
  EXPECT_THROW(redis.Command({"PING"}), std::runtime_error);
  redis.Start();
  // A server made without the constructor's argument starts with no data, so the key set before
  // Stop is gone.
  EXPECT_FALSE(redis.Get("tag/1", &value));

  // Kill must leave the object in the same state as Stop: commands throw, and Start works again.
  redis.Kill();
  EXPECT_THROW(redis.Command({"PING"}), std::runtime_error);
  redis.Start();
  EXPECT_EQ(redis.Command({"PING"}), "PONG");
}

TEST(RedisServer, KeepsDataAcrossRestartWhenAsked) {
  // The argument true makes the data outlive Stop and Start, in contrast to the default server
  // above.
  RedisServer redis(true);
  redis.Start();
  redis.Set("alarm/7/1", "1,1700000000123");
  redis.Stop();
  redis.Start();
  std::string value;
  ASSERT_TRUE(redis.Get("alarm/7/1", &value));
  EXPECT_EQ(value, "1,1700000000123");
}

TEST(RedisServer, PublishReachesSubscribers) {
  RedisServer redis;
  redis.Start();
  EXPECT_EQ(redis.Publish("tag/1", "nobody listens"), 0);
  // With no subscriber the wait has to run out its 50 ms and report false.
  EXPECT_FALSE(redis.WaitForSubscribers("tag/1", 1, 50ms));

  Process channel({"redis-cli", "-s", RedisServer::kSocket, "subscribe", "tag/1"});
  Process pattern({"redis-cli", "-s", RedisServer::kSocket, "psubscribe", "tag/*"});
  // Redis does not store published messages, so both subscriptions must be in place before Publish
  // or the clients would miss the text.
  ASSERT_TRUE(redis.WaitForSubscribers("tag/1"));
  ASSERT_TRUE(redis.WaitForPatterns());
  // PUBLISH counts receivers: one through the channel and one through the matching pattern.
  EXPECT_EQ(redis.Publish("tag/1", "23.5,1700000000123,nt"), 2);
  EXPECT_TRUE(channel.WaitForLine("23.5,1700000000123,nt")) << channel.Output();
  EXPECT_TRUE(pattern.WaitForLine("23.5,1700000000123,nt")) << pattern.Output();
}

TEST(TagProducer, PublishesRecordTextsOnEveryChannel) {
  RedisServer redis;
  redis.Start();
  Process monitor({"redis-cli", "-s", RedisServer::kSocket, "psubscribe", "*"});
  ASSERT_TRUE(redis.WaitForPatterns());
  std::string output;
  // Nine messages on three channels make three rounds. Rate 0 lifts the limit at the end of a
  // round, so a pipeline of 4 sends batches of 4, 4 and 1 that cross rounds.
  ASSERT_EQ(RunToEnd({Binary("tag-producer"), "--rate", "0", "--count", "9", "--pipeline", "4",
                      "--flag-every", "3", "--set", "pump/a", "pump/b", "pump/c"},
                     &output),
            0)
      << output;
  EXPECT_NE(output.find("published 9 messages on 3 channels"), std::string::npos) << output;
  // redis-cli prints each message as four lines: pmessage, pattern, channel, text.
  ASSERT_TRUE(monitor.WaitForLines("pmessage", 9)) << monitor.Output();
  const std::vector<std::string> lines = monitor.Lines();
  std::vector<std::string> texts;
  // The bound i + 3 keeps the text's index inside the vector when the output stops partway through
  // a message.
  for (size_t i = 0; i + 3 < lines.size(); ++i) {
    if (lines[i] == "pmessage") texts.push_back(lines[i + 3]);
  }
  ASSERT_EQ(texts.size(), 9u);
  // Messages 6 to 8 are value n = 2 of their channels, and 2 % 3 == 2 is where --flag-every 3 adds
  // a flag.
  for (size_t i = 0; i < texts.size(); ++i) {
    // "<value>,<ms time>", the third value of each channel with a flag.
    EXPECT_TRUE(std::regex_match(texts[i], std::regex(i >= 6 ? R"(\d+\.\d,\d{13},(nt|iv|ov))"
                                                             : R"(\d+\.\d,\d{13})")))
        << texts[i];
  }
  std::string last;
  // The last message, number 8, goes to channel 8 % 3 = 2, which is pump/c. With --set its key
  // holds the same text that was published.
  ASSERT_TRUE(redis.Get("pump/c", &last));
  EXPECT_EQ(last, texts.back());
  // A pipeline of 0 is rejected while the options are parsed, before any connection is made, with
  // exit status 2.
  EXPECT_EQ(RunToEnd({Binary("tag-producer"), "--pipeline", "0"}, &output), 2);
}

TEST(Process, CollectsOutputAndStatus) {
  // cat ends only when its input does, so Wait returning 3 also shows that the child's standard
  // input reaches its end.
  Process p({"/bin/sh", "-c", "echo one; echo two >&2; printf 'no newline'; cat; exit 3"});
  EXPECT_EQ(p.Wait(), 3);
  EXPECT_EQ(p.Lines(), (std::vector<std::string>{"one", "two", "no newline"}));
  // CountLines matches part of a line: "one", "two" and "no newline" each contain an o.
  EXPECT_EQ(p.CountLines("o"), 3);
  EXPECT_EQ(p.Output(), "one\ntwo\nno newline\n");
  // The output has ended: waiting for a line that never came returns at once.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.WaitForLine("three", 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(Process, BoundedWaitsAndSignals) {
  // exec replaces the shell with sleep, so the signal below reaches the process that is really
  // waiting and no child of the shell is left behind.
  Process p({"/bin/sh", "-c", "echo started; for i in 1 2 3; do echo tick; done; exec sleep 30"});
  EXPECT_TRUE(p.WaitForLines("tick", 3));
  EXPECT_FALSE(p.WaitForLines("tick", 4, 100ms));
  // A wait that times out returns -1 and leaves the child running.
  EXPECT_EQ(p.Wait(100ms), -1);
  EXPECT_TRUE(p.Running());
  // Default actions even where the test process was started ignoring SIGINT.
  p.Signal(SIGINT);
  // Death by a signal is reported the way a shell does it, as 128 plus the signal number: 130 for
  // SIGINT.
  EXPECT_EQ(p.Wait(), 128 + SIGINT);
  EXPECT_FALSE(p.Running());

  std::string output;
  EXPECT_EQ(RunToEnd({"/bin/sleep", "30"}, &output, 100ms), -1);
  EXPECT_EQ(RunToEnd({"/bin/echo", "hello"}, &output), 0);
  EXPECT_EQ(output, "hello\n");
  // A program that cannot be started shows up as an exception from the constructor, not as an exit
  // status.
  EXPECT_THROW(Process({"/nonexistent/program"}), std::runtime_error);
}

}  // namespace
}  // namespace testsupport

// The Redis client and the record cache against a real redis-server on the gateway's socket.
#include <kestro/gateway_redis.h>
#include <kestro/log.h>
#include <kestro/record_cache.h>
#include <kestro/redis_client.h>

#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"
#include "testsupport/stderr_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace {

using kestro::RecordCache;
using kestro::RedisRecord;
using kestro::SetResult;
using kestro::redis::Client;
using kestro::redis::Command;
using kestro::redis::Message;
using testsupport::RedisServer;
using testsupport::StderrCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Owns copies of both texts, because callbacks are handed string_views that need not outlive the
// call.
struct Received {
  std::string channel;
  std::string message;
  // ElementsAre and EXPECT_EQ compare entries through this operator.
  bool operator==(const Received& o) const { return channel == o.channel && message == o.message; }
};
// Lets a failed expectation print the entries readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Received& r) {
  return os << r.channel << " <- " << r.message;
}

class ClientTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite; several tests compare what the client logs to
  // stderr.
  static void SetUpTestSuite() { kestro::log::Init(7, -1, "client_test", LOG_LOCAL0); }

  // The client is configured but not connected: the test adds its subscriptions and then calls
  // Start().
  std::unique_ptr<Client> NewClient(const std::string& name) {
    auto client = std::make_unique<Client>(io_, name);
    kestro::redis::UseGatewaySocket(*client);
    return client;
  }

  // A started client recording what arrives on channel, once the server counts its subscription.
  std::unique_ptr<Client> StartSubscriber(const std::string& channel) {
    auto subscriber = NewClient("test-sub");
    subscriber->Subscribe(channel, Recorder());
    // EXPECT, not ASSERT: a fatal assertion returns void and cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(subscriber->Start());
    // Redis keeps no published messages for later subscribers, so a test that published before
    // this point could lose its message.
    EXPECT_TRUE(RunUntil([&] { return Subscribers(channel) == 1; }));
    return subscriber;
  }

  // The callback captures the fixture and appends in order of arrival, which is what lets the
  // tests check order with ElementsAre.
  kestro::redis::Callback Recorder() {
    return [this](std::string_view channel, std::string_view message) {
      received_.push_back({std::string(channel), std::string(message)});
    };
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return testsupport::RunUntil(io_, done, timeout);
  }

  // Counts as the server sees them (PUBSUB NUMSUB / NUMPAT); 0 while it is down.
  int Subscribers(const std::string& channel) {
    try {
      const std::string reply = server_.Command({"PUBSUB", "NUMSUB", channel});
      // The count follows the channel name on a line of its own: in "tag/a\n1" the newline is at
      // 5, so parsing starts at 6 and gives 1. Without a newline, npos + 1 wraps to 0 and the
      // whole reply is parsed.
      return std::stoi(reply.substr(reply.find('\n') + 1));
    } catch (const std::exception&) {
      // An unreachable server and an unreadable reply both count as 0, so a RunUntil that polls
      // this across a restart keeps waiting instead of failing.
      return 0;
    }
  }
  int Patterns() {
    try {
      // NUMPAT counts patterns over the whole server, so it takes no channel argument.
      return std::stoi(server_.Command({"PUBSUB", "NUMPAT"}));
    } catch (const std::exception&) {
      return 0;
    }
  }

  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  boost::asio::io_service io_;
  RedisServer server_;
  std::vector<Received> received_;
};

TEST_F(ClientTest, SubscribeAndPSubscribeDeliverTheConcreteChannel) {
  server_.Start();
  auto client = NewClient("test-sub");
  client->Subscribe("tag/a b", Recorder());  // channel names travel as one word, blanks and all
  ASSERT_TRUE(client->Start());
  client->PSubscribe("alarm/7/*", Recorder());  // after Start, on the live connection
  ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a b") == 1 && Patterns() == 1; }));

  server_.Publish("tag/a b", "23.5,1700000000123");
  server_.Publish("alarm/7/3", "1,2,nt");
  server_.Publish("alarm/8/3", "ignored");
  server_.Publish("alarm/7/last", "3");  // comes after anything the one before could bring
  ASSERT_TRUE(RunUntil([&] { return received_.size() >= 3; }));
  EXPECT_THAT(received_, ElementsAre(Received{"tag/a b", "23.5,1700000000123"},
                                     Received{"alarm/7/3", "1,2,nt"}, Received{"alarm/7/last", "3"}));

  // Both connections carry the client's name.
  const std::string clients = server_.Command({"CLIENT", "LIST"});
  EXPECT_EQ(Count(clients, "name=test-sub "), 2) << clients;
}

TEST_F(ClientTest, TcpModeOnLoopback) {
  // A separate server on a TCP port; the fixture's own server stays down in this test. Snapshots
  // and the append-only file are off, so no data is persisted to /tmp.
  testsupport::Process tcp_server({"redis-server", "--port", "16379", "--bind", "127.0.0.1",
                                   "--save", "", "--appendonly", "no", "--dir", "/tmp"});
  ASSERT_TRUE(tcp_server.WaitForLine("Ready to accept connections"));
  Client client(io_, "test-tcp");
  // Only the port is set, so the client's default host and connection mode have to lead to
  // 127.0.0.1.
  client.SetPort(16379);
  client.Subscribe("tag/a", Recorder());
  ASSERT_TRUE(client.Start());
  client.Key.Set("k", "v");
  EXPECT_TRUE(client.Key.Exists("k"));
  ASSERT_TRUE(RunUntil([&] {
    // Subscribers() asks the fixture's server, so the count is read through the client itself. The
    // reply is an array of channel and count, hence element 1.
    return client.Execute(Command("PUBSUB NUMSUB").AddArgs("tag/a")).elements.at(1).integer == 1;
  }));
  client.Key.Publish("tag/a", "1,2");
  ASSERT_TRUE(RunUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(received_.front(), (Received{"tag/a", "1,2"}));

  Client nobody(io_, "test-tcp");
  // Nothing is expected to listen on this port: Start() reports that by returning false, not by
  // throwing.
  nobody.SetPort(16378);
  EXPECT_FALSE(nobody.Start());
}

TEST_F(ClientTest, SubscriptionsComeBackAfterARedisRestart) {
  server_.Start();
  auto client = NewClient("test-sub");
  client->Subscribe("tag/a", Recorder());
  client->PSubscribe("alarm/*", Recorder());
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 1 && Patterns() == 1; }));

  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "killed" : "stopped");
    StderrCapture log;
    received_.clear();
    if (crash) server_.Kill();  // leaves the socket file behind: connections are refused
    else server_.Stop();
    EXPECT_FALSE(client->SubscriberDown());
    ASSERT_TRUE(RunUntil([&] { return log.Text().find("Connection to redis lost") != std::string::npos; }));
    // An attempt that failed while the server is away.
    ASSERT_TRUE(RunUntil([&] { return Count(log.Text(), "Reconnection to redis failed") >= 1; }));
    EXPECT_TRUE(client->SubscriberDown());
    server_.Start();
    ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 1 && Patterns() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return !client->SubscriberDown(); }));

    server_.Publish("tag/a", "1,1");
    server_.Publish("alarm/1/2", "2,2");
    ASSERT_TRUE(RunUntil([&] { return received_.size() >= 2; }));
    EXPECT_THAT(received_, ElementsAre(Received{"tag/a", "1,1"}, Received{"alarm/1/2", "2,2"}));
    EXPECT_THAT(log.Text(), HasSubstr("[WARNING] REDIS: Connection to redis lost"));
    EXPECT_THAT(log.Text(), HasSubstr("[ERR] REDIS: Subscriptions dropped (2): values published"));
    // The end of the outage at the level of its start, with its length.
    EXPECT_THAT(log.Text(),
                HasSubstr("[WARNING] REDIS: Reconnected to redis on /var/run/redis/redis.sock after "));
    EXPECT_THAT(log.Text(), HasSubstr(" s, 2 subscriptions restored"));

    // The command connection broke too: the next command reconnects and succeeds.
    EXPECT_FALSE(client->Key.Exists("anything"));
  }
}

TEST_F(ClientTest, CommandsFailWhileRedisIsAwayAndWorkAgainAfterwards) {
  server_.Start();
  auto client = NewClient("test-cmd");
  ASSERT_TRUE(client->Start());
  client->Key.Set("k", "v");
  EXPECT_FALSE(client->CommandsFailing());
  server_.Stop();

  EXPECT_EQ(client->Execute(Command("EXISTS").AddArgs("k")).type, Message::Type::kNone);
  EXPECT_TRUE(client->CommandsFailing());
  EXPECT_THROW(client->Key.Exists("k"), std::runtime_error);

  server_.Start();
  client->Key.Set("k", "again");
  EXPECT_FALSE(client->CommandsFailing());
  std::string value;
  EXPECT_TRUE(client->Key.Get("k", &value));
  EXPECT_EQ(value, "again");
}

// While Redis is away the failure lines come once a minute with the count held back; the first
// command that works again says how long commands failed. Time is stepped; Redis is stopped.
TEST_F(ClientTest, CommandFailuresAreThrottledAndTheirEndIsLoggedWithItsLength) {
  std::chrono::steady_clock::time_point now{};
  auto client = std::make_unique<Client>(io_, "test-cmd", [&] { return now; });
  kestro::redis::UseGatewaySocket(*client);
  server_.Start();
  ASSERT_TRUE(client->Start());
  const Command exists = Command("EXISTS").AddArgs("k");

  for (const int outage : {1, 2}) {
    SCOPED_TRACE(outage);
    server_.Stop();
    const struct {
      std::chrono::milliseconds at;
      int broken, failed;  // lines logged by then
      const char* line;    // in the last line
    } steps[] = {
        {0ms, 1, 1, "REDIS: Redis command EXISTS on /var/run/redis/redis.sock failed: "},
        {1000ms, 1, 1, nullptr},  // held back
        {30000ms, 1, 1, nullptr},
        {60000ms, 1, 2, " (2 more failed commands since the last line)"},
    };
    StderrCapture log;
    const auto began = now;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.at.count());
      now = began + step.at;
      EXPECT_EQ(client->Execute(exists).type, Message::Type::kNone);
      const std::vector<std::string> lines = log.Lines();
      // The connection broke with the first command only: later ones find none to reuse.
      EXPECT_EQ(Count(log.Text(), "[WARNING] REDIS: Command connection to redis broken ("), step.broken);
      EXPECT_EQ(Count(log.Text(), "[WARNING] REDIS: Redis command EXISTS"), step.failed);
      if (step.line != nullptr) {
        EXPECT_THAT(lines.back(), HasSubstr(step.line));
      }
    }
    server_.Start();
    now = began + 61200ms;
    EXPECT_EQ(client->Execute(exists).type, Message::Type::kInteger);
    EXPECT_THAT(log.Lines().back(),
                HasSubstr("[WARNING] REDIS: Command connection to redis works again after 1 min 1 s; "
                          "4 commands failed meanwhile"));
    EXPECT_EQ(client->Execute(exists).type, Message::Type::kInteger);
    EXPECT_EQ(Count(log.Text(), "works again"), 1);
    now += 1s;  // the second outage's first failure is logged at once all the same
  }
}

TEST_F(ClientTest, ACallbackThatThrowsIsLoggedAndTheNextMessageStillArrives) {
  server_.Start();
  StderrCapture log;
  auto client = NewClient("test-sub");
  client->Subscribe("tag/a", [this](std::string_view channel, std::string_view message) {
    const RedisRecord record = RedisRecord::Parse(message);  // "not a record" throws
    // Not reached for the first message, as Parse has already thrown; only the record that parses
    // is recorded.
    received_.push_back({std::string(channel), std::to_string(record.timestamp)});
  });
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 1; }));

  server_.Publish("tag/a", "not a record");
  server_.Publish("tag/a", "1,42");
  ASSERT_TRUE(RunUntil([&] { return !received_.empty(); }));
  // "1,42" is value 1 and timestamp 42, and the callback recorded the timestamp.
  EXPECT_THAT(received_, ElementsAre(Received{"tag/a", "42"}));
  // The log line ends with the exception's own text, here the one from std::stod, so the check
  // depends on the standard library's wording.
  EXPECT_THAT(log.Text(), HasSubstr("[WARNING] REDIS: Callback for channel tag/a failed: stod"));
}

TEST_F(ClientTest, StartFailsWithoutAServer) {
  StderrCapture log;
  auto client = NewClient("test-none");
  client->Subscribe("tag/a", Recorder());
  EXPECT_FALSE(client->Start());
  EXPECT_THAT(log.Text(), HasSubstr("REDIS: Could not connect to redis on /var/run/redis/redis.sock"));
  EXPECT_THROW(client->Key.Exists("k"), std::runtime_error);
  // Stop() has to be harmless on a client whose Start() failed.
  client->Stop();
}

TEST_F(ClientTest, StopEndsEveryCallbackAndMayBeRepeated) {
  server_.Start();
  auto client = NewClient("test-sub");
  client->Subscribe("tag/a", Recorder());
  ASSERT_TRUE(client->Start());
  // A client that goes on, on the same event loop: what reaches it would have reached the other.
  std::vector<std::string> witnessed;
  auto witness = NewClient("test-witness");
  witness->Subscribe("tag/a", [&](std::string_view, std::string_view message) {
    witnessed.emplace_back(message);
  });
  ASSERT_TRUE(witness->Start());
  ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 2; }));
  client->Stop();
  client->Stop();
  server_.Publish("tag/a", "1,1");
  ASSERT_TRUE(RunUntil([&] { return !witnessed.empty(); }));
  EXPECT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 1; }));
  EXPECT_TRUE(received_.empty());
  witness.reset();

  // Started again, it subscribes again.
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 1; }));
  server_.Publish("tag/a", "2,2");
  EXPECT_TRUE(RunUntil([&] { return !received_.empty(); }));

  // Destroyed while waiting to reconnect: nothing is left on the event loop.
  StderrCapture log;
  server_.Stop();
  ASSERT_TRUE(RunUntil([&] { return client->SubscriberDown(); }));
  client.reset();
  io_.restart();
  io_.run_for(5s);
  EXPECT_TRUE(io_.stopped()) << "the loop ran out of work";
  EXPECT_EQ(Count(log.Text(), "Reconnection to redis failed"), 0) << log.Text();
}

TEST_F(ClientTest, ACallbackMayStopItsClient) {
  server_.Start();
  auto client = NewClient("test-sub");
  client->Subscribe("tag/a", [&](std::string_view channel, std::string_view message) {
    received_.push_back({std::string(channel), std::string(message)});
    client->Stop();
  });
  client->Subscribe("tag/a", Recorder());  // never reached: the client stopped
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 1; }));
  // Both messages arrive in one read, so the second is already in hiredis's buffer on Stop().
  server_.Command({"EVAL", "redis.call('PUBLISH', 'tag/a', '1'); redis.call('PUBLISH', 'tag/a', '2')", "0"});
  // The second message would come in the same read as the first.
  ASSERT_TRUE(RunUntil([&] { return !received_.empty(); }));
  EXPECT_THAT(received_, ElementsAre(Received{"tag/a", "1"}));
  EXPECT_TRUE(RunUntil([&] { return Subscribers("tag/a") == 0; }));
}

TEST_F(ClientTest, KeyExistenceThroughTheCommandQueue) {
  server_.Start();
  server_.Set("present", "1,2");
  auto client = NewClient("test-cmd");
  ASSERT_TRUE(client->Start());

  client->AppendCommand(Command("EXISTS").AddArgs("present"));
  Message reply = client->GetLastResponse();
  EXPECT_EQ(reply.type, Message::Type::kInteger);
  EXPECT_NE(reply.integer, 0);
  client->AppendCommand(Command("EXISTS").AddArgs("absent"));
  EXPECT_EQ(client->GetLastResponse().integer, 0);
  EXPECT_TRUE(client->Key.Exists("present"));
  EXPECT_FALSE(client->Key.Exists("absent"));

  // Several queued commands: the last reply.
  client->AppendCommand(Command("SET").AddArgs("n").AddArgs(5));
  client->AppendCommand(Command("INCR").AddArgs("n"));
  // SET answers OK and INCR turns the 5 into 6, so an integer 6 can only be the second reply.
  EXPECT_EQ(client->GetLastResponse().integer, 6);

  // Arguments are binary-safe; a command text of two words is two words.
  const std::string odd("a b\r\n\0c", 7);
  // All 7 bytes, with the line break and the zero byte, must survive both as key and as value.
  client->Key.Set(odd, odd);
  std::string value;
  ASSERT_TRUE(client->Key.Get(odd, &value));
  EXPECT_EQ(value, odd);
  EXPECT_EQ(client->Execute(Command("CLIENT GETNAME")).str, "test-cmd");

  // An error reply: a Message of type kError from Execute, an exception from the groups.
  EXPECT_TRUE(client->Execute(Command("LPUSH").AddArgs("n").AddArgs("x")).IsError());
  // The key n holds a string, so LPUSH is refused for its type. The limit 3 is valid, which leaves
  // the server's refusal as the cause of the exception.
  EXPECT_THROW(client->List.PushTrimmed("n", "x", 3), std::runtime_error);
  client->Hash.Set("h", "f", "v");
  EXPECT_TRUE(client->Hash.Get("h", "f", &value));
  EXPECT_EQ(value, "v");
  // A missing field is an ordinary false, not an error.
  EXPECT_FALSE(client->Hash.Get("h", "g", &value));
}

TEST_F(ClientTest, RecordCacheStoresPublishesAndKeepsTheNewestLogEntries) {
  server_.Start();
  auto subscriber = StartSubscriber("alarm/1/2");

  auto client = NewClient("test-cache");
  ASSERT_TRUE(client->Start());
  RecordCache cache(*client);
  std::vector<std::string> texts;
  for (int i = 1; i <= 5; ++i) {
    RedisRecord record;
    record.value = i % 2;
    record.timestamp = 1700000000000 + i;
    record.Set<std::string>("nt", "");
    record.Set<std::string>("desc", "pump 1,line 2");
    EXPECT_EQ(cache.Set("alarm/1/2", record, 3, true).written, SetResult::Written::kAll);
    texts.push_back(kestro::RecordText(record));
  }
  EXPECT_EQ(texts.back(), "1,1700000000005,desc=pump 1\tline 2,nt=");
  ASSERT_TRUE(RunUntil([&] { return received_.size() >= 5; }));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(received_[i].message, texts[i]);

  EXPECT_THAT(client->List.Range("alarm/1/2:log", 0, -1), ElementsAre(texts[4], texts[3], texts[2]));
  std::string stored;
  ASSERT_TRUE(server_.Get("alarm/1/2", &stored));
  EXPECT_EQ(stored, texts.back());

  // Without publishing and without a log: only the key.
  auto quiet_subscriber = StartSubscriber("alarm/1/3");
  RedisRecord quiet;
  quiet.value = 7;
  EXPECT_EQ(cache.Set("alarm/1/3", quiet, 0, false).written, SetResult::Written::kAll);
  EXPECT_TRUE(client->Key.Exists("alarm/1/3"));
  EXPECT_FALSE(client->Key.Exists("alarm/1/3:log"));
  server_.Publish("alarm/1/3", "after");  // comes after a publication of the Set
  ASSERT_TRUE(RunUntil([&] { return received_.size() > 5; }));
  EXPECT_EQ(received_.back(), (Received{"alarm/1/3", "after"}));
  EXPECT_EQ(received_.size(), 6u);

  // A fresh cache (as after a restart) reads what was stored.
  RecordCache fresh(*client);
  const RedisRecord& read = fresh.Get("alarm/1/2", false);
  EXPECT_TRUE(fresh.Found("alarm/1/2"));
  EXPECT_EQ(read.value, 1);
  EXPECT_EQ(read.timestamp, 1700000000005);
  EXPECT_EQ(read.fields.at("desc"), "pump 1,line 2");
  EXPECT_EQ(read.fields.at("nt"), "");

  const RedisRecord& missing = fresh.Get("alarm/9/9", false);
  EXPECT_FALSE(fresh.Found("alarm/9/9"));
  EXPECT_TRUE(std::isnan(missing.value));
  EXPECT_TRUE(missing.fields.empty());

  server_.Set("alarm/bad", "not a record");
  EXPECT_THROW(fresh.Get("alarm/bad", false), std::invalid_argument);
}

// A failed Set says what it wrote. A SET that Redis refuses publishes nothing either, so a caller
// that tries again later does not publish the record twice; a failed log list leaves the record
// stored, published and held.
TEST_F(ClientTest, RecordCacheSaysWhatAFailedSetWrote) {
  server_.Start();
  auto subscriber = StartSubscriber("alarm/1/2");
  auto client = NewClient("test-cache");
  ASSERT_TRUE(client->Start());
  RecordCache cache(*client);
  RedisRecord held;
  held.value = 0;
  ASSERT_EQ(cache.Set("alarm/1/2", held, 0, false).written, SetResult::Written::kAll);

  server_.Command({"CONFIG", "SET", "maxmemory", "1"});
  RedisRecord record;
  record.value = 1;
  const SetResult refused = cache.Set("alarm/1/2", record, 0, true);
  EXPECT_EQ(refused.written, SetResult::Written::kNothing);
  EXPECT_FALSE(refused.record_stored());
  EXPECT_THAT(refused.error, HasSubstr("Cannot store record alarm/1/2: redis SET: OOM"));
  server_.Command({"CONFIG", "SET", "maxmemory", "0"});
  std::string stored;
  ASSERT_TRUE(server_.Get("alarm/1/2", &stored));
  EXPECT_EQ(stored, kestro::RecordText(held));
  EXPECT_EQ(cache.Get("alarm/1/2", true).value, 0);
  server_.Publish("alarm/1/2", "after");  // comes after a publication of the refused Set
  ASSERT_TRUE(RunUntil([&] { return !received_.empty(); }));
  EXPECT_THAT(received_, ElementsAre(Received{"alarm/1/2", "after"}));

  server_.Set("alarm/1/2:log", "not a list");
  const SetResult log_failed = cache.Set("alarm/1/2", record, 2, true);
  EXPECT_EQ(log_failed.written, SetResult::Written::kRecordOnly);
  EXPECT_TRUE(log_failed.record_stored());
  EXPECT_THAT(log_failed.error, HasSubstr("Cannot store record alarm/1/2: redis LPUSH"));
  ASSERT_TRUE(server_.Get("alarm/1/2", &stored));
  EXPECT_EQ(stored, kestro::RecordText(record));
  EXPECT_EQ(cache.Get("alarm/1/2", true).value, 1);
  ASSERT_TRUE(RunUntil([&] { return received_.size() == 2; }));

  const SetResult done = cache.Set("alarm/1/2", record, 0, true);
  EXPECT_EQ(done.written, SetResult::Written::kAll);
  EXPECT_EQ(done.error, "");
  ASSERT_TRUE(RunUntil([&] { return received_.size() == 3; }));
}

TEST_F(ClientTest, RecordCacheFailsWithoutAServer) {
  // Never started, so there is no connection at any point.
  auto client = NewClient("test-cache");
  RecordCache cache(*client);
  const SetResult result = cache.Set("alarm/1/2", RedisRecord(), 3, true);
  EXPECT_EQ(result.written, SetResult::Written::kNothing);
  EXPECT_EQ(result.error, "Cannot store record alarm/1/2: no connection to redis");
  // Get has no result type to carry an error, so the exception from the key command passes
  // through.
  EXPECT_THROW(cache.Get("alarm/1/2", false), std::runtime_error);
}

}  // namespace

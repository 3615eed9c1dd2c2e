// Redis crashes under the running daemons: redis-server is killed with SIGKILL and started again,
// three times, while tessmer (to an HTTP sink as its cloud), quavix (to a real mosquitto) and
// vorndel run. None may exit; the values published on tag/1 from 2 s after each restart on must
// all be archived, forwarded and evaluated; the alarm changes vorndel decides while Redis is gone
// (a burst on tag/2 that it is still working through when Redis dies) must all be stored in Redis
// afterwards, in order with their own time stamps, and reach tessmer. Prints its figures.
#include "testsupport/gunzip.h"
#include "testsupport/http_sink.h"
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"

#include <kestro/redis_record.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::HttpReply;
using testsupport::HttpRequestRecord;
using testsupport::Process;

constexpr int kFaults = 3;
constexpr int kBurst = 200;             // changes of vorndel's tag/2 alarm published just before a kill
constexpr auto kOutage = 1500ms;        // from the kill to the restart: past the clients' longest back-off (1 s)
constexpr int kValuesPerRestart = 30;   // on tag/1, one every kValuePeriod from the restart on
constexpr auto kValuePeriod = 100ms;
constexpr auto kBackWithin = 2s;        // every value published this long after a restart is handled

using testsupport::WaitUntil;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, separator);) items.push_back(item);
  return items;
}

// Tag values alternate about the alarms' "> 50", so that each one changes its alarm's state; the
// value tells the number n back from vorndel's log line ("x=1003" is n 3, "x=-4" is n 4).
long long AlternatingValue(int n) { return n % 2 == 1 ? 1000 + n : -n; }
int NumberOf(long long value) { return static_cast<int>(value > 1000 ? value - 1000 : -value); }

class RedisOutageFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_.Start();
    broker_.Start();
    subscriber_ = std::make_unique<testsupport::MqttSubscriber>(testsupport::MqttBroker::kHost, broker_.port(),
                                                                "plant/#");
    ASSERT_TRUE(subscriber_->WaitSubscribed());
    sink_.SetHandler([](const HttpRequestRecord& r) {
      return r.Part("file") ? HttpReply{200, "1"} : HttpReply{200, "{}"};
    });
    testsupport::WriteFile("/etc/tessmer.conf", "upload_rate_sec = 1\napi_key = faults-key\napi_alarm_url = " +
                                                    sink_.Url("/alarms") + "\n");
    testsupport::WriteFile("/etc/tessmer.json", R"({"duid": 17, "tags": [{"id": 1, "topic": "tag/1"}],
      "log_upload_limit": 1000, "log_url_timeout_sec": 5, "log_upload_rate_sec": 1,
      "log_url": ")" + sink_.Url("/tags") + R"(", "alarm_upload_limit": 100, "alarm_url_timeout_sec": 5,
      "alarm_upload_rate_sec": 1, "alarm_url": "unused"})");
    testsupport::WriteFile("/etc/quavix/quavix.conf",
                           "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker_.port()) +
                               "\nmqtt_user = gateway\nmqtt_password =\ngi_interval_ms = 0\n");
    testsupport::WriteFile("/etc/quavix/topics.json", R"({"aliases": {"tag/1": "plant/tag1"}})");
    testsupport::WriteFile("/etc/vorndel.conf", "log_count = 10000\n");
    testsupport::WriteFile("/etc/vorndel.json", R"({"alarms": [
      {"enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/17/1",
       "message": "Tag 1 high", "condition": "> 50", "level": 2},
      {"enable": true, "tag_id": 2, "source_key": "tag/2", "result_key": "alarm/17/2",
       "message": "Tag 2 high", "condition": "> 50", "level": 2}]})");
  }

  void StartDaemons() {
    tessmer_ = testsupport::StartDaemon("tessmer", {"-d", "7", "-r"});
    vorndel_ = testsupport::StartDaemon("vorndel", {"-d", "7", "-r"});
    quavix_ = std::make_unique<Process>(
        std::vector<std::string>{testsupport::Binary("quavix"), "-d", "7", "-m", "-r"});
    ASSERT_TRUE(quavix_->WaitForLine("Connect: MOSQ_ERR_SUCCESS")) << quavix_->Output();
  }

  std::vector<Process*> Daemons() { return {tessmer_.get(), quavix_.get(), vorndel_.get()}; }

  // tessmer, vorndel and quavix's alias on tag/1, vorndel on tag/2; tessmer's alarm pattern.
  bool Subscribed() {
    return WaitUntil(
        [&] {
          return redis_.Command({"PUBSUB", "NUMSUB", "tag/1", "tag/2"}) == "tag/1\n3\ntag/2\n1" &&
                 redis_.Command({"PUBSUB", "NUMPAT"}) == "1";
        },
        10s);
  }

  // The n of every tag/1 value each daemon handled: archived and uploaded by tessmer, forwarded
  // by quavix, evaluated by vorndel (its change lines).
  std::set<int> Archived() {
    std::set<int> found;
    for (const HttpRequestRecord& r : sink_.Requests()) {
      const testsupport::HttpPart* file = r.Part("file");
      std::string csv;
      if (file == nullptr || !testsupport::Gunzip(file->content, &csv)) continue;
      for (const std::string& line : Split(csv, '\n')) found.insert(std::stoi(Split(line, ',').at(3)));
    }
    return found;
  }
  std::set<int> Forwarded() {
    std::set<int> found;
    for (const testsupport::MqttMessage& m : subscriber_->MessagesOn("plant/tag1"))
      found.insert(std::stoi(Split(m.payload, ',').at(1)));
    return found;
  }
  std::vector<long long> ChangeValues(const std::string& alarm) {
    static const std::regex x(R"(at x=(-?[0-9]+) )");
    std::vector<long long> values;
    std::smatch match;
    for (const std::string& line : vorndel_->Lines())
      if (line.find(alarm + " (") != std::string::npos && std::regex_search(line, match, x))
        values.push_back(std::stoll(match[1]));
    return values;
  }
  std::set<int> Evaluated() {
    std::set<int> found;
    for (long long value : ChangeValues("Tag 1 high")) found.insert(NumberOf(value));
    return found;
  }

  // The time stamps of the alarm/17/2 events tessmer uploaded.
  std::set<long long> AlarmEventStamps() {
    static const std::regex event(R"re("aid":"2","(starts|stops)":"([0-9]+)")re");
    std::set<long long> stamps;
    std::smatch match;
    for (const HttpRequestRecord& r : sink_.Requests())
      if (r.path == "/alarms" && std::regex_search(r.body, match, event)) stamps.insert(std::stoll(match[2]));
    return stamps;
  }

  testsupport::RedisServer redis_;
  testsupport::MqttBroker broker_;
  testsupport::HttpSink sink_;
  std::unique_ptr<testsupport::MqttSubscriber> subscriber_;
  std::unique_ptr<Process> tessmer_, vorndel_, quavix_;
};

TEST_F(RedisOutageFaultsTest, RedisKilledThreeTimesUnderTheDaemons) {
  ASSERT_NO_FATAL_FAILURE(StartDaemons());

  std::map<int, std::chrono::milliseconds> sent;  // tag/1 value n -> published this long after its restart
  std::vector<long long> kept_stamps;             // vorndel's changes stored after a restart
  int number = 0;
  for (int fault = 1; fault <= kFaults; ++fault) {
    SCOPED_TRACE("fault " + std::to_string(fault));
    ASSERT_TRUE(Subscribed()) << redis_.Command({"PUBSUB", "NUMSUB", "tag/1", "tag/2"});

    // A burst vorndel is still working through (a store per change) when Redis dies.
    std::vector<std::string> burst;
    for (int n = 1; n <= kBurst; ++n)
      burst.push_back(std::to_string(AlternatingValue(n)) + "," + std::to_string(fault * 1000000LL + n));
    redis_.PublishAll("tag/2", burst);
    redis_.Command({"PING"});  // the burst is written out to the subscribers
    redis_.Kill();
    for (Process* daemon : Daemons())
      ASSERT_TRUE(daemon->WaitForLines("Connection to redis lost", fault)) << daemon->Output();
    std::this_thread::sleep_for(kOutage);
    for (Process* daemon : Daemons()) ASSERT_TRUE(daemon->Running()) << daemon->Output();

    redis_.Start();
    const auto restarted = Clock::now();
    for (int i = 0; i < kValuesPerRestart; ++i) {
      std::this_thread::sleep_until(restarted + i * kValuePeriod);
      ++number;
      sent[number] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restarted);
      redis_.Publish("tag/1", std::to_string(AlternatingValue(number)) + "," + std::to_string(number));
    }

    // The changes that waited are in Redis now, oldest first, ending with the burst's last.
    ASSERT_TRUE(WaitUntil([&] { return vorndel_->CountLines("alarm changes that waited for Redis") >=
                                       vorndel_->CountLines("Alarm changes wait for Redis"); },
                          15s))
        << vorndel_->Output();
    std::vector<std::string> log = Split(redis_.Command({"LRANGE", "alarm/17/2:log", "0", "-1"}), '\n');
    std::reverse(log.begin(), log.end());
    for (size_t i = 0; i < log.size(); ++i) {
      const long long stamp = kestro::RedisRecord::Parse(log[i]).timestamp;
      EXPECT_EQ(stamp, fault * 1000000LL + kBurst - static_cast<long long>(log.size() - 1 - i));
      kept_stamps.push_back(stamp);
    }
  }
  for (Process* daemon : Daemons()) EXPECT_TRUE(daemon->Running()) << daemon->Output();

  // Every value published kBackWithin or more after its restart is handled by each daemon.
  std::set<int> due;
  for (const auto& [n, after] : sent)
    if (after >= kBackWithin) due.insert(n);
  const std::vector<std::pair<std::string, std::function<std::set<int>()>>> handlers = {
      {"tessmer archived", [&] { return Archived(); }},
      {"quavix forwarded", [&] { return Forwarded(); }},
      {"vorndel evaluated", [&] { return Evaluated(); }},
  };
  std::cout << "[faults] redis-server killed (SIGKILL) and restarted " << kFaults
            << " times under tessmer, quavix and vorndel; none exited\n";
  for (const auto& handler : handlers) {
    // Named apart: a lambda cannot capture a structured binding in C++17 (clang refuses it).
    const std::string& what = handler.first;
    const std::function<std::set<int>()>& found = handler.second;
    WaitUntil(
        [&] {
          const std::set<int> handled = found();
          return std::includes(handled.begin(), handled.end(), due.begin(), due.end());
        },
        20s);
    const std::set<int> handled = found();
    std::vector<int> missing;
    std::set_difference(due.begin(), due.end(), handled.begin(), handled.end(), std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << what << " missed " << missing.size() << " values published "
                                 << kBackWithin.count() << " s or more after a restart";
    // Back after a restart: the latest first value handled after a restart.
    int found_sent = 0;
    std::map<int, std::chrono::milliseconds> first_handled;  // restart -> its first value handled
    for (const auto& [n, after] : sent) {
      if (!handled.count(n)) continue;
      ++found_sent;
      first_handled.emplace((n - 1) / kValuesPerRestart, after);
    }
    std::chrono::milliseconds back{0};
    for (const auto& entry : first_handled) back = std::max(back, entry.second);
    std::cout << "[faults] tag/1 after the restarts: " << sent.size() << " values sent, " << what << " "
              << found_sent << ", lost " << sent.size() - found_sent << " (back at most " << back.count()
              << " ms after a restart; of the " << due.size() << " sent 2 s or more after one, "
              << missing.size() << " lost)\n";
  }

  // vorndel stored every change of the bursts, in order; those that waited reached tessmer too.
  std::vector<long long> expected;
  for (int fault = 1; fault <= kFaults; ++fault)
    for (int n = 1; n <= kBurst; ++n) expected.push_back(AlternatingValue(n));
  EXPECT_EQ(ChangeValues("Tag 2 high"), expected);
  // A burst is far longer than what vorndel stores in the moment between the PING and the kill.
  EXPECT_GT(kept_stamps.size(), 0u);
  EXPECT_FALSE(vorndel_->WaitForLine("dropping the oldest", 0ms));
  EXPECT_EQ(vorndel_->CountLines("Redis command PING"), 0) << "the probe while changes wait is quiet";
  WaitUntil([&] {
    const std::set<long long> stamps = AlarmEventStamps();
    return std::all_of(kept_stamps.begin(), kept_stamps.end(), [&](long long s) { return stamps.count(s) > 0; });
  }, 20s);
  const std::set<long long> events = AlarmEventStamps();
  const size_t kept_archived =
      std::count_if(kept_stamps.begin(), kept_stamps.end(), [&](long long s) { return events.count(s) > 0; });
  EXPECT_EQ(kept_archived, kept_stamps.size());
  std::cout << "[faults] vorndel: " << kFaults * kBurst << " alarm changes in the bursts before the kills, "
            << ChangeValues("Tag 2 high").size() << " stored in order, " << kept_stamps.size()
            << " of them after a restart (they waited for Redis), " << kept_archived
            << " of those archived by tessmer; tessmer archived " << events.size() << " of all "
            << kFaults * kBurst << std::endl;

  for (Process* daemon : Daemons()) daemon->Signal(SIGINT);
  EXPECT_EQ(tessmer_->Wait(15s), 0) << tessmer_->Output();
  EXPECT_EQ(vorndel_->Wait(15s), 0) << vorndel_->Output();
  const int quavix_status = quavix_->Wait(15s);  // quavix may leave SIGINT to its default action
  EXPECT_TRUE(quavix_status == 0 || quavix_status == 128 + SIGINT) << quavix_status;
}

}  // namespace

// Bad input in the sandbox: tessmer, quavix and vorndel against a real Redis and mosquitto take
// malformed, huge and out-of-range messages on every channel they subscribe, stay up, keep their
// memory bounded and handle the good messages that follow; every daemon's check and start refuse
// bad files with a message that names the file, and status 1, and warn of keys given twice;
// skelmo follows no redirect to another scheme. Each case prints its figure.
#include "tessmer/testing/archive_test_files.h"
#include "testsupport/http_sink.h"
#include "testsupport/mqtt_broker.h"
#include "testsupport/process.h"
#include "testsupport/redis_server.h"
#include "testsupport/run_until.h"
#include "testsupport/status_hash.h"

#include <gtest/gtest.h>
#include <kestro/redis_record.h>
#include <kestro/release_memory.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::MqttBroker;
using testsupport::MqttMessage;
using testsupport::MqttSubscriber;
using testsupport::Process;
using testsupport::RedisServer;
using testsupport::StatusKb;
using testsupport::StatusNumber;

const char* const kTagFolder = "/var/cache/tessmers";
const std::string kTessmerJson = R"({
      "duid": 17, "tags": [{"id": 1, "topic": "tag/1"}, {"id": 2, "topic": "tag/2"}],
      "log_upload_limit": 100000, "log_url_timeout_sec": 1, "log_upload_rate_sec": 3600,
      "log_url": "http://127.0.0.1:9/log",
      "alarm_upload_limit": 100, "alarm_url_timeout_sec": 1, "alarm_upload_rate_sec": 3600,
      "alarm_url": "http://127.0.0.1:9/alarm"
    })";
const std::string kTessmerConf = "upload_rate_sec = 3600\napi_key = k\napi_alarm_url = https://127.0.0.1:9/alarm\n";
const char* const kAlarmFolder = "/var/cache/tessmer-alarms";

// The text with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Starts a daemon and waits until it is ready: its ready file, or for quavix its broker connection
// (with gi_interval_ms 0 nothing sends again a record that came before it, and the change filter
// skips the same record sent once more).
std::unique_ptr<Process> Start(const std::string& name) {
  if (name != "quavix") return testsupport::StartDaemon(name, {"-d", "6"});
  auto process = std::make_unique<Process>(std::vector<std::string>{testsupport::Binary(name), "-d", "6"});
  EXPECT_TRUE(process->WaitForLine("Started")) << process->Output();
  EXPECT_TRUE(process->WaitForLine("Connected to ")) << process->Output();
  return process;
}

// A record text of `fields` fields, "1,2,f0,f1,...".
std::string ManyFields(size_t fields) {
  std::string text = "1,2";
  for (size_t i = 0; i < fields; ++i) text += ",f" + std::to_string(i);
  return text;
}

std::vector<std::string> BadMessages() {
  using namespace std::string_literals;
  std::vector<std::string> bad = {
      "", ",", "1,", ",1", "abc", "1,abc", " ", "\n", "1,2,=,==,,", "nul\0,1"s, "1\0,2"s,
      "1e999,5", "-1e999,5", "1,99999999999999999999", "1,-99999999999999999999", "1e-400,1",
      "\xff\xfe\xfd", "1,2,k=\xc3", "1,2,\xed\xa0\x80=\xc0\xaf", "1,2,tab\t=\t\t",
      "nan,1", "-nan,1", "nan(123),1", "inf,1", "-inf,1", "infinity,1", "1,2,active=nan,val=inf",
      std::string(1 << 20, '7'),            // 1 MB
      std::string(1 << 20, ','),
      ManyFields(100000),                   // 100,000 fields
      ManyFields(6000),                     // just under the size refused: parsed
  };
  std::mt19937 random(13);
  for (size_t length : {1, 7, 64, 1000, 65536, 70000}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    bad.push_back(bytes);
  }
  return bad;
}

// Sends a message until check() says it was handled (the subscriptions of a daemon that has just
// written its ready file may be on their way); false when it never was.
template <typename Check>
bool PublishUntil(const RedisServer& redis, const std::string& channel, const std::string& message,
                  Check check) {
  for (int i = 0; i < 50; ++i) {
    redis.Publish(channel, message);
    if (testsupport::WaitUntil(check, 200ms)) return true;
  }
  return false;
}

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_.Start();
    broker_.Start();
    WriteGoodFiles();
  }

  void WriteGoodFiles() {
    std::filesystem::remove("/etc/vorndel.conf");  // its defaults
    testsupport::WriteFile("/etc/tessmer.json", kTessmerJson);
    testsupport::WriteFile("/etc/tessmer.conf", kTessmerConf);
    testsupport::WriteFile("/etc/vorndel.json", R"({"alarms": [{
      "enable": true, "tag_id": 1, "source_key": "tag/1", "result_key": "alarm/17/1",
      "message": "Pump 1 hot", "condition": "> 50", "level": 2
    }]})");
    WriteQuavixFiles(10000);
    testsupport::WriteFile("/run/board/duid", "17\n");
    testsupport::WriteFile("/etc/skelmo.conf", "destination = http://127.0.0.1:9/\n");
  }

  void WriteQuavixFiles(int wildcard_topic_limit) {
    testsupport::WriteFile("/etc/quavix/quavix.conf",
                           "mqtt_host = 127.0.0.1\nmqtt_port = " + std::to_string(broker_.port()) +
                               "\nmqtt_user = quavix\nmqtt_password = unused\ngi_interval_ms = 0\n"
                               "wildcard_topic_limit = " + std::to_string(wildcard_topic_limit) + "\n");
    testsupport::WriteFile("/etc/quavix/topics.json",
                           R"({"aliases": {"tag/1": "plant/1", "tag/*": "wildcard"}})");
  }

  RedisServer redis_;
  MqttBroker broker_;
};

TEST_F(BadInput, OnEveryChannelTheDaemonsStayUpBoundedAndHandleTheGoodMessagesThatFollow) {
  MqttSubscriber mqtt(MqttBroker::kHost, broker_.port());
  ASSERT_TRUE(mqtt.WaitSubscribed());
  auto tessmer = Start("tessmer");
  auto quavix = Start("quavix");
  auto vorndel = Start("vorndel");
  ASSERT_TRUE(redis_.WaitForSubscribers("tag/1", 3));  // tessmer, vorndel and quavix's alias
  ASSERT_TRUE(redis_.WaitForPatterns(2));              // tessmer's alarms, quavix's wildcard
  ASSERT_TRUE(PublishUntil(redis_, "tag/1", "1,1", [&] { return mqtt.Count() > 0; }));

  struct Daemon {
    const char* name;
    Process* process;
    long rss_before_kb;
  } daemons[] = {{"tessmer", tessmer.get(), 0}, {"quavix", quavix.get(), 0}, {"vorndel", vorndel.get(), 0}};
  for (Daemon& d : daemons) d.rss_before_kb = StatusKb(d.process->pid(), "VmRSS");

  // Six records of 7.9 MB with a million fields each, then everything else on every channel.
  const std::vector<std::string> channels = {"tag/1", "tag/2", "alarm/17/1", "tag/other"};
  const std::string million = ManyFields(1000000);
  int tried = 0;
  for (int i = 0; i < 6; ++i, ++tried) redis_.Publish("tag/1", million);
  const std::vector<std::string> bad = BadMessages();
  for (const std::string& channel : channels)
    for (const std::string& message : bad) redis_.Publish(channel, message), ++tried;
  // Channel names that are no MQTT topic text, through quavix's wildcard.
  for (const char* channel : {"tag/+", "tag/#", "tag/a+b/#"}) redis_.Publish(channel, "5,5"), ++tried;
  // Redis closes a subscriber whose unread messages pass its output buffer limit (32 MB), which a
  // daemon that gets little CPU meets in the flood above; it subscribes again, and says that what
  // was published meanwhile is lost. The good messages go out once every subscription is back.
  ASSERT_TRUE(redis_.WaitForSubscribers("tag/1", 3));
  ASSERT_TRUE(redis_.WaitForSubscribers("tag/2"));
  ASSERT_TRUE(redis_.WaitForPatterns(2));

  // The good messages after them: archived, forwarded, evaluated.
  redis_.Publish("tag/2", "61,1001");
  ASSERT_TRUE(PublishUntil(redis_, "tag/1", "60,1000", [&] {
    return vorndel->CountLines("Pump 1 hot (Active)") > 0 &&
           !mqtt.MessagesOn("plant/1").empty() && mqtt.MessagesOn("plant/1").back().payload == "60.000000,1000,1";
  })) << vorndel->Output() << quavix->Output();
  ASSERT_TRUE(PublishUntil(redis_, "tag/other", "62,1002", [&] {
    const std::vector<MqttMessage> other = mqtt.MessagesOn("tag/other");
    return !other.empty() && other.back().payload == "62.000000,1002,1";
  })) << quavix->Output();
  // vorndel's change reaches tessmer after everything published before it: once its event is
  // archived, tessmer has taken every message above. Only archives are read: the folder also
  // holds, for a moment, the hidden file an archive is copied into before its rename.
  const bool event_archived = testsupport::WaitUntil(
      [&] {
        for (const std::string& name : archive_test::List(kAlarmFolder))
          if (name.rfind("alarm-log-", 0) == 0 &&
              archive_test::Read(std::string(kAlarmFolder) + "/" + name).find("\"starts\":\"1000\"") !=
                  std::string::npos)
            return true;
        return false;
      },
      10s, 50ms);
  EXPECT_TRUE(event_archived) << tessmer->Output();
  // Nothing under a name that is no topic.
  for (const MqttMessage& m : mqtt.Messages()) EXPECT_EQ(m.topic.find_first_of("+#"), std::string::npos) << m.topic;

  int alive = 0;
  std::string growth;
  for (const Daemon& d : daemons) {
    alive += d.process->Running();
    const long hwm = StatusKb(d.process->pid(), "VmHWM");
    const long rss = StatusKb(d.process->pid(), "VmRSS");
    char figure[128];
    std::snprintf(figure, sizeof figure, " %s %.1f -> peak %.1f, after %.1f MB;", d.name,
                  d.rss_before_kb / 1024.0, hwm / 1024.0, rss / 1024.0);
    growth += figure;
#ifndef GATEWAY_SANITIZED_HEAP  // a sanitizer's heap holds freed memory back (its quarantine)
    EXPECT_LT(hwm - d.rss_before_kb, 64 * 1024) << d.name;
#endif
  }
  EXPECT_EQ(alive, 3);

  // tessmer archives what it holds at its stop: the good values are there, the bad ones are not.
  tessmer->Signal(SIGINT);
  EXPECT_EQ(tessmer->Wait(), 0) << tessmer->Output();
  std::string archived;
  for (const std::string& name : archive_test::List(kTagFolder))
    archived += archive_test::Gunzip(std::string(kTagFolder) + "/" + name);
  const bool tags_archived = archived.find("1,60,1,1000\n") != std::string::npos &&
                             archived.find("2,61,1,1001\n") != std::string::npos;
  EXPECT_TRUE(tags_archived) << archived.substr(0, 300) << tessmer->Output();
  EXPECT_EQ(tessmer->CountLines("Message of "), 1) << "one line a minute for the refused ones";
  // vorndel's change, quavix's two, tessmer's two values and vorndel's event
  const int good = 1 + 2 + tags_archived * 2 + event_archived;
  std::printf("[faults] bad input: %d messages tried on %zu channels (six of 7.9 MB with 10^6 fields, 1 MB, "
              "100,000 fields, out of range, invalid UTF-8, NaN, infinities, random bytes); "
              "daemons alive %d/3; good messages handled %d/6; resident memory:%s\n",
              tried, channels.size() + 3, alive, good, growth.c_str());
  vorndel->Signal(SIGINT);
  EXPECT_EQ(vorndel->Wait(), 0);
}

TEST_F(BadInput, QuavixLearnsAtMostWildcardTopicLimitTopicsAndSaysSoOnce) {
  WriteQuavixFiles(100);
  MqttSubscriber mqtt(MqttBroker::kHost, broker_.port(), "tag/#");
  ASSERT_TRUE(mqtt.WaitSubscribed());
  auto quavix = Start("quavix");
  ASSERT_TRUE(redis_.WaitForSubscriptionsOf("quavix", {1, 1}));
  ASSERT_TRUE(PublishUntil(redis_, "tag/w0", "1,1", [&] { return mqtt.Count() > 0; })) << quavix->Output();
  for (int i = 1; i < 300; ++i) redis_.Publish("tag/w" + std::to_string(i), "1,1");
  // A known topic goes on being forwarded; published last, it arrives after every forward of the
  // channels before it (one subscriber connection, one broker connection, in order).
  redis_.Publish("tag/w5", "2,2");
  ASSERT_TRUE(mqtt.WaitFor([](const MqttMessage& m) { return m.topic == "tag/w5" && m.payload[0] == '2'; }));
  size_t topics = 0;
  for (int i = 0; i < 300; ++i) topics += !mqtt.MessagesOn("tag/w" + std::to_string(i)).empty();
  EXPECT_EQ(topics, 100u);
  EXPECT_EQ(quavix->CountLines("wildcard_topic_limit of 100 topics reached"), 1) << quavix->Output();
  std::printf("[faults] wildcard topics: 300 channels, 100 forwarded (wildcard_topic_limit 100), one warning\n");
}

// A state record that vorndel did not write, stored under an alarm's key before it starts (an
// "active" and a "val" that do not convert): the alarm starts over as for a missing record, with
// one warning naming the key, and values beyond the threshold raise it.
TEST_F(BadInput, StoredStateRecordCannotSilenceTheAlarm) {
  const char* const stored = "1,5,active=zz,val=qq";
  redis_.Set("alarm/17/1", stored);
  testsupport::WriteFile("/etc/vorndel.conf", "status_interval_sec = 1\n");
  auto vorndel = Start("vorndel");
  ASSERT_TRUE(redis_.WaitForSubscribers("tag/1"));
  const std::string warning = "[WARNING] MAIN: Could not restore the state of alarm alarm/17/1 (\"active\" is \"zz\", "
                              "not an integer; \"val\" is \"qq\", not a number), starting inactive";
  EXPECT_TRUE(vorndel->WaitForLine(warning)) << vorndel->Output();

  constexpr int kValues = 20;
  for (int i = 1; i <= kValues; ++i) redis_.Publish("tag/1", std::to_string(60 + i) + "," + std::to_string(i));
  testsupport::StatusFields status;
  EXPECT_TRUE(testsupport::WaitForStatus(
      redis_, "vorndel", [&](const testsupport::StatusFields& f) { return StatusNumber(f, "records_evaluated") == kValues; },
      &status))
      << vorndel->Output();
  EXPECT_TRUE(vorndel->WaitForLine("Pump 1 hot (Active)")) << vorndel->Output();
  const int raised = vorndel->CountLines("Pump 1 hot (Active)");
  const int not_validated = vorndel->CountLines("Could not validate alarm");
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(not_validated, 0);
  const int restore_warnings = vorndel->CountLines("Could not restore the state");
  EXPECT_EQ(restore_warnings, 1);
  EXPECT_EQ(StatusNumber(status, "state_changes"), 1);
  EXPECT_EQ(StatusNumber(status, "active_alarms"), 1);
  std::string record;
  ASSERT_TRUE(redis_.Get("alarm/17/1", &record));
  EXPECT_EQ(kestro::RedisRecord::Parse(record).fields.at("active"), "1") << record;
  EXPECT_EQ(kestro::RedisRecord::Parse(record).fields.at("val"), "61") << record;
  vorndel->Signal(SIGINT);
  EXPECT_EQ(vorndel->Wait(), 0);
  std::printf("[faults] stored state record %s before the start: %d warning at start; %d values beyond the "
              "threshold: %d raised, %d \"Could not validate alarm\" lines, status active_alarms %lld, "
              "state_changes %lld, records_evaluated %lld\n",
              stored, restore_warnings, kValues, raised, not_validated, StatusNumber(status, "active_alarms"),
              StatusNumber(status, "state_changes"), StatusNumber(status, "records_evaluated"));
}

// A cloud that redirects skelmo's request to another scheme: skelmo logs the first bytes of an
// answer, so a redirect to file:///etc/passwd that were followed would show its "root:" line.
TEST_F(BadInput, RedirectsToOtherSchemesAreNotFollowed) {
  testsupport::HttpSink cloud;
  const std::string locations[] = {"file:///etc/passwd", "ftp://127.0.0.1:" + std::to_string(cloud.port()) + "/x",
                                   "dict://127.0.0.1:" + std::to_string(cloud.port()) + "/info"};
  int followed = 0;
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    cloud.ClearRequests();
    cloud.Script({{302, "", {}, "text/plain", {{"Location", location}}}, {200, "root:followed"}});
    testsupport::WriteFile("/etc/skelmo.conf", "destination = " + cloud.Url("/ping") + "\nrequest_timeout_sec = 5\n");
    std::string output;
    EXPECT_GE(testsupport::RunToEnd({testsupport::Binary("skelmo"), "-o", "-d", "7"}, &output, 20s), 0) << output;
    const bool read = output.find("root:") != std::string::npos || cloud.RequestCount() != 1;
    EXPECT_FALSE(read) << output;
    followed += read;
  }
  std::printf("[faults] redirects of skelmo's request to file://, ftp:// and dict://: %d of %zu followed\n", followed,
              std::size(locations));
}

// A key given twice, where the second would change what the daemon does: the check (status 0)
// and the start each warn of it with the file, the line and the key.
TEST_F(BadInput, KeysGivenTwiceAreWarnedOfInTheCheckAndAtStart) {
  const struct Case {
    const char* daemon;
    const char* file;
    std::string content;
    const char* warning;
  } cases[] = {
      {"tessmer", "/etc/tessmer.json", Replaced(kTessmerJson, "\"duid\": 17,", "\"duid\": 17,\n\"duid\": 18,"),
       "/etc/tessmer.json:3: duplicate key \"duid\" (first on line 2)"},
      {"vorndel", "/etc/vorndel.json",
       "{\"alarms\": [{\"enable\": true,\n\"enable\": false, \"tag_id\": 1, \"source_key\": \"tag/1\", "
       "\"result_key\": \"alarm/17/1\", \"message\": \"m\", \"condition\": \"> 50\", \"level\": 2}]}",
       "/etc/vorndel.json:2: duplicate key \"alarms[0].enable\" (first on line 1)"},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": \"plant/1\",\n\"tag/1\": \"plant/2\"}}",
       "/etc/quavix/topics.json:2: duplicate key \"aliases.tag/1\" (first on line 1)"},
  };
  int checked = 0, started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteGoodFiles();
    testsupport::WriteFile(c.file, c.content);
    std::string output;
    EXPECT_EQ(0, testsupport::RunToEnd({testsupport::Binary(c.daemon), "-t"}, &output, 20s)) << output;
    const bool in_check = output.find(std::string("warning: ") + c.warning) != std::string::npos;
    EXPECT_TRUE(in_check) << output;
    auto daemon = Start(c.daemon);
    const bool at_start = daemon->WaitForLine(c.warning);
    EXPECT_TRUE(at_start) << daemon->Output();
    daemon->Signal(SIGKILL);
    daemon->Wait();
    checked += in_check;
    started += at_start;
  }
  std::printf("[faults] keys given twice (duid 17 beside 18, enable true beside false, an alias twice): %d of %zu "
              "warned by -t and %d of %zu at start, each with the file, the line and the key\n",
              checked, std::size(cases), started, std::size(cases));
}

// Every file a daemon reads, spoilt in turn: the check (-t) and the start each end with status 1
// and a message that names the file; neither reads a file:// destination. A ready file (tessmer's
// and vorndel's -R) in a missing folder ends the start the same way (a check writes none).
TEST_F(BadInput, BadFilesEndTheCheckAndTheStartWithAMessageNamingTheFile) {
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  std::string garbage(4096, '\0');
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  const char* const kReady = "/run/no-such-folder/ready";

  const struct Case {
    const char* daemon;
    const char* file;
    std::string content;  // ready-file cases: none, the file is the -R argument
    bool ready_file = false;
  } cases[] = {
      {"tessmer", "/etc/tessmer.json", "{\"duid\": \"seventeen\"}"},
      {"tessmer", "/etc/tessmer.json", "{\"duid\": 17}"},
      {"tessmer", "/etc/tessmer.json", "[1, 2]"},
      {"tessmer", "/etc/tessmer.json", nested},
      {"tessmer", "/etc/tessmer.json", garbage},
      {"tessmer", "/etc/tessmer.json", Replaced(kTessmerJson, "http://127.0.0.1:9/log", "file:///etc/shadow")},
      {"tessmer", "/etc/tessmer.json", Replaced(kTessmerJson, "http://127.0.0.1:9/log", "dict://127.0.0.1:6379/info")},
      {"tessmer", "/etc/tessmer.conf", garbage},
      {"tessmer", "/etc/tessmer.conf", "upload_rate_sec = many\napi_key = k\napi_alarm_url = http://x/\n"},
      {"tessmer", "/etc/tessmer.conf", kTessmerConf + "tag_buffer_size = 2147483647\n"},
      {"tessmer", "/etc/tessmer.conf", kTessmerConf + "tag_buffer_size = 600000\n"},  // two tags: 1.2 million
      {"tessmer", "/etc/tessmer.conf", "upload_rate_sec = 3600\napi_key = k\napi_alarm_url = file:///etc/shadow\n"},
      {"vorndel", "/etc/vorndel.json", "{\"alarms\": [{\"enable\": true, \"source_key\": [1]}]}"},
      {"vorndel", "/etc/vorndel.json", "{\"alarms\": [{\"enable\": \"perhaps\", \"source_key\": \"t\", "
                                       "\"result_key\": \"r\", \"condition\": \"> 1\", \"level\": 1}]}"},
      {"vorndel", "/etc/vorndel.json", nested},
      {"vorndel", "/etc/vorndel.json", garbage},
      {"vorndel", "/etc/vorndel.conf", garbage},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": "},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": \"plant/#\"}}"},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": \"plant/+/1\"}}"},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": \"\"}}"},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": 17}}"},
      {"quavix", "/etc/quavix/topics.json", "{\"aliases\": {\"tag/1\": [\"plant/1\"]}}"},
      {"quavix", "/etc/quavix/topics.json", nested},
      {"quavix", "/etc/quavix/topics.json", garbage},
      {"quavix", "/etc/quavix/quavix.conf", garbage},
      {"quavix", "/etc/quavix/quavix.conf", "mqtt_host = h\nmqtt_user = u\nmqtt_password = p\nmqtt_qos = two\n"},
      {"skelmo", "/etc/skelmo.conf", garbage},
      {"skelmo", "/etc/skelmo.conf", "destination = file:///etc/shadow\n"},
      {"skelmo", "/run/board/duid", garbage},
      {"skelmo", "/run/board/duid", "99999999999999999999"},
      {"tessmer", kReady, "", true},
      {"vorndel", kReady, "", true},
  };
  int refused = 0, checked = 0, checks = 0, ready_files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.daemon) + " " + c.file + " " + c.content.substr(0, 40));
    WriteGoodFiles();
    std::vector<std::string> argv = {testsupport::Binary(c.daemon)};
    if (c.ready_file) {
      argv.insert(argv.end(), {"-R", c.file});
      ready_files += 1;
    } else {
      testsupport::WriteFile(c.file, c.content);
      std::vector<std::string> check = argv;
      check.push_back("-t");
      std::string output;
      const int status = testsupport::RunToEnd(check, &output, 20s);
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find(c.file), std::string::npos) << output;
      EXPECT_EQ(output.find("root:"), std::string::npos) << output;  // no line of /etc/shadow
      checks += 1;
      checked += status == 1;
    }
    if (std::string(c.daemon) == "skelmo") argv.push_back("-o");
    std::string output;
    const int status = testsupport::RunToEnd(argv, &output, 20s);
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find(c.file), std::string::npos) << output;
    EXPECT_EQ(output.find("root:"), std::string::npos) << output;
    refused += status == 1;
  }
  std::printf("[faults] bad files: %d of %zu refused at start with status 1 and the file named (%d of them ready "
              "files in a missing folder), %d of %d by -t\n",
              refused, std::size(cases), ready_files, checked, checks);
}

}  // namespace
